// --encode: reads the JSON document JsonWriter produces and writes the records it
// lists with the filer's own record code.
//
// The reader follows RFC 8259 (UTF-8 text, an optional byte order mark is skipped)
// and stops at the first problem, naming its line and column. It reads the document
// chunk by chunk and writes each record as soon as its object is complete, so memory
// stays bounded whatever the document's size; a string or buffer value is held whole.
// Members may come in any order; "offset" and "layout" only inform the reader of the
// document and are not checked against the bytes, so records can be edited, added or
// removed.
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the filer's records are written in the machine's byte order, which must be little-endian"
#endif

namespace orvane::kvdump {

namespace {

namespace fc = orvane::filer;
using detail::Buffer;

// The filer's stream type over the output buffer.
struct OutStream
{
    OutBuffer* out;

    std::int32_t Read(void*, std::uint32_t) { return fc::kEFail; }
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        out->AppendBytes(src, n);
        return fc::kSOk;
    }
    std::int32_t Seek(std::int64_t) { return fc::kEFail; }
};

constexpr int kEnd = -1;  // Peek() at the end of the input
constexpr std::int64_t kExponentLimit = 1000000000;
// Characters of echoed input a message shows.
constexpr std::size_t kShownChars = 60;
// Most code units a string may have in the filer: its bytes and terminator must fit.
constexpr std::size_t kMaxStringUnits = (fc::kMaxStringBytes - 2) / 2;
// Most characters a value may have while its record's kind is not yet known: the
// longest a buffer's hex or a string's code units in hex can be.
constexpr std::size_t kMaxValueChars = 4 * kMaxStringUnits;

// What a string that grows beyond its limit is too long to be.
enum class TooLong
{
    kNever,   // the target has no limit
    kString,  // a string the filer can store
    kBuffer,  // a buffer of at most kMaxCount bytes
    kValue,   // any record's value (its kind not yet known)
};

// A place in the document. JSON text has line breaks only in white space between
// tokens, so the line is known when a place is marked; the column (in characters) is
// counted before the bytes of its line that precede it are passed over (0: not yet).
struct Location
{
    std::uint64_t offset = 0;
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0;  // offset of the line's first byte
    std::uint64_t column = 1;
};

// Characters (UTF-8 sequences) among the bytes [from, to).
std::uint64_t Chars(const std::uint8_t* from, const std::uint8_t* to)
{
    std::uint64_t n = 0;
    for (const std::uint8_t* p = from; p < to; ++p) n += (*p & 0xC0) != 0x80;
    return n;
}

// The digits of a JSON number of any length in bounded form: value = digits *
// 10^exponent, with the first kKept significant digits and a flag for any non-zero
// digit beyond them (enough to round to the nearest double correctly).
struct NumberDigits
{
    static constexpr int kKept = 800;

    bool negative = false;
    int count = 0;  // significant digits kept
    bool sticky = false;
    std::int64_t exponent = 0;
    char digits[kKept]{};
    // While characters are fed: 0 integer part, 1 fraction, 2 exponent.
    int part = 0;
    bool negativeExponent = false;
    std::int64_t written = 0;  // the explicit exponent

    void Reset()
    {
        negative = false;
        count = 0;
        sticky = false;
        exponent = 0;
        part = 0;
        negativeExponent = false;
        written = 0;
    }
    // The characters of a well-formed number, in order; then Finish.
    void Feed(char c)
    {
        if (c >= '0' && c <= '9')
        {
            if (part == 2)
            {
                if (written < kExponentLimit) written = written * 10 + (c - '0');
                return;
            }
            if (count == 0 && c == '0')
            {
                if (part == 1) --exponent;  // a leading zero of the fraction
                return;
            }
            if (count < kKept)
            {
                digits[count++] = c;
                if (part == 1) --exponent;
                return;
            }
            if (part == 0) ++exponent;
            if (c != '0') sticky = true;
            return;
        }
        switch (c)
        {
        case '-':
            (part == 2 ? negativeExponent : negative) = true;
            break;
        case '.':
            part = 1;
            break;
        case 'e':
        case 'E':
            part = 2;
            break;
        default:  // '+'
            break;
        }
    }
    void Finish()
    {
        if (written > kExponentLimit) written = kExponentLimit;
        exponent += negativeExponent ? -written : written;
    }
};

// A JSON number: its text when it is short (the usual case; its digits are worked
// out when needed), else its digits, worked out as it was read.
struct Number
{
    static constexpr std::size_t kText = NumberDigits::kKept;

    // A short integer (the usual case) is kept as its value alone.
    bool small = false;
    bool negative = false;
    std::int64_t magnitude = 0;
    char text[kText]{};
    std::size_t size = 0;     // characters in text
    std::uint64_t chars = 0;  // characters in the number
    bool digested = false;    // digits is up to date
    NumberDigits digits;

