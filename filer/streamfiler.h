// CKvIStreamFiler: the COM class behind IKvFiler.
#ifndef ORVANE_FILER_STREAMFILER_H
#define ORVANE_FILER_STREAMFILER_H

#include <windows.h>
#include <objidl.h>

#include "com/dispatch.h"
#include "com/modulebase.h"
#include "orvane/orvane_idl.h"

// Saves and loads typed values through an attached IStream. The stream is borrowed:
// Attach takes no reference and Detach/Attach/destruction release none. Apartment
// threaded: the reference count is plain and the object takes no lock. Every living
// filer holds one module lock. IDispatch is answered from the registered type library.
class CKvIStreamFiler : public orvane::com::DispatchImpl<IKvFiler, &IID_IKvFiler>
{
public:
    // Creation function of the class table: plain, or aggregated when outer is given
    // (then only through IUnknown: CLASS_E_NOAGGREGATION for any other interface).
    static HRESULT WINAPI CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept;
    CKvIStreamFiler(const CKvIStreamFiler&) = delete;
    CKvIStreamFiler& operator=(const CKvIStreamFiler&) = delete;
    static void WINAPI ObjectMain(bool starting);

    // IUnknown (delegates to the controlling unknown)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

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
    explicit CKvIStreamFiler(IUnknown* outer);
    virtual ~CKvIStreamFiler() = default;

    // The object's own, non-delegating IUnknown.
    class Inner : public IUnknown
    {
    public:
        explicit Inner(CKvIStreamFiler* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        CKvIStreamFiler* m_owner;
    };

    orvane::com::ModuleLock m_moduleLock;  // first member: held for the object's whole life
    Inner m_inner;
    IUnknown* m_pControl;  // the outer object, or &m_inner for a plain filer
    ULONG m_cRef = 0;
    IStream* m_pStream = nullptr;  // borrowed
};

#endif
