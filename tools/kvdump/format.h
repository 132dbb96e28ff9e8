// Number formatting into a caller's character buffer, for the output hot path and for
// messages. Each function writes at p and returns the new end; none allocates.
#ifndef ORVANE_TOOLS_KVDUMP_FORMAT_H
#define ORVANE_TOOLS_KVDUMP_FORMAT_H

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvane::kvdump::detail {

constexpr char kHexDigits[] = "0123456789abcdef";

// Room PutNumber needs: the shortest round-trip form of any double is at most 24
// characters ("-2.2250738585072014e-308"), an integer at most 20.
constexpr std::size_t kNumberChars = 32;

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline char* PutHexByte(char* p, std::uint8_t b)
{
    p[0] = kHexDigits[b >> 4];
    p[1] = kHexDigits[b & 15];
    return p + 2;
}

// The characters of text: output is text, never a C string, so no terminator follows.
inline char* PutText(char* p, std::string_view text)
{
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// digits hex digits of v, most significant first.
inline char* PutHex(char* p, std::uint64_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
    {
        p[i] = kHexDigits[v & 15];
        v >>= 4;
    }
    return p + digits;
}

// A stream offset: 8 hex digits, 16 once the offset no longer fits in 8.
inline char* PutOffset(char* p, std::uint64_t offset)
{
    return PutHex(p, offset, offset >> 32 ? 16 : 8);
}

// A number's decimal text: an integer, or the shortest form that reads back as the same
// double ("1.5", "-0", "1e+300", "nan").
template <class T>
char* PutNumber(char* p, T v)
{
    return std::to_chars(p, p + kNumberChars, v).ptr;
}

// "0x0000002a": an offset as messages name it.
inline std::string OffsetText(std::uint64_t offset)
{
    char buf[24] = {'0', 'x'};
    return std::string(buf, PutOffset(buf + 2, offset));
}

inline std::string NumberText(std::uint64_t v)
{
    char buf[kNumberChars];
    return std::string(buf, PutNumber(buf, v));
}

// A byte as messages show it: 'x' when it is printable, else "byte 0x1f".
inline std::string ShownByte(unsigned char c)
{
    char hex[2];
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    return "byte 0x" + std::string(hex, PutHexByte(hex, c));
}

}  // namespace orvane::kvdump::detail

#endif
