// The server's class table: one entry, the stream filer, with its cached factory.
#ifndef ORVANE_MODULE_CLASSTABLE_H
#define ORVANE_MODULE_CLASSTABLE_H

#include <windows.h>
#include <unknwn.h>

struct OrvaneClassEntry
{
    const CLSID* clsid;
    // Applies the class's registry script in register (TRUE) or unregister mode.
    HRESULT(WINAPI* updateRegistry)(BOOL doRegister);
    // Creates an instance, plain or aggregated when pOuter is given.
    HRESULT(WINAPI* createInstance)(IUnknown* pOuter, REFIID riid, void** ppv);
    // Start/stop hook: TRUE when the module object is constructed, FALSE when destroyed.
    void(WINAPI* objectMain)(bool starting);
};

const OrvaneClassEntry* OrvaneClassTableBegin();
const OrvaneClassEntry* OrvaneClassTableEnd();

#endif
