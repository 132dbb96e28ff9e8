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
#include "tools/kvdump/output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace orvane::kvdump::detail {

namespace {

// Bytes after the zero byte, so that a word can be read at any byte up to it.
constexpr std::size_t kPadding = 8;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
// Where the reading is: before the records, after the '[' of their array, among them, done.
constexpr int kStart = 0, kFirst = 1, kInRecords = 2, kDone = 3;
// What a value is, for the message that names it.
constexpr int kNone = 0, kNumber = 1, kString = 2, kNull = 3, kBool = 4;
const char* const kTypeNames[] = {"nothing", "a number", "a string", "null", "a boolean"};
const char* const kDocumentNames[] = {"kvdump", "layout", "records", "trailing"};
const char* const kRecordNames[] = {"kind", "offset", "value", "bits", "units"};
constexpr int kKind = 0, kOffset = 1, kValue = 2, kBits = 3, kUnits = 4;  // kRecordNames
const char kEscaped[] = "\"\\/bfnrt";
const char kEscapes[] = "\"\\/\b\f\n\r\t";

// The values of hex digits by character, 16 for any other: a table, as random digits and
// letters would make a test of each mispredicted.
constexpr auto kHex = [] {
    std::array<std::uint8_t, 256> value{};
    for (unsigned c = 0; c < 256; ++c)
        value[c] = static_cast<std::uint8_t>(c - '0' < 10 ? c - '0'
                                             : (c | 0x20) - 'a' < 6 ? (c | 0x20) - 'a' + 10
                                                                    : 16);
    return value;
}();

// n hex digits at p as a number; false when one is not a hex digit.
template <class C>
bool Hex(const C* p, std::size_t n, std::uint64_t* value)
{
    unsigned bad = 0;
    *value = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto c = static_cast<std::make_unsigned_t<C>>(p[i]);
        const unsigned digit = c < 256 ? kHex[c] : 16;
        bad |= digit;
        *value = *value << 4 | (digit & 15);
    }
    return bad < 16;
}

// The hex digits of text, step per value, appended to out as values of T; false (out as it
// was) for any other text.
template <class T>
bool FromHex(const Buffer<char16_t>& text, std::size_t step, Buffer<T>& out)
{
    if (text.Size() % step != 0) return false;
    T* to = out.Room(text.Size() / step);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < text.Size(); i += step)
    {
        if (!Hex(text.Data() + i, step, &v)) return false;
        *to++ = static_cast<T>(v);
    }
    out.Commit(text.Size() / step);
    return true;
}

// A mark in the high bit of each byte of the word at p that is '"', '\\', a control
// character or not ASCII; the lowest mark is exact (borrows run upwards only).
std::uint64_t Marks(const char* p)
{
    std::uint64_t w = 0;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
            ((w - kOnes * 0x20) & ~w) | w) &
           (kOnes * 0x80);
}

// The characters (UTF-8 sequences) of [p, q): the bytes that do not continue one, counted
// 240 at a time in a byte, a loop compilers make SIMD (which keeps a document on one line as
// fast as one of many lines).
std::int64_t Characters(const char* p, const char* q)
{
    std::int64_t n = 0;
    while (p < q)
    {
        const char* const end = q - p > 240 ? p + 240 : q;
        unsigned char run = 0;
        for (; p < end; ++p) run += static_cast<signed char>(*p) >= -64;  // not 10xxxxxx
        n += run;
    }
    return n;
}

// The byte after the last line break of [begin, end), or null.
const char* AfterLastBreak(const char* begin, const char* end)
{
    while (end > begin && end[-1] != '\n') --end;
    return end > begin ? end : nullptr;
}

