// Reading kvdump's JSON document for --encode: the document's grammar, written out.
//
// Ours because no reader packaged in Debian reaches this speed in constant memory.
//
// The input is read about 1 MiB at a time into a buffer with a zero byte after the bytes
// read, so that every loop stops there without a bounds test; a string's plain run is
// scanned a word at a time. Values are converted straight from the buffer (std::from_chars);
// a record's value is kept as text only when it comes before the record's "kind". Records
// in exactly the form --json writes them take a quicker way. Line breaks are counted as
// white space is passed over; a column is worked out only for a message, from the bytes
// kept (those of the record being read) and the characters counted as bytes were dropped.
#include "tools/kvdump/jsonreader.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvane::kvdump::detail {

namespace {

// Bytes after the zero byte, so that a word can be read at any byte up to it.
constexpr std::size_t kPadding = 8;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
// Characters of echoed input a message shows.
constexpr std::size_t kShownChars = 60;
enum State
{
    kStart,
    kFirst,  // the records' array is open
    kInRecords,
    kDone,
};
const char* const kDocumentNames[] = {"kvdump", "layout", "records", "trailing"};
const char* const kRecordNames[] = {"kind", "offset", "value", "bits", "units"};
enum RecordMember
{
    kKind,
    kOffset,
    kValue,
    kBits,
    kUnits,
};
const char kKinds[] = "dlizsb";  // by Kind
const char kEscaped[] = "\"\\/bfnrt";
const char kEscapes[] = "\"\\/\b\f\n\r\t";
const char kLoneSurrogate[] =
    "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) is not valid UTF-16; "
    "write such a string as \"units\"";

bool IsDigit(char c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

int HexValue(char c)
{
    if (IsDigit(c)) return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A mark in the high bit of each byte of w that is '"', '\\', a control character or not
// ASCII; the lowest mark is exact (the borrows run upwards only).
std::uint64_t Marks(std::uint64_t w)
{
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
            ((w - kOnes * 0x20) & ~w) | w) &
           kHighs;
}

// The characters (UTF-8 sequences) of [p, q).
std::int64_t Characters(const char* p, const char* q)
{
    std::int64_t n = 0;
    for (; p < q; ++p) n += static_cast<signed char>(*p) >= -64;  // not 10xxxxxx
    return n;
}

// The byte after the last line break of [begin, end), or null.
const char* AfterLastBreak(const char* begin, const char* end)
{
    while (end - begin >= 8)
    {
        std::uint64_t w;
        std::memcpy(&w, end - 8, 8);
        const std::uint64_t x = w ^ (kOnes * '\n');
        if (((x - kOnes) & ~x & kHighs) != 0) break;
        end -= 8;
    }
    for (; end > begin; --end)
        if (end[-1] == '\n') return end;
    return nullptr;
}

// Hex digit pairs into bytes (appended); false for anything else.
bool HexBytes(const char* p, std::size_t n, Buffer<std::uint8_t>& bytes)
{
    if (n % 2 != 0) return false;
    std::uint8_t* out = bytes.Room(n / 2);
    int bad = 0;
    for (std::size_t i = 0; i < n; i += 2)
    {
        const int high = HexValue(p[i]);
        const int low = HexValue(p[i + 1]);
        bad |= high | low;  // negative once any is not a digit
        *out++ = static_cast<std::uint8_t>(static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low));
    }
    bytes.Commit(n / 2);
    return bad >= 0;
}

// A number's text as an exact integer in [lo, hi]: "7", "7.0", "7e0" and "700e-2" alike.
bool ExactInteger(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    std::int64_t v = 0;
    const char* const end = text.data() + text.size();
    if (const auto r = std::from_chars(text.data(), end, v); r.ptr == end && r.ec == std::errc())
    {
        *out = v;
        return lo <= v && v <= hi;
    }
    // The value is digits * 10^exponent, the decimal point moved here.
    const bool negative = text[0] == '-';
    text.remove_prefix(negative ? 1 : 0);
    std::int64_t exponent = 0;
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos)
    {
        std::string_view written = text.substr(e + 1);
        const bool down = written[0] == '-';
        written.remove_prefix(written[0] == '-' || written[0] == '+' ? 1 : 0);
        // Beyond 10^9 every digit is far too large, or all of them fraction.
        constexpr std::int64_t kFar = 1000000000;
        if (std::from_chars(written.data(), written.data() + written.size(), exponent).ec !=
                std::errc() ||
            exponent > kFar)
            exponent = kFar;
        exponent = down ? -exponent : exponent;
        text = text.substr(0, e);
    }
    const std::size_t point = std::min(text.find('.'), text.size());
    std::string digits(text.substr(0, point));
    if (point < text.size())
    {
        digits += text.substr(point + 1);
        exponent -= static_cast<std::int64_t>(text.size() - point - 1);
    }
    for (; !digits.empty() && digits.back() == '0'; ++exponent) digits.pop_back();
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return *out = 0, lo <= 0 && 0 <= hi;
    if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 18) return false;
    digits.append(static_cast<std::size_t>(exponent), '0');
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), v);  // at most 18 digits
    v = negative ? -v : v;
    *out = v;
    return lo <= v && v <= hi;
}

