// The two outputs of decoding (docs/kvdump.md shows both).
//
// Text, one line per record, meant for reading; plain ASCII (string code units outside
// printable ASCII as \uXXXX, one escape per code unit), blocks of more than 16 bytes on
// lines of 16 in the form of hexdump -C.
//
// JSON, from which --encode rebuilds the very same bytes. Doubles that a JSON number
// cannot carry exactly (NaN, infinities, -0) are written as their IEEE-754 bit pattern;
// strings are UTF-8 with JSON escapes, and a string that is not valid UTF-16 (it holds a
// lone surrogate, which no UTF-8 text can carry) is written as its code units in hex, which
// every JSON tool passes on as it is; buffers and trailing bytes are lowercase hex.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::kvdump {

namespace {

using namespace detail;

// Room for a record's line or object up to its string's or buffer's content.
constexpr std::size_t kLineRoom = 128;
// Code units or bytes formatted per reservation.
constexpr std::uint32_t kChunk = 2048;
// Blocks of up to this many bytes stay on their record's line.
constexpr std::size_t kLineBytes = 16;

char* PutName(char* p, std::string_view name)
{
    std::memset(PutText(p, name), ' ', 10 - name.size());
    return p + 10;
}

char* PutCount(char* p, std::uint64_t count)
{
    return PutText(PutNumber(p, count), count == 1 ? std::string_view(" byte") : " bytes");
}

// Lines as hexdump -C writes them, for bytes starting at offset:
//   00000010  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|
void PutDumpLines(OutBuffer& out, std::uint64_t offset, ByteView bytes)
{
    for (std::size_t done = 0; done < bytes.size; done += kLineBytes)
    {
        const std::size_t n = std::min(bytes.size - done, kLineBytes);
        const std::uint8_t* b = bytes.data + done;
        char* p = PutOffset(out.Reserve(kLineRoom), offset + done);
        *p++ = ' ';
        for (std::size_t i = 0; i < kLineBytes; ++i)
        {
            p = PutText(p, i == 8 ? "  " : " ");
            p = i < n ? PutHexByte(p, b[i]) : PutText(p, "  ");
        }
        p = PutText(p, "  |");
        for (std::size_t i = 0; i < n; ++i)
            *p++ = b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
        out.Commit(PutText(p, "|\n"));
    }
}

// A block's content after "buffer    " or "trailing  ": "N bytes: xx xx ..." on the line
// itself for up to 16 bytes, else "N bytes:" and lines of 16.
void PutBlock(OutBuffer& out, char* p, std::uint64_t offset, ByteView bytes)
{
    p = PutCount(p, bytes.size);
    if (bytes.size > kLineBytes)
    {
        out.Commit(PutText(p, ":\n"));
        return PutDumpLines(out, offset, bytes);
    }
    if (bytes.size != 0) *p++ = ':';
    for (std::size_t i = 0; i < bytes.size; ++i) p = PutHexByte(PutText(p, " "), bytes.data[i]);
    out.Commit(PutText(p, "\n"));
}

// count items (code units or bytes) through put(p, i), which writes item i (or more) and
// moves i on to the next one; at most kChunk items per reservation of room per item.
template <class Put>
void PutItems(OutBuffer& out, std::size_t count, std::size_t room, Put put)
{
    for (std::size_t i = 0; i < count;)
    {
        const std::size_t end = std::min(count, i + kChunk);
        char* p = out.Reserve(room * kChunk + 8);
        while (i < end) p = put(p, i);
        out.Commit(p);
    }
}

// "hex" content of bytes, between quotes the caller writes.
void PutHexString(OutBuffer& out, ByteView bytes)
{
    PutItems(out, bytes.size, 2,
             [&](char* p, std::size_t& i) { return PutHexByte(p, bytes.data[i++]); });
}

// True when every surrogate code unit of the string is part of a pair.
bool IsValidUtf16(const Value& value)
{
    for (std::uint32_t i = 0; i < value.Units(); ++i)
    {
        const char16_t u = value.Unit(i);
        if (u < 0xD800 || u > 0xDFFF) continue;
        if (u > 0xDBFF || i + 1 == value.Units()) return false;
        const char16_t next = value.Unit(++i);
        if (next < 0xDC00 || next > 0xDFFF) return false;
    }
    return true;
}

// A character from U+0080 on as UTF-8.
char* PutUtf8(char* p, std::uint32_t c)
{
    static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    for (int i = n - 1; i > 0; --i, c >>= 6) p[i] = static_cast<char>(0x80 | (c & 0x3F));
    p[0] = static_cast<char>(kLead[n] | c);
    return p + n;
}

}  // namespace