// A number's text as an exact integer in [lo, hi]: "7", "7.0", "7e0" and "700e-2" alike.
bool ExactInteger(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    const char* const end = text.data() + text.size();
    if (const auto plain = std::from_chars(text.data(), end, *out);
        plain.ptr == end && plain.ec == std::errc())
        return lo <= *out && *out <= hi;
    // Otherwise its nearest double must be an integer in range; then so is the number when
    // no digit below its units is other than zero (not so "7.0000000000000000001").
    double nearest = 0;
    if (std::from_chars(text.data(), end, nearest).ec != std::errc() ||
        nearest != std::floor(nearest) || nearest < static_cast<double>(lo) ||
        nearest > static_cast<double>(hi))
        return false;
    const std::size_t e = std::min(text.find_first_of("eE"), text.size());
    std::int64_t exponent = 0;  // beyond 10^9 every digit is far too large, or all fraction
    if (e < text.size())
        (void)std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), end, exponent);
    exponent = std::clamp<std::int64_t>(exponent, -1000000000, 1000000000);
    const std::string_view digits = text.substr(0, e);
    const auto point = static_cast<std::int64_t>(std::min(digits.find('.'), digits.size()));
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(digits.size()); ++i)
        if (digits[i] > '0' && digits[i] <= '9' && point - i - (i < point) + exponent < 0)
            return false;
    *out = static_cast<std::int64_t>(nearest);
    return true;
}

// The IEEE-754 bits of the double nearest to a number: beyond the largest double an
// infinity, below the smallest a zero of the same sign (from_chars says only "out of
// range"; strtod tells the side).
std::uint64_t DoubleBits(std::string_view text)
{
    double v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec ==
        std::errc::result_out_of_range)
    {
        const double side = std::strtod(std::string(text).c_str(), nullptr);
        v = std::fabs(side) >= 1 ? std::copysign(HUGE_VAL, side) : std::copysign(0.0, side);
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    return bits;
}

bool Is(const Buffer<char16_t>& text, const char* name)
{
    return std::equal(text.Data(), text.Data() + text.Size(), name, name + std::strlen(name));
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

// A character as UTF-16: one code unit, or a surrogate pair.
void PushCode(Buffer<char16_t>& units, std::uint32_t code)
{
    if (code >= 0x10000) units.Push(static_cast<char16_t>(0xD7C0 + (code >> 10)));
    units.Push(static_cast<char16_t>(code >= 0x10000 ? 0xDC00 + (code & 0x3FF) : code));
}

}  // namespace

JsonReader::JsonReader(ByteSource& source, std::size_t chunkBytes)
    : m_source(source), m_chunk(chunkBytes == 0 ? 1 : chunkBytes)
{
    std::memset(m_buffer.Room(kPadding), 0, kPadding);
    m_end = m_p = m_buffer.Data();
}