// The IEEE-754 bits of the double nearest to a number's text, which a byte that cannot
// continue a number follows: beyond the largest double an infinity, below the smallest a
// zero of the same sign (from_chars says only "out of range"; strtod tells the side).
std::uint64_t DoubleBits(const char* p, const char* end)
{
    double v = 0;
    if (std::from_chars(p, end, v).ec == std::errc::result_out_of_range)
    {
        const double side = std::strtod(p, nullptr);
        v = std::fabs(side) >= 1 ? std::copysign(HUGE_VAL, side) : std::copysign(0.0, side);
    }
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

// Where a string's characters go: code units, or UTF-8 text.
struct Utf16Out
{
    Buffer<char16_t>& units;
    void Ascii(const char* p, std::size_t n)
    {
        if (n == 0) return;
        char16_t* out = units.Room(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
        units.Commit(n);
    }
    void Code(std::uint32_t c)
    {
        if (c >= 0x10000)
        {
            units.Push(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            c = 0xDC00 + (c & 0x3FF);
        }
        units.Push(static_cast<char16_t>(c));
    }
};

struct Utf8Out
{
    std::string& text;
    void Ascii(const char* p, std::size_t n) { text.append(p, n); }
    void Code(std::uint32_t c)
    {
        char b[4];
        int n = 1;
        if (c < 0x80)
            b[0] = static_cast<char>(c);
        else if (c < 0x800)
            n = 2, b[0] = static_cast<char>(0xC0 | c >> 6);
        else if (c < 0x10000)
            n = 3, b[0] = static_cast<char>(0xE0 | c >> 12);
        else
            n = 4, b[0] = static_cast<char>(0xF0 | c >> 18);
        for (int i = 1; i < n; ++i) b[i] = static_cast<char>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
        text.append(b, static_cast<std::size_t>(n));
    }
};

// UTF-8 text (checked as it was read) into code units.
void AppendUnits(const char* text, std::size_t size, Buffer<char16_t>& units)
{
    Utf16Out out{units};
    for (std::size_t i = 0; i < size;)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t code = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.Code(code);
        i += static_cast<std::size_t>(n) + 1;
    }
}

// A member name as a message shows it: printable ASCII, any other character as '?'.
std::string ShownName(const std::string& name)
{
    std::string shown;
    for (unsigned char c : name)
        if ((c & 0xC0) != 0x80) shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    if (shown.size() > 40) shown.replace(37, std::string::npos, "...");
    return shown;
}

}  // namespace

// A member's value: its type and where it starts; a value kept as text is in m_text.
struct JsonReader::Scalar
{
    Type type = Type::kNone;
    std::uint64_t at = 0;
    bool ok = false;  // bits, units: written as they must be
    std::uint64_t bits = 0;
};

JsonReader::JsonReader(ByteSource& source, std::size_t chunkBytes)
    : m_source(source), m_chunk(chunkBytes == 0 ? 1 : chunkBytes)
{
    m_capacity = m_chunk;
    m_data = Allocate<char>(m_capacity + kPadding);
    std::memset(m_data, 0, kPadding);
    m_end = m_p = m_data;
}

bool JsonReader::More(const char*& p)
{
    if (m_atEnd) return false;
    const char* from = At(std::min(m_keep, Offset(p)));
    // The characters of the line of the new first byte before it, for columns.
    const char* line = AfterLastBreak(m_data, from);
    m_column = line ? Characters(line, from) : m_column + Characters(m_data, from);
    const auto kept = static_cast<std::size_t>(m_end - from);
    m_base = Offset(from);
    p = m_data + (p - from);
    if (kept > m_capacity / 2)
    {
        // A token or record as large as half the buffer: twice the room.
        char* data = Allocate<char>(2 * m_capacity + kPadding);
        std::memcpy(data, from, kept);
        delete[] m_data;
        p = data + (p - m_data);
        m_data = data;
        m_capacity *= 2;
    }
    else
    {
        std::memmove(m_data, from, kept);
    }
    const std::size_t got =
        m_source.Read(reinterpret_cast<std::uint8_t*>(m_data + kept), m_capacity - kept);
    std::memset(m_data + kept + got, 0, kPadding);
    m_end = m_data + kept + got;
    if (got != 0) return true;
    m_atEnd = true;
    if (m_source.Failure().Ok()) return false;
    m_failure = m_source.Failure();
    throw Stop();
}

bool JsonReader::Have(const char*& p, std::size_t n)
{
    while (static_cast<std::size_t>(m_end - p) < n)
        if (!More(p)) return false;
    return true;
}

std::string JsonReader::Found(std::uint64_t at) const
{
    if (at >= Offset(m_end)) return "the end of the input";
    const auto c = static_cast<unsigned char>(*At(at));
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char hex[2];
    return "byte 0x" + std::string(hex, PutHexByte(hex, c));
}

std::string JsonReader::Place(std::uint64_t at) const
{
    const char* p = At(at);
    std::uint64_t line = 1 + m_lines;
    if (at < m_lineEnd) line -= static_cast<std::uint64_t>(std::count(p, At(m_lineEnd), '\n'));
    const char* start = AfterLastBreak(m_data, p);
    const std::int64_t column = 1 + (start ? Characters(start, p) : m_column + Characters(m_data, p));
    return "JSON " + NumberText(line) + ":" + NumberText(static_cast<std::uint64_t>(column)) + ": ";
}

void JsonReader::Fail(std::uint64_t at, const std::string& message)
{
    m_failure.cls = ErrorClass::kJson;
    m_failure.position = at;
    m_failure.message = Place(at) + message;
    throw Stop();
}

void JsonReader::FailFound(std::uint64_t at, const std::string& expected)
{
    Fail(at, expected + ", found " + Found(at));
}

std::string JsonReader::RecordName() const
{
    return "records[" + NumberText(m_index) + "]";
}

const char* JsonReader::Space(const char* p)
{
    for (;;)
    {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r')
        {
            ++p;
        }
        else if (c == '\n')
        {
            ++m_lines;
            m_lineEnd = Offset(p++) + 1;
        }
        else if (c != 0 || p != m_end || !More(p))
        {
            return p;
        }
    }
}

void JsonReader::Expect(const char*& p, char c, const char* what)
{
    if (*p != c) FailFound(Offset(p), what);
    ++p;
}

template <class Out>
const char* JsonReader::String(const char* p, Out& out)
{
    const std::uint64_t start = Offset(p++);
    for (;;)
    {
        const char* run = p;
        for (;; p += 8)
        {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (const std::uint64_t marks = Marks(w))
            {
                p += __builtin_ctzll(marks) / 8;
                break;
            }
        }
        out.Ascii(run, static_cast<std::size_t>(p - run));
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c == '\\')
        {
            if (!Have(p, 2)) break;
            const char e = p[1];
            if (const char* plain = e != 0 ? std::strchr(kEscaped, e) : nullptr)
            {
                out.Ascii(&kEscapes[plain - kEscaped], 1);
                p += 2;
                continue;
            }
            if (e != 'u') Fail(Offset(p), R"(invalid escape in a string (expected one of \" \\ \/ \b \f \n \r \t \uXXXX))");
            auto hex4 = [&](const char* q) {
                int v = 0;
                for (int i = 0; i < 4; ++i) v = HexValue(q[i]) < 0 || v < 0 ? -1 : v << 4 | HexValue(q[i]);
                return v;
            };
            const int u = Have(p, 6) ? hex4(p + 2) : -1;
            if (u < 0) Fail(Offset(p), "\\u must be followed by 4 hex digits");
            std::uint32_t code = static_cast<std::uint32_t>(u);
            p += 6;
            if (code >= 0xD800 && code <= 0xDFFF)
            {
                const int low = code <= 0xDBFF && Have(p, 6) && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
                if (low < 0xDC00 || low > 0xDFFF) Fail(start, kLoneSurrogate);
                code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                p += 6;
            }
            out.Code(code);
            continue;
        }
        if (c >= 0x80)
        {
            // One UTF-8 sequence, checked: no overlong form, no surrogate, at most U+10FFFF.
            const int n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
            std::uint32_t code = c & (0x3F >> n);
            bool good = n != 0 && Have(p, static_cast<std::size_t>(n) + 1);
            for (int k = 1; good && k <= n; ++k)
            {
                good = (p[k] & 0xC0) == 0x80;
                code = code << 6 | (p[k] & 0x3F);
            }
            const std::uint32_t least = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
            if (!good || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                Fail(Offset(p), "invalid UTF-8 in a string");
            out.Code(code);
            p += n + 1;
            continue;
        }
        if (p != m_end)
            Fail(Offset(p), "control character (" + Found(Offset(p)) + ") in a string must be written as an escape");
        if (!More(p)) break;
    }
    Fail(start, "string is not closed: no '\"' before the end of the input");
}

bool JsonReader::Digits(const char*& p)
{
    const std::uint64_t start = Offset(p);
    for (;;)
    {
        while (IsDigit(*p)) ++p;
        if (p != m_end || !More(p)) return Offset(p) != start;
    }
}

char JsonReader::Peek(const char*& p)
{
    if (p == m_end) More(p);
    return *p;
}

const char* JsonReader::Number(const char* p)
{
    if (*p == '-') ++p;
    if (Peek(p) == '0')
        ++p;
    else if (!Digits(p))
        FailFound(Offset(p), "expected a digit");
    if (Peek(p) == '.' && (++p, !Digits(p)))
        FailFound(Offset(p), "expected a digit after the decimal point");
    if (Peek(p) == 'e' || *p == 'E')
    {
        ++p;
        if (Peek(p) == '+' || *p == '-') ++p;
        if (!Digits(p)) FailFound(Offset(p), "expected a digit in the exponent");
    }
    return p;
}

JsonReader::Type JsonReader::ReadScalar(const char*& p, std::string& text)
{
    const char c = *p;
    const std::uint64_t at = Offset(p);
    text.clear();
    if (c == '"')
    {
        Utf8Out out{text};
        p = String(p, out);
        return Type::kString;
    }
    if (c == '-' || IsDigit(c))
    {
        p = Number(p);
        text.assign(At(at), static_cast<std::size_t>(p - At(at)));
        return Type::kNumber;
    }
    const char* literal = c == 'n' ? "null" : c == 't' ? "true" : "false";
    if (c != 'n' && c != 't' && c != 'f') FailFound(at, "expected a JSON value");
    const std::size_t n = std::strlen(literal);
    if (!Have(p, n) || std::memcmp(p, literal, n) != 0)
        Fail(at, std::string("expected a JSON value (a misspelt ") + literal + "?)");
    p += n;
    return c == 'n' ? Type::kNull : Type::kBool;
}

int JsonReader::Member(const char*& p, bool first, bool inRecord, unsigned& seen)
{
    p = Space(p);
    if (*p == '}')
    {
        ++p;
        return -1;
    }
    if (!first)
    {
        if (*p != ',')
            FailFound(Offset(p), std::string("expected ',' or '}' after a member of ") +
                                     (inRecord ? "a record" : "the document"));
        p = Space(p + 1);
    }
    if (*p != '"') FailFound(Offset(p), "expected '\"' starting a member name");
    const std::uint64_t at = Offset(p);
    std::string name;
    Utf8Out out{name};
    p = String(p, out);
    const char* const* names = inRecord ? kRecordNames : kDocumentNames;
    const int count = inRecord ? 5 : 4;
    const int member = static_cast<int>(std::find(names, names + count, name) - names);
    const std::string where = inRecord ? RecordName() : std::string("the document");
    if (member == count)
        Fail(at, "unknown member \"" + ShownName(name) + "\" in " + where +
                     (inRecord ? " (expected kind, offset, value, bits, units)"
                               : " (expected kvdump, layout, records, trailing)"));
    if (seen & (1u << member)) Fail(at, "duplicate member \"" + ShownName(name) + "\" in " + where);
    seen |= 1u << member;
    p = Space(p);
    Expect(p, ':', "expected ':' after the member name");
    p = Space(p);
    return member;
}

bool JsonReader::DocumentMembers(const char*& p, bool first)
{
    for (;; first = false)
    {
        const int member = Member(p, first, false, m_seen);
        if (member < 0)
        {
            if (m_seen & 4u) return false;
            m_failure.cls = ErrorClass::kJson;
            m_failure.position = m_documentAt;
            m_failure.message = m_documentPlace + "the document has no \"records\" array";
            throw Stop();
        }
        const std::uint64_t at = Offset(p);
        m_keep = at;
        if (member == 2 && *p == '[')
        {
            ++p;
            return true;
        }
        static const char* const kWrong[] = {"\"kvdump\" must be 1 (the format version)",
                                             "\"layout\" must be a string",
                                             "\"records\" must be an array",
                                             R"("trailing" must be a string of hex digit pairs, e.g. "0aff")"};
        if (*p == '{' || *p == '[') Fail(at, kWrong[member]);
        const Type type = ReadScalar(p, m_text);
        std::int64_t version = 0;
        if (member == 3) m_trailing.Clear();
        const bool right = member == 0   ? type == Type::kNumber && ExactInteger(m_text, 1, 1, &version)
                           : member == 1 ? type == Type::kString
                           : member == 3 ? type == Type::kString && HexBytes(m_text.data(), m_text.size(), m_trailing)
                                         : false;
        if (!right) Fail(at, kWrong[member]);
    }
}

void JsonReader::ConvertValue(JsonRecord& record, Type type, const char* text, std::size_t n,
                              std::uint64_t at)
{
    // text: a number's, or the UTF-8 of a string kept before its kind
    const std::string kind = std::string(KindName(record.kind)) + " " + RecordName();
    auto found = [&]() -> std::string {
        const bool integer = record.kind != Kind::kDouble && record.kind < Kind::kString;
        if (type == Type::kNumber && !integer) return "a number";
        if (type == Type::kNumber)
            return n <= kShownChars ? std::string(text, n) : std::string(text, kShownChars - 3) + "...";
        return type == Type::kString ? "a string" : type == Type::kNull ? "null" : "a boolean";
    };
    std::int64_t v = 0;
    switch (record.kind)
    {
    case Kind::kDouble:
        if (type != Type::kNumber)
            Fail(at, "\"value\" of the " + kind + " must be a number (NaN, infinities and -0 are written as \"bits\"), found " + found());
        record.number = DoubleBits(text, text + n);
        return;
    case Kind::kLong:
    case Kind::kInt:
        if (type != Type::kNumber || !ExactInteger(std::string_view(text, n), INT32_MIN, INT32_MAX, &v))
            Fail(at, "\"value\" of the " + kind + " must be an integer from -2147483648 to 2147483647, found " + found());
        record.number = static_cast<std::uint32_t>(v);
        return;
    case Kind::kSize:
        if (type != Type::kNumber || !ExactInteger(std::string_view(text, n), 0, UINT32_MAX, &v))
            Fail(at, "\"value\" of the " + kind + " must be an integer from 0 to 4294967295, found " + found());
        record.number = static_cast<std::uint32_t>(v);
        return;
    case Kind::kString:
        if (type == Type::kNull) record.null = true;
        else if (type != Type::kString)
            Fail(at, "\"value\" of the " + kind + " must be a string or null, found " + found());
        else AppendUnits(text, n, record.units);
        return;
    case Kind::kBuffer:
        if (type != Type::kString)
            Fail(at, "\"value\" of the " + kind + " must be a string of hex digit pairs, found " + found());
        if (!HexBytes(text, n, record.bytes))
            Fail(at, R"("value" of a buffer must be a string of hex digit pairs, e.g. "0aff")");
        return;
    }
}

bool JsonReader::Fits(const Buffer<char16_t>& units) const
{
    std::uint32_t length = 0;
    return std::find(units.Data(), units.Data() + units.Size(), u'\0') == units.Data() + units.Size() &&
           filer::StringRecordLength(units.Size(), &length);
}

const char* JsonReader::Record(const char* p, JsonRecord& record)
{
    const std::uint64_t recordAt = Offset(p++);
    record.units.Clear();
    record.bytes.Clear();
    record.null = false;
    const char* kind = nullptr;  // in "dlizsb", once known
    bool kept = false;           // the value is in m_text
    Scalar value;
    Scalar bits;
    Scalar units;
    unsigned seen = 0;
    for (bool first = true;; first = false)
    {
        const int member = Member(p, first, true, seen);
        if (member < 0) break;
        const std::uint64_t at = Offset(p);
        const std::string name = RecordName();
        if (*p == '{' || *p == '[')
        {
            if (member == kKind) Fail(at, "\"kind\" of " + name + R"( must be one of "d", "l", "i", "z", "s", "b")");
            if (member == kOffset) Fail(at, "\"offset\" of " + name + " must be a number");
            Fail(at, "\"" + std::string(kRecordNames[member]) + "\" of " + name + " must be a number, a string or null, not an object or array");
        }
        if (member == kValue)
        {
            value.at = at;
            if (kind && *kind == 's' && *p == '"')
            {
                Utf16Out out{record.units};
                p = String(p, out);
                value.type = Type::kString;
            }
            else if (kind && (*p == '-' || IsDigit(*p)))
            {
                p = Number(p);
                ConvertValue(record, Type::kNumber, At(at), static_cast<std::size_t>(p - At(at)), at);
                value.type = Type::kNumber;
            }
            else
            {
                value.type = ReadScalar(p, m_text);
                kept = !kind;
                if (kind) ConvertValue(record, value.type, m_text.data(), m_text.size(), at);
            }
            continue;
        }
        const Type type = ReadScalar(p, m_hex);
        const bool text = type == Type::kString;
        if (member == kKind)
        {
            kind = text && m_hex.size() == 1 && m_hex[0] != 0 ? std::strchr(kKinds, m_hex[0]) : nullptr;
            if (!kind) Fail(at, "\"kind\" of " + name + R"( must be one of "d", "l", "i", "z", "s", "b")");
            record.kind = static_cast<Kind>(kind - kKinds);
        }
        else if (member == kOffset && type != Type::kNumber)
        {
            Fail(at, "\"offset\" of " + name + " must be a number");
        }
        else if (member == kBits)
        {
            bits = {type, at, text && !m_hex.empty() && m_hex.size() <= 16, 0};
            for (const char c : m_hex) bits.ok = bits.ok && HexValue(c) >= 0, bits.bits = bits.bits << 4 | (HexValue(c) & 15);
        }
        else if (member == kUnits)
        {
            units = {type, at, text && m_hex.size() % 4 == 0, 0};
            record.units.Clear();
            for (std::size_t i = 0; units.ok && i < m_hex.size(); i += 4)
            {
                int unit = 0;
                for (std::size_t k = 0; k < 4; ++k) unit = unit < 0 || HexValue(m_hex[i + k]) < 0 ? -1 : unit << 4 | HexValue(m_hex[i + k]);
                units.ok = unit >= 0;
                record.units.Push(static_cast<char16_t>(unit));
            }
        }
    }

    const std::string name = RecordName();
    if (!kind) Fail(recordAt, name + " has no \"kind\"");
    if (*kind != 'd' && bits.type != Type::kNone) Fail(bits.at, "\"bits\" in " + name + " belongs to doubles only");
    if (*kind != 's' && units.type != Type::kNone) Fail(units.at, "\"units\" in " + name + " belongs to strings only");
    const Scalar* other = *kind == 'd' ? &bits : *kind == 's' ? &units : nullptr;
    const Scalar& given = other && other->type != Type::kNone ? *other : value;
    if (&given != &value)
    {
        if (value.type != Type::kNone) Fail(value.at, name + " has both \"value\" and \"" + (*kind == 'd' ? "bits" : "units") + "\"");
        if (!given.ok && *kind == 'd') Fail(given.at, "\"bits\" of " + name + " must be a string of up to 16 hex digits, e.g. \"7ff8000000000000\"");
        if (!given.ok) Fail(given.at, "\"units\" of " + name + " must be a string of code units, 4 hex digits each, e.g. \"0041d800\"");
        record.number = bits.bits;
    }
    else if (value.type == Type::kNone)
    {
        Fail(recordAt, name + " has no \"value\"");
    }
    else if (kept)
    {
        ConvertValue(record, value.type, m_text.data(), m_text.size(), value.at);
    }
    if (*kind == 's' && !record.null)
    {
        if (std::find(record.units.Data(), record.units.Data() + record.units.Size(), u'\0') != record.units.Data() + record.units.Size())
            Fail(given.at, "the string " + name + " holds U+0000, which the filer cannot store (a zero code unit ends a stored string)");
        if (!Fits(record.units)) Fail(given.at, "the string " + name + " is too long for the filer");
        record.units.Push(0);
    }
    if (*kind == 'b' && record.bytes.Size() > kMaxCount)
        Fail(value.at, "the buffer " + name + " is larger than " + NumberText(kMaxCount) + " bytes");
    return p;
}

const char* JsonReader::QuickRecord(const char* p, JsonRecord& record)
{
    // {"kind":"d","offset":0,"value":1.5}, "bits":"7ff8000000000001" or "units":"0041d800"
    if (!Have(p, 32) || std::memcmp(p, "{\"kind\":\"", 9) != 0 || p[9] == 0 ||
        std::memcmp(p + 10, "\",\"offset\":", 11) != 0)
        return nullptr;
    const char* kind = std::strchr(kKinds, p[9]);
    if (!kind) return nullptr;
    record.kind = static_cast<Kind>(kind - kKinds);
    record.null = false;
    record.units.Clear();
    record.bytes.Clear();
    p += 21;
    if (*p == '0')
        ++p;
    else if (*p < '1' || *p > '9' || !Digits(p))
        return nullptr;
    if (!Have(p, 24)) return nullptr;
    if (std::memcmp(p, ",\"value\":", 9) == 0)
    {
        p += 9;
        if (*kind == 'd')
        {
            if (*p != '-' && !IsDigit(*p)) return nullptr;
            const std::uint64_t at = Offset(p);
            p = Number(p);
            record.number = DoubleBits(At(at), p);
        }
        else if (*kind == 's' && std::memcmp(p, "null", 4) == 0)
        {
            record.null = true;
            p += 4;
        }
        else if (*kind == 's' && *p == '"')
        {
            Utf16Out out{record.units};
            p = String(p, out);
        }
        else if (*kind == 'b' && *p == '"')
        {
            for (++p; *p != '"' || p == m_end;)
            {
                if (m_end - p < 2 && More(p)) continue;
                const int high = HexValue(p[0]);
                const int low = HexValue(p[1]);
                if ((high | low) < 0) return nullptr;
                record.bytes.Push(static_cast<std::uint8_t>(high << 4 | low));
                p += 2;
            }
            ++p;
        }
        else if (*kind != 's' && *kind != 'b')
        {
            // An integer of at most 10 digits, no leading zero, in the kind's range.
            const bool negative = *p == '-';
            p += negative ? 1 : 0;
            const char* digits = p;
            std::uint64_t n = 0;
            for (; IsDigit(*p) && p - digits < 11; ++p) n = n * 10 + static_cast<unsigned>(*p - '0');
            const std::uint64_t most = *kind == 'z' ? (negative ? 0 : 0xFFFFFFFFu) : 0x7FFFFFFFu + std::uint64_t(negative);
            if (p == digits || p - digits > 10 || (*digits == '0' && p - digits > 1) || n > most) return nullptr;
            record.number = static_cast<std::uint32_t>(negative ? 0 - n : n);
        }
        else
        {
            return nullptr;
        }
    }
    else if (*kind == 'd' && std::memcmp(p, ",\"bits\":\"", 9) == 0 && p[25] == '"')
    {
        record.number = 0;
        for (int i = 9; i < 25; ++i)
        {
            if (HexValue(p[i]) < 0) return nullptr;
            record.number = record.number << 4 | static_cast<unsigned>(HexValue(p[i]));
        }
        p += 26;
    }
    else if (*kind == 's' && std::memcmp(p, ",\"units\":\"", 10) == 0)
    {
        for (p += 10; *p != '"' || p == m_end;)
        {
            if (m_end - p < 5 && More(p)) continue;
            int unit = 0;
            for (int k = 0; k < 4; ++k) unit = unit < 0 || HexValue(p[k]) < 0 ? -1 : unit << 4 | HexValue(p[k]);
            if (unit < 0) return nullptr;
            record.units.Push(static_cast<char16_t>(unit));
            p += 4;
        }
        ++p;
    }
    else
    {
        return nullptr;
    }
    if (Peek(p) != '}') return nullptr;
    if (*kind == 's' && !record.null)
    {
        if (!Fits(record.units)) return nullptr;
        record.units.Push(0);
    }
    if (*kind == 'b' && record.bytes.Size() > kMaxCount) return nullptr;
    return p + 1;
}

bool JsonReader::Next(JsonRecord& record)
{
    if (m_state == kDone || !m_failure.Ok()) return false;
    try
    {
        const char* p = m_p;
        if (m_state == kStart)
        {
            if (Have(p, 3) && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
            {
                p += 3;
                m_column = -1;  // columns count from the character after it
            }
            p = Space(p);
            m_documentAt = m_keep = Offset(p);
            if (*p != '{') FailFound(m_documentAt, "expected '{' starting the document (a kvdump JSON object)");
            m_documentPlace = Place(m_documentAt);
            DocumentMembers(++p, true);
            m_state = kFirst;
        }
        // Between records: ",\n{" as --json writes it, or anything JSON allows.
        if (m_state == kInRecords && p[0] == ',' && p[1] == '\n' && p[2] == '{')
        {
            ++m_lines;
            m_lineEnd = Offset(p) + 2;
            p += 2;
        }
        else
        {
            p = Space(p);
            if (*p == ']') return End(p + 1);
            if (m_state == kInRecords)
            {
                Expect(p, ',', "expected ',' or ']' after a record");
                p = Space(p);
            }
            if (*p != '{' && *p != 0 && std::strchr("\"-0123456789tfn[", *p))
                Fail(Offset(p), RecordName() + " must be an object");
            if (*p != '{') FailFound(Offset(p), "expected '{' starting a record");
        }
        m_keep = Offset(p);
        const char* end = QuickRecord(p, record);
        m_p = end ? end : Record(At(m_keep), record);
        ++m_index;
        m_state = kInRecords;
        return true;
    }
    catch (const Stop&)
    {
        return false;
    }
}

bool JsonReader::End(const char* p)
{
    m_keep = Offset(p);
    DocumentMembers(p, false);
    p = Space(p);
    if (p != m_end) Fail(Offset(p), "unexpected text after the end of the document");
    m_state = kDone;
    m_p = p;
    return false;
}

}  // namespace orvane::kvdump::detail
