// JSON output: a document from which --encode rebuilds the very same bytes.
//
//   {"kvdump":1,"layout":"*(d s)","records":[
//   {"kind":"d","offset":0,"value":1.5},
//   {"kind":"d","offset":8,"bits":"fff8000000000000"},
//   {"kind":"s","offset":16,"value":"Gr\u00fc\u00dfe"},
//   {"kind":"s","offset":32,"units":"0061d8000062"},
//   {"kind":"s","offset":42,"value":null}
//   ],"trailing":"00ff"}
//
// Doubles that a JSON number cannot carry exactly (NaN, infinities, -0) are written as
// their IEEE-754 bit pattern. Strings are UTF-8 with JSON escapes; a string that is
// not valid UTF-16 (it holds a lone surrogate, which no UTF-8 text can carry) is
// written as its code units in hex instead, which every JSON tool passes on as it is.
// Buffers and trailing bytes are lowercase hex.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::kvdump {

namespace {

constexpr std::size_t kRecordRoom = 128;
constexpr std::uint32_t kChunk = 2048;

char* PutEscape(char* p, char16_t u)
{
    *p++ = '\\';
    *p++ = 'u';
    return detail::PutHex(p, u, 4);
}

// Code units [i, i + n) of value as JSON string content; a surrogate pair may reach
// one unit past the chunk, so the index of the next unit to write comes back.
char* PutUnits(char* p, const Value& value, std::uint32_t& i, std::uint32_t end)
{
    const std::uint32_t units = value.Units();
    while (i < end)
    {
        const char16_t u = value.Unit(i++);
        if (u < 0x80)
        {
            if (u >= 0x20)
            {
                if (u == '"' || u == '\\') *p++ = '\\';
                *p++ = static_cast<char>(u);
                continue;
            }
            switch (u)
            {
            case '\b':
                p = detail::PutText(p, "\\b");
                break;
            case '\f':
                p = detail::PutText(p, "\\f");
                break;
            case '\n':
                p = detail::PutText(p, "\\n");
                break;
            case '\r':
                p = detail::PutText(p, "\\r");
                break;
            case '\t':
                p = detail::PutText(p, "\\t");
                break;
            default:
                p = PutEscape(p, u);
                break;
            }
            continue;
        }
        if (u < 0x800)
        {
            *p++ = static_cast<char>(0xC0 | (u >> 6));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF)
        {
            // A pair (the caller has made sure there are only pairs).
            const char16_t next = i < units ? value.Unit(i) : 0;
            ++i;
            const std::uint32_t cp =
                0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (std::uint32_t(next) - 0xDC00);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
            continue;
        }
        *p++ = static_cast<char>(0xE0 | (u >> 12));
        *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    return p;
}

// "hex" content of bytes, between quotes the caller writes.
void PutHexString(OutBuffer& out, ByteView bytes)
{
    std::size_t done = 0;
    while (done < bytes.size)
    {
        const std::size_t n = std::min<std::size_t>(bytes.size - done, kChunk);
        char* p = out.Reserve(2 * n);
        for (std::size_t i = 0; i < n; ++i) p = detail::PutHexByte(p, bytes.data[done + i]);
        out.Commit(p);
        done += n;
    }
}

// True when every surrogate code unit of the string is part of a pair.
bool IsValidUtf16(const Value& value)
{
    const std::uint32_t units = value.Units();
    for (std::uint32_t i = 0; i < units; ++i)
    {
        const char16_t u = value.Unit(i);
        if (u < 0xD800 || u > 0xDFFF) continue;
        if (u > 0xDBFF || i + 1 == units) return false;
        const char16_t next = value.Unit(++i);
        if (next < 0xDC00 || next > 0xDFFF) return false;
    }
    return true;
}

}  // namespace

void JsonWriter::Begin(const Layout& layout)
{
    m_first = true;
    m_closed = false;
    m_out.Append(R"({"kvdump":1,"layout":")");
    m_out.Append(layout.ToString());  // letters, digits, '*', parentheses and spaces
    m_out.Append(R"(","records":[)");
}

bool JsonWriter::OnValue(const Value& value)
{
    char* p = m_out.Reserve(kRecordRoom);
    if (!m_first) *p++ = ',';
    m_first = false;
    p = detail::PutText(p, "\n{\"kind\":\"");
    *p++ = KindLetter(value.kind);
    p = detail::PutText(p, R"(","offset":)");
    p = detail::PutUInt(p, value.offset);
    switch (value.kind)
    {
    case Kind::kDouble:
    {
        const double d = value.AsDouble();
        if (std::isfinite(d) && !(d == 0 && std::signbit(d)))
        {
            p = detail::PutText(p, R"(,"value":)");
            p = detail::PutDouble(p, d);
        }
        else
        {
            p = detail::PutText(p, R"(,"bits":")");
            p = detail::PutHex(p, value.Bits(), 16);
            *p++ = '"';
        }
        break;
    }
    case Kind::kLong:
    case Kind::kInt:
        p = detail::PutText(p, R"(,"value":)");
        p = detail::PutInt(p, value.AsInt32());
        break;
    case Kind::kSize:
        p = detail::PutText(p, R"(,"value":)");
        p = detail::PutUInt(p, value.AsUInt32());
        break;
    case Kind::kString:
    {
        if (value.null)
        {
            p = detail::PutText(p, R"(,"value":null)");
            break;
        }
        if (!IsValidUtf16(value))
        {
            p = detail::PutText(p, R"(,"units":")");
            m_out.Commit(p);
            const std::uint32_t units = value.Units();
            for (std::uint32_t done = 0; done < units;)
            {
                const std::uint32_t n = std::min(units - done, kChunk);
                p = m_out.Reserve(4 * std::size_t(n));
                for (std::uint32_t k = 0; k < n; ++k)
                    p = detail::PutHex(p, value.Unit(done + k), 4);
                m_out.Commit(p);
                done += n;
            }
            p = m_out.Reserve(8);
            *p++ = '"';
            break;
        }
        p = detail::PutText(p, R"(,"value":")");
        m_out.Commit(p);
        const std::uint32_t units = value.Units();
        std::uint32_t i = 0;
        while (i < units)
        {
            const std::uint32_t end = units - i < kChunk ? units : i + kChunk;
            p = m_out.Reserve(6 * std::size_t(kChunk) + 8);
            p = PutUnits(p, value, i, end);
            m_out.Commit(p);
        }
        p = m_out.Reserve(8);
        *p++ = '"';
        break;
    }
    case Kind::kBuffer:
        p = detail::PutText(p, R"(,"value":")");
        m_out.Commit(p);
        PutHexString(m_out, ByteView(value.data, value.size));
        p = m_out.Reserve(8);
        *p++ = '"';
        break;
    }
    *p++ = '}';
    m_out.Commit(p);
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