bool JsonReader::More(const char*& p)
{
    if (m_atEnd) return false;
    // The bytes from the first one a message may name on are kept, and for columns the
    // characters of the new first byte's line before it (every line break before p has been
    // passed over as white space, so the last one is known unless the kept bytes hold one).
    const char* from = At(std::min(m_keep, Offset(p)));
    const std::uint64_t keep = Offset(from);
    const char* line = m_lineEnd > keep     ? AfterLastBreak(m_buffer.Data(), from)
                       : m_lineEnd > m_base ? At(m_lineEnd)
                                            : nullptr;
    m_column = line ? Characters(line, from) : m_column + Characters(m_buffer.Data(), from);
    const auto kept = static_cast<std::size_t>(m_end - from);
    const auto at = static_cast<std::size_t>(p - from);
    std::memmove(m_buffer.Data(), from, kept);
    m_buffer.Clear();
    m_buffer.Commit(kept);
    // A chunk after them (the buffer grows for a token or record larger than it).
    char* const to = m_buffer.Room(m_chunk + kPadding);
    const std::size_t got = m_source.Read(reinterpret_cast<std::uint8_t*>(to), m_chunk);
    std::memset(to + got, 0, kPadding);
    m_buffer.Commit(got);
    m_base = keep;
    m_end = m_buffer.Data() + m_buffer.Size();
    p = m_buffer.Data() + at;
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

std::string JsonReader::Place(std::uint64_t at) const
{
    const char* p = At(at);
    std::uint64_t line = 1 + m_lines;
    if (at < m_lineEnd) line -= static_cast<std::uint64_t>(std::count(p, At(m_lineEnd), '\n'));
    const char* start = AfterLastBreak(m_buffer.Data(), p);
    const std::int64_t chars =
        start ? Characters(start, p) : m_column + Characters(m_buffer.Data(), p);
    return "JSON " + NumberText(line) + ":" + NumberText(static_cast<std::uint64_t>(chars + 1)) +
           ": ";
}

void JsonReader::Fail(std::uint64_t at, const std::string& message)
{
    m_failure = Error{ErrorClass::kJson, Place(at) + message, at};
    throw Stop();
}

void JsonReader::FailFound(std::uint64_t at, const std::string& expected)
{
    Fail(at, expected + ", found " +
                 (at >= Offset(m_end) ? std::string("the end of the input") : ShownByte(*At(at))));
}

void JsonReader::FailIn(std::uint64_t at, std::string message)
{
    Fail(at, message.replace(message.find('%'), 1, RecordName()));
}

const char* JsonReader::SkipSpace(const char* p)
{
    for (;;)
    {
        for (; *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'; ++p)
            if (*p == '\n') m_lineEnd = Offset(p) + 1, ++m_lines;
        if (*p != 0 || p != m_end || !More(p)) return p;
    }
}

const char* JsonReader::String(const char* p, Buffer<char16_t>& units)
{
    const std::uint64_t start = Offset(p++);
    for (;;)
    {
        // The plain run, up to a quote, a backslash, a control character or a non-ASCII byte.
        const char* run = p;
        while (Marks(p) == 0) p += 8;
        p += __builtin_ctzll(Marks(p)) / 8;
        const auto n = static_cast<std::size_t>(p - run);
        std::copy(run, p, units.Room(n));
        units.Commit(n);
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c == '\\' && !Have(p, 2)) break;
        if (c == '\\')
        {
            // A plain escape or \uXXXX, and a pair of surrogates as a \u escape of each half.
            const std::size_t plain = std::find(kEscaped, kEscaped + 8, p[1]) - kEscaped;
            std::uint64_t code = static_cast<unsigned char>(kEscapes[plain]);
            std::uint64_t low = 0;
            if (plain == 8 && p[1] != 'u')
                Fail(Offset(p), R"(invalid escape in a string )"
                                R"((expected one of \" \\ \/ \b \f \n \r \t \uXXXX))");
            if (plain == 8 && (!Have(p, 6) || !Hex(p + 2, 4, &code)))
                Fail(Offset(p), "\\u must be followed by 4 hex digits");
            p += plain == 8 ? 6 : 2;
            const bool pair = code >= 0xD800 && code <= 0xDFFF;
            if (pair && (code > 0xDBFF || !Have(p, 6) || p[0] != '\\' || p[1] != 'u' ||
                         !Hex(p + 2, 4, &low) || low < 0xDC00 || low > 0xDFFF))
                Fail(start, "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) "
                            "is not valid UTF-16; write such a string as \"units\"");
            PushCode(units, static_cast<std::uint32_t>(
                                pair ? 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00) : code));
            p += pair ? 6 : 0;
        }
        else if (c >= 0x80)
        {
            // UTF-8 sequences, checked: no overlong form, no surrogate, at most U+10FFFF.
            static const std::uint32_t kLeast[] = {0x110000, 0x80, 0x800, 0x10000};
            for (auto lead = c; lead >= 0x80; lead = static_cast<unsigned char>(*p))
            {
                const int more = lead > 0xF4 ? 0 : (lead >= 0xC2) + (lead >= 0xE0) + (lead >= 0xF0);
                bool good = more != 0 && Have(p, static_cast<std::size_t>(more) + 1);
                std::uint32_t code = lead & (0x3Fu >> more);
                for (int k = 1; good && k <= more; ++k)
                {
                    code = code << 6 | (p[k] & 0x3Fu);
                    good = (p[k] & 0xC0) == 0x80;
                }
                if (!good || code < kLeast[more] || code > 0x10FFFF ||
                    (code >= 0xD800 && code <= 0xDFFF))
                    Fail(Offset(p), "invalid UTF-8 in a string");
                p += more + 1;
                PushCode(units, code);
            }
        }
        else if (p != m_end)
        {
            Fail(Offset(p), "control character (" + ShownByte(c) +
                                ") in a string must be written as an escape");
        }
        else if (!More(p))
        {
            break;
        }
    }
    Fail(start, "string is not closed: no '\"' before the end of the input");
}

