// ComPtr<T>: the owning holder of one COM reference.
//
// A held reference is emptied from the holder before it is released, so a Release
// that re-enters the owner never sees a dangling pointer. Put() hands out the address
// for an out parameter and releases what was held first.
#ifndef ORVANE_COM_COMPTR_H
#define ORVANE_COM_COMPTR_H

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace orvane::com {

template <class T>
class ComPtr
{
public:
    constexpr ComPtr() noexcept = default;
    // cppcheck-suppress noExplicitConstructor ; converts from nullptr as a raw pointer does
    constexpr ComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own on p.
    explicit ComPtr(T* p) noexcept : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }

    // Copy and swap: assigning a holder to itself adds a reference and drops it again.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): copy and swap
    ComPtr& operator=(const ComPtr& other) noexcept
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        // cppcheck-suppress accessMoved ; the only use of other: moved into the temporary
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already owns (no AddRef).
    static ComPtr Adopt(T* p) noexcept
    {
        ComPtr result;
        result.m_p = p;
        return result;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Address for an out parameter; whatever was held is released first.
    T** Put() noexcept
    {
        Reset();
        return &m_p;
    }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    void Reset() noexcept
    {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    void Attach(T* p) noexcept
    {
        Reset();
        m_p = p;
    }
    // Gives up the reference without releasing it: the caller owns it now.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    // Hands out the pointer with a reference added for the receiver (null stays null).
    void CopyTo(T** out) const noexcept
    {
        *out = m_p;
        if (m_p) m_p->AddRef();
    }

    // QueryInterface into another holder; the holder is emptied on failure.
    template <class U>
    HRESULT Query(REFIID iid, ComPtr<U>* out) const noexcept
    {
        out->Reset();
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid, out->PutVoid());
    }

    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

private:
    T* m_p = nullptr;
};

}  // namespace orvane::com

#endif
