// Reading JSON for --encode: RapidJSON's SAX reader over the input, chunk by chunk.
//
// RapidJSON checks the grammar and the escapes; the UTF-8 of every string that is not
// ASCII is checked by its transcoder as the string is handed on. Numbers are handed on as
// their text (kvdump converts them itself: integers exactly, doubles with std::from_chars).
// What RapidJSON cannot give is a line and a column, or where a token began: the buffer
// below keeps the bytes from the end of the last event on (and from wherever the handler
// may still point), counts the lines of the bytes it drops, and so can name any place a
// message needs.
#include "tools/kvdump/jsonreader.h"

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orvane::kvdump::detail {
namespace {

// RapidJSON's internal checks: should input ever make one fail, the reading ends with an
// error instead of ending the process (a debug build) or going on (a release build).
struct JsonCheckFailed : std::logic_error
{
    using std::logic_error::logic_error;
};

}  // namespace
}  // namespace orvane::kvdump::detail

#define RAPIDJSON_ASSERT(x)                                                                        \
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

// The input as it is read: a buffer refilled a chunk at a time, with a zero byte after the
// bytes read (RapidJSON's end of input). Bytes before the keep point are dropped as the
// buffer moves on, their lines counted first, so that any place from the keep point on can
// be named by line and column.
class ChunkBuffer final : public JsonLocator
{
public:
    ChunkBuffer(ByteSource& source, std::size_t chunkBytes)
        : m_source(source), m_chunk(chunkBytes == 0 ? 1 : chunkBytes)
    {}
    ~ChunkBuffer() override { delete[] m_data; }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    // Reads the first bytes and passes over a byte order mark; the first place to read.
    const std::uint8_t* Start()
    {
        const std::uint8_t* cur = ReadMore(nullptr);
        while (m_end - cur < 3 && !m_atEnd) cur = ReadMore(cur);
        if (m_end - cur >= 3 && std::memcmp(cur, "\xEF\xBB\xBF", 3) == 0)
        {
            Drop(3, false);  // columns count from the character after it
            cur = m_data;
        }
        return cur == m_end ? ReadMore(cur) : cur;
    }

