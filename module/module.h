// The module object: lock count, lock for static data, termination list.
#ifndef ORVANE_MODULE_MODULE_H
#define ORVANE_MODULE_MODULE_H

#include <windows.h>
#include <objidl.h>

#include <utility>
#include <vector>

class COrvaneModule
{
public:
    typedef void(WINAPI* TermFunc)(DWORD_PTR arg);

    COrvaneModule();
    virtual ~COrvaneModule();

    virtual LONG Lock();
    virtual LONG Unlock();
    virtual LONG GetLockCount();
    // The process's global interface table, created on first use.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);
    // Common registry-script replacement: the AppID.
    virtual const wchar_t* AppIdString() const;

    bool Initialized() const { return m_bInitialized; }
    const GUID& TypeLibId() const { return m_libid; }

    // Serialises first loads of shared type information.
    CRITICAL_SECTION& StaticDataLock() { return m_csStaticData; }
    HRESULT AddTermFunc(TermFunc func, DWORD_PTR arg);

private:
    COrvaneModule(const COrvaneModule&);
    COrvaneModule& operator=(const COrvaneModule&);

    volatile LONG m_nLockCnt;
    CRITICAL_SECTION m_csStaticData;
    std::vector<std::pair<TermFunc, DWORD_PTR>> m_termFuncs;
    GUID m_libid;
    IGlobalInterfaceTable* m_pGIT;
    bool m_bInitialized;
};

// The one module object of the library.
COrvaneModule& OrvaneModule();

// Instance handle of the library (resources, registry scripts, type library).
HINSTANCE OrvaneModuleInstance();

// True when one of the framework's or the module object's locks failed to initialise.
bool OrvaneFrameworkInitFailed();
void OrvaneSetFrameworkInitFailed();

#endif
