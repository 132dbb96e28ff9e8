// --encode: the records a kvdump JSON document lists, written with the filer's own record
// code.
//
// The JSON reader (jsonreader.h) hands the document over event by event; this checks its
// shape, maps each record object to the filer's record and writes it as soon as the object
// is complete, so memory stays bounded whatever the document's size (a record is held
// whole). Members may come in any order; "offset" and "layout" only inform the reader of
// the document and are not checked against the bytes, so records can be edited, added or
// removed.
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"
#include "tools/kvdump/jsonreader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the filer's records are written in the machine's byte order, which must be little-endian"
#endif

namespace orvane::kvdump {

namespace {

namespace fc = orvane::filer;

#if defined(__GNUC__)
#define ORVANE_COLD [[gnu::cold, gnu::noinline]]
#else
#define ORVANE_COLD
#endif
using detail::Buffer;
using detail::JsonContext;

// The filer's stream type over the output buffer.
struct OutStream
{
    OutBuffer* out;

    std::int32_t Read(void*, std::uint32_t) { return fc::kEFail; }
    std::int32_t Write(const void* src, std::uint32_t n)
    {
        // The filer never writes from null (a null string is its length field alone); said
        // here, the compiler need not fear a copy from null where it inlines this.
        if (!src) return fc::kEFail;
        out->AppendBytes(src, n);
        return fc::kSOk;
    }
    std::int32_t Seek(std::int64_t) { return fc::kEFail; }
};

// Characters of echoed input a message shows.
constexpr std::size_t kShownChars = 60;
// Characters of a member name a message shows.
constexpr std::size_t kShownName = 40;

const char kBadTrailing[] = R"("trailing" must be a string of hex digit pairs, e.g. "0aff")";

// The double nearest to a JSON number (std::from_chars rounds correctly from all its
// digits): beyond the largest double an infinity, below the smallest a zero of the same
// sign, as IEEE-754 rounding has it.
double ToDouble(std::string_view text)
{
    double v = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec !=
        std::errc::result_out_of_range)
        return v;
    // from_chars only says "out of range", not on which side: strtod does (in the "C"
    // locale, as kvdump sets none), whatever its rounding.
    const double side = std::strtod(std::string(text).c_str(), nullptr);
    return std::fabs(side) >= 1 ? std::copysign(HUGE_VAL, side) : std::copysign(0.0, side);
}

// A JSON number's text as an exact integer in [lo, hi]: "7", "7.0", "7e0" and "700e-2"
// alike, "7.5" not. No library reads the forms with a fraction or an exponent exactly,
// so the decimal point is moved here.
bool ExactInteger(std::string_view text, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    std::int64_t v = 0;
    const char* const end = text.data() + text.size();
    if (text.size() <= 19)
    {
        const auto plain = std::from_chars(text.data(), end, v);
        if (plain.ptr == end && plain.ec == std::errc())
        {
            *out = v;
            return lo <= v && v <= hi;
        }
    }
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::int64_t exponent = 0;
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos)
    {
        std::string_view written = text.substr(e + 1);
        const bool down = written[0] == '-';
        if (written[0] == '-' || written[0] == '+') written.remove_prefix(1);
        // Any exponent beyond 10^9 makes every digit far too large, or all of them fraction.
        constexpr std::int64_t kFar = 1000000000;
        if (std::from_chars(written.data(), written.data() + written.size(), exponent).ec !=
                std::errc() ||
            exponent > kFar)
            exponent = kFar;
        if (down) exponent = -exponent;
        text = text.substr(0, e);
    }
    // The value is digits * 10^exponent.
    const std::size_t point = std::min(text.find('.'), text.size());
    std::string digits(text.substr(0, point));
    if (point < text.size())
    {
        digits += text.substr(point + 1);
        exponent -= static_cast<std::int64_t>(text.size() - point - 1);
    }
    while (!digits.empty() && digits.back() == '0')
    {
        digits.pop_back();
        ++exponent;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty())
    {
        *out = 0;
        return lo <= 0 && 0 <= hi;
    }
    if (exponent < 0 || static_cast<std::int64_t>(digits.size()) + exponent > 18) return false;
    digits.append(static_cast<std::size_t>(exponent), '0');
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), v);  // at most 18 digits
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The values of hex digits, -1 for anything else. Hex is kvdump's own notation for bytes
// and code units.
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

