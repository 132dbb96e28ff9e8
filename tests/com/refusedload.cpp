// OrvaneRefusedLoad.dll: a server whose constant string cannot be allocated during
// static initialisation (the allocator fails on purpose). Its DllMain refuses the load.
#include "com/modulebase.h"
#include "com/unique.h"
#include "support/initorder.h"

#include <windows.h>

namespace {

BSTR WINAPI NoMemory(const OLECHAR*)
{
    return nullptr;
}

void Report() noexcept
{
    orvane::com::RecordStaticInitFailure();
}

const orvane::com::ConstantBstr g_string ORVANE_INIT_PRIORITY(ORVANE_INIT_STRINGS){L"Vemba", Report,
                                                                                  NoMemory};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return orvane::com::ServerDllMain(reason);
}
