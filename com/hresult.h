// How failures travel inside the server and how they leave it.
//
// One model throughout. Inside, a function that fails throws: ComError with the HRESULT
// of the failure (ThrowIfFailed for a platform call's HRESULT, ThrowIfWin32Error for a
// registry status, ThrowLastError after a call that sets the thread's last error), or the
// standard library's std::bad_alloc. Results come back as return values, never as
// HRESULTs to be passed up by hand.
//
// No exception may cross a COM method, a COM server export, an exported function of the
// library or a callback of the platform. Each such boundary whose body can throw runs it
// through HResultFrom, once; nothing below a boundary converts. A boundary whose body
// cannot throw (it calls only the platform and functions that are noexcept) converts
// nothing.
#ifndef ORVANE_COM_HRESULT_H
#define ORVANE_COM_HRESULT_H

#include <windows.h>

#include <new>
#include <type_traits>

namespace orvane::com {

// The framework's exception: carries the HRESULT of a failure that has to unwind.
class ComError
{
public:
    explicit ComError(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Code() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

inline void ThrowIfFailed(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// A registry function's status: anything but ERROR_SUCCESS is its HRESULT.
inline void ThrowIfWin32Error(LSTATUS status)
{
    if (status != ERROR_SUCCESS) throw ComError(HRESULT_FROM_WIN32(static_cast<DWORD>(status)));
}

// After a platform call that failed and set the thread's last error: that error. A call
// that failed without setting one is E_FAIL, never a success code.
[[noreturn]] inline void ThrowLastError()
{
    const DWORD error = GetLastError();
    throw ComError(error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

// The HRESULT that stands for the exception being handled. Call it from a catch block.
inline HRESULT HResultFromCaughtException() noexcept
{
    try
    {
        throw;
    }
    catch (const ComError& e)
    {
        return e.Code();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

// The boundary's conversion: runs body and turns whatever it throws into an HRESULT. A
// body that returns an HRESULT (the answer of a COM method it calls) gives that; a body
// that returns nothing gives S_OK.
template <class Body>
HRESULT HResultFrom(Body&& body) noexcept
{
    try
    {
        if constexpr (std::is_void_v<decltype(body())>)
        {
            body();
            return S_OK;
        }
        else
        {
            return body();
        }
    }
    catch (...)
    {
        return HResultFromCaughtException();
    }
}

}  // namespace orvane::com

#endif
