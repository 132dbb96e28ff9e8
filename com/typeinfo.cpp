#include "com/typeinfo.h"

#include "com/comptr.h"
#include "com/critsec.h"
#include "com/hresult.h"
#include "com/module.h"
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

HRESULT GetCachedTypeInfo(REFIID iid, LCID lcid, ITypeInfo** ppTInfo) noexcept
{
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    ModuleBase* module = CurrentModule();
    if (!module || !module->Initialized()) return E_UNEXPECTED;

    return HResultFrom([&] {
        CsGuard guard(module->StaticDataLock());
        for (const CachedTypeInfo& entry : g_typeInfos)
        {
            if (IsEqualIID(entry.iid, iid))
            {
                entry.info.CopyTo(ppTInfo);
                return S_OK;
            }
        }

        ComPtr<ITypeLib> library;
        HRESULT hr = LoadRegTypeLib(module->TypeLibId(), 1, 0, lcid, library.Put());
        if (FAILED(hr)) return hr;
        // The system falls back to the other platform's registration when this platform
        // has none. That library describes pointer-sized parameters in the other width:
        // Invoke would cut or overrun them. It counts as no registration at all.
        TLIBATTR* attr = nullptr;
        hr = library->GetLibAttr(&attr);
        if (FAILED(hr)) return hr;
        const SYSKIND syskind = attr->syskind;
        library->ReleaseTLibAttr(attr);
        if (syskind != kOwnSysKind) return TYPE_E_LIBNOTREGISTERED;
        ComPtr<ITypeInfo> info;
        hr = library->GetTypeInfoOfGuid(iid, info.Put());
        if (FAILED(hr)) return hr;
        if (!g_releaseRegistered)
        {
            hr = module->AddTermFunc(ReleaseTypeInfos, 0);
            if (FAILED(hr)) return hr;
            g_releaseRegistered = true;
        }
        g_typeInfos.reserve(g_typeInfos.size() + 1);  // may throw: nothing changed yet
        g_typeInfos.push_back({iid, info});
        info.CopyTo(ppTInfo);
        return S_OK;
    });
}

}  // namespace orvane::com