bool JsonReader::Digits(const char*& p)
{
    const std::uint64_t start = Offset(p);
    for (;;)
        if (IsDigit(*p))
            ++p;
        else if (p != m_end || !More(p))
            return Offset(p) != start;
}

const char* JsonReader::Number(const char* p)
{
    if (*p == '-') ++p;
    const bool zero = Peek(p) == '0';
    p += zero ? 1 : 0;
    if (!zero && !Digits(p)) FailFound(Offset(p), "expected a digit");
    if (Peek(p) == '.')
    {
        ++p;
        if (!Digits(p)) FailFound(Offset(p), "expected a digit after the decimal point");
    }
    if (Peek(p) == 'e' || *p == 'E')
    {
        ++p;
        if (Peek(p) == '+' || *p == '-') ++p;
        if (!Digits(p)) FailFound(Offset(p), "expected a digit in the exponent");
    }
    return p;
}

int JsonReader::ReadValue(const char*& p, Buffer<char16_t>& text, std::string_view* number)
{
    const std::uint64_t at = Offset(p);
    if (*p == '"')
    {
        text.Clear();
        p = String(p, text);
        return kString;
    }
    if (*p == '-' || IsDigit(*p))
    {
        p = Number(p);
        *number = std::string_view(At(at), static_cast<std::size_t>(p - At(at)));
        return kNumber;
    }
    const char* literal = *p == 'n' ? "null" : *p == 't' ? "true" : *p == 'f' ? "false" : nullptr;
    if (!literal) FailFound(at, "expected a JSON value");
    const std::size_t n = std::strlen(literal);
    if (!Have(p, n) || std::memcmp(p, literal, n) != 0)
        Fail(at, std::string("expected a JSON value (a misspelt ") + literal + "?)");
    p += n;
    return *literal == 'n' ? kNull : kBool;
}

int JsonReader::Member(const char*& p, bool inRecord, unsigned& seen)
{
    p = Space(p);
    if (*p == '}') return -1;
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
    if (member == count || (seen & (1u << member)) != 0)
    {
        const std::string where = inRecord ? RecordName() : std::string("the document");
        if (member == count)
            Fail(at, "unknown member \"" + ShownName(m_scratch) + "\" in " + where +
                         (inRecord ? " (expected kind, offset, value, bits, units)"
                                   : " (expected kvdump, layout, records, trailing)"));
        Fail(at, "duplicate member \"" + ShownName(m_scratch) + "\" in " + where);
    }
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
        const int type = ReadValue(p, m_scratch, &number);
        std::int64_t version = 0;
        if (member == 3) m_trailing.Clear();
        if (member == 0   ? type != kNumber || !ExactInteger(number, 1, 1, &version)
            : member == 3 ? type != kString || !FromHex(m_scratch, 2, m_trailing)
                          : member == 2 || type != kString)
            Fail(at, kWrong[member]);
    }
    if (m_seen & 4u) return false;
    m_failure = Error{ErrorClass::kJson, m_documentPlace + "the document has no \"records\" array",
                      m_documentAt};
    throw Stop();
}

