// Text helpers of the tests, portable: wide text shown in narrow messages.
#ifndef ORVANE_TESTS_COMMON_TEXT_H
#define ORVANE_TESTS_COMMON_TEXT_H

#include <cstdio>
#include <string>

namespace testkit {

// Printable ASCII as it is, everything else as \uXXXX; "(null)" for a null pointer.
inline std::string Narrow(const wchar_t* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
    {
        const unsigned long c = static_cast<unsigned long>(text[i]);
        if (c >= 0x20 && c < 0x7F)
        {
            out += static_cast<char>(c);
        }
        else
        {
            char escape[16];
            std::snprintf(escape, sizeof(escape), "\\u%04lX", c);
            out += escape;
        }
    }
    return out;
}

inline std::string Narrow(const wchar_t* text)
{
    if (!text) return "(null)";
    return Narrow(text, std::char_traits<wchar_t>::length(text));
}

inline std::string Narrow(const std::wstring& text)
{
    return Narrow(text.data(), text.size());
}

// ASCII text widened code unit by code unit.
inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

}  // namespace testkit

#endif
