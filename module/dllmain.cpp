// Entry point and the COM server exports. Nothing below these three throws (the lock
// count, the class table's lookup and its factory are noexcept), so they convert nothing;
// the registration exports are in registration.cpp.
#include <windows.h>

#include "com/modulebase.h"
#include "module/orvanemodule.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return orvane::com::ServerDllMain(reason);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    orvane::com::ModuleBase* module = orvane::com::CurrentModule();
    return module && module->GetLockCount() != 0 ? S_FALSE : S_OK;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return OrvaneClassTable().GetClassObject(rclsid, riid, ppv);
}
