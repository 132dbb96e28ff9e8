// The test's own COM objects that the library calls during a sweep: an IStream whose calls
// the injector counts and fails, and an outer object for aggregation. Their work is aside
// (host.h); both count the references given to them.
#ifndef ORVANE_TESTS_FAULTSWEEP_OBJECTS_WIN_H
#define ORVANE_TESTS_FAULTSWEEP_OBJECTS_WIN_H

#include <windows.h>
#include <objidl.h>

#include "tests/fakes/unimplementedistream.h"
#include "tests/faultsweep/host.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace faultsweep {

struct StreamCallRecord
{
    char op;              // 'R', 'W', 'S'
    ULONG requested;      // bytes asked for (Seek: 0)
    LONGLONG move;        // Seek: the move
    ULONG moved;          // bytes that moved
    HRESULT hr;           // what the call answered
    StreamAction action;  // what the injector made of it
};

class SweepStream : public fakes::UnimplementedIStream
{
public:
    std::vector<std::uint8_t> data;
    std::size_t pos = 0;
    std::size_t limit = static_cast<std::size_t>(-1);  // content ends here (a cut stream)
    LONG refs = 1;
    std::vector<StreamCallRecord> calls;

    SweepStream() { calls.reserve(256); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        AsideScope aside;
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
            IsEqualIID(riid, IID_ISequentialStream))
        {
            *ppv = static_cast<IStream*>(this);
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives in the scenario

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        const StreamAction action = g_host->streamCall('R');
        AsideScope aside;
        const std::size_t end = data.size() < limit ? data.size() : limit;
        const std::size_t avail = pos < end ? end - pos : 0;
        std::size_t n = cb < avail ? cb : avail;
        HRESULT hr = n == cb ? S_OK : S_FALSE;
        if (action == StreamAction::Fail)
        {
            n = 0;
            hr = STG_E_READFAULT;
        }
        else if (action == StreamAction::Short)
        {
            n = n < cb / 2 ? n : cb / 2;
            hr = S_FALSE;
        }
        if (n) std::memcpy(pv, data.data() + pos, n);
        pos += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        calls.push_back({'R', cb, 0, static_cast<ULONG>(n), hr, action});
        return hr;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        const StreamAction action = g_host->streamCall('W');
        AsideScope aside;
        std::size_t n = cb;
        HRESULT hr = S_OK;
        if (action == StreamAction::Fail)
        {
            n = 0;
            hr = STG_E_MEDIUMFULL;
        }
        else if (action == StreamAction::Short)
            n = cb / 2;
        if (pos + n > data.size()) data.resize(pos + n);
        if (n) std::memcpy(data.data() + pos, pv, n);
        pos += n;
        if (pcbWritten) *pcbWritten = static_cast<ULONG>(n);
        calls.push_back({'W', cb, 0, static_cast<ULONG>(n), hr, action});
        return hr;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        const StreamAction action = g_host->streamCall('S');
        AsideScope aside;
        HRESULT hr = S_OK;
        if (action != StreamAction::Normal)
            hr = STG_E_INVALIDFUNCTION;
        else if (origin != STREAM_SEEK_CUR)
            hr = STG_E_INVALIDFUNCTION;
        else if (static_cast<LONGLONG>(pos) + move.QuadPart < 0)
            hr = STG_E_INVALIDFUNCTION;
        else
            pos = static_cast<std::size_t>(static_cast<LONGLONG>(pos) + move.QuadPart);
        if (newPos) newPos->QuadPart = pos;
        calls.push_back({'S', 0, move.QuadPart, 0, hr, action});
        return hr;
    }
};

// A controlling outer object: holds the inner object's IUnknown and answers every other
// interface from it, as an aggregating object does.
class OuterObject : public IUnknown
{
public:
    LONG refs = 1;
    IUnknown* inner = nullptr;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        AsideScope aside;
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown))
        {
            *ppv = static_cast<IUnknown*>(this);
            ++refs;
            return S_OK;
        }
        if (!inner)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives in the scenario
};

// The references a run gave the test's objects must all have come back.
inline void CheckReleased(const SweepStream& stream, const char* which = "stream")
{
    if (stream.refs != 1)
        Report(Finding::Reference, "the %s's reference count is %ld after the run, not 1", which,
               static_cast<long>(stream.refs));
}

inline void CheckReleased(const OuterObject& outer)
{
    if (outer.refs != 1)
        Report(Finding::Reference, "the outer object's reference count is %ld after the run, not 1",
               static_cast<long>(outer.refs));
}

}  // namespace faultsweep

#endif