    // Reads on; every byte before cur has been taken. Returns cur's new place.
    const std::uint8_t* ReadMore(const std::uint8_t* cur)
    {
        if (m_atEnd) return cur;
        const std::uint64_t offset = cur ? OffsetOf(cur) : m_base;
        if (m_data)
        {
            // White space and separators after the keep point need not stay: no token
            // starts in them.
            std::uint64_t keep = std::clamp(m_keep, m_base, offset);
            while (keep < offset && IsGap(At(keep))) ++keep;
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
                return Pointer(offset);
            }
            if (m_data) std::memcpy(data, m_data, used);
            delete[] m_data;
            m_data = data;
            m_capacity = capacity;
            m_end = m_data + used;
        }
        const std::size_t got = m_source.Read(m_end, m_chunk);
        if (got == 0)
        {
            m_atEnd = true;
            m_failure = m_source.Failure();
        }
        m_end += got;
        *m_end = 0;
        return Pointer(offset);
    }

    const std::uint8_t* End() const { return m_end; }
    std::uint64_t OffsetOf(const std::uint8_t* p) const
    {
        return m_base + static_cast<std::uint64_t>(p - m_data);
    }
    void SetKeep(std::uint64_t keep) { m_keep = keep; }
    // At the end of the input (offset: the reading position).
    bool AtEnd(std::uint64_t offset) const { return m_atEnd && offset >= Limit(); }
    bool Failed() const { return !m_failure.Ok(); }
    const Error& Failure() const { return m_failure; }

    // The byte at offset, -1 past the bytes read.
    int ByteAt(std::uint64_t offset) const
    {
        return offset < m_base || offset >= Limit() ? -1 : At(offset);
    }
    // The bytes [from, to) (read, not yet dropped).
    std::string_view Text(std::uint64_t from, std::uint64_t to) const
    {
        return std::string_view(reinterpret_cast<const char*>(Pointer(from)),
                                static_cast<std::size_t>(to - from));
    }
    // The first offset at or after from that is not white space or a separator.
    std::uint64_t SkipGap(std::uint64_t from) const
    {
        from = std::max(from, m_base);
        while (from < Limit() && IsGap(At(from))) ++from;
        return from;
    }
    // The end of the number that starts at from: RapidJSON has read it whole, and the byte
    // after it, so its grammar (RFC 8259) tells where it ends.
    std::uint64_t NumberEnd(std::uint64_t from) const
    {
        auto is = [&](const char* set) {
            return from < Limit() && At(from) != 0 && std::strchr(set, At(from)) != nullptr;
        };
        auto digits = [&] {
            while (is("0123456789")) ++from;
        };
        if (is("-")) ++from;
        if (is("0"))
            ++from;
        else
            digits();
        if (is("."))
        {
            ++from;
            digits();
        }
        if (is("eE"))
        {
            ++from;
            if (is("+-")) ++from;
            digits();
        }
        return from;
    }
    // The end of the string whose opening quote is at from (RapidJSON has read it whole):
    // after the first quote that no backslash escapes.
    std::uint64_t StringEnd(std::uint64_t from) const
    {
        for (++from; from < Limit(); ++from)
        {
            if (At(from) == '\\')
                ++from;
            else if (At(from) == '"')
                return from + 1;
        }
        return from;
    }
    // The offset of the first byte in [from, to) that does not begin a UTF-8 character
    // (RapidJSON's decoder decides), or to.
    std::uint64_t FirstNonUtf8(std::uint64_t from, std::uint64_t to) const
    {
        rapidjson::StringStream s(reinterpret_cast<const char*>(Pointer(from)));
        const std::size_t n = static_cast<std::size_t>(to - from);
        unsigned codepoint = 0;
        while (s.Tell() < n)
        {
            const std::size_t start = s.Tell();
            if (!rapidjson::UTF8<char>::Decode(s, &codepoint)) return from + start;
        }
        return to;
    }

    JsonPlace Locate(std::uint64_t offset) const override
    {
        JsonPlace place;
        place.offset = offset;
        std::uint64_t line = m_line;
        std::uint64_t column = m_column;
        Count(m_data, Pointer(std::clamp(offset, m_base, Limit())), &line, &column);
        place.line = line;
        place.column = column + 1;
        return place;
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
    static bool IsGap(std::uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ',';
    }
    static bool IsNumberByte(std::uint8_t c)
    {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }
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

    // Drops the first n bytes (count: their lines are counted).
    void Drop(std::size_t n, bool count)
    {
        if (n == 0) return;
        if (count) Count(m_data, m_data + n, &m_line, &m_column);
        const std::size_t kept = static_cast<std::size_t>(m_end - m_data) - n;
        std::memmove(m_data, m_data + n, kept + 1);
        m_base += n;
        m_end = m_data + kept;
    }

    std::uint64_t Limit() const { return OffsetOf(m_end); }
    const std::uint8_t* Pointer(std::uint64_t offset) const
    {
        return m_data + static_cast<std::size_t>(offset - m_base);
    }
    std::uint8_t At(std::uint64_t offset) const { return *Pointer(offset); }

    ByteSource& m_source;
    std::size_t m_chunk;
    std::uint8_t* m_data = nullptr;  // m_end - m_data bytes and a zero byte
    std::size_t m_capacity = 0;
    std::uint8_t* m_end = nullptr;
    std::uint64_t m_base = 0;    // the offset of m_data[0]
    std::uint64_t m_keep = 0;    // the earliest offset still needed
    std::uint64_t m_line = 1;    // of m_data[0]
    std::uint64_t m_column = 0;  // characters of its line before m_data[0]
    bool m_atEnd = false;
    Error m_failure;
};

// What RapidJSON reads through: Peek, Take and Tell at a place in the buffer. RapidJSON
// copies it into a local variable while it reads a string or a number (StreamTraits
// below), where it lives in registers: so it holds no more than a few values, and the
// original stays at the token's first byte until RapidJSON copies the place back.
class JsonCursor
{
public:
    typedef char Ch;

    JsonCursor(ChunkBuffer* buffer, const std::uint8_t* cur) : m_buffer(buffer), m_cur(cur)
    {
        Sync();
    }

    Ch Peek() const { return static_cast<Ch>(*m_cur); }
    Ch Take()
    {
        const Ch c = static_cast<Ch>(*m_cur);
        if (m_cur != m_end && ++m_cur == m_end)
        {
            m_cur = m_buffer->ReadMore(m_cur);
            Sync();
        }
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(Offset()); }
    std::uint64_t Offset() const
    {
        return m_origin + static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_cur));
    }
    // Writing is for RapidJSON's in-place mode, which is not used.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    void Sync()
    {
        m_end = m_buffer->End();
        m_origin = m_buffer->OffsetOf(m_end) -
                   static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_end));
    }

    ChunkBuffer* m_buffer;
    const std::uint8_t* m_cur;
    const std::uint8_t* m_end;
    std::uint64_t m_origin;  // offset = m_origin + the address of a byte
};

