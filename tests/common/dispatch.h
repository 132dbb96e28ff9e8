// Late binding as a script client does it: a method invoked through IDispatch with its
// arguments in call order, and the VARIANT arguments for it.
#ifndef ORVANE_TESTS_COMMON_DISPATCH_H
#define ORVANE_TESTS_COMMON_DISPATCH_H

#include <windows.h>
#include <oleauto.h>

#include <vector>

namespace testkit {

// Invokes method `id` of `object`; args in the order of the method's parameters
// (IDispatch takes them last first). *result receives the return value, if any, and
// *exception what the method raised.
inline HRESULT InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANTARG> args,
                            VARIANT* result = nullptr, EXCEPINFO* exception = nullptr)
{
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO ignored = {};
    UINT argError = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                          exception ? exception : &ignored, &argError);
}

// The same by the method's name, looked up first as a script engine does.
inline HRESULT InvokeByName(IDispatch* object, const wchar_t* name, std::vector<VARIANTARG> args,
                            VARIANT* result = nullptr)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    return InvokeMethod(object, id, std::move(args), result);
}

inline VARIANTARG I4(LONG value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

inline VARIANTARG UI4(ULONG value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

inline VARIANTARG I8(LONGLONG value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}

inline VARIANTARG UI8(ULONGLONG value)
{
    VARIANTARG v;
    VariantInit(&v);
    v.vt = VT_UI8;
    v.ullVal = value;
    return v;
}

// The type library's LONG_PTR as an automation value: VT_I8 in a 64-bit process, VT_I4
// in a 32-bit one.
constexpr VARTYPE kVtLongPtr = sizeof(LONG_PTR) == 8 ? VT_I8 : VT_I4;

inline VARIANTARG LongPtr(LONG_PTR value)
{
    if constexpr (sizeof(LONG_PTR) == 8) return I8(value);
    else return I4(static_cast<LONG>(value));
}

inline LONG_PTR LongPtrOf(const VARIANT& v)
{
    if constexpr (sizeof(LONG_PTR) == 8) return static_cast<LONG_PTR>(v.llVal);
    else return static_cast<LONG_PTR>(v.lVal);
}

}  // namespace testkit

#endif
