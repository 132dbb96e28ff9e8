// Reading JSON for --encode: RapidJSON's SAX reader over the input, chunk by chunk.
//
// RapidJSON checks the grammar, the UTF-8 and the escapes, and hands strings on as UTF-16
// code units and numbers as their text (kvdump converts them itself: integers exactly,
// doubles with std::from_chars). What it cannot give is a line and a column, or where a
// value began: the input stream below keeps the bytes from the last event on (and from
// wherever the handler may still point), counts the lines of the bytes it drops, and so
// can name any place a message needs.
#include "tools/kvdump/jsonreader.h"

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orvane::kvdump::detail {
namespace {

// An internal check of RapidJSON that input can make fail: a \u escape of a lone low
// surrogate (U+DC00 to U+DFFF), which UTF-16 cannot encode. It ends the reading as an error
// instead of ending the process (a debug build) or being ignored (a release build).
struct JsonCheckFailed : std::logic_error
{
    using std::logic_error::logic_error;
};

}  // namespace
}  // namespace orvane::kvdump::detail

#define RAPIDJSON_ASSERT(x) \
    ((x) ? static_cast<void>(0) : throw ::orvane::kvdump::detail::JsonCheckFailed(#x))
#define RAPIDJSON_HAS_STDSTRING 0
#include <rapidjson/reader.h>

namespace orvane::kvdump::detail {
namespace {

// RapidJSON's working storage (the text of the value being read) through an allocator
// that reports running out of memory as std::bad_alloc, which ReadJson turns into an error.
class ThrowingAllocator
{
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size)
    {
        if (size == 0) return nullptr;
        void* p = std::malloc(size);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* Realloc(void* original, std::size_t, std::size_t newSize)
    {
        if (newSize == 0)
        {
            std::free(original);
            return nullptr;
        }
        void* p = std::realloc(original, newSize);
        if (!p) throw std::bad_alloc();
        return p;
    }
    static void Free(void* p) { std::free(p); }
};

bool IsGap(std::uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ',';
}

// The input as RapidJSON reads it: Peek, Take and Tell over a buffer that is refilled a
// chunk at a time, with a zero byte after the bytes read (RapidJSON's end of input).
// Bytes before Keep are dropped as the buffer moves on; their lines are counted first.
class ChunkStream final : public JsonLocator
{
public:
    typedef char Ch;

    ChunkStream(ByteSource& source, std::size_t chunkBytes)
        : m_source(source), m_chunk(chunkBytes == 0 ? 1 : chunkBytes)
    {}
    ~ChunkStream() override { delete[] m_data; }
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    // Reads the first bytes and passes over a byte order mark.
    void Start()
    {
        while (static_cast<std::size_t>(m_end - m_cur) < 3 && !m_atEnd) ReadMore();
        if (m_end - m_cur >= 3 && std::memcmp(m_cur, "\xEF\xBB\xBF", 3) == 0)
        {
            m_cur += 3;
            Drop(3, false);  // columns count from the character after it
        }
        if (m_cur == m_end) ReadMore();
    }

    Ch Peek() const { return static_cast<Ch>(*m_cur); }
    Ch Take()
    {
        const Ch c = static_cast<Ch>(*m_cur);
        if (m_cur != m_end && ++m_cur == m_end) ReadMore();
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(Offset()); }
    // Writing is for RapidJSON's in-place mode, which is not used.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

    std::uint64_t Offset() const { return m_base + static_cast<std::uint64_t>(m_cur - m_data); }
    // A size_t offset of RapidJSON's (32 bits in a 32-bit build) as the full offset: it is
    // never far behind the current one.
    std::uint64_t Widen(std::size_t offset) const
    {
        const std::uint64_t now = Offset();
        return now - static_cast<std::size_t>(static_cast<std::size_t>(now) - offset);
    }
    void SetKeep(std::uint64_t keep) { m_keep = keep; }
    bool AtEnd() const { return m_cur == m_end; }
    bool Failed() const { return !m_failure.Ok(); }
    const Error& Failure() const { return m_failure; }

    // The offset of the first '"' at or after from, or from when none has been read.
    std::uint64_t FindQuote(std::uint64_t from) const
    {
        from = std::max(from, m_base);  // what was dropped before m_base held no quote
        const std::uint8_t* p = m_data + (from - m_base);
        const std::uint8_t* q = std::find(p, static_cast<const std::uint8_t*>(m_end), '"');
        return q == m_end ? from : m_base + static_cast<std::uint64_t>(q - m_data);
    }

    // The first offset at or after from that is not white space or a separator.
    std::uint64_t SkipGap(std::uint64_t from) const
    {
        from = std::max(from, m_base);
        while (from < m_base + static_cast<std::uint64_t>(m_end - m_data) &&
               IsGap(m_data[from - m_base]))
            ++from;
        return from;
    }

    JsonPlace Locate(std::uint64_t offset) const override
    {
        JsonPlace place;
        place.offset = offset;
        std::uint64_t line = m_line;
        std::uint64_t column = m_column;
        const std::uint64_t at =
            std::clamp(offset, m_base, m_base + static_cast<std::uint64_t>(m_end - m_data));
        Count(m_data, m_data + (at - m_base), &line, &column);
        place.line = line;
        place.column = column + 1;
        return place;
    }

    // The byte at offset, -1 past the bytes read.
    int ByteAt(std::uint64_t offset) const
    {
        if (offset < m_base || offset >= m_base + static_cast<std::uint64_t>(m_end - m_data))
            return -1;
        return m_data[offset - m_base];
    }

    std::string Found(std::uint64_t offset) const override
    {
        const int c = ByteAt(offset);
        if (c < 0) return "the end of the input";
        if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
        char hex[2];
        PutHexByte(hex, static_cast<std::uint8_t>(c));
        return "byte 0x" + std::string(hex, 2);
    }

private:
    // Lines and characters (UTF-8 sequences) among [p, q): *line goes on by the line
    // breaks, *column is the characters after the last one.
    static void Count(const std::uint8_t* p, const std::uint8_t* q, std::uint64_t* line,
                      std::uint64_t* column)
    {
        const auto breaks = std::count(p, q, '\n');
        if (breaks != 0)
        {
            *line += static_cast<std::uint64_t>(breaks);
            *column = 0;
            const std::uint8_t* last = q;
            while (last[-1] != '\n') --last;
            p = last;
        }
        *column += static_cast<std::uint64_t>(
            std::count_if(p, q, [](std::uint8_t c) { return (c & 0xC0) != 0x80; }));
    }

    // Drops the first n bytes of the buffer (count: their lines are counted).
    void Drop(std::size_t n, bool count)
    {
        if (n == 0) return;
        if (count) Count(m_data, m_data + n, &m_line, &m_column);
        const std::size_t kept = static_cast<std::size_t>(m_end - m_data) - n;
        const std::size_t cur = static_cast<std::size_t>(m_cur - m_data) - n;
        std::memmove(m_data, m_data + n, kept + 1);
        m_base += n;
        m_cur = m_data + cur;
        m_end = m_data + kept;
    }

    // Reads the next chunk, dropping what nobody may still point at.
    void ReadMore()
    {
        if (m_atEnd) return;
        if (m_data)
        {
            // White space and separators after the keep point need not stay: no token
            // starts in them.
            std::uint64_t keep = std::clamp(m_keep, m_base, Offset());
            while (keep < Offset() && IsGap(m_data[keep - m_base])) ++keep;
            m_keep = keep;
            Drop(static_cast<std::size_t>(keep - m_base), true);
        }
        const std::size_t used = static_cast<std::size_t>(m_end - m_data);
        if (m_capacity < used + m_chunk + 1)
        {
            const std::size_t capacity = std::max(used + m_chunk + 1, 2 * m_capacity);
            auto* data = new (std::nothrow) std::uint8_t[capacity];
            if (!data)
            {
                m_failure = OutOfMemory("cannot hold the " + NumberText(used + m_chunk) +
                                        " bytes of JSON from offset " + NumberText(m_base));
                m_atEnd = true;
                return;
            }
            const std::size_t cur = static_cast<std::size_t>(m_cur - m_data);
            if (m_data) std::memcpy(data, m_data, used);
            delete[] m_data;
            m_data = data;
            m_capacity = capacity;
            m_cur = m_data + cur;
            m_end = m_data + used;
            *m_end = 0;
        }
        const std::size_t got = m_source.Read(m_end, m_chunk);
        if (got == 0)
        {
            m_atEnd = true;
            m_failure = m_source.Failure();
        }
        m_end += got;
        *m_end = 0;
    }

    ByteSource& m_source;
    std::size_t m_chunk;
    std::uint8_t* m_data = nullptr;  // m_end - m_data bytes and a zero byte
    std::size_t m_capacity = 0;
    const std::uint8_t* m_cur = nullptr;
    std::uint8_t* m_end = nullptr;
    std::uint64_t m_base = 0;  // the offset of m_data[0]
    std::uint64_t m_keep = 0;  // the earliest offset still needed
    std::uint64_t m_line = 1;  // of m_data[0]
    std::uint64_t m_column = 0;  // characters of its line before m_data[0]
    bool m_atEnd = false;
    Error m_failure;
};

// Where a string's code units go as RapidJSON's transcoder writes them.
struct UnitSink
{
    typedef char16_t Ch;
    std::u16string* units;
    void Put(char16_t u) { units->push_back(u); }
};

// RapidJSON's handler: each event with the offset where its token began, passed on.
class Adapter
{
public:
    Adapter(ChunkStream& in, JsonEvents& events) : m_in(in), m_events(events) {}

    typedef char Ch;
    bool Null() { return Settle(m_events.Literal(0, m_in.Offset() - 4)); }
    bool Bool(bool b) { return Settle(m_events.Literal(b ? 2 : 1, m_in.Offset() - (b ? 4 : 5))); }
    // Numbers come as text (kParseNumbersAsStringsFlag); these are never called.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const Ch* text, rapidjson::SizeType length, bool)
    {
        return Settle(
            m_events.Number(std::string_view(text, length), m_in.Offset() - length));
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool)
    {
        const std::uint64_t at = NextString();
        // UTF-8 (checked) to UTF-16, by RapidJSON's transcoder. It refuses one thing the
        // reader lets through: a \u escape of a lone low surrogate, which RapidJSON's
        // UTF-8 encoder writes as the three bytes of that code point.
        m_units.clear();
        UnitSink sink{&m_units};
        rapidjson::StringStream source(text);
        while (source.Tell() < length)
        {
            if (!rapidjson::Transcoder<rapidjson::UTF8<char>, rapidjson::UTF16<char16_t>>::
                    Transcode(source, sink))
            {
                m_loneSurrogate = true;
                return false;
            }
        }
        return Settle(m_events.String(m_units, at));
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool)
    {
        return Settle(m_events.Key(std::string_view(text, length), NextString()));
    }
    bool StartObject() { return Settle(m_events.BeginObject(m_in.Offset() - 1)); }
    bool EndObject(rapidjson::SizeType) { return Settle(m_events.EndObject()); }
    bool StartArray() { return Settle(m_events.BeginArray(m_in.Offset() - 1)); }
    bool EndArray(rapidjson::SizeType) { return Settle(m_events.EndArray()); }

    // After an event (and before the first): the next token starts after here.
    bool Settle(bool ok)
    {
        m_pin = m_in.Offset();
        m_in.SetKeep(std::min(m_events.Keep(), m_pin));
        return ok;
    }
    // Where the token after the last event starts, when it is a string.
    std::uint64_t NextString() const { return m_in.FindQuote(m_pin); }
    // Where the token after the last event starts.
    std::uint64_t NextToken() const { return m_in.SkipGap(m_pin); }
    bool LoneSurrogate() const { return m_loneSurrogate; }

private:
    ChunkStream& m_in;
    JsonEvents& m_events;
    std::uint64_t m_pin = 0;
    std::u16string m_units;
    bool m_loneSurrogate = false;
};

constexpr unsigned kParseFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

const char kLoneSurrogate[] =
    "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) is not valid UTF-16; "
    "write such a string as \"units\"";

// What RapidJSON's error means where it happened; *at: the offset the message names.
std::string SyntaxMessage(rapidjson::ParseErrorCode code, const ChunkStream& in,
                          const Adapter& adapter, JsonContext context, std::uint64_t* at)
{
    const std::string found = ", found " + in.Found(*at);
    switch (code)
    {
    case rapidjson::kParseErrorDocumentEmpty:
        return "expected '{' starting the document (a kvdump JSON object)" + found;
    case rapidjson::kParseErrorDocumentRootNotSingular:
        return "unexpected text after the end of the document";
    case rapidjson::kParseErrorValueInvalid:
    {
        // RapidJSON stops inside the token: a misspelt literal is named where it starts.
        const std::uint64_t start = adapter.NextToken();
        const int first = in.ByteAt(start);
        if (first == '-' && *at == start + 1) return "expected a digit" + found;
        if (first == 'n' || first == 't' || first == 'f')
        {
            *at = start;
            return std::string("expected a JSON value (a misspelt ") +
                   (first == 'n' ? "null" : first == 't' ? "true" : "false") + "?)";
        }
        if (context == JsonContext::kTop)
            return "expected '{' starting the document (a kvdump JSON object)" + found;
        if (context == JsonContext::kRecords) return "expected '{' starting a record" + found;
        return "expected a JSON value" + found;
    }
    case rapidjson::kParseErrorObjectMissName:
        return "expected '\"' starting a member name" + found;
    case rapidjson::kParseErrorObjectMissColon:
        return "expected ':' after the member name" + found;
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        return std::string("expected ',' or '}' after a member of ") +
               (context == JsonContext::kDocument ? "the document"
                : context == JsonContext::kRecord ? "a record"
                                                  : "an object") +
               found;
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        return std::string("expected ',' or ']' after ") +
               (context == JsonContext::kRecords ? "a record" : "an element") + found;
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        return "\\u must be followed by 4 hex digits";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        *at = adapter.NextString();
        return kLoneSurrogate;
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    {
        // RapidJSON reports a raw control character as one or the other; a zero byte it
        // takes for the end of the input.
        const int byte = in.ByteAt(*at);
        if (byte >= 0 && byte < 0x20)
            return "control character (" + in.Found(*at) +
                   ") in a string must be written as an escape";
        if (code == rapidjson::kParseErrorStringEscapeInvalid)
            return "invalid escape in a string (expected one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t "
                   "\\uXXXX)";
        *at = adapter.NextString();
        return "string is not closed: no '\"' before the end of the input";
    }
    case rapidjson::kParseErrorStringInvalidEncoding:
        return "invalid UTF-8 in a string";
    case rapidjson::kParseErrorNumberTooBig:
        return "number too large to read (more than 308 digits before the decimal point, or an "
               "exponent above 308)";
    case rapidjson::kParseErrorNumberMissFraction:
        return "expected a digit after the decimal point" + found;
    case rapidjson::kParseErrorNumberMissExponent:
        return "expected a digit in the exponent" + found;
    default:
        return "malformed JSON" + found;
    }
}

std::string PlaceText(const JsonPlace& place)
{
    return "JSON " + NumberText(place.line) + ":" + NumberText(place.column) + ": ";
}

}  // namespace

Error ReadJson(ByteSource& source, JsonEvents& events, std::size_t chunkBytes)
{
    ChunkStream in(source, chunkBytes);
    Adapter adapter(in, events);
    rapidjson::GenericReader<rapidjson::UTF8<char>, rapidjson::UTF8<char>, ThrowingAllocator> reader;
    rapidjson::ParseResult result;
    std::uint64_t at = 0;
    std::string message;
    events.Attach(&in);
    try
    {
        in.Start();
        adapter.Settle(true);
        result = reader.Parse<kParseFlags>(in, adapter);
        if (adapter.LoneSurrogate())
        {
            at = adapter.NextString();
            message = kLoneSurrogate;
        }
        else if (result.IsError() && result.Code() != rapidjson::kParseErrorTermination)
        {
            at = in.Widen(result.Offset());
            message = SyntaxMessage(result.Code(), in, adapter, events.Context(), &at);
        }
        else if (!result.IsError() && !in.AtEnd())
        {
            // RapidJSON takes a zero byte for the end of the input.
            at = in.Offset();
            message = "unexpected text after the end of the document";
        }
    }
    catch (const std::bad_alloc&)
    {
        events.Attach(nullptr);
        Error e = OutOfMemory("a JSON value after offset " + NumberText(in.Offset()) +
                              " cannot be held");
        e.position = in.Offset();
        return e;
    }
    catch (const JsonCheckFailed&)
    {
        at = adapter.NextString();
        message = kLoneSurrogate;
    }
    events.Attach(nullptr);
    Error e;
    if (in.Failed())
    {
        e = in.Failure();  // a read error or running out of memory ended the input
    }
    else if (!message.empty())
    {
        e.cls = ErrorClass::kJson;
        e.position = at;
        e.message = PlaceText(in.Locate(at)) + message;
    }
    else if (result.IsError())
    {
        const JsonProblem& problem = events.Problem();
        e.cls = problem.cls;
        e.position = problem.place.offset;
        e.message = problem.message;
        if (problem.cls == ErrorClass::kJson)
            e.message = PlaceText(problem.place.line != 0 ? problem.place
                                                           : in.Locate(problem.place.offset)) +
                        problem.message;
    }
    return e;
}

}  // namespace orvane::kvdump::detail
