// IDispatch of a dual interface, answered from the module's type-information cache.
// Each of its methods is a COM boundary: what the cache throws becomes its HRESULT.
//
// Interface is the dual interface (derived from IDispatch) and Iid its identifier.
// The derived class implements IUnknown and the interface's own methods; Invoke calls
// them through this object's vtable.
#ifndef ORVANE_COM_DISPATCH_H
#define ORVANE_COM_DISPATCH_H

#include <windows.h>
#include <oaidl.h>

#include "com/comptr.h"
#include "com/hresult.h"
#include "com/typeinfo.h"

namespace orvane::com {

template <class Interface, const IID* Iid>
class DispatchImpl : public Interface
{
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }

    // The interface's type information whatever index is asked for.
    STDMETHODIMP GetTypeInfo(UINT, LCID lcid, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) return E_POINTER;
        *ppTInfo = nullptr;
        return HResultFrom([&] { *ppTInfo = GetCachedTypeInfo(*Iid, lcid).Detach(); });
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid,
                               DISPID* dispIds) override
    {
        return HResultFrom(
            [&] { return GetCachedTypeInfo(*Iid, lcid)->GetIDsOfNames(names, count, dispIds); });
    }

    STDMETHODIMP Invoke(DISPID dispId, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override
    {
        if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        return HResultFrom([&] {
            return GetCachedTypeInfo(*Iid, lcid)
                ->Invoke(static_cast<Interface*>(this), dispId, flags, params, result, excepInfo,
                         argErr);
        });
    }
};

}  // namespace orvane::com

#endif