int HexValue(char c)
{
    return kHex.value[static_cast<unsigned char>(c)];
}

// Hex digit pairs into bytes; false for anything else, or (*noMemory) when they cannot be
// held.
bool BytesFromHex(std::string_view text, Buffer<std::uint8_t>& bytes, bool* noMemory)
{
    bytes.Reset();
    if (text.size() % 2 != 0) return false;
    if (!bytes.Resize(text.size() / 2))
    {
        *noMemory = true;
        return false;
    }
    std::uint8_t* out = bytes.Data();
    int bad = 0;
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        bad |= high | low;  // negative once any is not a digit
        *out++ = static_cast<std::uint8_t>(static_cast<unsigned>(high) << 4 |
                                           static_cast<unsigned>(low));
    }
    return bad >= 0;
}

// Groups of 4 hex digits into code units; false for anything else, or (*noMemory) when
// they cannot be held.
bool UnitsFromHex(std::string_view text, Buffer<char16_t>& units, bool* noMemory)
{
    units.Reset();
    if (text.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        std::uint32_t unit = 0;
        for (std::size_t k = 0; k < 4; ++k)
        {
            const int h = HexValue(text[i + k]);
            if (h < 0) return false;
            unit = unit << 4 | static_cast<std::uint32_t>(h);
        }
        if (!units.Push(static_cast<char16_t>(unit)))
        {
            *noMemory = true;
            return false;
        }
    }
    return true;
}

// The members of the document and of a record.
enum class Member
{
    kUnknown,
    kVersion,
    kLayout,
    kRecords,
    kTrailing,
    kKind,
    kOffset,
    kValue,
    kBits,
    kUnits,
};

Member MemberOf(std::string_view name, bool inRecord)
{
    // By length first: one comparison of the characters decides.
    auto is = [&](std::string_view known) {
        return std::memcmp(name.data(), known.data(), known.size()) == 0;
    };
    if (inRecord)
    {
        switch (name.size())
        {
        case 4:
            return is("kind") ? Member::kKind : is("bits") ? Member::kBits : Member::kUnknown;
        case 5:
            return is("value") ? Member::kValue : is("units") ? Member::kUnits : Member::kUnknown;
        case 6:
            return is("offset") ? Member::kOffset : Member::kUnknown;
        default:
            return Member::kUnknown;
        }
    }
    switch (name.size())
    {
    case 6:
        return is("kvdump") ? Member::kVersion : is("layout") ? Member::kLayout : Member::kUnknown;
    case 7:
        return is("records") ? Member::kRecords : Member::kUnknown;
    case 8:
        return is("trailing") ? Member::kTrailing : Member::kUnknown;
    default:
        return Member::kUnknown;
    }
}

