// IStream test double over fakes::MemStream: scripted faults, call counts and a
// visible reference count. Only Read, Write and Seek (from the current position) work.
#ifndef ORVANE_TESTS_FAKES_FAULTYISTREAM_H
#define ORVANE_TESTS_FAKES_FAULTYISTREAM_H

#include <windows.h>
#include <objidl.h>

#include "tests/fakes/memstream.h"

namespace fakes {

class FaultyIStream : public IStream
{
public:
    MemStream mem;
    LONG refs = 1;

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

    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Revert() override { return E_NOTIMPL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
};

}  // namespace fakes

#endif