void JsonReader::Convert(JsonRecord& record, int type, std::string_view number, std::uint64_t at)
{
    static const char* const kMust[] = {"a number (NaN, infinities and -0 are written as \"bits\")",
                                        "an integer from -2147483648 to 2147483647",
                                        "an integer from -2147483648 to 2147483647",
                                        "an integer from 0 to 4294967295",
                                        "a string or null",
                                        "a string of hex digit pairs"};
    const Kind kind = record.kind;
    const bool integer = kind != Kind::kDouble && kind < Kind::kString;
    std::int64_t v = 0;
    bool good = type == (kind < Kind::kString ? kNumber : kString);
    if (good && kind == Kind::kDouble) record.number = DoubleBits(number);
    if (good && integer)
        good = kind == Kind::kSize ? ExactInteger(number, 0, UINT32_MAX, &v)
                                   : ExactInteger(number, INT32_MIN, INT32_MAX, &v);
    if (integer) record.number = static_cast<std::uint32_t>(v);
    if (kind == Kind::kString && type == kNull) good = record.null = true;
    if (good && kind == Kind::kString && !record.null) record.units.Swap(m_value);
    if (good && kind == Kind::kBuffer && !FromHex(m_value, 2, record.bytes))
        Fail(at, R"("value" of a buffer must be a string of hex digit pairs, e.g. "0aff")");
    if (good) return;
    const std::string found = type != kNumber ? kTypeNames[type]
                              : integer       ? Printable(std::string(number), kShownChars)
                                              : "a number";
    FailIn(at, "\"value\" of the " + std::string(KindName(kind)) + " % must be " +
                   kMust[static_cast<int>(kind)] + ", found " + found);
}

bool JsonReader::Quick(const char*& p, Kind& kind)
{
    // {"kind":"d","offset":0,"value": as --json writes a record's start
    const std::uint64_t start = Offset(p);
    const char* letter = Have(p, 32) && std::memcmp(p, R"({"kind":")", 9) == 0
                             ? std::find(kKindLetters, kKindLetters + 6, p[9])
                             : kKindLetters + 6;
    if (letter == kKindLetters + 6 || std::memcmp(p + 10, R"(","offset":)", 11) != 0 ||
        !IsDigit(p[21]))
        return false;
    const char* q = p + 22;
    if (p[21] != '0') Digits(q);
    const bool quick = Have(q, 9) && std::memcmp(q, ",\"value\":", 9) == 0;
    p = quick ? Space(q + 9) : At(start);
    if (quick) kind = static_cast<Kind>(letter - kKindLetters);
    return quick;
}

