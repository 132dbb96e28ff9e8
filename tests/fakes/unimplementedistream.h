// The IStream methods the test streams do not offer, each E_NOTIMPL: a test stream derives
// from this and writes IUnknown's methods, Read, Write and Seek.
#ifndef ORVANE_TESTS_FAKES_UNIMPLEMENTEDISTREAM_H
#define ORVANE_TESTS_FAKES_UNIMPLEMENTEDISTREAM_H

#include <windows.h>
#include <objidl.h>

namespace fakes {

class UnimplementedIStream : public IStream
{
public:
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
