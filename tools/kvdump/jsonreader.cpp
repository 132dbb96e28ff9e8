// Reading kvdump's JSON document for --encode: the document's grammar, written out.
// Ours because no reader packaged in Debian reaches this speed in constant memory.
//
// The input is read about 1 MiB at a time into a buffer with a zero byte after the bytes
// read, so that the loops stop there without a bounds test; a string's plain run is
// scanned a word at a time. Values are converted straight from the buffer (std::from_chars);
// a record's value is kept as text only when it comes before the record's "kind". Records
// that begin as --json writes them take a quicker way. Line breaks are counted as white
// space is passed over; a column is worked out only for a message, from the bytes kept
// (those of the record being read) and the characters counted as bytes were dropped.
#include "tools/kvdump/jsonreader.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace orvane::kvdump::detail {

namespace {

// Bytes after the zero byte, so that a word can be read at any byte up to it.
constexpr std::size_t kPadding = 8;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
// Characters of an echoed number a message shows.
constexpr std::size_t kShownChars = 60;
// Where the reading is: before the records, after the '[' of their array, among them, done.
constexpr int kStart = 0, kFirst = 1, kInRecords = 2, kDone = 3;
const char* const kDocumentNames[] = {"kvdump", "layout", "records", "trailing"};
const char* const kRecordNames[] = {"kind", "offset", "value", "bits", "units"};
constexpr int kKind = 0, kOffset = 1, kValue = 2, kBits = 3, kUnits = 4;  // kRecordNames
const char kKinds[] = "dlizsb";                                           // by Kind
const char kEscaped[] = "\"\\/bfnrt";
const char kEscapes[] = "\"\\/\b\f\n\r\t";
const char kLoneSurrogate[] =
    "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) is not valid UTF-16; "
    "write such a string as \"units\"";

bool IsDigit(char c)
{
    return static_cast<unsigned>(c - '0') < 10;
}

// The values of hex digits, -1 for anything else.
struct HexTable
{
    signed char value[256] = {};
    constexpr HexTable()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                       : -1);
    }
};
constexpr HexTable kHex;

int HexValue(char32_t c)
{
    return c < 256 ? kHex.value[c] : -1;
}

// n hex digits; false for anything else.
template <class C>
bool Hex(const C* p, std::size_t n, std::uint64_t* value)
{
    std::uint64_t v = 0;
    int bad = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const int h = HexValue(static_cast<std::make_unsigned_t<C>>(p[i]));
        bad |= h;
        v = v << 4 | static_cast<unsigned>(h & 15);
    }
    *value = v;
    return bad >= 0;
}

// The hex of a string, step digits per value, as values of T appended to out.
template <class T>
bool FromHex(const Buffer<char16_t>& text, std::size_t step, Buffer<T>& out)
{
    if (text.Size() % step != 0) return false;
    T* to = out.Room(text.Size() / step);
    std::uint64_t v = 0;
    bool good = true;
    for (std::size_t i = 0; i < text.Size(); i += step)
        good = Hex(text.Data() + i, step, &v) && good, *to++ = static_cast<T>(v);
    out.Commit(text.Size() / step);
    return good;
}

// A mark in the high bit of each byte of w that is '"', '\\', a control character or not
// ASCII; the lowest mark is exact (borrows run upwards only).
std::uint64_t Marks(std::uint64_t w)
{
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
            ((w - kOnes * 0x20) & ~w) | w) &
           kHighs;
}

// The characters (UTF-8 sequences) of [p, q): the bytes that do not continue one, counted
// 16 at a time (GCC's and clang's vectors: SIMD where the processor has it).
std::int64_t Characters(const char* p, const char* q)
{
    typedef signed char Bytes16 __attribute__((vector_size(16)));
    std::int64_t n = 0;
    while (q - p >= 16)
    {
        Bytes16 counts = {};  // -1 for each byte that starts a character, up to 127 times
        for (int i = 0; i < 127 && q - p >= 16; ++i, p += 16)
        {
            Bytes16 v;
            std::memcpy(&v, p, 16);
            counts += static_cast<Bytes16>(v >= -64);  // not 10xxxxxx
        }
        for (int i = 0; i < 16; ++i) n -= counts[i];
    }
    for (; p < q; ++p) n += static_cast<signed char>(*p) >= -64;
    return n;
}