// RapidJSON's white space loop for the cursor, found by argument-dependent lookup before
// RapidJSON's own template (as RapidJSON overloads it for its in-memory streams): it runs
// on a copy in registers.
inline void SkipWhitespace(JsonCursor& is)
{
    JsonCursor s(is);
    char c;
    while ((c = s.Peek()) == ' ' || c == '\n' || c == '\r' || c == '\t') s.Take();
    is = s;
}

}  // namespace
}  // namespace orvane::kvdump::detail

namespace rapidjson {
template <>
struct StreamTraits<orvane::kvdump::detail::JsonCursor>
{
    enum
    {
        copyOptimization = 1
    };
};

}  // namespace rapidjson

namespace orvane::kvdump::detail {
namespace {

// Where a string's code units go as RapidJSON's transcoder writes them.
struct UnitSink
{
    typedef char16_t Ch;
    Buffer<char16_t>* units;
    bool full = false;  // memory ran out
    void Put(char16_t u) { full = !units->Push(u) || full; }
};

// Where RapidJSON's transcoder writes when it only checks.
struct NoSink
{
    typedef char16_t Ch;
    void Put(char16_t) {}
};

// UTF-8 text through RapidJSON's transcoder to UTF-16; false at the first sequence that
// is not UTF-8.
template <class Sink>
bool Transcode(std::string_view text, Sink& sink)
{
    rapidjson::StringStream source(text.data());
    while (source.Tell() < text.size())
    {
        if (!rapidjson::Transcoder<rapidjson::UTF8<char>, rapidjson::UTF16<char16_t>>::Transcode(
                source, sink))
            return false;
    }
    return true;
}

// RapidJSON's handler: each event with the offset where its token began, passed on.
//
// While RapidJSON reads a string or a number, the cursor it was given stays at the
// token's first byte (see JsonCursor); the token's end is found in the buffer.
class Adapter
{
public:
    Adapter(ChunkBuffer& buffer, const JsonCursor& in, JsonEvents& events)
        : m_buffer(buffer), m_in(in), m_events(events)
    {}

