// Shared type information of IKvFiler behind the filer's IDispatch.
#include "filer/streamfiler.h"

#include "module/module.h"

namespace {

ITypeInfo* g_filerTypeInfo = nullptr;

void WINAPI ReleaseFilerTypeInfo(DWORD_PTR)
{
    ITypeInfo* ti = g_filerTypeInfo;
    g_filerTypeInfo = nullptr;
    if (ti) ti->Release();
}

}  // namespace

HRESULT OrvaneFilerTypeInfo(LCID lcid, ITypeInfo** ppTInfo)
{
    *ppTInfo = nullptr;
    COrvaneModule& module = OrvaneModule();
    HRESULT hr = S_OK;
    EnterCriticalSection(&module.StaticDataLock());
    if (!g_filerTypeInfo)
    {
        // From the type library registered for the library, in the locale of the
        // first request. Unregistered: the registry lookup's failure is returned.
        ITypeLib* tl = nullptr;
        hr = LoadRegTypeLib(module.TypeLibId(), 1, 0, lcid, &tl);
        if (SUCCEEDED(hr))
        {
            ITypeInfo* ti = nullptr;
            hr = tl->GetTypeInfoOfGuid(IID_IKvFiler, &ti);
            tl->Release();
            if (SUCCEEDED(hr))
            {
                hr = module.AddTermFunc(ReleaseFilerTypeInfo, 0);
                if (SUCCEEDED(hr))
                    g_filerTypeInfo = ti;
                else
                    ti->Release();
            }
        }
    }
    *ppTInfo = g_filerTypeInfo;
    LeaveCriticalSection(&module.StaticDataLock());
    return hr;
}
