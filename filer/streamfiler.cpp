#include "filer/streamfiler.h"

#include "filer/filercodec.h"

#include <new>

namespace {

// The filer's view of the attached stream: IStream::Read/Write/Seek without the
// byte counts.
class StreamOps
{
public:
    explicit StreamOps(IStream* s) : m_s(s) {}
    std::int32_t Read(void* dst, std::uint32_t n) { return m_s->Read(dst, n, nullptr); }
    std::int32_t Write(const void* src, std::uint32_t n) { return m_s->Write(src, n, nullptr); }
    std::int32_t Seek(std::int64_t move)
    {
        LARGE_INTEGER li;
        li.QuadPart = move;
        return m_s->Seek(li, STREAM_SEEK_CUR, nullptr);
    }

private:
    IStream* m_s;
};

// Runs f with the stream operations of the attached stream, or with null.
template <class F>
void WithStream(IStream* s, F f)
{
    if (s)
    {
        StreamOps ops(s);
        f(&ops);
    }
    else
    {
        f(static_cast<StreamOps*>(nullptr));
    }
}

}  // namespace

namespace fc = orvane::filer;

CKvIStreamFiler::CKvIStreamFiler(IUnknown* outer)
    : m_inner(this), m_pControl(outer ? outer : &m_inner)
{}

HRESULT WINAPI CKvIStreamFiler::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object is handed to its outer object through its own IUnknown only.
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CKvIStreamFiler* p = new (std::nothrow) CKvIStreamFiler(outer);
    if (!p) return E_OUTOFMEMORY;
    // Held through its own IUnknown while the interface is asked for: when the request
    // fails, the holder's release destroys the object.
    const orvane::com::ComPtr<IUnknown> held(&p->m_inner);
    return held->QueryInterface(riid, ppv);
}

void WINAPI CKvIStreamFiler::ObjectMain(bool) {}

// Non-delegating IUnknown.
STDMETHODIMP CKvIStreamFiler::Inner::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    CKvIStreamFiler* self = m_owner;
    // A plain filer serves all three interfaces through one pointer; an aggregated
    // one keeps its own IUnknown apart from the delegating interfaces.
    if (IsEqualIID(riid, IID_IUnknown) && self->m_pControl != this)
        *ppv = static_cast<IUnknown*>(this);
    else if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvFiler) ||
             IsEqualIID(riid, IID_IDispatch))
        *ppv = static_cast<IKvFiler*>(self);
    else
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CKvIStreamFiler::Inner::AddRef()
{
    return ++m_owner->m_cRef;
}

STDMETHODIMP_(ULONG) CKvIStreamFiler::Inner::Release()
{
    CKvIStreamFiler* self = m_owner;
    const ULONG n = --self->m_cRef;
    if (n == 0) delete self;
    return n;
}

