// Text output: one line per record, meant for reading.
//
//   00000000  double    1.5
//   00000008  double    nan (bits 7ff8000000000001)
//   00000010  long      -2
//   00000014  string    "Gr\u00fc\u00dfe \"quoted\""
//   00000024  string    null
//   00000028  buffer    3 bytes: 01 02 ff
//   0000002b  buffer    17 bytes:
//   0000002b  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|
//   0000003b  10                                                |.|
//
// The output is plain ASCII: string code units outside printable ASCII are shown as
// \uXXXX, one escape per code unit; blocks of more than 16 bytes continue on lines of
// 16 in the form of hexdump -C.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::kvdump {

namespace {

constexpr std::size_t kNameColumn = 10;
// Longest line part before a string's or buffer's content, and all of a number's line.
constexpr std::size_t kLineRoom = 128;
// Code units formatted per reservation.
constexpr std::uint32_t kChunk = 2048;

char* PutName(char* p, std::string_view name)
{
    std::memset(detail::PutText(p, name), ' ', kNameColumn - name.size());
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

// Blocks of up to this many bytes stay on their record's line.
constexpr std::size_t kLineBytes = 16;
// Room for one hexdump -C line: 16-digit offset, 16 bytes, ASCII column.
constexpr std::size_t kDumpLineRoom = 96;

char* PutCount(char* p, std::uint64_t count)
{
    p = detail::PutUInt(p, count);
    return detail::PutText(p, count == 1 ? std::string_view(" byte") : std::string_view(" bytes"));
}

// Lines as hexdump -C writes them, for bytes starting at offset:
//   00000010  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|
void PutDumpLines(OutBuffer& out, std::uint64_t offset, ByteView bytes)
{
    for (std::size_t done = 0; done < bytes.size; done += kLineBytes)
    {
        const std::size_t n = std::min(bytes.size - done, kLineBytes);
        const std::uint8_t* b = bytes.data + done;
        char* p = out.Reserve(kDumpLineRoom);
        p = detail::PutOffset(p, offset + done);
        *p++ = ' ';
        for (std::size_t i = 0; i < kLineBytes; ++i)
        {
            if (i == 8) *p++ = ' ';
            *p++ = ' ';
            if (i < n)
            {
                p = detail::PutHexByte(p, b[i]);
            }
            else
            {
                *p++ = ' ';
                *p++ = ' ';
            }
        }
        *p++ = ' ';
        *p++ = ' ';
        *p++ = '|';
        for (std::size_t i = 0; i < n; ++i)
            *p++ = b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
        *p++ = '|';
        *p++ = '\n';
        out.Commit(p);
    }
}

// A block's content after "buffer    " or "trailing  ": "N bytes: xx xx ..." on the
// line itself for up to 16 bytes, else "N bytes:" and lines of 16.
void PutBlock(OutBuffer& out, char* p, std::uint64_t offset, ByteView bytes)
{
    p = PutCount(p, bytes.size);
    if (bytes.size > kLineBytes)
    {
        *p++ = ':';
        *p++ = '\n';
        out.Commit(p);
        PutDumpLines(out, offset, bytes);
        return;
    }
    if (bytes.size != 0) *p++ = ':';
    for (std::size_t i = 0; i < bytes.size; ++i)
    {
        *p++ = ' ';
        p = detail::PutHexByte(p, bytes.data[i]);
    }
    *p++ = '\n';
    out.Commit(p);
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
            p = detail::PutText(p, " (bits ");
            p = detail::PutHex(p, value.Bits(), 16);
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
            p = detail::PutText(p, "null");
            break;
        }
        *p++ = '"';
        m_out.Commit(p);
        const std::uint32_t units = value.Units();
        std::uint32_t done = 0;
        do {
            const std::uint32_t n = std::min(units - done, kChunk);
            p = m_out.Reserve(6 * std::size_t(n) + 2);
            for (std::uint32_t i = 0; i < n; ++i) p = PutUnitEscaped(p, value.Unit(done + i));
            m_out.Commit(p);
            done += n;
        } while (done < units);
        *p++ = '"';
        break;
    }
    case Kind::kBuffer:
        PutBlock(m_out, p, value.offset, ByteView(value.data, value.size));
        return !m_out.Failed();
    }
    *p++ = '\n';
    m_out.Commit(p);
    return !m_out.Failed();
}

bool TextWriter::OnTrailing(std::uint64_t offset, ByteView bytes, std::uint64_t total)
{
    if (m_trailingStarted)
    {
        PutDumpLines(m_out, offset, bytes);
        return !m_out.Failed();
    }
    m_trailingStarted = true;
    char* p = m_out.Reserve(kLineRoom);
    p = detail::PutOffset(p, offset);
    *p++ = ' ';
    *p++ = ' ';
    p = PutName(p, "trailing");
    if (total == bytes.size)
    {
        PutBlock(m_out, p, offset, bytes);
        return !m_out.Failed();
    }
    if (total == kUnknownCount)
    {
        p = detail::PutText(p, "bytes to the end of the input:");
    }
    else
    {
        p = PutCount(p, total);
        *p++ = ':';
    }
    *p++ = '\n';
    m_out.Commit(p);
    PutDumpLines(m_out, offset, bytes);
    return !m_out.Failed();
}

}  // namespace orvane::kvdump
