// OrvaneFx::CStringW: the framework's wide-character string, a small value class
// over std::wstring. Header-only; nothing of it is exported from the library.
#ifndef ORVANE_FXSTRING_H
#define ORVANE_FXSTRING_H

#include <string>

namespace OrvaneFx {

class CStringW
{
public:
    CStringW() = default;
    // cppcheck-suppress noExplicitConstructor ; converts from a C string, as callers expect
    CStringW(const wchar_t* psz) : m_str(psz ? psz : L"") {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    operator const wchar_t*() const { return m_str.c_str(); }

    void Empty() { m_str.clear(); }
    CStringW& operator=(const wchar_t* psz)
    {
        m_str = psz ? psz : L"";
        return *this;
    }
    CStringW& operator+=(const wchar_t* psz)
    {
        if (psz) m_str += psz;
        return *this;
    }

    friend bool operator==(const CStringW& a, const CStringW& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const CStringW& a, const CStringW& b) { return a.m_str != b.m_str; }
    friend bool operator==(const CStringW& a, const wchar_t* b) { return a.m_str == (b ? b : L""); }
    friend bool operator!=(const CStringW& a, const wchar_t* b) { return !(a == b); }

private:
    std::wstring m_str;
};

}  // namespace OrvaneFx

#endif
