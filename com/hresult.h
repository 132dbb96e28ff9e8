// One way to turn an exception into an HRESULT at an exported boundary.
//
// Inside the server, failures that cannot be returned (an allocation deep in a string
// or container operation) travel as exceptions; no exception may cross a COM method,
// a COM server export or a callback of the platform. Each such boundary runs its body
// through HResultFrom.
#ifndef ORVANE_COM_HRESULT_H
#define ORVANE_COM_HRESULT_H

#include <windows.h>

#include <new>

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

// Runs body (returning HRESULT) and turns whatever it throws into an HRESULT.
template <class Body>
HRESULT HResultFrom(Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return HResultFromCaughtException();
    }
}

}  // namespace orvane::com

#endif
