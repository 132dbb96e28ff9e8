// Owning holders for the platform's handles and strings: a BSTR, a registry key and
// anything else with a close function (the unique_any idea of microsoft/wil).
#ifndef ORVANE_COM_UNIQUE_H
#define ORVANE_COM_UNIQUE_H

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace orvane::com {

// Traits: Type, static Type Invalid(), static void Close(Type).
template <class Traits>
class UniqueAny
{
public:
    using Type = typename Traits::Type;

    constexpr UniqueAny() noexcept = default;
    explicit UniqueAny(Type value) noexcept : m_value(value) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_value(other.Release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ~UniqueAny() { Reset(); }

    Type Get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Traits::Invalid(); }

    // Address for an out parameter; whatever was held is closed first.
    Type* Put() noexcept
    {
        Reset();
        return &m_value;
    }
    // Closes what is held (emptied first) and holds value instead.
    void Reset(Type value = Traits::Invalid()) noexcept
    {
        const Type old = std::exchange(m_value, value);
        if (old != Traits::Invalid()) Traits::Close(old);
    }
    // Gives up ownership without closing.
    [[nodiscard]] Type Release() noexcept { return std::exchange(m_value, Traits::Invalid()); }

private:
    Type m_value = Traits::Invalid();
};

struct BstrTraits
{
    using Type = BSTR;
    static constexpr BSTR Invalid() noexcept { return nullptr; }
    static void Close(BSTR value) noexcept { SysFreeString(value); }
};

struct HkeyTraits
{
    using Type = HKEY;
    static constexpr HKEY Invalid() noexcept { return nullptr; }
    static void Close(HKEY value) noexcept { RegCloseKey(value); }
};

// A BSTR; null and empty stay different values.
class UniqueBstr : public UniqueAny<BstrTraits>
{
public:
    using UniqueAny::UniqueAny;

    // A copy of text (null gives null). Check the result: it is empty when memory
    // ran out for a non-null text.
    static UniqueBstr Copy(const wchar_t* text) noexcept
    {
        return UniqueBstr(text ? SysAllocString(text) : nullptr);
    }
    UINT Length() const noexcept { return SysStringLen(Get()); }
};

using UniqueHkey = UniqueAny<HkeyTraits>;

// A BSTR constant allocated when the object is constructed (at load, for a static
// object). Construction never throws: when the string cannot be allocated the object
// stays null and report() is called, so that the load can be refused.
class ConstantBstr
{
public:
    typedef BSTR(WINAPI* Allocator)(const OLECHAR* text);

    explicit ConstantBstr(const wchar_t* text, void (*report)() noexcept,
                          Allocator allocate = SysAllocString) noexcept
        : m_value(allocate(text))
    {
        if (!m_value) report();
    }
    BSTR Get() const noexcept { return m_value.Get(); }

private:
    UniqueBstr m_value;
};

}  // namespace orvane::com

#endif