    typedef char Ch;
    bool Null() { return Settle(m_events.Literal(0, m_in.Offset() - 4), m_in.Offset()); }
    bool Bool(bool b)
    {
        return Settle(m_events.Literal(b ? 2 : 1, m_in.Offset() - (b ? 4 : 5)), m_in.Offset());
    }
    // A number is handed on as its text, which is still in the buffer (kvdump converts it
    // itself: integers exactly, doubles with std::from_chars); RapidJSON's value is not used.
    bool Int(int) { return Number(); }
    bool Uint(unsigned) { return Number(); }
    bool Int64(std::int64_t) { return Number(); }
    bool Uint64(std::uint64_t) { return Number(); }
    bool Double(double) { return Number(); }
    bool RawNumber(const Ch*, rapidjson::SizeType, bool) { return Number(); }  // not called
    bool Number()
    {
        const std::uint64_t at = m_in.Offset();
        const std::uint64_t end = m_buffer.NumberEnd(at);
        return Settle(m_events.Number(m_buffer.Text(at, end), at), end);
    }
    bool String(const Ch* text, rapidjson::SizeType length, bool)
    {
        const std::uint64_t at = m_in.Offset();
        const std::string_view view(text, length);
        // RapidJSON copies a string's bytes as they are: they are checked here, by its
        // transcoder, unless they are ASCII.
        NoSink check;
        if (!std::all_of(view.begin(), view.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
            !Transcode(view, check))
        {
            m_badString = at;
            return false;
        }
        return Settle(m_events.String(view, at), m_buffer.StringEnd(at));
    }
    bool Key(const Ch* text, rapidjson::SizeType length, bool)
    {
        const std::uint64_t at = m_in.Offset();
        return Settle(m_events.Key(std::string_view(text, length), at), m_buffer.StringEnd(at));
    }
    bool StartObject() { return Settle(m_events.BeginObject(m_in.Offset() - 1), m_in.Offset()); }
    bool EndObject(rapidjson::SizeType) { return Settle(m_events.EndObject(), m_in.Offset()); }
    bool StartArray() { return Settle(m_events.BeginArray(m_in.Offset() - 1), m_in.Offset()); }
    bool EndArray(rapidjson::SizeType) { return Settle(m_events.EndArray(), m_in.Offset()); }

    // After an event that ended at end (and before the first): the next token starts
    // after it.
    bool Settle(bool ok, std::uint64_t end)
    {
        m_pin = end;
        m_buffer.SetKeep(std::min(m_events.Keep(), m_pin));
        return ok;
    }
    // Where the token after the last event starts.
    std::uint64_t NextToken() const { return m_buffer.SkipGap(m_pin); }
    // The string whose text is not UTF-8, or -1.
    std::uint64_t BadString() const { return m_badString; }

private:
    ChunkBuffer& m_buffer;
    const JsonCursor& m_in;
    JsonEvents& m_events;
    std::uint64_t m_pin = 0;
    std::uint64_t m_badString = ~std::uint64_t(0);
};

constexpr unsigned kParseFlags = rapidjson::kParseNoFlags;

const char kLoneSurrogate[] =
    "a \\u escape of a lone surrogate (U+D800 to U+DFFF without its pair) is not valid UTF-16; "
    "write such a string as \"units\"";

// What RapidJSON's error means where it happened; *at: the offset the message names.
std::string SyntaxMessage(rapidjson::ParseErrorCode code, const ChunkBuffer& in,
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
        if (start < *at && (first == 'n' || first == 't' || first == 'f'))
        {
            *at = start;
            return std::string("expected a JSON value (a misspelt ") +
                   (first == 'n'   ? "null"
                    : first == 't' ? "true"
                                   : "false") +
                   "?)";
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
        *at = adapter.NextToken();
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
            return R"(invalid escape in a string (expected one of \" \\ \/ \b \f \n \r \t \uXXXX))";
        *at = adapter.NextToken();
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

bool AppendUtf16(std::string_view text, Buffer<char16_t>& units)
{
    UnitSink sink{&units};
    Transcode(text, sink);  // checked as it was read
    return !sink.full;
}

Error ReadJson(ByteSource& source, JsonEvents& events, std::size_t chunkBytes)
{
    ChunkBuffer buffer(source, chunkBytes);
    JsonCursor in(&buffer, buffer.Start());
    Adapter adapter(buffer, in, events);
    rapidjson::GenericReader<rapidjson::UTF8<char>, rapidjson::UTF8<char>, ThrowingAllocator>
        reader;
    rapidjson::ParseResult result;
    std::uint64_t at = 0;
    std::string message;
    events.Attach(&buffer);
    try
    {
        adapter.Settle(true, in.Offset());
        result = reader.Parse<kParseFlags>(in, adapter);
        const std::uint64_t now = in.Offset();
        if (adapter.BadString() != ~std::uint64_t(0))
        {
            // The first byte of the string as written that is not UTF-8; when there is
            // none, an escape of a lone low surrogate (U+DC00 to U+DFFF) made it so.
            const std::uint64_t string = adapter.BadString();
            const std::uint64_t end = buffer.StringEnd(string);
            at = buffer.FirstNonUtf8(string + 1, end);
            message = at < end ? "invalid UTF-8 in a string" : kLoneSurrogate;
            if (at == end) at = string;
        }
        else if (result.IsError() && result.Code() != rapidjson::kParseErrorTermination)
        {
            // RapidJSON's offsets are size_t, 32 bits in a 32-bit build; the error is
            // never far behind the reading position.
            at = now - static_cast<std::size_t>(static_cast<std::size_t>(now) - result.Offset());
            message = SyntaxMessage(result.Code(), buffer, adapter, events.Context(), &at);
        }
        else if (!result.IsError() && !buffer.AtEnd(now))
        {
            // RapidJSON takes a zero byte for the end of the input.
            at = now;
            message = "unexpected text after the end of the document";
        }
    }
    catch (const std::bad_alloc&)
    {
        events.Attach(nullptr);
        Error e =
            OutOfMemory("a JSON value after offset " + NumberText(in.Offset()) + " cannot be held");
        e.position = in.Offset();
        return e;
    }
    catch (const JsonCheckFailed&)
    {
        at = in.Offset();
        message = "malformed JSON, found " + buffer.Found(at);
    }
    events.Attach(nullptr);
    Error e;
    if (buffer.Failed())
    {
        e = buffer.Failure();  // a read error or running out of memory ended the input
    }
    else if (!message.empty())
    {
        e.cls = ErrorClass::kJson;
        e.position = at;
        e.message = PlaceText(buffer.Locate(at)) + message;
    }
    else if (result.IsError())
    {
        const JsonProblem& problem = events.Problem();
        e.cls = problem.cls;
        e.position = problem.place.offset;
        e.message = problem.message;
        if (problem.cls == ErrorClass::kJson)
            e.message = PlaceText(problem.place.line != 0 ? problem.place
                                                          : buffer.Locate(problem.place.offset)) +
                        problem.message;
    }
    return e;
}

}  // namespace orvane::kvdump::detail
