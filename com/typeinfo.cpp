#include "com/typeinfo.h"

#include "com/comptr.h"
#include "com/critsec.h"
#include "com/hresult.h"
#include "com/modulebase.h"
#include "support/initorder.h"

#include <oleauto.h>

#include <vector>

namespace orvane::com {

namespace {

struct CachedTypeInfo
{
    IID iid;
    ComPtr<ITypeInfo> info;
};

// Framework static data: constructed before the module object and destroyed after it,
// so the termination list always finds it alive. Guarded by the module's lock for
// static data.
std::vector<CachedTypeInfo> g_typeInfos ORVANE_INIT_PRIORITY(ORVANE_INIT_FRAMEWORK);
bool g_releaseRegistered = false;

#if defined(_WIN64)
constexpr SYSKIND kOwnSysKind = SYS_WIN64;
#else
constexpr SYSKIND kOwnSysKind = SYS_WIN32;
#endif

void WINAPI ReleaseTypeInfos(DWORD_PTR)
{
    // Each reference is emptied from its holder before it is released.
    for (CachedTypeInfo& entry : g_typeInfos) entry.info.Reset();
    g_typeInfos.clear();
    g_typeInfos.shrink_to_fit();
}

}  // namespace

ComPtr<ITypeInfo> GetCachedTypeInfo(REFIID iid, LCID lcid)
{
    ModuleBase* module = CurrentModule();
    if (!module || !module->Initialized()) throw ComError(E_UNEXPECTED);

    CsGuard guard(module->StaticDataLock());
    for (const CachedTypeInfo& entry : g_typeInfos)
        if (IsEqualIID(entry.iid, iid)) return entry.info;

    ComPtr<ITypeLib> library;
    ThrowIfFailed(LoadRegTypeLib(module->TypeLibId(), 1, 0, lcid, library.Put()));
    // The system falls back to the other platform's registration when this platform has
    // none. That library describes pointer-sized parameters in the other width: Invoke
    // would cut or overrun them. It counts as no registration at all.
    TLIBATTR* attr = nullptr;
    ThrowIfFailed(library->GetLibAttr(&attr));
    const SYSKIND syskind = attr->syskind;
    library->ReleaseTLibAttr(attr);
    if (syskind != kOwnSysKind) throw ComError(TYPE_E_LIBNOTREGISTERED);
    ComPtr<ITypeInfo> info;
    ThrowIfFailed(library->GetTypeInfoOfGuid(iid, info.Put()));
    if (!g_releaseRegistered)
    {
        module->AddTermFunc(ReleaseTypeInfos, 0);
        g_releaseRegistered = true;
    }
    g_typeInfos.reserve(g_typeInfos.size() + 1);  // may throw: nothing changed yet
    g_typeInfos.push_back({iid, info});
    return info;
}

}  // namespace orvane::com
