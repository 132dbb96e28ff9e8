// CKvGlobalData::VersionCompare: tells whether one dotted version string is lower than
// another.
//
// Each side is walked as "remaining text" and "current field". Splitting a side takes
// the text before its first '.' as the new current field and keeps the text after it
// as the remaining text; a side without a further '.' keeps its current field. The
// first field must exist on both sides; the second and third are taken where present,
// and the first pair of fields that differ decides. Text after the last '.' is never
// converted, so with four-part versions the fourth part plays no role.
//
// The caller's strings are only read (through views), never copied or changed, so
// the function allocates nothing and cannot run out of memory.
#include "orvane/globaldata.h"

#include "globaldata/wtoi.h"

#include <string_view>

#if !defined(ORVANE_EARLIER_RELEASE)

namespace {

enum : long
{
    kNotCompared = 0,
    kFirstLower = 2,
    kFirstNotLower = 3,  // higher, or all compared fields equal
};

class VersionSide
{
public:
    explicit VersionSide(const wchar_t* text) : m_rest(text ? text : L"") {}

    // Moves to the next '.'-terminated field; false (nothing changes) when there is none.
    bool Split()
    {
        const std::size_t dot = m_rest.find(L'.');
        if (dot == std::wstring_view::npos) return false;
        m_field = m_rest.substr(0, dot);
        m_rest.remove_prefix(dot + 1);
        return true;
    }

    int Value() const
    {
        return orvane::detail::Wtoi(m_field.data(), m_field.data() + m_field.size());
    }

private:
    std::wstring_view m_rest;
    std::wstring_view m_field;
};

}  // namespace

// Returns 1 and writes 2 (first lower) or 3 (first higher or equal) to *result when
// both strings hold at least one '.'-terminated field. Otherwise returns 0 and
// *result is 0. A null result pointer receives nothing and the call returns 0.
int CKvGlobalData::VersionCompare(wchar_t* first, wchar_t* second, long* result)
{
    if (result == nullptr) return 0;
    *result = kNotCompared;

    VersionSide a(first);
    VersionSide b(second);
    if (!a.Split() || !b.Split()) return 0;

    int va = a.Value();
    int vb = b.Value();
    for (int field = 2; field <= 3 && va == vb; ++field)
    {
        a.Split();
        b.Split();
        va = a.Value();
        vb = b.Value();
    }
    *result = va < vb ? kFirstLower : kFirstNotLower;
    return 1;
}

#endif
