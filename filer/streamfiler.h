// CKvIStreamFiler: the COM class behind IKvFiler.
#ifndef ORVANE_FILER_STREAMFILER_H
#define ORVANE_FILER_STREAMFILER_H

#include <windows.h>
#include <objidl.h>

#include "orvane/orvane_idl.h"

// Saves and loads typed values through an attached IStream. The stream is borrowed:
// Attach takes no reference and Detach/Attach/destruction release none. Apartment
// threaded: the reference count is plain and the object takes no lock. Every living
// filer holds one module lock.
class CKvIStreamFiler : public IKvFiler
{
public:
    // Creation function of the class table: plain, or aggregated when pOuter is given.
    static HRESULT WINAPI CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv);
    static void WINAPI ObjectMain(bool starting);

    // IUnknown (delegates to the controlling unknown)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, served from the registered type library
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override;

    // IKvFiler
    STDMETHODIMP SaveDouble(double i_dVal) override;
    STDMETHODIMP SaveLong(LONG i_lVal) override;
    STDMETHODIMP SaveInt(int i_iVal) override;
    STDMETHODIMP SaveBuffer(LONG_PTR i_pBuffer, ULONG i_ulNum) override;
    STDMETHODIMP LoadDouble(double* o_pdVal) override;
    STDMETHODIMP LoadLong(LONG* o_plVal) override;
    STDMETHODIMP LoadInt(int* o_piVal) override;
    STDMETHODIMP LoadBuffer(LONG_PTR* o_pBuffer, ULONG i_ulNum) override;
    STDMETHODIMP Attach(LONG_PTR i_pUnkown) override;
    STDMETHODIMP Detach(LONG_PTR* o_ppUnkown) override;
    STDMETHODIMP SaveString(BSTR i_bsString) override;
    STDMETHODIMP LoadString(BSTR* o_pbsString) override;
    STDMETHODIMP SaveSIZE_T(ULONG_PTR i_sztVal) override;
    STDMETHODIMP LoadSIZE_T(ULONG_PTR* o_psztVal) override;

private:
    explicit CKvIStreamFiler(IUnknown* pOuter);
    virtual ~CKvIStreamFiler();
    CKvIStreamFiler(const CKvIStreamFiler&);
    CKvIStreamFiler& operator=(const CKvIStreamFiler&);

    // The object's own, non-delegating IUnknown.
    class Inner : public IUnknown
    {
    public:
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        explicit Inner(CKvIStreamFiler* owner) : m_owner(owner) {}
        CKvIStreamFiler* Owner() { return m_owner; }

    private:
        CKvIStreamFiler* m_owner;
    };

    Inner m_inner;
    IUnknown* m_pControl;  // the outer object, or &m_inner for a plain filer
    ULONG m_cRef;
    IStream* m_pStream;  // borrowed
};

// Type information of IKvFiler from the registered type library (no reference added
// for the caller); loaded on first need, kept until the module ends.
HRESULT OrvaneFilerTypeInfo(LCID lcid, ITypeInfo** ppTInfo);

#endif
