// Self-registration of the server: DllRegisterServer, DllUnregisterServer and the
// filer class's registry script. Also included by orvane.rc for the resource IDs.
#ifndef ORVANE_MODULE_REGISTRATION_H
#define ORVANE_MODULE_REGISTRATION_H

// Registry scripts (resource type REGISTRY).
#define ORVANE_IDR_MODULE_SCRIPT 101  // the module as a COM application (AppID)
#define ORVANE_IDR_FILER_SCRIPT  102  // the stream filer class and its ProgIDs
// String table entry holding the project name.
#define ORVANE_IDS_PROJNAME 100

#ifndef RC_INVOKED

#include <windows.h>

// Applies the filer's registry script in register (TRUE) or unregister (FALSE) mode;
// the registration function of the filer's class-table entry. Throws its failure.
void UpdateFilerRegistry(BOOL doRegister);

extern "C" HRESULT WINAPI DllRegisterServer();
extern "C" HRESULT WINAPI DllUnregisterServer();

#endif  // RC_INVOKED

#endif
