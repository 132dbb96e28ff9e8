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

// Room PutDouble needs: the shortest round-trip form of any double is at most 24
// characters ("-2.2250738585072014e-308").
constexpr std::size_t kDoubleChars = 32;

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

inline char* PutUInt(char* p, std::uint64_t v)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *p++ = tmp[--n];
    return p;
}

inline char* PutInt(char* p, std::int64_t v)
{
    if (v < 0)
    {
        *p++ = '-';
        return PutUInt(p, 0 - static_cast<std::uint64_t>(v));
    }
    return PutUInt(p, static_cast<std::uint64_t>(v));
}

// Shortest form that reads back as the same double ("1.5", "-0", "1e+300", "nan").
inline char* PutDouble(char* p, double v)
{
    return std::to_chars(p, p + kDoubleChars, v).ptr;
}

// "0x0000002a": an offset as messages name it.
inline std::string OffsetText(std::uint64_t offset)
{
    char buf[24] = {'0', 'x'};
    return std::string(buf, PutOffset(buf + 2, offset));
}

inline std::string NumberText(std::uint64_t v)
{
    char buf[24];
    return std::string(buf, PutUInt(buf, v));
}

}  // namespace orvane::kvdump::detail

#endif