const char* JsonReader::Record(const char* p, JsonRecord& record)
{
    static const char kKindWrong[] = R"("kind" of % must be one of "d", "l", "i", "z", "s", "b")";
    const std::uint64_t recordAt = Offset(p);
    int types[5] = {};  // of the members, by kRecordNames
    std::uint64_t at[5] = {};
    std::uint64_t bits = 0;
    std::size_t numberSize = 0;  // of a value that comes before the kind
    bool kindKnown = Quick(p, record.kind);
    bool bitsOk = false;
    bool unitsOk = false;
    // A record that begins as --json writes it has its kind and offset read, its value next.
    unsigned seen = kindKnown ? 7 : 0;
    record.null = false;
    record.units.Clear();
    record.bytes.Clear();
    int member = kindKnown ? kValue : Member(++p, true, seen);
    // A buffer's hex digits as --json writes them go straight into its bytes (a run that
    // meets the end of the bytes read is read again the general way).
    const bool quickBytes = kindKnown && record.kind == Kind::kBuffer && *p == '"';
    const char* q = p + 1;
    for (std::uint64_t pair = 0; quickBytes && Hex(q, 2, &pair); q += 2)
        record.bytes.Push(static_cast<std::uint8_t>(pair));
    if (quickBytes && *q == '"')
    {
        types[kValue] = kString;
        at[kValue] = Offset(p);
        p = q + 1;
        member = *p == '}' ? -1 : Member(p, true, seen);
    }
    if (types[kValue] == kNone) record.bytes.Clear();
    // (A closing brace right after a value, as --json writes it, is seen at once.)
    for (; member >= 0; member = *p == '}' ? -1 : Member(p, true, seen))
    {
        at[member] = Offset(p);
        if (*p == '{' || *p == '[')
            FailIn(at[member], member == kKind     ? kKindWrong
                               : member == kOffset ? "\"offset\" of % must be a number"
                                                   : "\"" + std::string(kRecordNames[member]) +
                                                         "\" of % must be a number, a string or "
                                                         "null, not an object or array");
        std::string_view number;
        const int type = types[member] =
            ReadValue(p, member == kValue ? m_value : m_scratch, &number);
        const bool text = type == kString;
        const char16_t first = text && m_scratch.Size() == 1 ? m_scratch.Data()[0] : 0;
        if (member == kKind)
        {
            record.kind =
                static_cast<Kind>(std::find(kKindLetters, kKindLetters + 6, first) - kKindLetters);
            if (record.kind > Kind::kBuffer) FailIn(at[kKind], kKindWrong);
            kindKnown = true;
        }
        if (member == kOffset && type != kNumber)
            FailIn(at[kOffset], "\"offset\" of % must be a number");
        if (member == kValue && kindKnown) Convert(record, type, number, at[kValue]);
        if (member == kValue) numberSize = number.size();
        if (member == kBits)
            bitsOk =
                text && m_scratch.Size() - 1 < 16 && Hex(m_scratch.Data(), m_scratch.Size(), &bits);
        if (member == kUnits) unitsOk = text && FromHex(m_scratch, 4, record.units);
    }
    if (!kindKnown) FailIn(recordAt, "% has no \"kind\"");
    if (record.kind != Kind::kDouble && types[kBits] != kNone)
        FailIn(at[kBits], "\"bits\" in % belongs to doubles only");
    if (record.kind != Kind::kString && types[kUnits] != kNone)
        FailIn(at[kUnits], "\"units\" in % belongs to strings only");
    const int other = record.kind == Kind::kDouble   ? kBits
                      : record.kind == Kind::kString ? kUnits
                                                     : kValue;
    const int given = types[other] != kNone ? other : kValue;
    if (given != kValue && types[kValue] != kNone)
        FailIn(at[kValue], R"(% has both "value" and ")" + std::string(kRecordNames[given]) + "\"");
    if (given == kBits && !bitsOk)
        FailIn(at[kBits], "\"bits\" of % must be a string of up to 16 hex digits, e.g. "
                          "\"7ff8000000000000\"");
    if (given == kUnits && !unitsOk)
        FailIn(at[kUnits], "\"units\" of % must be a string of code units, 4 hex digits each, "
                           "e.g. \"0041d800\"");
    if (types[given] == kNone) FailIn(recordAt, "% has no \"value\"");
    if (given == kBits) record.number = bits;
    // A value that came before the kind, converted now (its text is still in the buffer).
    if (given == kValue && at[kKind] > at[kValue])
        Convert(record, types[kValue], std::string_view(At(at[kValue]), numberSize), at[kValue]);
    // What the filer cannot store.
    const bool text = record.kind == Kind::kString && !record.null;
    const char16_t* const units = record.units.Data();
    const std::size_t n = record.units.Size();
    std::uint32_t length = 0;
    if (record.kind == Kind::kBuffer && record.bytes.Size() > kMaxCount)
        FailIn(at[given], "the buffer % is larger than " + NumberText(kMaxCount) + " bytes");
    if (text && std::find(units, units + n, u'\0') != units + n)
        FailIn(at[given], "the string % holds U+0000, which the filer cannot store (a zero "
                          "code unit ends a stored string)");
    if (text && !filer::StringRecordLength(n, &length))
        FailIn(at[given], "the string % is too long for the filer");
    if (text) record.units.Push(0);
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
        p = Space(p);
        if (*p == ']')
        {
            // The document's members after the records, and nothing after the document.
            m_keep = Offset(++p);
            DocumentMembers(p);
            p = Space(p + 1);
            if (p != m_end) Fail(Offset(p), "unexpected text after the end of the document");
            m_state = kDone;
            return false;
        }
        if (m_state == kInRecords && *p != ',')
            FailFound(Offset(p), "expected ',' or ']' after a record");
        if (m_state == kInRecords) p = Space(p + 1);
        if (*p != '{' && *p != 0 && std::strchr("\"-0123456789tfn[", *p))
            FailIn(Offset(p), "% must be an object");
        if (*p != '{') FailFound(Offset(p), "expected '{' starting a record");
        m_keep = Offset(p);
        m_p = Record(p, record);
        ++m_index;
        m_state = kInRecords;
        return true;
    }
    catch (const Stop&)
    {
        return false;
    }
}

}  // namespace orvane::kvdump::detail