// A member name (UTF-8) as a message shows it: printable ASCII, any other character as
// '?' (so that a message stays one line), its first characters only.
std::string ShownName(std::string_view name)
{
    std::string shown;
    for (unsigned char c : name)
    {
        if ((c & 0xC0) == 0x80) continue;
        shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    if (shown.size() > kShownName) shown.replace(kShownName - 3, std::string::npos, "...");
    return shown;
}

// An integer as the JSON reader hands it over: sign and magnitude.
struct IntegerValue
{
    bool negative;
    std::uint64_t magnitude;
};

// The value a record's member holds, kept until the record is complete. A value that
// arrives after its record's kind is converted for that kind at once (the text it comes
// as lasts only while it is handed over); otherwise it is kept as it was written.
struct Scalar
{
    enum Type
    {
        kAbsent,
        kNumber,
        kString,
        kNull,
        kBool,
    };
    // How the conversion for the kind in `ready` went.
    enum Result
    {
        kConverted,
        kNotValid,
        kNoMemory,
    };
    Type type = kAbsent;
    std::uint64_t at = 0;  // where the value starts
    bool integer = false;  // a number as an integer (else as text)
    IntegerValue value{false, 0};
    std::string text;  // a number's text, or a string's (UTF-8), as written
    char ready = 0;    // the kind the value was converted for ('d', 's', 'b'), or 0
    Result result = kConverted;
    double number = 0;           // ready 'd'
    Buffer<char16_t> units;      // ready 's'
    Buffer<std::uint8_t> bytes;  // ready 'b'

    // A number as a message shows it (its first characters); anything else by its type.
    std::string Found() const
    {
        if (type != kNumber) return TypeName();
        if (integer) return (value.negative ? "-" : "") + detail::NumberText(value.magnitude);
        return text.size() <= kShownChars ? text : text.substr(0, kShownChars - 3) + "...";
    }
    std::string TypeName() const
    {
        switch (type)
        {
        case kNumber:
            return "a number";
        case kString:
            return "a string";
        case kNull:
            return "null";
        case kBool:
            return "a boolean";
        default:
            return "nothing";
        }
    }
    // The number as an exact integer in [lo, hi] (bounds within +-2^62).
    bool Integer(std::int64_t lo, std::int64_t hi, std::int64_t* out) const
    {
        if (!integer) return ExactInteger(text, lo, hi, out);
        if (value.magnitude > (std::uint64_t(1) << 62)) return false;
        const auto magnitude = static_cast<std::int64_t>(value.magnitude);
        const std::int64_t n = value.negative ? -magnitude : magnitude;
        if (n < lo || n > hi) return false;
        *out = n;
        return true;
    }
    // The number as the nearest double.
    double Double() const
    {
        if (ready == 'd') return number;
        if (!integer) return ToDouble(text);
        // Exact up to 2^53, rounded to nearest beyond, as from_chars would round the text.
        const auto d = static_cast<double>(value.magnitude);
        return value.negative ? -d : d;
    }
};

class Encoder final : public detail::JsonEvents
{
public:
    Encoder(OutBuffer& out, std::string* flat) : m_out(out), m_stream{&out}, m_flat(flat) {}

    bool BeginObject(std::uint64_t at) override;
    bool EndObject() override;
    bool BeginArray(std::uint64_t at) override;
    bool EndArray() override;
    bool Key(std::string_view name, std::uint64_t at) override;
    bool String(std::string_view text, std::uint64_t at) override;
    bool Integer(bool negative, std::uint64_t magnitude, std::uint64_t at) override;
    bool Number(std::string_view text, std::uint64_t at) override;
    bool Literal(int which, std::uint64_t at) override;

    // A record's members may be named in a problem until it is written.
    std::uint64_t Keep() const override
    {
        return m_state == kRecord ? m_recordAt : ~std::uint64_t(0);
    }
    JsonContext Context() const override
    {
        switch (m_state)
        {
        case kTop:
            return JsonContext::kTop;
        case kDocument:
            return JsonContext::kDocument;
        case kRecords:
            return JsonContext::kRecords;
        case kRecord:
            return JsonContext::kRecord;
        default:
            return JsonContext::kOther;
        }
    }

private:
    enum State
    {
        kTop,
        kDocument,
        kRecords,
        kRecord,
        kDone,
    };

    // Problems are rare: their code stays out of the way of the events' code.
    ORVANE_COLD bool Fail(std::uint64_t at, const std::string& what)
    {
        m_problem.cls = ErrorClass::kJson;
        m_problem.place = detail::JsonPlace();
        m_problem.place.offset = at;
        m_problem.message = what;
        return false;
    }
    ORVANE_COLD bool NoMemory(std::uint64_t at, const char* what)
    {
        m_problem.cls = ErrorClass::kIo;
        m_problem.place = detail::JsonPlace();
        m_problem.place.offset = at;
        m_problem.message = detail::OutOfMemory(std::string(what) + " at JSON offset " +
                                                detail::NumberText(at) + " cannot be held")
                                .message;
        return false;
    }
    ORVANE_COLD bool NotADocument(std::uint64_t at)
    {
        return Fail(at, "expected '{' starting the document (a kvdump JSON object), found " +
                            m_locator->Found(at));
    }
    std::string RecordName() const { return "records[" + detail::NumberText(m_index) + "]"; }

    // A value of another type than the member named last may have (a container, or a
    // scalar of the wrong kind).
    ORVANE_COLD bool WrongValue(std::uint64_t at, bool container);
    // A member name that is not known or comes twice.
    ORVANE_COLD bool BadKey(std::string_view name, std::uint64_t at);
    // A scalar value of the member named last: text, or for an integer its value.
    bool OnScalar(Scalar::Type type, std::uint64_t at, std::string_view text,
                  const IntegerValue* integer = nullptr);
    bool WriteRecord();
    bool WriteString(const Scalar& s, Buffer<char16_t>& units);
    bool WriteTrailing();
    // After a record's bytes went out: the flat layout, and whether to go on.
    bool Written(char kind, std::size_t bufferBytes);

    OutBuffer& m_out;
    OutStream m_stream;
    std::string* m_flat;

    State m_state = kTop;
    Member m_member = Member::kUnknown;  // named last
    detail::JsonPlace m_documentPlace;
    bool m_seen[10] = {};  // members of the document or the record, by Member
    bool m_recordsDone = false;
    bool m_heldTrailing = false;
    Buffer<std::uint8_t> m_trailing;

    std::uint64_t m_index = 0;     // of the record being read
    std::uint64_t m_recordAt = 0;  // where it starts
    char m_kind = 0;               // its kind, once known
    Scalar m_value;
    Scalar m_bits;
    Scalar m_units;
};

bool Encoder::BeginObject(std::uint64_t at)
{
    switch (m_state)
    {
    case kTop:
        m_state = kDocument;
        // Named when the document ends without records: worked out now, while it is here.
        m_documentPlace = m_locator->Locate(at);
        return true;
    case kRecords:
        m_state = kRecord;
        m_recordAt = at;
        m_kind = 0;
        for (Member m :
             {Member::kKind, Member::kOffset, Member::kValue, Member::kBits, Member::kUnits})
            m_seen[static_cast<int>(m)] = false;
        for (Scalar* s : {&m_value, &m_bits, &m_units})
        {
            s->type = Scalar::kAbsent;
            s->ready = 0;
        }
        return true;
    default:
        return WrongValue(at, true);
    }
}

bool Encoder::BeginArray(std::uint64_t at)
{
    if (m_state == kTop) return NotADocument(at);
    if (m_state == kDocument && m_member == Member::kRecords)
    {
        m_state = kRecords;
        m_index = 0;
        return true;
    }
    return WrongValue(at, true);
}

bool Encoder::EndArray()
{
    // Only "records" gets this far.
    m_state = kDocument;
    m_recordsDone = true;
    return true;
}

bool Encoder::EndObject()
{
    if (m_state == kRecord)
    {
        if (!WriteRecord()) return false;
        m_state = kRecords;
        ++m_index;
        return true;
    }
    // The document.
    m_state = kDone;
    if (!m_seen[static_cast<int>(Member::kRecords)])
    {
        Fail(m_documentPlace.offset, "the document has no \"records\" array");
        m_problem.place = m_documentPlace;
        return false;
    }
    return !m_heldTrailing || WriteTrailing();
}

bool Encoder::Key(std::string_view name, std::uint64_t at)
{
    m_member = MemberOf(name, m_state == kRecord);
    bool& seen = m_seen[static_cast<int>(m_member)];
    if (m_member == Member::kUnknown || seen) return BadKey(name, at);
    seen = true;
    return true;
}

bool Encoder::BadKey(std::string_view name, std::uint64_t at)
{
    const bool inRecord = m_state == kRecord;
    auto where = [&] { return inRecord ? RecordName() : std::string("the document"); };
    if (m_member == Member::kUnknown)
        return Fail(at, "unknown member \"" + ShownName(name) + "\" in " + where() +
                            (inRecord ? " (expected kind, offset, value, bits, units)"
                                      : " (expected kvdump, layout, records, trailing)"));
    return Fail(at, "duplicate member \"" + ShownName(name) + "\" in " + where());
}

bool Encoder::String(std::string_view text, std::uint64_t at)
{
    return OnScalar(Scalar::kString, at, text);
}

bool Encoder::Integer(bool negative, std::uint64_t magnitude, std::uint64_t at)
{
    const IntegerValue value{negative, magnitude};
    return OnScalar(Scalar::kNumber, at, std::string_view(), &value);
}

bool Encoder::Number(std::string_view text, std::uint64_t at)
{
    return OnScalar(Scalar::kNumber, at, text);
}

bool Encoder::Literal(int which, std::uint64_t at)
{
    return OnScalar(which == 0 ? Scalar::kNull : Scalar::kBool, at, std::string_view());
}

bool Encoder::WrongValue(std::uint64_t at, bool container)
{
    if (m_state == kRecords) return Fail(at, RecordName() + " must be an object");
    switch (m_member)
    {
    case Member::kVersion:
        return Fail(at, "\"kvdump\" must be 1 (the format version)");
    case Member::kLayout:
        return Fail(at, "\"layout\" must be a string");
    case Member::kRecords:
        return Fail(at, "\"records\" must be an array");
    case Member::kTrailing:
        return Fail(at, kBadTrailing);
    case Member::kKind:
        return Fail(at, "\"kind\" of " + RecordName() +
                            R"( must be one of "d", "l", "i", "z", "s", "b")");
    case Member::kOffset:
        return Fail(at, "\"offset\" of " + RecordName() + " must be a number");
    default:
        return Fail(at, "\"" +
                            std::string(m_member == Member::kValue  ? "value"
                                        : m_member == Member::kBits ? "bits"
                                                                    : "units") +
                            "\" of " + RecordName() + " must be a number, a string or null, not " +
                            (container ? "an object or array" : "this"));
    }
}

bool Encoder::OnScalar(Scalar::Type type, std::uint64_t at, std::string_view text,
                       const IntegerValue* integer)
{
    if (m_state == kTop) return NotADocument(at);
    if (m_state == kRecords) return WrongValue(at, false);
    std::int64_t version = 0;
    switch (m_member)
    {
    case Member::kVersion:
        if (type == Scalar::kNumber && integer)
            return (!integer->negative && integer->magnitude == 1) || WrongValue(at, false);
        return (type == Scalar::kNumber && ExactInteger(text, 1, 1, &version)) ||
               WrongValue(at, false);
    case Member::kLayout:
        return type == Scalar::kString || WrongValue(at, false);
    case Member::kRecords:
        return WrongValue(at, false);
    case Member::kTrailing:
    {
        if (type != Scalar::kString) return WrongValue(at, false);
        bool noMemory = false;
        if (!BytesFromHex(text, m_trailing, &noMemory))
            return noMemory ? NoMemory(at, "the trailing bytes") : WrongValue(at, false);
        // They come after the records, however the document orders its members.
        m_heldTrailing = !m_recordsDone;
        return m_heldTrailing || WriteTrailing();
    }
    case Member::kKind:
        if (type != Scalar::kString || text.size() != 1) return WrongValue(at, false);
        switch (text[0])
        {
        case 'd':
        case 'l':
        case 'i':
        case 'z':
        case 's':
        case 'b':
            m_kind = static_cast<char>(text[0]);
            return true;
        default:
            return WrongValue(at, false);
        }
    case Member::kOffset:
        return type == Scalar::kNumber || WrongValue(at, false);
    default:
        break;
    }
    // "value", "bits" or "units": kept until the record is complete.
    Scalar& s = m_member == Member::kValue ? m_value : m_member == Member::kBits ? m_bits : m_units;
    s.type = type;
    s.at = at;
    s.ready = 0;
    s.integer = integer != nullptr;
    if (integer)
    {
        s.value = *integer;
        return true;
    }
    const char kind = m_member == Member::kValue ? m_kind : '\0';
    if (type == Scalar::kNumber && kind == 'd')
    {
        s.ready = 'd';
        s.number = ToDouble(text);
    }
    else if (type == Scalar::kString && kind == 's')
    {
        s.ready = 's';
        s.units.Reset();
        s.result = detail::AppendUtf16(text, s.units) ? Scalar::kConverted : Scalar::kNoMemory;
    }
    else if (type == Scalar::kString && kind == 'b')
    {
        s.ready = 'b';
        bool noMemory = false;
        s.result = BytesFromHex(text, s.bytes, &noMemory) ? Scalar::kConverted
                   : noMemory                             ? Scalar::kNoMemory
                                                          : Scalar::kNotValid;
    }
    else if (type == Scalar::kNumber || type == Scalar::kString)
    {
        s.text.assign(text);
    }
    return true;
}

bool Encoder::WriteTrailing()
{
    m_out.AppendBytes(m_trailing.Data(), m_trailing.Size());
    m_heldTrailing = false;
    return true;
}

bool Encoder::WriteString(const Scalar& s, Buffer<char16_t>& units)
{
    for (std::size_t i = 0; i < units.Size(); ++i)
    {
        if (units[i] == 0)
            return Fail(s.at, "the string " + RecordName() +
                                  " holds U+0000, which the filer cannot store (a zero code "
                                  "unit ends a stored string)");
    }
    // The filer writes and reads back records up to the same length.
    std::uint32_t length = 0;
    if (!fc::StringRecordLength(units.Size(), &length))
        return Fail(s.at, "the string " + RecordName() + " is too long for the filer");
    if (!units.Push(0)) return NoMemory(s.at, "a string");
    fc::WriteStringRecord(&m_stream, units.Data());
    return true;
}

bool Encoder::WriteRecord()
{
    const char kind = m_kind;
    if (kind == 0) return Fail(m_recordAt, RecordName() + " has no \"kind\"");
    if (kind != 'd' && m_bits.type != Scalar::kAbsent)
        return Fail(m_bits.at, "\"bits\" in " + RecordName() + " belongs to doubles only");
    if (kind != 's' && m_units.type != Scalar::kAbsent)
        return Fail(m_units.at, "\"units\" in " + RecordName() + " belongs to strings only");
    if (kind == 'd' && m_bits.type != Scalar::kAbsent)
    {
        if (m_value.type != Scalar::kAbsent)
            return Fail(m_value.at, RecordName() + R"( has both "value" and "bits")");
    }
    else if (kind == 's' && m_units.type != Scalar::kAbsent)
    {
        if (m_value.type != Scalar::kAbsent)
            return Fail(m_value.at, RecordName() + R"( has both "value" and "units")");
    }
    else if (m_value.type == Scalar::kAbsent)
    {
        return Fail(m_recordAt, RecordName() + " has no \"value\"");
    }

    Scalar& v = m_value;
    std::size_t bufferBytes = 0;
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
                return Fail(b.at, "\"bits\" of " + RecordName() +
                                      " must be a string of up to 16 hex digits, e.g. "
                                      "\"7ff8000000000000\"");
            // The pattern goes out as the record's 8 bytes: carried in a double, a
            // signalling NaN could come out quietened by an x87 floating-point unit.
            std::uint8_t bytes[8];
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
            fc::SaveBuffer(&m_stream, bytes, 8);
            break;
        }
        if (v.type != Scalar::kNumber)
            return Fail(v.at, "\"value\" of the double " + RecordName() +
                                  " must be a number (NaN, infinities and -0 are written as "
                                  "\"bits\"), found " +
                                  v.TypeName());
        fc::SaveDouble(&m_stream, v.Double());
        break;
    case 'l':
    case 'i':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !v.Integer(INT32_MIN, INT32_MAX, &n))
            return Fail(v.at, "\"value\" of the " +
                                  std::string(KindName(kind == 'l' ? Kind::kLong : Kind::kInt)) +
                                  " " + RecordName() +
                                  " must be an integer from -2147483648 to 2147483647, found " +
                                  v.Found());
        fc::SaveInt32(&m_stream, static_cast<std::int32_t>(n));
        break;
    }
    case 'z':
    {
        std::int64_t n = 0;
        if (v.type != Scalar::kNumber || !v.Integer(0, UINT32_MAX, &n))
            return Fail(v.at, "\"value\" of the size " + RecordName() +
                                  " must be an integer from 0 to 4294967295, found " + v.Found());
        fc::SaveUInt32(&m_stream, static_cast<std::uint32_t>(n));
        break;
    }
    case 's':
        if (m_units.type != Scalar::kAbsent)
        {
            Scalar& u = m_units;
            bool noMemory = false;
            const bool ok = u.type == Scalar::kString && UnitsFromHex(u.text, u.units, &noMemory);
            if (noMemory) return NoMemory(u.at, "a string");
            if (!ok)
                return Fail(u.at, "\"units\" of " + RecordName() +
                                      " must be a string of code units, 4 hex digits each, "
                                      "e.g. \"0041d800\"");
            if (!WriteString(u, u.units)) return false;
            break;
        }
        if (v.type == Scalar::kNull)
        {
            fc::WriteStringRecord(&m_stream, static_cast<const char16_t*>(nullptr));
            break;
        }
        if (v.type != Scalar::kString)
            return Fail(v.at, "\"value\" of the string " + RecordName() +
                                  " must be a string or null, found " + v.TypeName());
        if (v.ready != 's')
        {
            v.units.Reset();
            v.result =
                detail::AppendUtf16(v.text, v.units) ? Scalar::kConverted : Scalar::kNoMemory;
        }
        if (v.result == Scalar::kNoMemory) return NoMemory(v.at, "a string");
        if (!WriteString(v, v.units)) return false;
        break;
    default:  // 'b'
    {
        if (v.type != Scalar::kString)
            return Fail(v.at, "\"value\" of the buffer " + RecordName() +
                                  " must be a string of hex digit pairs, found " + v.TypeName());
        if (v.ready != 'b')
        {
            bool noMemory = false;
            v.result = BytesFromHex(v.text, v.bytes, &noMemory) ? Scalar::kConverted
                       : noMemory                               ? Scalar::kNoMemory
                                                                : Scalar::kNotValid;
        }
        if (v.result != Scalar::kConverted)
        {
            if (v.result == Scalar::kNoMemory) return NoMemory(v.at, "a buffer");
            return Fail(v.at,
                        R"("value" of a buffer must be a string of hex digit pairs, e.g. "0aff")");
        }
        if (v.bytes.Size() > kMaxCount)
            return Fail(v.at, "the buffer " + RecordName() + " is larger than " +
                                  detail::NumberText(kMaxCount) + " bytes");
        bufferBytes = v.bytes.Size();
        fc::SaveBuffer(&m_stream, v.bytes.Data(), static_cast<std::uint32_t>(bufferBytes));
        break;
    }
    }
    return Written(kind, bufferBytes);
}

bool Encoder::Written(char kind, std::size_t bufferBytes)
{
    if (m_out.Failed())
    {
        // Nothing more can be written: the caller reports the write error.
        m_problem.cls = ErrorClass::kStopped;
        m_problem.place = detail::JsonPlace();
        m_problem.place.offset = m_recordAt;
        m_problem.message = "output stopped";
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

}  // namespace

Error EncodeJson(ByteSource& source, OutBuffer& out, std::string* flatLayout,
                 std::size_t chunkBytes)
{
    Encoder encoder(out, flatLayout);
    return detail::ReadJson(source, encoder, chunkBytes);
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
