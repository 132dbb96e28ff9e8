// Field conversion of the version comparison: the rules of the C runtime's _wtoi,
// written out so that every platform converts the same way. Internal, not exported.
//
//   - Leading white space is skipped: the characters iswspace() accepts in the
//     Windows C runtime (tab to carriage return, space, U+00A0, U+1680, U+2000-U+200A,
//     U+2028, U+2029, U+202F, U+205F, U+3000).
//   - Then an optional '+' or '-'.
//   - Then decimal digits up to the first other character: the ASCII digits and the
//     digits 0-9 of the scripts whose digit zeros are listed in kDigitZeros (Arabic-Indic,
//     Devanagari, ..., fullwidth), as the Windows runtime reads them.
//   - No digits at all gives 0.
//   - A value beyond the 32-bit range saturates at INT_MAX or INT_MIN.
// Code points above U+FFFF (possible only where wchar_t is 32 bits wide) are neither
// white space nor digits, just as their surrogate halves are on Windows.
#ifndef ORVANE_GLOBALDATA_WTOI_H
#define ORVANE_GLOBALDATA_WTOI_H

#include <climits>
#include <cwchar>

namespace orvane::detail {

inline bool IsWtoiSpace(wchar_t c)
{
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): wchar_t; below 0 is no code point
    const unsigned long u = static_cast<unsigned long>(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000;
}

// Decimal value of c, or -1 when c is not a digit.
inline int WtoiDigit(wchar_t c)
{
    static const unsigned short kDigitZeros[] = {
        0x0030, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0C66,
        0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x17E0, 0x1810, 0xFF10,
    };
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): wchar_t; below 0 is no code point
    const unsigned long u = static_cast<unsigned long>(c);
    for (const unsigned short zero : kDigitZeros)
    {
        if (u < zero) return -1;
        if (u <= zero + 9UL) return static_cast<int>(u - zero);
    }
    return -1;
}

// Converts the text [first, last).
inline int Wtoi(const wchar_t* first, const wchar_t* last)
{
    while (first != last && IsWtoiSpace(*first)) ++first;
    bool negative = false;
    if (first != last && (*first == L'+' || *first == L'-'))
    {
        negative = *first == L'-';
        ++first;
    }
    // The magnitude stops growing once it is past every 32-bit value.
    const long long kCap = static_cast<long long>(INT_MAX) + 2;
    long long magnitude = 0;
    for (; first != last; ++first)
    {
        const int digit = WtoiDigit(*first);
        if (digit < 0) break;
        if (magnitude < kCap) magnitude = magnitude * 10 + digit;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Converts a null-terminated string; a null pointer converts to 0.
inline int Wtoi(const wchar_t* text)
{
    return text ? Wtoi(text, text + std::wcslen(text)) : 0;
}

}  // namespace orvane::detail

#endif