// The byte after the last line break of [begin, end), or null.
const char* AfterLastBreak(const char* begin, const char* end)
{
    for (std::uint64_t w = 0; end - begin >= 8; end -= 8)
    {
        std::memcpy(&w, end - 8, 8);
        w ^= kOnes * '\n';
        if (((w - kOnes) & ~w & kHighs) != 0) break;
    }
    for (; end > begin; --end)
        if (end[-1] == '\n') return end;
    return nullptr;
}

// A number's text as an exact integer in [lo, hi]: "7", "7.0", "7e0" and "700e-2" alike.
bool ExactInteger(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    std::int64_t v = 0;
    const char* const end = text.data() + text.size();
    if (const auto plain = std::from_chars(text.data(), end, v);
        plain.ptr == end && plain.ec == std::errc())
        return *out = v, lo <= v && v <= hi;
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
    return *out = v, lo <= v && v <= hi;
}

// The IEEE-754 bits of the double nearest to a number, whose text a byte that cannot
// continue it follows: beyond the largest double an infinity, below the smallest a zero of
// the same sign (from_chars says only "out of range"; strtod tells the side).
std::uint64_t DoubleBits(std::string_view text)
{
    double v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec ==
        std::errc::result_out_of_range)
    {
        const double side = std::strtod(text.data(), nullptr);
        v = std::fabs(side) >= 1 ? std::copysign(HUGE_VAL, side) : std::copysign(0.0, side);
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    return bits;
}

std::string TypeName(int type)
{
    const char* const kNames[] = {"nothing", "a number", "a string", "null", "a boolean"};
    return kNames[type];
}

bool Is(const Buffer<char16_t>& text, const char* name)
{
    const std::size_t n = std::strlen(name);
    return text.Size() == n && std::equal(name, name + n, text.Data());
}

