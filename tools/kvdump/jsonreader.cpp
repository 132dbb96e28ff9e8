// --encode: reads the JSON document JsonWriter produces and writes the records it
// lists with the filer's own record code.
//
// The reader follows RFC 8259 (UTF-8 text, an optional byte order mark is skipped)
// and stops at the first problem, naming its line and column. Members may come in any
// order; "offset" and "layout" only inform the reader of the document and are not
// checked against the bytes, so records can be edited, added or removed.
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the filer's records are written in the machine's byte order, which must be little-endian"
#endif

namespace orvane {
namespace kvdump {

namespace {

namespace fc = orvane::filer;

// The filer's stream type over a growing byte vector.
struct VectorStream
{
    std::vector<std::uint8_t>* bytes;

    std::int32_t Read(void*, std::uint32_t) { return fc::kEFail; }
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(src);
        bytes->insert(bytes->end(), p, p + n);
        return fc::kSOk;
    }
    std::int32_t Seek(std::int64_t) { return fc::kEFail; }
};

// A JSON number taken apart: [-] int [. frac] [e exp].
struct NumberText
{
    std::string_view text;
    bool negative = false;
    std::string_view intDigits;
    std::string_view fracDigits;
    std::int64_t exponent = 0;  // saturated at +-kExponentLimit
};

constexpr std::int64_t kExponentLimit = 1000000000;

// The scalar a member holds, kept until the record's kind is known.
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
    Type type = kAbsent;
    std::size_t position = 0;
    NumberText number;
    std::u16string text;
};

// A member name as messages show it: at most 40 characters.
std::string Shown(const std::string& key)
{
    return key.size() <= 40 ? key : key.substr(0, 37) + "...";
}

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

int HexValue(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Integer value of a number, exactly: false when it has a fractional part or lies
// outside [lo, hi].
bool ExactInteger(const NumberText& n, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    // The digits of int and frac as one sequence; value = digits * 10^(exponent - |frac|).
    const std::size_t intCount = n.intDigits.size();
    const std::size_t count = intCount + n.fracDigits.size();
    auto digitAt = [&](std::size_t i) {
        return i < intCount ? n.intDigits[i] : n.fracDigits[i - intCount];
    };
    std::size_t first = 0;
    while (first < count && digitAt(first) == '0') ++first;
    if (first == count)
    {
        *out = 0;
        return lo <= 0 && 0 <= hi;
    }
    std::size_t last = count - 1;
    while (digitAt(last) == '0') --last;
    // Significant digits first..last, then e zeros.
    const std::int64_t e = n.exponent - static_cast<std::int64_t>(n.fracDigits.size()) +
                           static_cast<std::int64_t>(count - 1 - last);
    const std::int64_t significant = static_cast<std::int64_t>(last - first + 1);
    if (e < 0 || significant + e > 18) return false;  // a fraction, or far beyond 32 bits
    std::int64_t v = 0;
    for (std::size_t i = first; i <= last; ++i) v = v * 10 + (digitAt(i) - '0');
    for (std::int64_t k = 0; k < e; ++k) v *= 10;
    if (n.negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The double nearest to the number: beyond the largest double that is an infinity,
// below the smallest denormal a zero, as IEEE-754 rounding has it.
double NearestDouble(const NumberText& n)
{
    double v = 0;
    const char* begin = n.text.data();
    const char* end = begin + n.text.size();
    const std::from_chars_result r = std::from_chars(begin, end, v);
    if (r.ec == std::errc()) return v;
    // Out of range: the decimal exponent of the first significant digit tells which way.
    std::int64_t magnitude = n.exponent;
    const std::size_t firstInt = n.intDigits.find_first_not_of('0');
    if (firstInt != std::string_view::npos)
    {
        magnitude += static_cast<std::int64_t>(n.intDigits.size() - firstInt) - 1;
    }
    else
    {
        const std::size_t firstFrac = n.fracDigits.find_first_not_of('0');
        magnitude -= static_cast<std::int64_t>(firstFrac) + 1;
    }
    const double sign = n.negative ? -1.0 : 1.0;
    return magnitude > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
}

class JsonEncoder
{
public:
    JsonEncoder(std::string_view text, std::vector<std::uint8_t>* bytes, std::string* flat)
        : m_text(text), m_stream{bytes}, m_flat(flat)
    {}

    Error Run();

private:
    // Problems in the JSON text itself, and JSON of another shape: both name the
    // position. They return false so that callers can pass them on.
    bool Fail(std::size_t position, const std::string& what);
    bool Expected(const char* what);
    std::string Found() const;

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    void SkipSpace();
    bool ParseString(std::u16string& out);
    bool ParseNumber(NumberText& out);
    bool ParseLiteral(const char* word);
    bool ParseScalar(Scalar& out);
    bool ParseKey(std::string& key);
    bool ParseHex(const Scalar& s, const char* what, std::vector<std::uint8_t>& out);

    bool ParseDocument();
    bool ParseRecords();
    bool ParseRecord();
    bool WriteRecord(char kind, std::size_t recordPos);

    std::string RecordName() const { return "records[" + detail::NumberText(m_index) + "]"; }

    std::string_view m_text;
    VectorStream m_stream;
    std::string* m_flat;
    std::size_t m_pos = 0;
    Error m_error;

    std::uint64_t m_index = 0;  // of the record being read
    Scalar m_value;
    Scalar m_bits;
    Scalar m_scratch;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint8_t> m_trailing;
};

bool JsonEncoder::Fail(std::size_t position, const std::string& what)
{
    if (!m_error.Ok()) return false;
    // Line and column (counted in characters) from the byte position.
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    const std::size_t end = position < m_text.size() ? position : m_text.size();
    for (std::size_t i = 0; i < end; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(m_text[i]);
        if (c == '\n')
        {
            ++line;
            column = 1;
        }
        else if ((c & 0xC0) != 0x80)
        {
            ++column;
        }
    }
    m_error.cls = ErrorClass::kJson;
    m_error.position = position;
    m_error.message =
        "JSON " + detail::NumberText(line) + ":" + detail::NumberText(column) + ": " + what;
    return false;
}

std::string JsonEncoder::Found() const
{
    if (AtEnd()) return "the end of the input";
    const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
    if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char hex[2];
    detail::PutHexByte(hex, c);
    return "byte 0x" + std::string(hex, 2);
}

bool JsonEncoder::Expected(const char* what)
{
    return Fail(m_pos, std::string("expected ") + what + ", found " + Found());
}

void JsonEncoder::SkipSpace()
{
    while (m_pos < m_text.size())
    {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++m_pos;
    }
}

bool JsonEncoder::ParseString(std::u16string& out)
{
    out.clear();
    if (Peek() != '"') return Expected("a string");
    const std::size_t open = m_pos++;
    while (true)
    {
        if (AtEnd()) return Fail(open, "string is not closed: no '\"' before the end of the input");
        const std::size_t at = m_pos;
        const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '"')
        {
            ++m_pos;
            return true;
        }
        if (c < 0x20)
            return Fail(at, "control character (byte 0x" +
                                std::string(1, detail::kHexDigits[c >> 4]) +
                                std::string(1, detail::kHexDigits[c & 15]) +
                                ") in a string must be written as an escape");
        if (c == '\\')
        {
            ++m_pos;
            const char e = Peek();
            ++m_pos;
            switch (e)
            {
            case '"':
                out += u'"';
                continue;
            case '\\':
                out += u'\\';
                continue;
            case '/':
                out += u'/';
                continue;
            case 'b':
                out += u'\b';
                continue;
            case 'f':
                out += u'\f';
                continue;
            case 'n':
                out += u'\n';
                continue;
            case 'r':
                out += u'\r';
                continue;
            case 't':
                out += u'\t';
                continue;
            case 'u':
            {
                std::uint32_t unit = 0;
                for (int k = 0; k < 4; ++k)
                {
                    const int h = m_pos < m_text.size()
                                      ? HexValue(static_cast<unsigned char>(m_text[m_pos]))
                                      : -1;
                    if (h < 0) return Fail(at, "\\u must be followed by 4 hex digits");
                    unit = unit << 4 | static_cast<std::uint32_t>(h);
                    ++m_pos;
                }
                // Surrogates stay single code units: a lone one is kept as it is.
                out += static_cast<char16_t>(unit);
                continue;
            }
            default:
                m_pos = at;
                return Fail(at, "invalid escape in a string (expected one of \\\" \\\\ \\/ \\b "
                                "\\f \\n \\r \\t \\uXXXX)");
            }
        }
        if (c < 0x80)
        {
            out += static_cast<char16_t>(c);
            ++m_pos;
            continue;
        }
        // UTF-8 sequence of 2 to 4 bytes (RFC 3629: no overlong forms, no surrogates).
        std::uint32_t cp;
        int more;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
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
            return Fail(at, "invalid UTF-8 in a string");
        }
        ++m_pos;
        for (int k = 0; k < more; ++k)
        {
            const unsigned char t =
                m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : 0;
            if (t < lo || t > hi) return Fail(at, "invalid UTF-8 in a string");
            lo = 0x80;
            hi = 0xBF;
            cp = cp << 6 | (t & 0x3F);
            ++m_pos;
        }
        if (cp >= 0x10000)
        {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        else
        {
            out += static_cast<char16_t>(cp);
        }
    }
}

bool JsonEncoder::ParseNumber(NumberText& out)
{
    const std::size_t start = m_pos;
    out = NumberText();
    if (Peek() == '-')
    {
        out.negative = true;
        ++m_pos;
    }
    const std::size_t intStart = m_pos;
    if (Peek() == '0')
    {
        ++m_pos;
    }
    else if (IsDigit(Peek()))
    {
        while (IsDigit(Peek())) ++m_pos;
    }
    else
    {
        return Expected("a digit");
    }
    out.intDigits = m_text.substr(intStart, m_pos - intStart);
    if (Peek() == '.')
    {
        ++m_pos;
        const std::size_t fracStart = m_pos;
        if (!IsDigit(Peek())) return Expected("a digit after the decimal point");
        while (IsDigit(Peek())) ++m_pos;
        out.fracDigits = m_text.substr(fracStart, m_pos - fracStart);
    }
    if (Peek() == 'e' || Peek() == 'E')
    {
        ++m_pos;
        bool negativeExponent = false;
        if (Peek() == '+' || Peek() == '-')
        {
            negativeExponent = Peek() == '-';
            ++m_pos;
        }
        if (!IsDigit(Peek())) return Expected("a digit in the exponent");
        std::int64_t e = 0;
        while (IsDigit(Peek()))
        {
            if (e < kExponentLimit) e = e * 10 + (Peek() - '0');
            ++m_pos;
        }
        if (e > kExponentLimit) e = kExponentLimit;
        out.exponent = negativeExponent ? -e : e;
    }
    out.text = m_text.substr(start, m_pos - start);
    return true;
}

bool JsonEncoder::ParseLiteral(const char* word)
{
    const std::size_t n = std::strlen(word);
    if (m_text.substr(m_pos, n) != word)
        return Fail(m_pos, std::string("expected a JSON value (a misspelt ") + word + "?)");
    m_pos += n;
    return true;
}

bool JsonEncoder::ParseScalar(Scalar& out)
{
    out.position = m_pos;
    switch (Peek())
    {
    case '"':
        out.type = Scalar::kString;
        return ParseString(out.text);
    case 'n':
        out.type = Scalar::kNull;
        return ParseLiteral("null");
    case 't':
        out.type = Scalar::kBool;
        return ParseLiteral("true");
    case 'f':
        out.type = Scalar::kBool;
        return ParseLiteral("false");
    case '{':
    case '[':
        // Never wanted here: the shape is wrong whatever the rest holds.
        out.type = Scalar::kOther;
        return true;
    default:
        if (Peek() == '-' || IsDigit(Peek()))
        {
            out.type = Scalar::kNumber;
            return ParseNumber(out.number);
        }
        return Expected("a JSON value");
    }
}

bool JsonEncoder::ParseKey(std::string& key)
{
    if (Peek() != '"') return Expected("'\"' starting a member name");
    if (!ParseString(m_scratch.text)) return false;
    // Names are compared and shown as printable ASCII: a message stays one line.
    key.clear();
    for (char16_t u : m_scratch.text) key += u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '?';
    SkipSpace();
    if (Peek() != ':') return Expected("':' after the member name");
    ++m_pos;
    SkipSpace();
    return true;
}

bool JsonEncoder::ParseHex(const Scalar& s, const char* what, std::vector<std::uint8_t>& out)
{
    out.clear();
    bool ok = s.type == Scalar::kString && s.text.size() % 2 == 0;
    if (ok) out.reserve(s.text.size() / 2);
    for (std::size_t i = 0; ok && i < s.text.size(); i += 2)
    {
        const int a = HexValue(s.text[i]);
        const int b = HexValue(s.text[i + 1]);
        ok = a >= 0 && b >= 0;
        if (ok) out.push_back(static_cast<std::uint8_t>(a << 4 | b));
    }
    if (!ok)
        return Fail(s.position,
                    std::string(what) + " must be a string of hex digit pairs, e.g. \"0aff\"");
    return true;
}

bool JsonEncoder::ParseDocument()
{
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
    SkipSpace();
    const std::size_t docPos = m_pos;
    if (Peek() != '{') return Expected("'{' starting the document (a kvdump JSON object)");
    ++m_pos;
    SkipSpace();
    bool seenVersion = false;
    bool seenLayout = false;
    bool seenRecords = false;
    bool seenTrailing = false;
    std::string key;
    if (Peek() == '}')
    {
        ++m_pos;
    }
    else
    {
        while (true)
        {
            const std::size_t keyPos = m_pos;
            if (!ParseKey(key)) return false;
            bool* seen = key == "kvdump"     ? &seenVersion
                         : key == "layout"   ? &seenLayout
                         : key == "records"  ? &seenRecords
                         : key == "trailing" ? &seenTrailing
                                             : nullptr;
            if (!seen)
                return Fail(keyPos, "unknown member \"" + Shown(key) +
                                        "\" in the document (expected kvdump, layout, records, "
                                        "trailing)");
            if (*seen)
                return Fail(keyPos, "duplicate member \"" + Shown(key) + "\" in the document");
            *seen = true;

            if (key == "records")
            {
                if (!ParseRecords()) return false;
            }
            else
            {
                if (!ParseScalar(m_scratch)) return false;
                std::int64_t version = 0;
                if (key == "kvdump" && !(m_scratch.type == Scalar::kNumber &&
                                         ExactInteger(m_scratch.number, 1, 1, &version)))
                    return Fail(m_scratch.position, "\"kvdump\" must be 1 (the format version)");
                if (key == "layout" && m_scratch.type != Scalar::kString)
                    return Fail(m_scratch.position, "\"layout\" must be a string");
                if (key == "trailing" && !ParseHex(m_scratch, "\"trailing\"", m_trailing))
                    return false;
            }
            SkipSpace();
            if (Peek() == ',')
            {
                ++m_pos;
                SkipSpace();
                continue;
            }
            if (Peek() == '}')
            {
                ++m_pos;
                break;
            }
            return Expected("',' or '}' after a member of the document");
        }
    }
    SkipSpace();
    if (!AtEnd()) return Fail(m_pos, "unexpected text after the end of the document");
    if (!seenRecords) return Fail(docPos, "the document has no \"records\" array");
    fc::SaveBuffer(&m_stream, m_trailing.data(), static_cast<std::uint32_t>(m_trailing.size()));
    return true;
}

bool JsonEncoder::ParseRecords()
{
    if (Peek() != '[')
    {
        if (Peek() == '{' || Peek() == '"' || Peek() == '-' || IsDigit(Peek()) || Peek() == 't' ||
            Peek() == 'f' || Peek() == 'n')
            return Fail(m_pos, "\"records\" must be an array");
        return Expected("'[' starting the records");
    }
    ++m_pos;
    SkipSpace();
    if (Peek() == ']')
    {
        ++m_pos;
        return true;
    }
    for (m_index = 0;; ++m_index)
    {
        if (!ParseRecord()) return false;
        SkipSpace();
        if (Peek() == ',')
        {
            ++m_pos;
            SkipSpace();
            continue;
        }
        if (Peek() == ']')
        {
            ++m_pos;
            return true;
        }
        return Expected("',' or ']' after a record");
    }
}

bool JsonEncoder::ParseRecord()
{
    const std::size_t recordPos = m_pos;
    if (Peek() != '{')
    {
        if (Peek() == '[' || Peek() == '"' || Peek() == '-' || IsDigit(Peek()) || Peek() == 't' ||
            Peek() == 'f' || Peek() == 'n')
            return Fail(m_pos, RecordName() + " must be an object");
        return Expected("'{' starting a record");
    }
    ++m_pos;
    SkipSpace();
    m_value.type = Scalar::kAbsent;
    m_bits.type = Scalar::kAbsent;
    bool seenKind = false;
    bool seenOffset = false;
    char kind = 0;
    std::string key;
    if (Peek() == '}')
    {
        ++m_pos;
        return WriteRecord(kind, recordPos);
    }
    while (true)
    {
        const std::size_t keyPos = m_pos;
        if (!ParseKey(key)) return false;
        Scalar* target = key == "value" ? &m_value : key == "bits" ? &m_bits : &m_scratch;
        bool duplicate = false;
        if (key == "kind" || key == "offset")
        {
            bool& seen = key == "kind" ? seenKind : seenOffset;
            duplicate = seen;
            seen = true;
        }
        else if (key == "value" || key == "bits")
        {
            duplicate = target->type != Scalar::kAbsent;
        }
        else
        {
            return Fail(keyPos, "unknown member \"" + Shown(key) + "\" in " + RecordName() +
                                    " (expected kind, offset, value, bits)");
        }
        if (duplicate)
            return Fail(keyPos, "duplicate member \"" + Shown(key) + "\" in " + RecordName());
        if (!ParseScalar(*target)) return false;

        if (key == "kind")
        {
            const std::u16string& k = m_scratch.text;
            const bool known =
                m_scratch.type == Scalar::kString && k.size() == 1 &&
                std::u16string_view(u"dlizsb").find(k[0]) != std::u16string_view::npos;
            if (!known)
                return Fail(m_scratch.position, "\"kind\" of " + RecordName() +
                                                    " must be one of \"d\", \"l\", \"i\", \"z\", "
                                                    "\"s\", \"b\"");
            kind = static_cast<char>(k[0]);
        }
        else if (key == "offset")
        {
            if (m_scratch.type != Scalar::kNumber)
                return Fail(m_scratch.position,
                            "\"offset\" of " + RecordName() + " must be a number");
        }
        else if (target->type == Scalar::kOther)
        {
            return Fail(target->position, "\"" + Shown(key) + "\" of " + RecordName() +
                                              " must be a number, a string or null, not an "
                                              "object or array");
        }

        SkipSpace();
        if (Peek() == ',')
        {
            ++m_pos;
            SkipSpace();
            continue;
        }
        if (Peek() == '}')
        {
            ++m_pos;
            return WriteRecord(kind, recordPos);
        }
        return Expected("',' or '}' after a member of a record");
    }
}

bool JsonEncoder::WriteRecord(char kind, std::size_t recordPos)
{
    if (kind == 0) return Fail(recordPos, RecordName() + " has no \"kind\"");
    if (kind != 'd' && m_bits.type != Scalar::kAbsent)
        return Fail(m_bits.position, "\"bits\" in " + RecordName() + " belongs to doubles only");
    if (kind == 'd' && m_bits.type != Scalar::kAbsent)
    {
        if (m_value.type != Scalar::kAbsent)
            return Fail(m_value.position, RecordName() + " has both \"value\" and \"bits\"");
    }
    else if (m_value.type == Scalar::kAbsent)
    {
        return Fail(recordPos, RecordName() + " has no \"value\"");
    }

    const Scalar& v = m_value;
    switch (kind)
    {
    case 'd':
        if (m_bits.type != Scalar::kAbsent)
        {
            const Scalar& b = m_bits;
            std::uint64_t bits = 0;
            bool ok = b.type == Scalar::kString && !b.text.empty() && b.text.size() <= 16;
            for (std::size_t i = 0; ok && i < b.text.size(); ++i)
            {
                const int h = HexValue(b.text[i]);
                ok = h >= 0;
                bits = bits << 4 | static_cast<std::uint64_t>(h < 0 ? 0 : h);
            }
            if (!ok)
                return Fail(b.position, "\"bits\" of " + RecordName() +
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
                return Fail(v.position, "\"value\" of the double " + RecordName() +
                                            " must be a number (NaN, infinities and -0 are "
                                            "written as \"bits\"), found " +
                                            TypeName(v.type));
            fc::SaveDouble(&m_stream, NearestDouble(v.number));
        }
        break;
    case 'l':
    case 'i':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !ExactInteger(v.number, INT32_MIN, INT32_MAX, &n))
            return Fail(
                v.position,
                "\"value\" of the " +
                    std::string(KindName(kind == 'l' ? Kind::kLong : Kind::kInt)) + " " +
                    RecordName() + " must be an integer from -2147483648 to 2147483647, found " +
                    (v.type == Scalar::kNumber ? std::string(v.number.text) : TypeName(v.type)));
        fc::SaveInt32(&m_stream, static_cast<std::int32_t>(n));
        break;
    }
    case 'z':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !ExactInteger(v.number, 0, UINT32_MAX, &n))
            return Fail(v.position, "\"value\" of the size " + RecordName() +
                                        " must be an integer from 0 to 4294967295, found " +
                                        (v.type == Scalar::kNumber ? std::string(v.number.text)
                                                                   : TypeName(v.type)));
        fc::SaveUInt32(&m_stream, static_cast<std::uint32_t>(n));
        break;
    }
    case 's':
        if (v.type == Scalar::kNull)
        {
            fc::WriteStringRecord(&m_stream, static_cast<const char16_t*>(nullptr));
            break;
        }
        if (v.type != Scalar::kString)
            return Fail(v.position, "\"value\" of the string " + RecordName() +
                                        " must be a string or null, found " + TypeName(v.type));
        if (v.text.find(u'\0') != std::u16string::npos)
            return Fail(v.position, "the string " + RecordName() +
                                        " holds U+0000, which the filer cannot store (a zero "
                                        "code unit ends a stored string)");
        if (v.text.size() > (fc::kMaxStringBytes - 2) / 2)
            return Fail(v.position, "the string " + RecordName() + " is too long for the filer");
        fc::WriteStringRecord(&m_stream, v.text.c_str());
        break;
    default:  // 'b'
        if (v.type != Scalar::kString)
            return Fail(v.position, "\"value\" of the buffer " + RecordName() +
                                        " must be a string of hex digit pairs, found " +
                                        TypeName(v.type));
        if (!ParseHex(v, "\"value\" of a buffer", m_buffer)) return false;
        if (m_buffer.size() > kMaxCount)
            return Fail(v.position, "the buffer " + RecordName() + " is larger than " +
                                        detail::NumberText(kMaxCount) + " bytes");
        fc::SaveBuffer(&m_stream, m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()));
        break;
    }

    if (m_flat)
    {
        if (!m_flat->empty()) *m_flat += ' ';
        *m_flat += kind;
        if (kind == 'b') *m_flat += detail::NumberText(m_buffer.size());
    }
    return true;
}

Error JsonEncoder::Run()
{
    ParseDocument();
    return m_error;
}

}  // namespace

Error EncodeJson(std::string_view json, std::vector<std::uint8_t>* bytes, std::string* flatLayout)
{
    JsonEncoder encoder(json, bytes, flatLayout);
    return encoder.Run();
}

}  // namespace kvdump
}  // namespace orvane
