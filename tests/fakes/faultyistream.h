// IStream test double over fakes::MemStream: scripted faults, call counts and a
// visible reference count. Only Read, Write and Seek (from the current position) work.
#ifndef ORVANE_TESTS_FAKES_FAULTYISTREAM_H
#define ORVANE_TESTS_FAKES_FAULTYISTREAM_H

#include <windows.h>
#include <objidl.h>

#include "tests/common/wintest.h"
#include "tests/fakes/memstream.h"
#include "tests/fakes/unimplementedistream.h"

#include <new>

namespace fakes {

class FaultyIStream : public UnimplementedIStream
{
public:
    MemStream mem;
    LONG refs = 1;

    // (Tests derive from it and destroy it through this type; the slot comes after
    // IStream's, where no COM caller looks.)
    virtual ~FaultyIStream() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
            IsEqualIID(riid, IID_ISequentialStream))
        {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        const std::size_t before = mem.pos;
        const HRESULT hr = mem.Read(pv, cb);
        if (pcbRead) *pcbRead = static_cast<ULONG>(mem.pos - before);
        return hr;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        const std::size_t before = mem.pos;
        const HRESULT hr = mem.Write(pv, cb);
        if (pcbWritten) *pcbWritten = static_cast<ULONG>(mem.pos - before);
        return hr;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPos) override
    {
        if (origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
        const HRESULT hr = mem.Seek(move.QuadPart);
        if (newPos) newPos->QuadPart = mem.pos;
        return hr;
    }
};

// A FaultyIStream and a source and a destination buffer of 4 KiB, each in memory taken
// from the top of the address space: above 4 GB in a 64-bit process, so an address cut
// to 32 bits anywhere would miss them. Ok() tells whether all three lie above 4 GB.
class HighAddressStream
{
public:
    HighAddressStream()
        : m_streamMemory(sizeof(FaultyIStream)), m_source(4096), m_destination(4096)
    {
        if (m_streamMemory.Get()) m_stream = new (m_streamMemory.Get()) FaultyIStream;
    }
    ~HighAddressStream()
    {
        if (m_stream) m_stream->~FaultyIStream();
    }
    HighAddressStream(const HighAddressStream&) = delete;
    HighAddressStream& operator=(const HighAddressStream&) = delete;

    bool Ok() const
    {
        return m_streamMemory.AboveFourGigabytes() && m_source.AboveFourGigabytes() &&
               m_destination.AboveFourGigabytes();
    }
    FaultyIStream* Stream() const { return m_stream; }
    unsigned char* Source() const { return static_cast<unsigned char*>(m_source.Get()); }
    unsigned char* Destination() const { return static_cast<unsigned char*>(m_destination.Get()); }

private:
    testkit::TopDownBlock m_streamMemory, m_source, m_destination;
    FaultyIStream* m_stream = nullptr;
};

}  // namespace fakes

#endif