bool TextWriter::OnValue(const Value& value)
{
    char* p = PutName(PutText(PutOffset(m_out.Reserve(kLineRoom), value.offset), "  "),
                      KindName(value.kind));
    switch (value.kind)
    {
    case Kind::kDouble:
        p = PutNumber(p, value.AsDouble());
        if (!std::isfinite(value.AsDouble()))
            p = PutText(PutHex(PutText(p, " (bits "), value.Bits(), 16), ")");
        break;
    case Kind::kLong:
    case Kind::kInt:
    case Kind::kSize:
        p = PutNumber(p, value.Integer());
        break;
    case Kind::kString:
        if (value.null)
        {
            p = PutText(p, "null");
            break;
        }
        m_out.Commit(PutText(p, "\""));
        PutItems(m_out, value.Units(), 6, [&](char* q, std::size_t& i) {
            const char16_t u = value.Unit(i++);
            if (u >= 0x20 && u < 0x7F)
            {
                if (u == '"' || u == '\\') *q++ = '\\';
                *q++ = static_cast<char>(u);
                return q;
            }
            if (u == '\n' || u == '\r' || u == '\t')
                return PutText(q, u == '\n' ? "\\n" : u == '\r' ? "\\r" : "\\t");
            return PutHex(PutText(q, "\\u"), u, 4);
        });
        p = PutText(m_out.Reserve(8), "\"");
        break;
    case Kind::kBuffer:
        PutBlock(m_out, p, value.offset, ByteView(value.data, value.size));
        return !m_out.Failed();
    }
    m_out.Commit(PutText(p, "\n"));
    return !m_out.Failed();
}

bool TextWriter::OnTrailing(std::uint64_t offset, ByteView bytes, std::uint64_t total)
{
    // The first piece starts the block's line; all of them, or lines of 16 after its count.
    if (!m_trailingStarted)
    {
        m_trailingStarted = true;
        char* p = PutName(PutText(PutOffset(m_out.Reserve(kLineRoom), offset), "  "), "trailing");
        if (total == bytes.size) return PutBlock(m_out, p, offset, bytes), !m_out.Failed();
        p = total == kUnknownCount ? PutText(p, "bytes to the end of the input")
                                   : PutCount(p, total);
        m_out.Commit(PutText(p, ":\n"));
    }
    PutDumpLines(m_out, offset, bytes);
    return !m_out.Failed();
}

void JsonWriter::Begin(const Layout& layout)
{
    // (The layout is letters, digits, '*', parentheses and spaces: nothing to escape.)
    m_out.Append(R"({"kvdump":1,"layout":")" + layout.ToString() + R"(","records":[)");
}

bool JsonWriter::OnValue(const Value& value)
{
    char* p = m_out.Reserve(kLineRoom);
    p = PutText(p, m_first ? "\n{\"kind\":\"" : ",\n{\"kind\":\"");
    m_first = false;
    *p++ = KindLetter(value.kind);
    p = PutNumber(PutText(p, R"(","offset":)"), value.offset);
    switch (value.kind)
    {
    case Kind::kDouble:
        if (const double d = value.AsDouble(); std::isfinite(d) && !(d == 0 && std::signbit(d)))
            p = PutNumber(PutText(p, R"(,"value":)"), value.AsDouble());
        else
            p = PutText(PutHex(PutText(p, R"(,"bits":")"), value.Bits(), 16), "\"");
        break;
    case Kind::kLong:
    case Kind::kInt:
    case Kind::kSize:
        p = PutNumber(PutText(p, R"(,"value":)"), value.Integer());
        break;
    case Kind::kString:
        if (value.null)
        {
            p = PutText(p, R"(,"value":null)");
            break;
        }
        if (!IsValidUtf16(value))
        {
            m_out.Commit(PutText(p, R"(,"units":")"));
            PutItems(m_out, value.Units(), 4,
                     [&](char* q, std::size_t& i) { return PutHex(q, value.Unit(i++), 4); });
            p = PutText(m_out.Reserve(8), "\"");
            break;
        }
        m_out.Commit(PutText(p, R"(,"value":")"));
        PutItems(m_out, value.Units(), 6, [&](char* q, std::size_t& i) {
            const char16_t u = value.Unit(i++);
            if (u >= 0x80 && (u < 0xD800 || u > 0xDFFF)) return PutUtf8(q, u);
            if (u >= 0x80)  // a pair (the string is valid UTF-16)
                return PutUtf8(q, 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) +
                                      (value.Unit(i++) - 0xDC00u));
            if (u == '"' || u == '\\') *q++ = '\\';
            if (u >= 0x20)
            {
                *q = static_cast<char>(u);
                return q + 1;
            }
            const char* escape = u == '\b'   ? "\\b"
                                 : u == '\f' ? "\\f"
                                 : u == '\n' ? "\\n"
                                 : u == '\r' ? "\\r"
                                 : u == '\t' ? "\\t"
                                             : nullptr;
            return escape ? PutText(q, escape) : PutHex(PutText(q, "\\u"), u, 4);
        });
        p = PutText(m_out.Reserve(8), "\"");
        break;
    case Kind::kBuffer:
        m_out.Commit(PutText(p, R"(,"value":")"));
        PutHexString(m_out, ByteView(value.data, value.size));
        p = PutText(m_out.Reserve(8), "\"");
        break;
    }
    m_out.Commit(PutText(p, "}"));
    return !m_out.Failed();
}

bool JsonWriter::OnTrailing(std::uint64_t, ByteView bytes, std::uint64_t)
{
    // The last thing a decoding hands over: the records are complete.
    if (!m_closed) m_out.Append("\n],\"trailing\":\"");
    m_closed = true;
    PutHexString(m_out, bytes);
    return !m_out.Failed();
}

void JsonWriter::End()
{
    m_out.Append(m_closed ? "\"}\n" : "\n]}\n");
}

}  // namespace orvane::kvdump