// A member name as a message shows it: printable ASCII, any other character as '?'.
std::string ShownName(const Buffer<char16_t>& name)
{
    std::string shown;
    for (std::size_t i = 0; i < name.Size(); ++i)
    {
        const char16_t u = name.Data()[i];
        if (u < 0xDC00 || u > 0xDFFF) shown += u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
    }
    if (shown.size() > 40) shown.replace(37, std::string::npos, "...");
    return shown;
}

}  // namespace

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
    // The characters of the line of the new first byte before it, for columns. Every line
    // break before p has been passed over as white space: the last one is known, unless
    // the bytes kept hold one.
    const std::uint64_t keep = Offset(from);
    const char* line = m_lineEnd > keep     ? AfterLastBreak(m_data, from)
                       : m_lineEnd > m_base ? At(m_lineEnd)
                                            : nullptr;
    m_column = line ? Characters(line, from) : m_column + Characters(m_data, from);
    const auto kept = static_cast<std::size_t>(m_end - from);
    m_base = keep;
    p = m_data + (p - from);
    if (kept > m_capacity / 2)
    {
        // A token or record as large as half the buffer: twice the room (more than half the
        // address space cannot be had, and would overflow here).
        if (m_capacity > static_cast<std::size_t>(-1) / 4) throw std::bad_alloc();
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

char JsonReader::Peek(const char*& p)
{
    if (p == m_end) More(p);
    return *p;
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
    const std::int64_t chars = start ? Characters(start, p) : m_column + Characters(m_data, p);
    return "JSON " + NumberText(line) + ":" + NumberText(static_cast<std::uint64_t>(chars + 1)) +
           ": ";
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

void JsonReader::FailIn(std::uint64_t at, std::string message)
{
    for (std::size_t i = 0; (i = message.find('%')) != std::string::npos;)
        message.replace(i, 1, RecordName());
    Fail(at, message);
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

const char* JsonReader::String(const char* p, Buffer<char16_t>& units)
{
    const std::uint64_t start = Offset(p++);
    for (;;)
    {
        // The plain run, up to a quote, a backslash, a control character or a non-ASCII byte.
        const char* run = p;
        for (std::uint64_t w = 0, marks = 0;; p += 8)
        {
            std::memcpy(&w, p, 8);
            if ((marks = Marks(w)) != 0)
            {
                p += __builtin_ctzll(marks) / 8;
                break;
            }
        }
        const auto n = static_cast<std::size_t>(p - run);
        char16_t* out = units.Room(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(run[i]);
        units.Commit(n);
        const auto c = static_cast<unsigned char>(*p);
        std::uint32_t code = c;
        if (c == '"') return p + 1;
        if (c == '\\')
        {
            if (!Have(p, 2)) break;
            const char* plain = std::find(kEscaped, kEscaped + 8, p[1]);
            if (plain != kEscaped + 8)
            {
                units.Push(static_cast<char16_t>(kEscapes[plain - kEscaped]));
                p += 2;
                continue;
            }
            if (p[1] != 'u')
                Fail(
                    Offset(p),
                    R"(invalid escape in a string (expected one of \" \\ \/ \b \f \n \r \t \uXXXX))");
            std::uint64_t high = 0;
            std::uint64_t low = 0;
            if (!Have(p, 6) || !Hex(p + 2, 4, &high))
                Fail(Offset(p), "\\u must be followed by 4 hex digits");
            p += 6;
            code = static_cast<std::uint32_t>(high);
            if (high >= 0xD800 && high <= 0xDFFF)
            {
                // A pair, as a \u escape of each half.
                if (high > 0xDBFF || !Have(p, 6) || p[0] != '\\' || p[1] != 'u' ||
                    !Hex(p + 2, 4, &low) || low < 0xDC00 || low > 0xDFFF)
                    Fail(start, kLoneSurrogate);
                code =
                    static_cast<std::uint32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
                p += 6;
            }
        }
        else if (c >= 0x80)
        {
            // UTF-8 sequences, checked: no overlong form, no surrogate, at most U+10FFFF.
            static const std::uint32_t kLeast[] = {0x110000, 0x80, 0x800, 0x10000};
            for (auto lead = c; lead >= 0x80; lead = static_cast<unsigned char>(*p))
            {
                const int more = lead > 0xF4 ? 0 : (lead >= 0xC2) + (lead >= 0xE0) + (lead >= 0xF0);
                bool good = more != 0 && Have(p, static_cast<std::size_t>(more) + 1);
                code = lead & (0x3Fu >> more);
                for (int k = 1; good && k <= more; ++k)
                    code = code << 6 | (p[k] & 0x3Fu), good = (p[k] & 0xC0) == 0x80;
                if (!good || code < kLeast[more] || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    Fail(Offset(p), "invalid UTF-8 in a string");
                p += more + 1;
                if (code >= 0x10000) units.Push(static_cast<char16_t>(0xD7C0 + (code >> 10)));
                units.Push(static_cast<char16_t>(code >= 0x10000 ? 0xDC00 + (code & 0x3FF) : code));
            }
            continue;
        }
        else
        {
            if (p == m_end && More(p)) continue;
            if (p == m_end) break;
            Fail(Offset(p), "control character (" + Found(Offset(p)) +
                                ") in a string must be written as an escape");
        }
        if (code >= 0x10000)
        {
            units.Push(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            code = 0xDC00 + (code & 0x3FF);
        }
        units.Push(static_cast<char16_t>(code));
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

JsonReader::Type JsonReader::ReadValue(const char*& p, Buffer<char16_t>& text,
                                       std::string_view* number)
{
    const char c = *p;
    const std::uint64_t at = Offset(p);
    if (c == '"')
    {
        text.Clear();
        p = String(p, text);
        return Type::kString;
    }
    if (c == '-' || IsDigit(c))
    {
        p = Number(p);
        *number = std::string_view(At(at), static_cast<std::size_t>(p - At(at)));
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

int JsonReader::Member(const char*& p, bool inRecord, unsigned& seen)
{
    p = Space(p);
    if (*p == '}') return ++p, -1;
    if (seen != 0)
    {
        if (*p != ',')
            FailFound(Offset(p), std::string("expected ',' or '}' after a member of ") +
                                     (inRecord ? "a record" : "the document"));
        p = Space(p + 1);
    }
    if (*p != '"') FailFound(Offset(p), "expected '\"' starting a member name");
    const std::uint64_t at = Offset(p);
    m_scratch.Clear();
    p = String(p, m_scratch);
    const char* const* names = inRecord ? kRecordNames : kDocumentNames;
    const int count = inRecord ? 5 : 4;
    int member = 0;
    while (member < count && !Is(m_scratch, names[member])) ++member;
    auto where = [&] { return inRecord ? RecordName() : std::string("the document"); };
    if (member == count)
        Fail(at, "unknown member \"" + ShownName(m_scratch) + "\" in " + where() +
                     (inRecord ? " (expected kind, offset, value, bits, units)"
                               : " (expected kvdump, layout, records, trailing)"));
    if (seen & (1u << member))
        Fail(at, "duplicate member \"" + ShownName(m_scratch) + "\" in " + where());
    seen |= 1u << member;
    p = Space(p);
    if (*p != ':') FailFound(Offset(p), "expected ':' after the member name");
    p = Space(p + 1);
    return member;
}

bool JsonReader::DocumentMembers(const char*& p)
{
    static const char* const kWrong[] = {
        "\"kvdump\" must be 1 (the format version)", "\"layout\" must be a string",
        "\"records\" must be an array",
        R"("trailing" must be a string of hex digit pairs, e.g. "0aff")"};
    for (int member; (member = Member(p, false, m_seen)) >= 0;)
    {
        const std::uint64_t at = m_keep = Offset(p);
        if (member == 2 && *p == '[')
        {
            ++p;
            return true;
        }
        if (*p == '{' || *p == '[') Fail(at, kWrong[member]);
        std::string_view number;
        const Type type = ReadValue(p, m_scratch, &number);
        std::int64_t version = 0;
        if (member == 3) m_trailing.Clear();
        if (member == 0   ? type != Type::kNumber || !ExactInteger(number, 1, 1, &version)
            : member == 3 ? type != Type::kString || !FromHex(m_scratch, 2, m_trailing)
                          : member == 2 || type != Type::kString)
            Fail(at, kWrong[member]);
    }
    if (m_seen & 4u) return false;
    m_failure.cls = ErrorClass::kJson;
    m_failure.position = m_documentAt;
    m_failure.message = m_documentPlace + "the document has no \"records\" array";
    throw Stop();
}

void JsonReader::Convert(JsonRecord& record, Type type, std::string_view number, std::uint64_t at)
{
    std::int64_t v = 0;
    const bool integer = record.kind != Kind::kDouble && record.kind < Kind::kString;
    auto fail = [&](const char* what) {
        const std::string found = type != Type::kNumber ? TypeName(static_cast<int>(type))
                                  : !integer            ? "a number"
                                  : number.size() <= kShownChars
                                      ? std::string(number)
                                      : std::string(number.substr(0, kShownChars - 3)) + "...";
        FailIn(at, "\"value\" of the " + std::string(KindName(record.kind)) + " % must be " + what +
                       ", found " + found);
    };
    switch (record.kind)
    {
    case Kind::kDouble:
        if (type != Type::kNumber)
            return fail("a number (NaN, infinities and -0 are written as \"bits\")");
        record.number = DoubleBits(number);
        return;
    case Kind::kLong:
    case Kind::kInt:
        if (type != Type::kNumber || !ExactInteger(number, INT32_MIN, INT32_MAX, &v))
            return fail("an integer from -2147483648 to 2147483647");
        record.number = static_cast<std::uint32_t>(v);
        return;
    case Kind::kSize:
        if (type != Type::kNumber || !ExactInteger(number, 0, UINT32_MAX, &v))
            return fail("an integer from 0 to 4294967295");
        record.number = static_cast<std::uint32_t>(v);
        return;
    case Kind::kString:
        if (type == Type::kNull) return void(record.null = true);
        if (type != Type::kString) return fail("a string or null");
        record.units.Swap(m_value);
        return;
    case Kind::kBuffer:
        if (type != Type::kString) return fail("a string of hex digit pairs");
        if (!FromHex(m_value, 2, record.bytes))
            Fail(at, R"("value" of a buffer must be a string of hex digit pairs, e.g. "0aff")");
        return;
    }
}

void JsonReader::Complete(JsonRecord& record, std::uint64_t at)
{
    if (record.kind == Kind::kBuffer && record.bytes.Size() > kMaxCount)
        FailIn(at, "the buffer % is larger than " + NumberText(kMaxCount) + " bytes");
    if (record.kind != Kind::kString || record.null) return;
    const char16_t* units = record.units.Data();
    std::uint32_t length = 0;
    if (std::find(units, units + record.units.Size(), u'\0') != units + record.units.Size())
        FailIn(at, "the string % holds U+0000, which the filer cannot store (a zero code unit "
                   "ends a stored string)");
    if (!filer::StringRecordLength(record.units.Size(), &length))
        FailIn(at, "the string % is too long for the filer");
    record.units.Push(0);
}

const char* JsonReader::Record(const char* p, JsonRecord& record)
{
    static const char kKindWrong[] = R"("kind" of % must be one of "d", "l", "i", "z", "s", "b")";
    const std::uint64_t recordAt = Offset(p++);
    const char* kind = nullptr;  // in kKinds, once known
    Type types[5] = {};          // of the members, by kRecordNames
    std::uint64_t at[5] = {};
    std::uint64_t bits = 0;
    bool bitsOk = false;
    bool unitsOk = false;
    unsigned seen = 0;
    record.null = false;
    record.units.Clear();
    record.bytes.Clear();
    for (int member; (member = Member(p, true, seen)) >= 0;)
    {
        at[member] = Offset(p);
        if (*p == '{' || *p == '[')
            FailIn(at[member], member == kKind     ? kKindWrong
                               : member == kOffset ? "\"offset\" of % must be a number"
                                                   : "\"" + std::string(kRecordNames[member]) +
                                                         "\" of % must be a number, a string or "
                                                         "null, not an object or array");
        std::string_view number;
        const Type type = types[member] =
            ReadValue(p, member == kValue ? m_value : m_scratch, &number);
        const bool text = type == Type::kString;
        const char16_t first = m_scratch.Size() == 1 ? m_scratch.Data()[0] : 0;
        if (member == kKind && !(kind = text && first != 0 && first < 0x80
                                            ? std::strchr(kKinds, static_cast<char>(first))
                                            : nullptr))
            FailIn(at[kKind], kKindWrong);
        if (member == kKind) record.kind = static_cast<Kind>(kind - kKinds);
        if (member == kOffset && type != Type::kNumber)
            FailIn(at[kOffset], "\"offset\" of % must be a number");
        if (member == kValue && kind) Convert(record, type, number, at[kValue]);
        if (member == kValue && !kind) m_number.assign(number);
        if (member == kBits)
            bitsOk =
                text && m_scratch.Size() - 1 < 16 && Hex(m_scratch.Data(), m_scratch.Size(), &bits);
        if (member == kUnits)
        {
            record.units.Clear();
            unitsOk = text && FromHex(m_scratch, 4, record.units);
        }
    }
    if (!kind) FailIn(recordAt, "% has no \"kind\"");
    if (*kind != 'd' && types[kBits] != Type::kNone)
        FailIn(at[kBits], "\"bits\" in % belongs to doubles only");
    if (*kind != 's' && types[kUnits] != Type::kNone)
        FailIn(at[kUnits], "\"units\" in % belongs to strings only");
    const int other = *kind == 'd' ? kBits : *kind == 's' ? kUnits : kValue;
    const int given = types[other] != Type::kNone ? other : kValue;
    if (given != kValue && types[kValue] != Type::kNone)
        FailIn(at[kValue], R"(% has both "value" and ")" + std::string(kRecordNames[given]) + "\"");
    if (given == kBits && !bitsOk)
        FailIn(at[kBits], "\"bits\" of % must be a string of up to 16 hex digits, e.g. "
                          "\"7ff8000000000000\"");
    if (given == kUnits && !unitsOk)
        FailIn(at[kUnits], "\"units\" of % must be a string of code units, 4 hex digits each, "
                           "e.g. \"0041d800\"");
    if (types[given] == Type::kNone) FailIn(recordAt, "% has no \"value\"");
    if (given == kBits) record.number = bits;
    // A value that came before the kind, converted now.
    if (given == kValue && at[kKind] > at[kValue])
        Convert(record, types[kValue], m_number, at[kValue]);
    Complete(record, at[given]);
    return p;
}

const char* JsonReader::QuickRecord(const char* p, JsonRecord& record)
{
    // {"kind":"d","offset":0,"value": and a value that ends the record
    if (!Have(p, 32) || std::memcmp(p, R"({"kind":")", 9) != 0 ||
        std::memcmp(p + 10, R"(","offset":)", 11) != 0)
        return nullptr;
    const char* kind = std::find(kKinds, kKinds + 6, p[9]);
    if (kind == kKinds + 6) return nullptr;
    record.kind = static_cast<Kind>(kind - kKinds);
    record.null = false;
    record.bytes.Clear();
    p += 21;
    if (*p == '0')
        ++p;
    else if (*p < '1' || *p > '9' || !Digits(p))
        return nullptr;
    if (!Have(p, 9) || std::memcmp(p, ",\"value\":", 9) != 0) return nullptr;
    p += 9;
    const std::uint64_t at = Offset(p);
    if (Peek(p) == '{' || *p == '[') return nullptr;
    if (*kind == 'b' && *p == '"')
    {
        // Hex digit pairs as --json writes them, straight into bytes.
        for (++p; Have(p, 3) && kHex.value[static_cast<unsigned char>(p[0])] >= 0 &&
                  kHex.value[static_cast<unsigned char>(p[1])] >= 0;
             p += 2)
            record.bytes.Push(
                static_cast<std::uint8_t>(kHex.value[static_cast<unsigned char>(p[0])] << 4 |
                                          kHex.value[static_cast<unsigned char>(p[1])]));
        if (*p != '"') return nullptr;
        ++p;
    }
    else
    {
        // What follows the record's kind and offset as the general way reads it.
        std::string_view number;
        Convert(record, ReadValue(p, m_value, &number), number, at);
    }
    if (Peek(p) != '}') return nullptr;
    Complete(record, at);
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
            // A byte order mark; columns count from the character after it.
            if (Have(p, 3) && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3, m_column = -1;
            p = Space(p);
            m_documentAt = m_keep = Offset(p);
            if (*p != '{')
                FailFound(m_documentAt,
                          "expected '{' starting the document (a kvdump JSON object)");
            m_documentPlace = Place(m_documentAt);
            DocumentMembers(++p);
            m_state = kFirst;
        }
        // Between records: ",\n{" as --json writes it (or "," on one line), or anything JSON
        // allows.
        if (m_state == kInRecords && p[0] == ',' && (p[1] == '{' || (p[1] == '\n' && p[2] == '{')))
        {
            if (p[1] == '\n') ++m_lines, m_lineEnd = Offset(p + 2);
            p += p[1] == '{' ? 1 : 2;
        }
        else
        {
            p = Space(p);
            if (*p == ']') return End(p + 1);
            if (m_state == kInRecords)
            {
                if (*p != ',') FailFound(Offset(p), "expected ',' or ']' after a record");
                p = Space(p + 1);
            }
            if (*p != '{' && *p != 0 && std::strchr("\"-0123456789tfn[", *p))
                FailIn(Offset(p), "% must be an object");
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
    DocumentMembers(p);
    p = Space(p);
    if (p != m_end) Fail(Offset(p), "unexpected text after the end of the document");
    m_state = kDone;
    m_p = p;
    return false;
}

}  // namespace orvane::kvdump::detail
