// Small RAII holders for the tests: COM references, BSTRs, COM initialisation.
#ifndef ORVANE_TESTS_FAKES_COMHELPERS_H
#define ORVANE_TESTS_FAKES_COMHELPERS_H

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <utility>

namespace fakes {

// Owns one reference without ever calling AddRef: a pointer enters through Put or PutVoid, already
// counted by the function that wrote it.
template <class T>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { Reset(); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Address for an out parameter; releases what was held first.
    T** Put()
    {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    void Reset()
    {
        // The member is cleared before Release, which may run code that comes back to this holder
        // and must not find the old pointer.
        T* p = p_;
        p_ = nullptr;
        if (p) p->Release();
    }
    // The caller takes over the reference and must release it.
    T* Detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

class Bstr
{
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* s) : b_(SysAllocString(s)) {}
    Bstr(const wchar_t* s, UINT len) : b_(SysAllocStringLen(s, len)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR Get() const { return b_; }
    // The old string is freed first, since the callee simply overwrites the pointer.
    BSTR* Put()
    {
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }

private:
    BSTR b_ = nullptr;
};

struct ComInit
{
    HRESULT hr;
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) : hr(CoInitializeEx(nullptr, model)) {}
    ~ComInit()
    {
        // S_FALSE, for a thread already initialised, counts as success and also needs its
        // CoUninitialize.
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

inline ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

}  // namespace fakes

#endif
