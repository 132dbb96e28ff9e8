// Text output: one line per record, meant for reading.
//
//   00000000  double    1.5
//   00000008  double    nan (bits 7ff8000000000001)
//   00000010  long      -2
//   00000014  string    "Gr\u00fc\u00dfe \"quoted\""
//   00000024  string    null
//   00000028  buffer    3 bytes: 01 02 ff
//
// The output is plain ASCII: string code units outside printable ASCII are shown as
// \uXXXX, one escape per code unit.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <cmath>
#include <cstring>

namespace orvane {
namespace kvdump {

namespace {

constexpr std::size_t kNameColumn = 10;
// Longest line part before a string's or buffer's content, and all of a number's line.
constexpr std::size_t kLineRoom = 128;
// Code units or bytes formatted per reservation.
constexpr std::uint32_t kChunk = 2048;

char* PutName(char* p, const char* name)
{
    std::size_t n = std::strlen(name);
    std::memcpy(p, name, n);
    std::memset(p + n, ' ', kNameColumn - n);
    return p + kNameColumn;
}

char* PutUnitEscaped(char* p, char16_t u)
{
    if (u >= 0x20 && u < 0x7F)
    {
        if (u == '"' || u == '\\') *p++ = '\\';
        *p++ = static_cast<char>(u);
        return p;
    }
    *p++ = '\\';
    switch (u)
    {
    case '\n':
        *p++ = 'n';
        return p;
    case '\r':
        *p++ = 'r';
        return p;
    case '\t':
        *p++ = 't';
        return p;
    default:
        break;
    }
    *p++ = 'u';
    return detail::PutHex(p, u, 4);
}

// "N bytes: xx xx ..." for a buffer's or the trailing bytes' line, then the newline.
void PutBytes(OutBuffer& out, char* p, ByteView bytes)
{
    p = detail::PutUInt(p, bytes.size);
    if (bytes.size == 1)
    {
        std::memcpy(p, " byte", 5);
        p += 5;
    }
    else
    {
        std::memcpy(p, " bytes", 6);
        p += 6;
    }
    if (bytes.size != 0) *p++ = ':';
    out.Commit(p);
    std::size_t done = 0;
    while (done < bytes.size)
    {
        const std::size_t n = bytes.size - done < kChunk ? bytes.size - done : kChunk;
        p = out.Reserve(3 * n);
        for (std::size_t i = 0; i < n; ++i)
        {
            *p++ = ' ';
            p = detail::PutHexByte(p, bytes.data[done + i]);
        }
        out.Commit(p);
        done += n;
    }
    out.Put('\n');
}

}  // namespace

bool TextWriter::OnValue(const Value& value)
{
    char* p = m_out.Reserve(kLineRoom);
    p = detail::PutOffset(p, value.offset);
    *p++ = ' ';
    *p++ = ' ';
    p = PutName(p, KindName(value.kind));
    switch (value.kind)
    {
    case Kind::kDouble:
    {
        const double d = value.AsDouble();
        p = detail::PutDouble(p, d);
        if (!std::isfinite(d))
        {
            std::memcpy(p, " (bits ", 7);
            p = detail::PutHex(p + 7, value.Bits(), 16);
            *p++ = ')';
        }
        break;
    }
    case Kind::kLong:
    case Kind::kInt:
        p = detail::PutInt(p, value.AsInt32());
        break;
    case Kind::kSize:
        p = detail::PutUInt(p, value.AsUInt32());
        break;
    case Kind::kString:
    {
        if (value.null)
        {
            std::memcpy(p, "null", 4);
            p += 4;
            break;
        }
        *p++ = '"';
        m_out.Commit(p);
        const std::uint32_t units = value.Units();
        std::uint32_t done = 0;
        do {
            const std::uint32_t n = units - done < kChunk ? units - done : kChunk;
            p = m_out.Reserve(6 * std::size_t(n) + 2);
            for (std::uint32_t i = 0; i < n; ++i) p = PutUnitEscaped(p, value.Unit(done + i));
            m_out.Commit(p);
            done += n;
        } while (done < units);
        *p++ = '"';
        break;
    }
    case Kind::kBuffer:
        PutBytes(m_out, p, ByteView(value.data, value.size));
        return !m_out.Failed();
    }
    *p++ = '\n';
    m_out.Commit(p);
    return !m_out.Failed();
}

bool TextWriter::OnTrailing(std::uint64_t offset, ByteView bytes)
{
    char* p = m_out.Reserve(kLineRoom);
    p = detail::PutOffset(p, offset);
    *p++ = ' ';
    *p++ = ' ';
    p = PutName(p, "trailing");
    PutBytes(m_out, p, bytes);
    return !m_out.Failed();
}

}  // namespace kvdump
}  // namespace orvane