    void Reset()
    {
        small = false;
        size = 0;
        chars = 0;
        digested = false;
    }
    bool Whole() const { return chars <= kText; }
    // The text of a small integer, written out when it is needed.
    void WriteText()
    {
        if (!small || size != 0) return;
        char* p = text;
        if (negative) *p++ = '-';
        p = std::to_chars(p, text + kText, magnitude).ptr;
        size = static_cast<std::size_t>(p - text);
        chars = size;
    }
    const NumberDigits& Digits()
    {
        if (!digested)
        {
            WriteText();
            digits.Reset();
            for (std::size_t i = 0; i < size; ++i) digits.Feed(text[i]);
            digits.Finish();
            digested = true;
        }
        return digits;
    }
    // The number as a message shows it: its first characters.
    std::string Shown()
    {
        WriteText();
        if (chars <= kShownChars) return std::string(text, size);
        return std::string(text, kShownChars - 3) + "...";
    }
};

// Integer value of a number, exactly: false when it has a fractional part or lies
// outside [lo, hi].
bool ExactInteger(Number& number, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    if (number.small)
    {
        const std::int64_t v = number.negative ? -number.magnitude : number.magnitude;
        if (v < lo || v > hi) return false;
        *out = v;
        return true;
    }
    const NumberDigits& n = number.Digits();
    if (n.count == 0)
    {
        *out = 0;
        return lo <= 0 && 0 <= hi;
    }
    if (n.sticky) return false;  // more than 800 significant digits
    int last = n.count;
    std::int64_t e = n.exponent;
    while (n.digits[last - 1] == '0')
    {
        --last;
        ++e;
    }
    if (e < 0 || last + e > 18) return false;  // a fraction, or far beyond 32 bits
    std::int64_t v = 0;
    for (int i = 0; i < last; ++i) v = v * 10 + (n.digits[i] - '0');
    for (std::int64_t k = 0; k < e; ++k) v *= 10;
    if (n.negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The double nearest to the number: beyond the largest double that is an infinity,
// below the smallest denormal a zero, as IEEE-754 rounding has it.
double NearestDouble(Number& number)
{
    if (number.small)
    {
        // Exact up to 2^53, correctly rounded beyond (18 digits fit an int64).
        const double m = static_cast<double>(number.magnitude);
        return number.negative ? -m : m;
    }
    double v = 0;
    if (number.Whole())
    {
        if (std::from_chars(number.text, number.text + number.size, v).ec == std::errc()) return v;
    }
    const NumberDigits& n = number.Digits();
    const double sign = n.negative ? -1.0 : 1.0;
    if (n.count == 0) return sign * 0.0;
    // The decimal exponent of the first significant digit.
    const std::int64_t magnitude = n.exponent + n.count - 1;
    if (magnitude > 400) return sign * std::numeric_limits<double>::infinity();
    if (magnitude < -400) return sign * 0.0;
    if (!number.Whole())
    {
        char text[NumberDigits::kKept + 32];
        char* p = text;
        if (n.negative) *p++ = '-';
        std::memcpy(p, n.digits, static_cast<std::size_t>(n.count));
        p += n.count;
        std::int64_t exponent = n.exponent;
        if (n.sticky)
        {
            *p++ = '1';  // stands for the digits beyond: more than zero, less than one unit
            --exponent;
        }
        *p++ = 'e';
        p = std::to_chars(p, text + sizeof text, exponent).ptr;
        if (std::from_chars(text, p, v).ec == std::errc()) return v;
    }
    return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

// The value of a hex digit, -1 for any other byte.
struct HexTable
{
    std::int16_t value[256]{};
    constexpr HexTable()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = static_cast<std::int16_t>(c >= '0' && c <= '9'   ? c - '0'
                                                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                        : -1);
    }
};
constexpr HexTable kHex;

int HexValue(std::uint32_t c)
{
    return c < 256 ? kHex.value[c] : -1;
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// The first byte at or after p that is not a decimal digit (or end): eight bytes at a
// time while they last.
const std::uint8_t* SkipDigits(const std::uint8_t* p, const std::uint8_t* end)
{
    while (end - p >= 8)
    {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        // Per byte: non-zero unless the byte is '0'..'9' (its high nibble 3, and still
        // 3 after adding 6). A carry out of a byte only touches bytes after a
        // non-digit, so the first non-zero byte is the first non-digit.
        const std::uint64_t nibbles = 0xF0F0F0F0F0F0F0F0u;
        const std::uint64_t threes = 0x3030303030303030u;
        const std::uint64_t y =
            ((x & nibbles) ^ threes) | (((x + 0x0606060606060606u) & nibbles) ^ threes);
        if (y != 0)
        {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return p + (__builtin_ctzll(y) >> 3);
#else
            break;
#endif
        }
        p += 8;
    }
    while (p < end && *p >= '0' && *p <= '9') ++p;
    return p;
}

bool IsKindLetter(std::uint32_t c)
{
    switch (c)
    {
    case 'd':
    case 'l':
    case 'i':
    case 'z':
    case 's':
    case 'b':
        return true;
    default:
        return false;
    }
}

// A short, well-formed number that ends before end, taken as it is: the byte after it,
// or null for any other (which the careful reading takes, and tells what is wrong).
const std::uint8_t* ScanNumber(const std::uint8_t* p, const std::uint8_t* end, Number& out,
                               bool wanted)
{
    out.Reset();
    const std::uint8_t* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    if (p == end || !IsDigit(*p)) return nullptr;
    const std::uint8_t* digits = p;
    if (*p == '0')
        ++p;
    else
        p = SkipDigits(p, end);
    if (p < end && *p != '.' && *p != 'e' && *p != 'E' && p - digits <= 18)
    {
        std::int64_t v = 0;
        if (wanted)
            for (const std::uint8_t* d = digits; d < p; ++d) v = v * 10 + (*d - '0');
        out.small = true;
        out.negative = negative;
        out.magnitude = v;
        return p;
    }
    bool wellFormed = true;
    if (p < end && *p == '.')
    {
        ++p;
        wellFormed = p < end && IsDigit(*p);
        p = SkipDigits(p, end);
    }
    if (wellFormed && p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        wellFormed = p < end && IsDigit(*p);
        p = SkipDigits(p, end);
    }
    const std::size_t n = static_cast<std::size_t>(p - start);
    if (!wellFormed || p == end || n > Number::kText) return nullptr;
    std::memcpy(out.text, start, n);
    out.size = n;
    out.chars = n;
    return p;
}

// Bytes that stand for themselves inside a JSON string: printable ASCII but '"' and
// '\'.
struct PlainTable
{
    bool plain[256]{};
    constexpr PlainTable()
    {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainTable kPlain;

// What a string's characters go into. Each target takes code units (Unit) and runs of
// plain ASCII (Ascii); false from either ends the string: it is too long to be what it
// must be, or (noMemory) memory ran out.

// The code units, up to a hard limit; optionally only the first `kept` of them, with
// a flag for more.
struct TextTarget
{
    Buffer<char16_t>* text;
    std::size_t limit;
    std::size_t kept;
    bool cut = false;
    bool noMemory = false;

    bool Unit(char16_t u)
    {
        if (text->Size() >= kept)
        {
            cut = true;
            return text->Size() < limit;
        }
        if (text->Size() >= limit) return false;
        noMemory = !text->Push(u);
        return !noMemory;
    }
    bool Ascii(const std::uint8_t* p, std::size_t n)
    {
        if (text->Size() + n <= kept && text->Size() + n <= limit)
        {
            noMemory = !text->AppendWidened(p, n);
            return !noMemory;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!Unit(p[i])) return false;
        return true;
    }
};

// Hex digit pairs into bytes; a character that is not a hex digit marks the string
// as bad, which is reported once the record is complete.
struct HexTarget
{
    Buffer<std::uint8_t>* bytes;
    std::size_t limit;
    int high = -1;  // the first digit of a pair
    bool bad = false;
    bool noMemory = false;

    bool Unit(char16_t u)
    {
        const int h = HexValue(u);
        if (h < 0 || bad)
        {
            bad = true;
            return true;
        }
        if (high < 0)
        {
            high = h;
            return true;
        }
        if (bytes->Size() >= limit) return false;
        noMemory = !bytes->Push(static_cast<std::uint8_t>(high << 4 | h));
        high = -1;
        return !noMemory;
    }
    bool Ascii(const std::uint8_t* p, std::size_t n)
    {
        std::size_t i = 0;
        if (high >= 0 && n != 0 && !Unit(p[i++])) return false;
        for (; i + 1 < n && !bad; i += 2)
        {
            const int a = kHex.value[p[i]];
            const int b = kHex.value[p[i + 1]];
            if ((a | b) < 0)
            {
                bad = true;
                break;
            }
            if (bytes->Size() >= limit) return false;
            if (!bytes->Push(static_cast<std::uint8_t>(a << 4 | b)))
            {
                noMemory = true;
                return false;
            }
        }
        return i < n && !bad ? Unit(p[i]) : true;
    }
    bool Ok() const { return !bad && high < 0; }
};

// Hex digit pairs straight into the output (the trailing bytes after the records).
struct HexOutTarget
{
    OutBuffer* out;
    int high = -1;
    bool bad = false;
    bool noMemory = false;

    bool Unit(char16_t u)
    {
        const int h = HexValue(u);
        if (h < 0 || bad)
        {
            bad = true;
            return true;
        }
        if (high < 0)
        {
            high = h;
            return true;
        }
        out->Put(static_cast<char>(high << 4 | h));
        high = -1;
        return true;
    }
    bool Ascii(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) Unit(p[i]);
        return true;
    }
    bool Ok() const { return !bad && high < 0; }
};

// Groups of 4 hex digits into code units ("units" of a string).
struct UnitsTarget
{
    Buffer<char16_t>* text;
    std::size_t limit;
    std::uint32_t unit = 0;
    int digits = 0;
    bool bad = false;
    bool noMemory = false;

    bool Unit(char16_t u)
    {
        const int h = HexValue(u);
        if (h < 0 || bad)
        {
            bad = true;
            return true;
        }
        unit = unit << 4 | static_cast<std::uint32_t>(h);
        if (++digits < 4) return true;
        digits = 0;
        if (text->Size() >= limit) return false;
        noMemory = !text->Push(static_cast<char16_t>(unit));
        unit = 0;
        return !noMemory;
    }
    bool Ascii(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            if (!Unit(p[i])) return false;
        return true;
    }
    bool Ok() const { return !bad && digits == 0; }
};

// Characters nobody needs (the layout, a value of the wrong type).
struct IgnoreTarget
{
    bool noMemory = false;
    bool Unit(char16_t) { return true; }
    bool Ascii(const std::uint8_t*, std::size_t) { return true; }
};

// A member name: compared and shown as printable ASCII (other characters become '?',
// so a message stays one line), at most 40 characters of it kept.
struct KeyTarget
{
    static constexpr std::size_t kKept = 40;
    char text[kKept];
    std::size_t size = 0;
    bool cut = false;
    bool noMemory = false;
    int member = 0;  // a Member, set by ParseKey

    bool Unit(char16_t u)
    {
        if (size == kKept)
        {
            cut = true;
            return true;
        }
        text[size++] = u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
        return true;
    }
    bool Ascii(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) Unit(p[i]);
        return true;
    }
    bool Is(const char* name) const
    {
        return !cut && std::strlen(name) == size && std::memcmp(name, text, size) == 0;
    }
    // The member this name is.
    enum Member
    {
        kUnknown,
        kKind,
        kOffset,
        kValue,
        kBits,
        kUnits,
        kVersion,
        kLayout,
        kRecords,
        kTrailing,
    };
    Member Id() const { return cut ? kUnknown : MemberOf(text, size); }
    static Member MemberOf(const void* name, std::size_t n)
    {
        auto is = [name](const char(&word)[sizeof "kind"]) {
            return std::memcmp(name, word, 4) == 0;
        };
        switch (n)
        {
        case 4:
            return is("kind") ? kKind : is("bits") ? kBits : kUnknown;
        case 5:
            return std::memcmp(name, "value", 5) == 0   ? kValue
                   : std::memcmp(name, "units", 5) == 0 ? kUnits
                                                        : kUnknown;
        case 6:
            return std::memcmp(name, "offset", 6) == 0   ? kOffset
                   : std::memcmp(name, "kvdump", 6) == 0 ? kVersion
                   : std::memcmp(name, "layout", 6) == 0 ? kLayout
                                                         : kUnknown;
        case 7:
            return std::memcmp(name, "records", 7) == 0 ? kRecords : kUnknown;
        case 8:
            return std::memcmp(name, "trailing", 8) == 0 ? kTrailing : kUnknown;
        default:
            return kUnknown;
        }
    }
    std::string Shown() const
    {
        static const char* const kNames[] = {"",      "kind",   "offset", "value",   "bits",
                                             "units", "kvdump", "layout", "records", "trailing"};
        if (member != kUnknown) return kNames[member];
        return cut ? std::string(text, kKept - 3) + "..." : std::string(text, size);
    }
};

// The scalar a member holds, kept until the record is complete.
struct Scalar
{
    enum Type
    {
        kAbsent,
        kNumber,
        kString,
        kNull,
        kBool,
        kOther,  // object or array
    };
    // What a string's content was read into.
    enum Form
    {
        kText,      // text: the code units
        kHexBytes,  // bytes: hex pairs decoded (hexOk)
        kHexUnits,  // text: 4-digit hex code units decoded (hexOk)
        kIgnored,
    };
    Type type = kAbsent;
    Form form = kIgnored;
    Location loc;
    Number number;
    Buffer<char16_t> text;
    Buffer<std::uint8_t> bytes;
    bool hexOk = false;
    bool cut = false;  // text holds only the first characters
};

const char* TypeName(Scalar::Type type)
{
    switch (type)
    {
    case Scalar::kNumber:
        return "a number";
    case Scalar::kString:
        return "a string";
    case Scalar::kNull:
        return "null";
    case Scalar::kBool:
        return "a boolean";
    case Scalar::kOther:
        return "an object or array";
    default:
        return "nothing";
    }
}

// A number as a message shows it: its text, or what it is instead.
std::string Found(Scalar& s)
{
    return s.type == Scalar::kNumber ? s.number.Shown() : TypeName(s.type);
}

// Decodes hex pairs from text into bytes; false for anything but pairs of hex digits.
bool HexFromText(const Buffer<char16_t>& text, Buffer<std::uint8_t>& bytes, bool* noMemory)
{
    bytes.Clear();
    if (text.Size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.Size(); i += 2)
    {
        const int a = HexValue(text[i]);
        const int b = HexValue(text[i + 1]);
        if (a < 0 || b < 0) return false;
        if (!bytes.Push(static_cast<std::uint8_t>(a << 4 | b)))
        {
            *noMemory = true;
            return false;
        }
    }
    return true;
}

// Decodes 4-digit hex code units in place; false for anything else.
bool UnitsFromText(Buffer<char16_t>& text)
{
    if (text.Size() % 4 != 0) return false;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.Size(); i += 4)
    {
        std::uint32_t unit = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const int h = HexValue(text[i + k]);
            if (h < 0) return false;
            unit = unit << 4 | static_cast<std::uint32_t>(h);
        }
        text.Data()[out++] = static_cast<char16_t>(unit);
    }
    text.Truncate(out);
    return true;
}

class JsonEncoder
{
public:
    JsonEncoder(ByteSource& source, OutBuffer& out, std::string* flat, std::size_t chunkBytes)
        : m_in(source, 0, chunkBytes), m_out(out), m_stream{&out}, m_flat(flat)
    {
        m_cur = m_in.Data();
        m_end = m_cur;
        m_windowStart = m_cur;
        Location* marks[] = {&m_docLoc,    &m_keyLoc,      &m_recordLoc,
                             &m_charLoc,   &m_value.loc,   &m_bits.loc,
                             &m_units.loc, &m_scratch.loc, &m_trailing.loc};
        std::copy(std::begin(marks), std::end(marks), m_marks);
    }

    Error Run();

private:
    // --- reading
    std::uint64_t Offset() const { return m_windowOffset + std::uint64_t(m_cur - m_windowStart); }
    int Peek()
    {
        if (m_cur < m_end) return *m_cur;
        return More() ? *m_cur : kEnd;
    }
    bool More();
    void Mark(Location& loc)
    {
        loc.offset = Offset();
        loc.line = m_line;
        loc.lineStart = m_lineStart;
        loc.column = 0;
    }
    Location Here()
    {
        Location here;
        Mark(here);
        return here;
    }
    // The column of a place not yet passed over.
    std::uint64_t ColumnOf(const Location& loc) const;
    // Before the window moves on to the current position: the columns of the marks
    // it leaves behind, and the current line's characters up to there.
    void Track();

    // --- problems: they return false so that callers can pass them on
    bool Fail(const Location& at, const std::string& what);
    bool FailHere(const std::string& what) { return Fail(Here(), what); }
    bool Expected(const char* what)
    {
        return FailHere(std::string("expected ") + what + ", found " + FoundHere());
    }
    bool NoMemory(const Location& at, const char* what);
    std::string FoundHere();

    // --- JSON
    void SkipSpace()
    {
        if (m_cur<m_end&& * m_cur> ' ') return;
        SkipSpaceSlow();
    }
    void SkipSpaceSlow();
    template <class Target>
    bool ParseString(Target& target, const Location& open, TooLong tooLong);
    bool Stopped(bool noMemory, const Location& open, TooLong tooLong);
    // A number; its value is worked out only when wanted (an offset is only checked).
    bool ParseNumber(Number& out, bool wanted);
    bool ParseLiteral(const char* word, const Location& at);
    // A scalar; a string's content goes into the form given.
    bool ParseScalar(Scalar& out, Scalar::Form form, std::size_t limit, std::size_t kept,
                     TooLong tooLong);
    bool ParseKey(KeyTarget& key)
    {
        Mark(m_keyLoc);
        // The usual case: one of the names kvdump writes, quotes and all, and ':'.
        if (m_end - m_cur < 11 || *m_cur != '"') return ParseKeySlow(key, false);
        const std::uint8_t* p = m_cur;
        int member = KeyTarget::kUnknown;
        std::size_t size = 0;
        auto match = [&](const auto& quoted, KeyTarget::Member m) {
            if (std::memcmp(p, quoted, sizeof quoted - 1) != 0) return false;
            member = m;
            size = sizeof quoted - 1;
            return true;
        };
        switch (p[1])
        {
        case 'k':
            match("\"kind\"", KeyTarget::kKind) || match("\"kvdump\"", KeyTarget::kVersion);
            break;
        case 'o':
            match("\"offset\"", KeyTarget::kOffset);
            break;
        case 'v':
            match("\"value\"", KeyTarget::kValue);
            break;
        case 'b':
            match("\"bits\"", KeyTarget::kBits);
            break;
        case 'u':
            match("\"units\"", KeyTarget::kUnits);
            break;
        case 'l':
            match("\"layout\"", KeyTarget::kLayout);
            break;
        case 'r':
            match("\"records\"", KeyTarget::kRecords);
            break;
        case 't':
            match("\"trailing\"", KeyTarget::kTrailing);
            break;
        default:
            break;
        }
        if (member == KeyTarget::kUnknown) return ParseKeySlow(key, false);
        key.member = member;
        m_cur += size;
        if (*m_cur != ':') return ParseKeySlow(key, true);
        ++m_cur;
        SkipSpace();
        return true;
    }
    // Any name, anywhere; named: the name has been read.
    bool ParseKeySlow(KeyTarget& key, bool named);

    // --- the document's shape
    bool ParseDocument();
    bool ParseTrailing(bool afterRecords);
    bool ParseRecords();
    // A record exactly as --json writes it, all inside the window, is written at once
    // (*ok: false when writing failed); false, with nothing read, for any other record,
    // which ParseRecord then reads.
    bool FastRecord(bool* ok);
    bool ParseRecord();
    // After a record's bytes went out: the flat layout, and whether to go on.
    bool Written(char kind, std::size_t bufferBytes, std::uint64_t recordOffset);
    bool ParseValueMember(Scalar& target, const char* member);
    bool WriteRecord(const Location& recordLoc);
    bool WriteString(const Scalar& s, Buffer<char16_t>& units);

    std::string RecordName() const { return "records[" + detail::NumberText(m_index) + "]"; }

    detail::InputBuffer m_in;
    const std::uint8_t* m_cur;
    const std::uint8_t* m_end;
    // m_in.Data() and m_in.Offset(), as long as the window stays.
    const std::uint8_t* m_windowStart;
    std::uint64_t m_windowOffset = 0;
    // The line of the current position and where it starts; the characters of the
    // line that begins the window, before the window's start.
    std::uint64_t m_line = 1;
    std::uint64_t m_lineStart = 0;
    std::uint64_t m_windowLineChars = 0;
    Location* m_marks[9];

    OutBuffer& m_out;
    OutStream m_stream;
    std::string* m_flat;
    Error m_error;

    Location m_docLoc;
    Location m_keyLoc;
    Location m_recordLoc;
    Location m_charLoc;         // the escape or UTF-8 sequence being read
    std::uint64_t m_index = 0;  // of the record being read
    char m_kind = 0;            // of the record being read, once known
    Scalar m_value;
    Scalar m_bits;
    Scalar m_units;
    Scalar m_scratch;
    Scalar m_trailing;  // held when it comes before the records
    bool m_heldTrailing = false;
    bool m_offsetNumber = false;  // the scalar being read is an offset: checked only
};

std::uint64_t JsonEncoder::ColumnOf(const Location& loc) const
{
    if (loc.column != 0) return loc.column;
    const std::uint8_t* data = m_in.Data();
    const std::uint64_t base = m_in.Offset();
    const std::uint8_t* at = data + (loc.offset - base);
    if (loc.lineStart >= base) return 1 + Chars(data + (loc.lineStart - base), at);
    // The line began before the window: it is the line the window starts in.
    return 1 + m_windowLineChars + Chars(data, at);
}

void JsonEncoder::Track()
{
    const std::uint8_t* data = m_in.Data();
    const std::uint64_t base = m_in.Offset();
    const std::uint64_t end = Offset();
    Location* pending[9];
    int count = 0;
    for (Location* loc : m_marks)
        if (loc->column == 0 && loc->offset < end) pending[count++] = loc;
    if (count != 0)
    {
        for (int i = 1; i < count; ++i)
            for (int k = i; k > 0 && pending[k]->offset < pending[k - 1]->offset; --k)
                std::swap(pending[k], pending[k - 1]);
        // Marks in the line the window starts in are counted on from mark to mark.
        std::uint64_t chars = m_windowLineChars;
        const std::uint8_t* counted = data;
        for (int i = 0; i < count; ++i)
        {
            Location& loc = *pending[i];
            const std::uint8_t* at = data + (loc.offset - base);
            if (loc.lineStart >= base)
            {
                loc.column = 1 + Chars(data + (loc.lineStart - base), at);
                continue;
            }
            chars += Chars(counted, at);
            counted = at;
            loc.column = 1 + chars;
        }
    }
    if (m_lineStart >= base)
    {
        m_windowLineChars = Chars(data + (m_lineStart - base), m_cur);
    }
    else
    {
        m_windowLineChars += Chars(data, m_cur);
    }
}

bool JsonEncoder::More()
{
    Track();
    m_in.Consume(static_cast<std::size_t>(m_cur - m_in.Data()));
    const std::size_t n = m_in.Fill(1);
    m_cur = m_in.Data();
    m_end = m_cur + n;
    m_windowStart = m_cur;
    m_windowOffset = m_in.Offset();
    if (n == 0 && m_in.Failed() && m_error.Ok()) m_error = m_in.Failure();
    return n != 0;
}

bool JsonEncoder::Fail(const Location& at, const std::string& what)
{
    if (!m_error.Ok()) return false;
    m_error.cls = ErrorClass::kJson;
    m_error.position = at.offset;
    m_error.message = "JSON " + detail::NumberText(at.line) + ":" +
                      detail::NumberText(ColumnOf(at)) + ": " + what;
    return false;
}

bool JsonEncoder::NoMemory(const Location& at, const char* what)
{
    if (!m_error.Ok()) return false;
    m_error = detail::OutOfMemory(std::string(what) + " at JSON offset " +
                                  detail::NumberText(at.offset) + " cannot be held");
    m_error.position = at.offset;
    return false;
}

std::string JsonEncoder::FoundHere()
{
    const int c = Peek();
    if (c == kEnd) return "the end of the input";
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char hex[2];
    detail::PutHexByte(hex, static_cast<std::uint8_t>(c));
    return "byte 0x" + std::string(hex, 2);
}

void JsonEncoder::SkipSpaceSlow()
{
    while (true)
    {
        while (m_cur < m_end)
        {
            const std::uint8_t c = *m_cur;
            if (c == '\n')
            {
                ++m_cur;
                ++m_line;
                m_lineStart = Offset();
                continue;
            }
            if (c != ' ' && c != '\t' && c != '\r') return;
            ++m_cur;
        }
        if (!More()) return;
    }
}

bool JsonEncoder::Stopped(bool noMemory, const Location& open, TooLong tooLong)
{
    if (noMemory) return NoMemory(open, "a string");
    switch (tooLong)
    {
    case TooLong::kString:
        return Fail(open, "the string " + RecordName() + " is too long for the filer");
    case TooLong::kBuffer:
        return Fail(open, "the buffer " + RecordName() + " is larger than " +
                              detail::NumberText(kMaxCount) + " bytes");
    default:
        return Fail(open, "the value of " + RecordName() + " is longer than any record's value");
    }
}

template <class Target>
bool JsonEncoder::ParseString(Target& target, const Location& open, TooLong tooLong)
{
    ++m_cur;  // the opening '"', which the caller has seen
    while (true)
    {
        // A run of plain characters.
        const std::uint8_t* p = m_cur;
        while (p < m_end && kPlain.plain[*p]) ++p;
        if (p != m_cur)
        {
            const bool ok = target.Ascii(m_cur, static_cast<std::size_t>(p - m_cur));
            m_cur = p;
            if (!ok) return Stopped(target.noMemory, open, tooLong);
        }
        if (m_cur == m_end)
        {
            if (!More())
                return Fail(open, "string is not closed: no '\"' before the end of the input");
            continue;
        }
        const std::uint8_t c = *m_cur;
        if (c == '"')
        {
            ++m_cur;
            return true;
        }
        if (c < 0x20)
            return FailHere("control character (byte 0x" +
                            std::string(1, detail::kHexDigits[c >> 4]) +
                            std::string(1, detail::kHexDigits[c & 15]) +
                            ") in a string must be written as an escape");
        Mark(m_charLoc);
        std::uint32_t unit;
        if (c == '\\')
        {
            ++m_cur;
            const int e = Peek();
            if (e != kEnd) ++m_cur;
            switch (e)
            {
            case '"':
            case '\\':
            case '/':
                unit = static_cast<std::uint32_t>(e);
                break;
            case 'b':
                unit = '\b';
                break;
            case 'f':
                unit = '\f';
                break;
            case 'n':
                unit = '\n';
                break;
            case 'r':
                unit = '\r';
                break;
            case 't':
                unit = '\t';
                break;
            case 'u':
                unit = 0;
                for (int k = 0; k < 4; ++k)
                {
                    const int d = Peek();
                    const int h = d == kEnd ? -1 : HexValue(static_cast<std::uint32_t>(d));
                    if (h < 0) return Fail(m_charLoc, "\\u must be followed by 4 hex digits");
                    unit = unit << 4 | static_cast<std::uint32_t>(h);
                    ++m_cur;
                }
                // Surrogates stay single code units: a lone one is kept as it is.
                break;
            default:
                return Fail(m_charLoc, "invalid escape in a string (expected one of \\\" \\\\ \\/ "
                                       "\\b \\f \\n \\r \\t \\uXXXX)");
            }
            if (!target.Unit(static_cast<char16_t>(unit)))
                return Stopped(target.noMemory, open, tooLong);
            continue;
        }
        // UTF-8 sequence of 2 to 4 bytes (RFC 3629: no overlong forms, no surrogates).
        std::uint32_t cp;
        int more;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
        {
            cp = c & 0x1F;
            more = 1;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            cp = c & 0x0F;
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            cp = c & 0x07;
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        else
        {
            return Fail(m_charLoc, "invalid UTF-8 in a string");
        }
        ++m_cur;
        for (int k = 0; k < more; ++k)
        {
            const int t = Peek();
            if (t == kEnd || t < lo || t > hi) return Fail(m_charLoc, "invalid UTF-8 in a string");
            lo = 0x80;
            hi = 0xBF;
            cp = cp << 6 | (static_cast<std::uint32_t>(t) & 0x3F);
            ++m_cur;
        }
        bool ok;
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            ok = target.Unit(static_cast<char16_t>(0xD800 + (cp >> 10))) &&
                 target.Unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
        {
            ok = target.Unit(static_cast<char16_t>(cp));
        }
        if (!ok) return Stopped(target.noMemory, open, tooLong);
    }
}

bool JsonEncoder::ParseNumber(Number& out, bool wanted)
{
    // The usual case: a short number that ends inside the window is taken as it is.
    if (const std::uint8_t* next = ScanNumber(m_cur, m_end, out, wanted))
    {
        m_cur = next;
        return true;
    }

    // Any other: character by character, across chunks, with the digits worked out as
    // they come (the number may be longer than memory).
    out.Reset();
    out.digits.Reset();
    out.digested = true;
    auto take = [&](int c) {
        if (out.size < Number::kText) out.text[out.size++] = static_cast<char>(c);
        ++out.chars;
        out.digits.Feed(static_cast<char>(c));
        ++m_cur;
        return Peek();
    };
    int c = Peek();
    if (c == '-') c = take(c);
    if (c == '0')
        c = take(c);
    else if (IsDigit(c))
        while (IsDigit(c)) c = take(c);
    else
        return Expected("a digit");
    if (c == '.')
    {
        c = take(c);
        if (!IsDigit(c)) return Expected("a digit after the decimal point");
        while (IsDigit(c)) c = take(c);
    }
    if (c == 'e' || c == 'E')
    {
        c = take(c);
        if (c == '+' || c == '-') c = take(c);
        if (!IsDigit(c)) return Expected("a digit in the exponent");
        while (IsDigit(c)) c = take(c);
    }
    out.digits.Finish();
    return true;
}

bool JsonEncoder::ParseLiteral(const char* word, const Location& at)
{
    for (const char* w = word; *w; ++w)
    {
        if (Peek() != static_cast<unsigned char>(*w))
            return Fail(at, std::string("expected a JSON value (a misspelt ") + word + "?)");
        ++m_cur;
    }
    return true;
}

bool JsonEncoder::ParseScalar(Scalar& out, Scalar::Form form, std::size_t limit, std::size_t kept,
                              TooLong tooLong)
{
    Mark(out.loc);
    out.form = form;
    out.cut = false;
    switch (Peek())
    {
    case '"':
    {
        out.type = Scalar::kString;
        switch (form)
        {
        case Scalar::kText:
        {
            out.text.Reset();
            TextTarget t{&out.text, limit, kept};
            const bool ok = ParseString(t, out.loc, tooLong);
            out.cut = t.cut;
            return ok;
        }
        case Scalar::kHexBytes:
        {
            out.bytes.Reset();
            HexTarget t{&out.bytes, limit};
            const bool ok = ParseString(t, out.loc, tooLong);
            out.hexOk = t.Ok();
            return ok;
        }
        case Scalar::kHexUnits:
        {
            out.text.Reset();
            UnitsTarget t{&out.text, limit};
            const bool ok = ParseString(t, out.loc, tooLong);
            out.hexOk = t.Ok();
            return ok;
        }
        default:
        {
            IgnoreTarget t;
            return ParseString(t, out.loc, tooLong);
        }
        }
    }
    case 'n':
        out.type = Scalar::kNull;
        return ParseLiteral("null", out.loc);
    case 't':
        out.type = Scalar::kBool;
        return ParseLiteral("true", out.loc);
    case 'f':
        out.type = Scalar::kBool;
        return ParseLiteral("false", out.loc);
    case '{':
    case '[':
        // Never wanted here: the shape is wrong whatever the rest holds.
        out.type = Scalar::kOther;
        return true;
    default:
        if (Peek() == '-' || IsDigit(Peek()))
        {
            out.type = Scalar::kNumber;
            return ParseNumber(out.number, &out != &m_scratch || !m_offsetNumber);
        }
        return Expected("a JSON value");
    }
}

bool JsonEncoder::ParseKeySlow(KeyTarget& key, bool named)
{
    if (named) goto colon;
    if (Peek() != '"') return Expected("'\"' starting a member name");
    key.size = 0;
    key.cut = false;
    {
        // Any other plain name that ends inside the window.
        const std::uint8_t* p = m_cur + 1;
        while (p < m_end && kPlain.plain[*p]) ++p;
        const std::size_t n = static_cast<std::size_t>(p - m_cur - 1);
        if (p < m_end && *p == '"' && n <= KeyTarget::kKept)
        {
            key.Ascii(m_cur + 1, n);
            key.member = key.Id();
            m_cur = p + 1;
        }
        else
        {
            if (!ParseString(key, m_keyLoc, TooLong::kNever)) return false;
            key.member = key.Id();
        }
    }
colon:
    SkipSpace();
    if (Peek() != ':') return Expected("':' after the member name");
    ++m_cur;
    SkipSpace();
    return true;
}

bool JsonEncoder::ParseDocument()
{
    if (m_in.Fill(3) >= 3 && std::memcmp(m_in.Data(), "\xEF\xBB\xBF", 3) == 0)
    {
        m_cur = m_in.Data() + 3;
        m_end = m_in.Data() + m_in.Available();
    }
    else
    {
        if (m_in.Failed()) m_error = m_in.Failure();
        m_cur = m_in.Data();
        m_end = m_cur + m_in.Available();
    }
    m_windowStart = m_in.Data();
    m_windowOffset = m_in.Offset();
    SkipSpace();
    Mark(m_docLoc);
    if (Peek() != '{') return Expected("'{' starting the document (a kvdump JSON object)");
    ++m_cur;
    SkipSpace();
    bool seenVersion = false;
    bool seenLayout = false;
    bool seenRecords = false;
    bool seenTrailing = false;
    KeyTarget key;
    if (Peek() == '}')
    {
        ++m_cur;
    }
    else
    {
        while (true)
        {
            if (!ParseKey(key)) return false;
            const int member = key.member;
            bool* seen = member == KeyTarget::kVersion    ? &seenVersion
                         : member == KeyTarget::kLayout   ? &seenLayout
                         : member == KeyTarget::kRecords  ? &seenRecords
                         : member == KeyTarget::kTrailing ? &seenTrailing
                                                          : nullptr;
            if (!seen)
                return Fail(m_keyLoc, "unknown member \"" + key.Shown() +
                                          "\" in the document (expected kvdump, layout, "
                                          "records, trailing)");
            if (*seen)
                return Fail(m_keyLoc, "duplicate member \"" + key.Shown() + "\" in the document");
            *seen = true;

            if (seen == &seenRecords)
            {
                if (!ParseRecords()) return false;
            }
            else if (seen == &seenTrailing)
            {
                if (!ParseTrailing(seenRecords)) return false;
            }
            else
            {
                if (!ParseScalar(m_scratch, Scalar::kIgnored, 0, 0, TooLong::kNever)) return false;
                std::int64_t version = 0;
                if (seen == &seenVersion && !(m_scratch.type == Scalar::kNumber &&
                                              ExactInteger(m_scratch.number, 1, 1, &version)))
                    return Fail(m_scratch.loc, "\"kvdump\" must be 1 (the format version)");
                if (seen == &seenLayout && m_scratch.type != Scalar::kString)
                    return Fail(m_scratch.loc, "\"layout\" must be a string");
            }
            SkipSpace();
            if (Peek() == ',')
            {
                ++m_cur;
                SkipSpace();
                continue;
            }
            if (Peek() == '}')
            {
                ++m_cur;
                break;
            }
            return Expected("',' or '}' after a member of the document");
        }
    }
    SkipSpace();
    if (Peek() != kEnd) return FailHere("unexpected text after the end of the document");
    if (!m_error.Ok()) return false;  // a read error ended the input
    if (!seenRecords) return Fail(m_docLoc, "the document has no \"records\" array");
    if (m_heldTrailing) m_out.AppendBytes(m_trailing.bytes.Data(), m_trailing.bytes.Size());
    return true;
}

bool JsonEncoder::ParseTrailing(bool afterRecords)
{
    static const char kBadTrailing[] =
        R"("trailing" must be a string of hex digit pairs, e.g. "0aff")";
    if (!afterRecords || Peek() != '"')
    {
        // Held until the records are written.
        if (!ParseScalar(m_trailing, Scalar::kHexBytes, static_cast<std::size_t>(-1), 0,
                         TooLong::kNever))
            return false;
        if (m_trailing.type != Scalar::kString || !m_trailing.hexOk)
            return Fail(m_trailing.loc, kBadTrailing);
        m_heldTrailing = true;
        return true;
    }
    // After the records: straight to the output.
    Mark(m_trailing.loc);
    HexOutTarget t{&m_out};
    if (!ParseString(t, m_trailing.loc, TooLong::kNever)) return false;
    if (!t.Ok()) return Fail(m_trailing.loc, kBadTrailing);
    return true;
}

bool JsonEncoder::ParseRecords()
{
    const int c = Peek();
    if (c != '[')
    {
        if (c == '{' || c == '"' || c == '-' || IsDigit(c) || c == 't' || c == 'f' || c == 'n')
            return FailHere("\"records\" must be an array");
        return Expected("'[' starting the records");
    }
    ++m_cur;
    SkipSpace();
    if (Peek() == ']')
    {
        ++m_cur;
        return true;
    }
    for (m_index = 0;; ++m_index)
    {
        bool ok = true;
        if (!FastRecord(&ok)) ok = ParseRecord();
        if (!ok) return false;
        SkipSpace();
        const int next = Peek();
        if (next == ',')
        {
            ++m_cur;
            SkipSpace();
            continue;
        }
        if (next == ']')
        {
            ++m_cur;
            return true;
        }
        return Expected("',' or ']' after a record");
    }
}

bool JsonEncoder::ParseValueMember(Scalar& target, const char* member)
{
    // A string is read straight into the form the record's kind needs; before the
    // kind is known, as text to be converted once it is.
    Scalar::Form form = Scalar::kIgnored;
    std::size_t limit = 0;
    std::size_t kept = 0;
    TooLong tooLong = TooLong::kNever;
    if (&target == &m_bits)
    {
        form = Scalar::kText;
        limit = static_cast<std::size_t>(-1);
        kept = 17;  // enough to tell "up to 16 hex digits"
    }
    else if (m_kind == 0)
    {
        form = Scalar::kText;
        limit = kMaxValueChars;
        kept = limit;
        tooLong = TooLong::kValue;
    }
    else if (&target == &m_units)
    {
        if (m_kind == 's')
        {
            form = Scalar::kHexUnits;
            limit = kMaxStringUnits;
            tooLong = TooLong::kString;
        }
    }
    else if (m_kind == 's')
    {
        form = Scalar::kText;
        limit = kMaxStringUnits;
        kept = limit;
        tooLong = TooLong::kString;
    }
    else if (m_kind == 'b')
    {
        form = Scalar::kHexBytes;
        limit = kMaxCount;
        tooLong = TooLong::kBuffer;
    }
    if (!ParseScalar(target, form, limit, kept, tooLong)) return false;
    if (target.type == Scalar::kOther)
        return Fail(target.loc, "\"" + std::string(member) + "\" of " + RecordName() +
                                    " must be a number, a string or null, not an object or "
                                    "array");
    return true;
}

bool JsonEncoder::ParseRecord()
{
    Mark(m_recordLoc);
    const int c = Peek();
    if (c != '{')
    {
        if (c == '[' || c == '"' || c == '-' || IsDigit(c) || c == 't' || c == 'f' || c == 'n')
            return FailHere(RecordName() + " must be an object");
        return Expected("'{' starting a record");
    }
    ++m_cur;
    SkipSpace();
    m_value.type = Scalar::kAbsent;
    m_bits.type = Scalar::kAbsent;
    m_units.type = Scalar::kAbsent;
    bool seenKind = false;
    bool seenOffset = false;
    m_kind = 0;
    KeyTarget key;
    if (Peek() == '}')
    {
        ++m_cur;
        return WriteRecord(m_recordLoc);
    }
    while (true)
    {
        if (!ParseKey(key)) return false;
        const int member = key.member;
        if (member == KeyTarget::kKind)
        {
            if (seenKind) return Fail(m_keyLoc, "duplicate member \"kind\" in " + RecordName());
            seenKind = true;
            Mark(m_scratch.loc);
            if (m_end - m_cur >= 3 && m_cur[0] == '"' && m_cur[2] == '"' && IsKindLetter(m_cur[1]))
            {
                // The usual case: a letter we know.
                m_kind = static_cast<char>(m_cur[1]);
                m_cur += 3;
            }
            else
            {
                if (!ParseScalar(m_scratch, Scalar::kText, static_cast<std::size_t>(-1), 2,
                                 TooLong::kNever))
                    return false;
                const bool known = m_scratch.type == Scalar::kString &&
                                   m_scratch.text.Size() == 1 && !m_scratch.cut &&
                                   IsKindLetter(m_scratch.text[0]);
                if (!known)
                    return Fail(m_scratch.loc, "\"kind\" of " + RecordName() +
                                                   " must be one of \"d\", \"l\", \"i\", \"z\", "
                                                   "\"s\", \"b\"");
                m_kind = static_cast<char>(m_scratch.text[0]);
            }
            // A value read before the kind was known is converted when written.
        }
        else if (member == KeyTarget::kOffset)
        {
            if (seenOffset) return Fail(m_keyLoc, "duplicate member \"offset\" in " + RecordName());
            seenOffset = true;
            m_offsetNumber = true;
            const bool parsed = ParseScalar(m_scratch, Scalar::kIgnored, 0, 0, TooLong::kNever);
            m_offsetNumber = false;
            if (!parsed) return false;
            if (m_scratch.type != Scalar::kNumber)
                return Fail(m_scratch.loc, "\"offset\" of " + RecordName() + " must be a number");
        }
        else
        {
            Scalar* target = member == KeyTarget::kValue   ? &m_value
                             : member == KeyTarget::kBits  ? &m_bits
                             : member == KeyTarget::kUnits ? &m_units
                                                           : nullptr;
            if (!target)
                return Fail(m_keyLoc, "unknown member \"" + key.Shown() + "\" in " + RecordName() +
                                          " (expected kind, offset, value, bits, units)");
            if (target->type != Scalar::kAbsent)
                return Fail(m_keyLoc,
                            "duplicate member \"" + key.Shown() + "\" in " + RecordName());
            if (!ParseValueMember(*target, target == &m_value  ? "value"
                                           : target == &m_bits ? "bits"
                                                               : "units"))
                return false;
        }

        SkipSpace();
        const int next = Peek();
        if (next == ',')
        {
            ++m_cur;
            SkipSpace();
            continue;
        }
        if (next == '}')
        {
            ++m_cur;
            return WriteRecord(m_recordLoc);
        }
        return Expected("',' or '}' after a member of a record");
    }
}

bool JsonEncoder::WriteString(const Scalar& s, Buffer<char16_t>& units)
{
    for (std::size_t i = 0; i < units.Size(); ++i)
    {
        if (units[i] == 0)
            return Fail(s.loc, "the string " + RecordName() +
                                   " holds U+0000, which the filer cannot store (a zero code "
                                   "unit ends a stored string)");
    }
    if (units.Size() > kMaxStringUnits)
        return Fail(s.loc, "the string " + RecordName() + " is too long for the filer");
    if (!units.Push(0)) return NoMemory(s.loc, "a string");
    fc::WriteStringRecord(&m_stream, units.Data());
    return true;
}

bool JsonEncoder::WriteRecord(const Location& recordLoc)
{
    const char kind = m_kind;
    if (kind == 0) return Fail(recordLoc, RecordName() + " has no \"kind\"");
    if (kind != 'd' && m_bits.type != Scalar::kAbsent)
        return Fail(m_bits.loc, "\"bits\" in " + RecordName() + " belongs to doubles only");
    if (kind != 's' && m_units.type != Scalar::kAbsent)
        return Fail(m_units.loc, "\"units\" in " + RecordName() + " belongs to strings only");
    if (kind == 'd' && m_bits.type != Scalar::kAbsent)
    {
        if (m_value.type != Scalar::kAbsent)
            return Fail(m_value.loc, RecordName() + R"( has both "value" and "bits")");
    }
    else if (kind == 's' && m_units.type != Scalar::kAbsent)
    {
        if (m_value.type != Scalar::kAbsent)
            return Fail(m_value.loc, RecordName() + R"( has both "value" and "units")");
    }
    else if (m_value.type == Scalar::kAbsent)
    {
        return Fail(recordLoc, RecordName() + " has no \"value\"");
    }

    Scalar& v = m_value;
    switch (kind)
    {
    case 'd':
        if (m_bits.type != Scalar::kAbsent)
        {
            const Scalar& b = m_bits;
            std::uint64_t bits = 0;
            bool ok =
                b.type == Scalar::kString && b.text.Size() != 0 && b.text.Size() <= 16 && !b.cut;
            for (std::size_t i = 0; ok && i < b.text.Size(); ++i)
            {
                const int h = HexValue(b.text[i]);
                ok = h >= 0;
                bits = bits << 4 | static_cast<std::uint64_t>(h < 0 ? 0 : h);
            }
            if (!ok)
                return Fail(b.loc, "\"bits\" of " + RecordName() +
                                       " must be a string of up to 16 hex digits, e.g. "
                                       "\"7ff8000000000000\"");
            // The pattern goes out as the record's 8 bytes: carried in a double, a
            // signalling NaN could come out quietened by an x87 floating-point unit.
            std::uint8_t record[8];
            for (int i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            fc::SaveBuffer(&m_stream, record, 8);
        }
        else
        {
            if (v.type != Scalar::kNumber)
                return Fail(v.loc, "\"value\" of the double " + RecordName() +
                                       " must be a number (NaN, infinities and -0 are written "
                                       "as \"bits\"), found " +
                                       TypeName(v.type));
            fc::SaveDouble(&m_stream, NearestDouble(v.number));
        }
        break;
    case 'l':
    case 'i':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !ExactInteger(v.number, INT32_MIN, INT32_MAX, &n))
            return Fail(v.loc, "\"value\" of the " +
                                   std::string(KindName(kind == 'l' ? Kind::kLong : Kind::kInt)) +
                                   " " + RecordName() +
                                   " must be an integer from -2147483648 to 2147483647, found " +
                                   Found(v));
        fc::SaveInt32(&m_stream, static_cast<std::int32_t>(n));
        break;
    }
    case 'z':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !ExactInteger(v.number, 0, UINT32_MAX, &n))
            return Fail(v.loc, "\"value\" of the size " + RecordName() +
                                   " must be an integer from 0 to 4294967295, found " + Found(v));
        fc::SaveUInt32(&m_stream, static_cast<std::uint32_t>(n));
        break;
    }
    case 's':
        if (m_units.type != Scalar::kAbsent)
        {
            Scalar& u = m_units;
            bool ok = u.type == Scalar::kString;
            if (ok && u.form == Scalar::kText)
                ok = UnitsFromText(u.text);  // read before the kind was known
            else if (ok)
                ok = u.hexOk;
            if (!ok)
                return Fail(u.loc, "\"units\" of " + RecordName() +
                                       " must be a string of code units, 4 hex digits each, "
                                       "e.g. \"0041d800\"");
            if (!WriteString(u, u.text)) return false;
            break;
        }
        if (v.type == Scalar::kNull)
        {
            fc::WriteStringRecord(&m_stream, static_cast<const char16_t*>(nullptr));
            break;
        }
        if (v.type != Scalar::kString)
            return Fail(v.loc, "\"value\" of the string " + RecordName() +
                                   " must be a string or null, found " + TypeName(v.type));
        if (!WriteString(v, v.text)) return false;
        break;
    default:  // 'b'
    {
        if (v.type != Scalar::kString)
            return Fail(v.loc, "\"value\" of the buffer " + RecordName() +
                                   " must be a string of hex digit pairs, found " +
                                   TypeName(v.type));
        bool ok = v.hexOk;
        if (v.form == Scalar::kText)
        {
            // Read before the kind was known.
            bool noMemory = false;
            ok = HexFromText(v.text, v.bytes, &noMemory);
            if (noMemory) return NoMemory(v.loc, "a buffer");
        }
        if (!ok)
            return Fail(v.loc,
                        R"("value" of a buffer must be a string of hex digit pairs, e.g. "0aff")");
        if (v.bytes.Size() > kMaxCount)
            return Fail(v.loc, "the buffer " + RecordName() + " is larger than " +
                                   detail::NumberText(kMaxCount) + " bytes");
        fc::SaveBuffer(&m_stream, v.bytes.Data(), static_cast<std::uint32_t>(v.bytes.Size()));
        break;
    }
    }

