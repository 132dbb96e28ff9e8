// Entry point and the COM server exports.
#include <windows.h>

#include "module/classfactory.h"
#include "module/module.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) return OrvaneFrameworkInitFailed() ? FALSE : TRUE;
    return TRUE;
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return OrvaneModule().GetLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return OrvaneGetClassObject(rclsid, riid, ppv);
}