// Delegating IUnknown of IKvFiler and IDispatch.
STDMETHODIMP CKvIStreamFiler::QueryInterface(REFIID riid, void** ppv)
{
    return m_pControl->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CKvIStreamFiler::AddRef()
{
    return m_pControl->AddRef();
}
STDMETHODIMP_(ULONG) CKvIStreamFiler::Release()
{
    return m_pControl->Release();
}

// IKvFiler. Every method returns S_OK: stream failures are not passed on. Without an
// attached stream, or with a null out pointer, nothing is touched. (The exceptions are
// SaveSIZE_T and SaveString of a value their record cannot hold, in the 64-bit build.)
// Nothing below these methods throws (the record code, the stream's COM interface, the
// BSTR allocation of the platform), so they have nothing to convert into an HRESULT.
STDMETHODIMP CKvIStreamFiler::SaveDouble(double i_dVal)
{
    WithStream(m_pStream, [&](auto* s) { fc::SaveDouble(s, i_dVal); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::SaveLong(LONG i_lVal)
{
    WithStream(m_pStream, [&](auto* s) { fc::SaveInt32(s, i_lVal); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::SaveInt(int i_iVal)
{
    WithStream(m_pStream, [&](auto* s) { fc::SaveInt32(s, i_iVal); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::SaveBuffer(LONG_PTR i_pBuffer, ULONG i_ulNum)
{
    WithStream(m_pStream, [&](auto* s) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface passes the address as an integer
        fc::SaveBuffer(s, reinterpret_cast<const void*>(i_pBuffer), i_ulNum);
    });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::LoadDouble(double* o_pdVal)
{
    WithStream(m_pStream, [&](auto* s) { fc::LoadDouble(s, o_pdVal); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::LoadLong(LONG* o_plVal)
{
    static_assert(sizeof(LONG) == 4, "the Long record is 4 bytes");
    WithStream(m_pStream,
               [&](auto* s) { fc::LoadInt32(s, reinterpret_cast<std::int32_t*>(o_plVal)); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::LoadInt(int* o_piVal)
{
    WithStream(m_pStream,
               [&](auto* s) { fc::LoadInt32(s, reinterpret_cast<std::int32_t*>(o_piVal)); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::LoadBuffer(LONG_PTR* o_pBuffer, ULONG i_ulNum)
{
    // o_pBuffer carries the destination address in; the variable itself is not written.
    if (!o_pBuffer) return S_OK;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface passes the address as an integer
    void* const destination = reinterpret_cast<void*>(*o_pBuffer);
    WithStream(m_pStream, [&](auto* s) { fc::LoadBuffer(s, destination, i_ulNum); });
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::Attach(LONG_PTR i_pUnkown)
{
    // An attached stream is dropped as Detach would drop it: without Release.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the interface passes the address as an integer
    m_pStream = reinterpret_cast<IStream*>(i_pUnkown);
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::Detach(LONG_PTR* o_ppUnkown)
{
    if (!o_ppUnkown) return S_OK;
    *o_ppUnkown = reinterpret_cast<LONG_PTR>(m_pStream);
    m_pStream = nullptr;
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::SaveString(BSTR i_bsString)
{
    static_assert(sizeof(OLECHAR) == sizeof(char16_t), "BSTR holds UTF-16 code units");
    // A string of more than 0x3FFFFFF8 code units (only a 64-bit host holds one) has no
    // record that reads back: a null record keeps the stream's layout, and the loss is
    // reported as SaveSIZE_T reports a value that does not fit.
    bool fits = true;
    WithStream(m_pStream, [&](auto* s) {
        fits = fc::WriteStringRecord(s, reinterpret_cast<const char16_t*>(i_bsString));
    });
    return fits ? S_OK : DISP_E_OVERFLOW;
}

STDMETHODIMP CKvIStreamFiler::LoadString(BSTR* o_pbsString)
{
    if (!o_pbsString) return S_OK;  // like the other loads: nothing read, nothing written
    void* result = nullptr;
    WithStream(m_pStream, [&](auto* s) {
        fc::ReadStringRecord(
            s,
            [](std::uint32_t bytes) -> void* {
                BSTR b = SysAllocStringByteLen(nullptr, bytes);
                if (b) ZeroMemory(b, static_cast<SIZE_T>(bytes) + sizeof(OLECHAR));
                return b;
            },
            &result);
    });
    *o_pbsString = static_cast<BSTR>(result);
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::SaveSIZE_T(ULONG_PTR i_sztVal)
{
    // The Size record has 4 bytes in every build: streams written by a 64-bit host are
    // read by 32-bit ones. A 64-bit value above 0xFFFFFFFF does not fit: its low 32 bits
    // are written, so that the stream keeps its layout, and the loss is reported.
    WithStream(m_pStream,
               [&](auto* s) { fc::SaveUInt32(s, static_cast<std::uint32_t>(i_sztVal)); });
#if defined(_WIN64)
    if (i_sztVal > 0xFFFFFFFFu) return DISP_E_OVERFLOW;
#endif
    return S_OK;
}

STDMETHODIMP CKvIStreamFiler::LoadSIZE_T(ULONG_PTR* o_psztVal)
{
    // Undelivered bytes of the record come out as zero bytes of the result.
    if (!o_psztVal || !m_pStream) return S_OK;
    StreamOps ops(m_pStream);
    *o_psztVal = fc::LoadUInt32Zeroed(&ops);
    return S_OK;
}