    return Written(kind, v.bytes.Size(), recordLoc.offset);
}

bool JsonEncoder::Written(char kind, std::size_t bufferBytes, std::uint64_t recordOffset)
{
    if (m_out.Failed())
    {
        // Nothing more can be written: the caller reports the write error.
        m_error.cls = ErrorClass::kStopped;
        m_error.position = recordOffset;
        m_error.message = "output stopped";
        return false;
    }
    if (m_flat)
    {
        if (!m_flat->empty()) *m_flat += ' ';
        *m_flat += kind;
        if (kind == 'b') *m_flat += detail::NumberText(bufferBytes);
    }
    return true;
}

bool JsonEncoder::FastRecord(bool* ok)
{
    const std::uint8_t* p = m_cur;
    const std::uint8_t* const end = m_end;
    // {"kind":"X","offset":N,"M":V}
    if (end - p < 64 || std::memcmp(p, R"({"kind":")", 9) != 0 || !IsKindLetter(p[9]) ||
        std::memcmp(p + 10, R"(","offset":)", 11) != 0)
        return false;
    const char kind = static_cast<char>(p[9]);
    p += 21;
    if (!IsDigit(*p)) return false;
    p = *p == '0' ? p + 1 : SkipDigits(p, end);
    if (end - p < 10 || *p != ',') return false;
    ++p;
    bool bits = false;
    bool units = false;
    if (std::memcmp(p, "\"value\":", 8) == 0)
        p += 8;
    else if (kind == 'd' && std::memcmp(p, "\"bits\":", 7) == 0)
        bits = true, p += 7;
    else if (kind == 's' && std::memcmp(p, "\"units\":", 8) == 0)
        units = true, p += 8;
    else
        return false;

    // The value, up to the closing brace; anything unusual goes the careful way.
    switch (kind)
    {
    case 'd':
        if (bits)
        {
            if (p == end || *p != '"') return false;
            std::uint64_t pattern = 0;
            const std::uint8_t* digits = ++p;
            while (p < end && p - digits <= 16 && kHex.value[*p] >= 0)
                pattern = pattern << 4 | static_cast<std::uint64_t>(kHex.value[*p++]);
            if (p == digits || p - digits > 16 || end - p < 2 || p[0] != '"' || p[1] != '}')
                return false;
            p += 1;
            std::uint8_t record[8];
            for (int i = 0; i < 8; ++i) record[i] = static_cast<std::uint8_t>(pattern >> (8 * i));
            fc::SaveBuffer(&m_stream, record, 8);
            break;
        }
        p = ScanNumber(p, end, m_value.number, true);
        if (!p || *p != '}') return false;
        fc::SaveDouble(&m_stream, NearestDouble(m_value.number));
        break;
    case 'l':
    case 'i':
    case 'z':
    {
        p = ScanNumber(p, end, m_value.number, true);
        std::int64_t n = 0;
        if (!p || *p != '}' ||
            !ExactInteger(m_value.number, kind == 'z' ? 0 : INT32_MIN,
                          kind == 'z' ? std::int64_t(UINT32_MAX) : INT32_MAX, &n))
            return false;
        if (kind == 'z')
            fc::SaveUInt32(&m_stream, static_cast<std::uint32_t>(n));
        else
            fc::SaveInt32(&m_stream, static_cast<std::int32_t>(n));
        break;
    }
    case 's':
    {
        if (!units && end - p >= 5 && std::memcmp(p, "null}", 5) == 0)
        {
            fc::WriteStringRecord(&m_stream, static_cast<const char16_t*>(nullptr));
            p += 4;
            break;
        }
        if (p == end || *p != '"') return false;
        const std::uint8_t* text = ++p;
        while (p < end && kPlain.plain[*p]) ++p;
        // cppcheck-suppress knownConditionTrueFalse ; the loop stops at any byte the table rejects
        if (end - p < 2 || p[0] != '"' || p[1] != '}') return false;
        const std::size_t n = static_cast<std::size_t>(p - text);
        Buffer<char16_t>& out = m_value.text;
        out.Reset();
        if (units)
        {
            if (n % 4 != 0) return false;
            for (std::size_t i = 0; i < n; i += 4)
            {
                const int a = kHex.value[text[i]], b = kHex.value[text[i + 1]];
                const int c = kHex.value[text[i + 2]], d = kHex.value[text[i + 3]];
                if ((a | b | c | d) < 0) return false;  // before the shifts: -1 << 12 is undefined
                const int unit = a << 12 | b << 8 | c << 4 | d;
                if (unit == 0 || !out.Push(static_cast<char16_t>(unit))) return false;
            }
        }
        else if (n > kMaxStringUnits || !out.AppendWidened(text, n))
        {
            return false;
        }
        if (out.Size() > kMaxStringUnits || !out.Push(0)) return false;
        fc::WriteStringRecord(&m_stream, out.Data());
        p += 1;
        break;
    }
    default:  // 'b'
    {
        if (p == end || *p != '"') return false;
        const std::uint8_t* hex = ++p;
        while (p < end && kHex.value[*p] >= 0) ++p;
        const std::size_t n = static_cast<std::size_t>(p - hex);
        // cppcheck-suppress knownConditionTrueFalse ; the loop stops at any byte the table rejects
        if (end - p < 2 || p[0] != '"' || p[1] != '}' || n % 2 != 0 || n / 2 > kMaxCount)
            return false;
        Buffer<std::uint8_t>& bytes = m_value.bytes;
        bytes.Reset();
        for (std::size_t i = 0; i < n; i += 2)
            if (!bytes.Push(
                    static_cast<std::uint8_t>(kHex.value[hex[i]] << 4 | kHex.value[hex[i + 1]])))
                return false;
        fc::SaveBuffer(&m_stream, bytes.Data(), static_cast<std::uint32_t>(bytes.Size()));
        p += 1;
        break;
    }
    }
    // p is at the closing brace.
    const std::uint64_t recordOffset = Offset();
    m_cur = p + 1;
    *ok = Written(kind, m_value.bytes.Size(), recordOffset);
    return true;
}

Error JsonEncoder::Run()
{
    ParseDocument();
    return m_error;
}

}  // namespace

Error EncodeJson(ByteSource& source, OutBuffer& out, std::string* flatLayout,
                 std::size_t chunkBytes)
{
    JsonEncoder encoder(source, out, flatLayout, chunkBytes);
    return encoder.Run();
}

Error EncodeJson(std::string_view json, std::vector<std::uint8_t>* bytes, std::string* flatLayout)
{
    MemorySource source(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    std::string text;
    Error e;
    {
        OutBuffer out(&text);
        e = EncodeJson(source, out, flatLayout);
        out.Flush();
    }
    bytes->insert(bytes->end(), text.begin(), text.end());
    return e;
}

}  // namespace orvane::kvdump
