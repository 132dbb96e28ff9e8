// Reading JSON for --encode: RapidJSON's SAX reader over the input, chunk by chunk.
//
// RapidJSON checks the grammar and the escapes; the UTF-8 of every string that is not
// ASCII is checked by its transcoder as the string is handed on. Integers are handed on as
// RapidJSON read them, other numbers as their text (kvdump converts them with
// std::from_chars). What RapidJSON cannot give is a line and a column, or where a token
// began: the buffer below keeps the bytes from the end of the last event on (and from
// wherever the handler may still point), counts the lines of the bytes it drops, and so can
// name any place a message needs.
//
// It is written for speed as well (--encode should take little more than decoding to
// JSON): RapidJSON reads in its in-situ mode through a cursor that costs a test for a zero
// byte per character; strings are copied a word at a time; lines are counted with memchr
// a block at a time, columns only for a message.
#include "tools/kvdump/jsonreader.h"

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__GNUC__)
#define ORVANE_NOINLINE [[gnu::noinline]]
#else
#define ORVANE_NOINLINE
#endif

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

// The input as it is read: a block of memory filled a chunk at a time, with a zero byte
// after the bytes read (where RapidJSON's reading stops and the cursor refills) and a few
// more bytes after it, so that a word may be read from any byte. When a block is full, the
// bytes from the keep point on move to another block; the bytes before it are dropped,
// their lines counted first, so that any place from the keep point on can be named by line
// and column (worked out only for a message).
//
// A block the bytes moved away from stays until the next event: RapidJSON reads a token
// through a copy of the cursor, and the original, still pointing into that block, tells
// where the token began.
//
// Strings go to a scratch buffer as large as the block (RapidJSON's in-situ mode with its
// output elsewhere): the input stays as it was written, for the messages, and a string
// never needs more room than its bytes took in the input.
class ChunkBuffer final : public JsonLocator
{
public:
    ChunkBuffer(ByteSource& source, const JsonEvents& events, std::size_t chunkBytes)
        : m_source(source), m_events(events), m_chunk(chunkBytes == 0 ? 1 : chunkBytes)
    {}
    ~ChunkBuffer() override
    {
        delete[] m_data;
        delete[] m_spare.data;
        for (int i = 0; i < m_retiredCount; ++i) delete[] m_retired[i].data;
        delete[] m_scratch;
    }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    // Reads the first bytes and passes over a byte order mark; the first place to read.
    const char* Start()
    {
        const char* p = Refill(nullptr);
        while (m_end - p < 3 && !m_atEnd) p = Refill(p);
        if (m_end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        {
            // Columns count from the character after it. No cursor points here yet.
            std::memmove(m_data, m_data + 3, static_cast<std::size_t>(m_end - m_data) - 3 + 1);
            m_end -= 3;
            m_base += 3;
            p = m_data;
        }
        return p == m_end ? Refill(p) : p;
    }

    // Reads on; every byte before src has been taken (src is the end, or null at the
    // start). Returns src's new place.
    const char* Refill(const char* src)
    {
        const std::uint64_t offset = src ? InBlock(src) : m_base;
        if (m_atEnd) return Pointer(offset);
        const std::size_t room = 1 + kPadding + m_chunk;  // after the bytes kept
        if (m_capacity - static_cast<std::size_t>(m_end - m_data) < room)
        {
            if (!Move(offset, room))
            {
                m_failure =
                    OutOfMemory("cannot hold the " +
                                NumberText(static_cast<std::uint64_t>(m_end - m_data) + m_chunk) +
                                " bytes of JSON from offset " + NumberText(m_base));
                m_atEnd = true;
                return Pointer(offset);
            }
        }
        const std::size_t got = m_source.Read(reinterpret_cast<std::uint8_t*>(m_end), m_chunk);
        if (got == 0)
        {
            m_atEnd = true;
            m_failure = m_source.Failure();
        }
        m_end += got;
        std::memset(m_end, 0, 1 + kPadding);
        return Pointer(offset);
    }

    const char* End() const { return m_end; }
    // The string being read goes to the scratch buffer: from its start, a character at a
    // time or a word at a time (of which only the first n characters count).
    char* Scratch() const { return m_scratch; }
    void BeginString() { m_written = 0; }
    void Put(char c) { m_scratch[m_written++] = c; }
    void PutWord(std::uint64_t w, std::size_t n)
    {
        std::memcpy(m_scratch + m_written, &w, 8);
        m_written += n;
    }
    std::size_t Written() const { return m_written; }
    // The offset of a byte a cursor points at: in the block, or in one the bytes have
    // moved away from since the last event.
    std::uint64_t OffsetOf(const char* p) const
    {
        if (RAPIDJSON_LIKELY(Holds(m_data, m_capacity, p))) return InBlock(p);
        return RetiredOffsetOf(p);
    }
    // The offset of a byte in the block (where the cursor that reads is).
    std::uint64_t InBlock(const char* p) const
    {
        return m_base + static_cast<std::uint64_t>(p - m_data);
    }
    ORVANE_NOINLINE std::uint64_t RetiredOffsetOf(const char* p) const
    {
        for (int i = 0; i < m_retiredCount; ++i)
        {
            const Block& b = m_retired[i];
            if (Holds(b.data, b.capacity, p))
                return b.base + static_cast<std::uint64_t>(p - b.data);
        }
        return InBlock(p);  // not reached: every cursor points into one of them
    }
    // The end of the last event's token (before the first: where the document starts).
    // From an event on, no cursor points into a block the bytes have moved away from.
    void Pin(std::uint64_t end)
    {
        m_pin = end;
        m_pinNumber = false;
        if (m_retiredCount != 0) Release();
    }
    // The last event was a number that starts at at (its end is found when needed).
    void PinNumber(std::uint64_t at)
    {
        m_pin = at;
        m_pinNumber = true;
        if (m_retiredCount != 0) Release();
    }
    std::uint64_t Pinned() const { return m_pinNumber ? NumberEnd(m_pin) : m_pin; }
    // The end of the string read last (set by the cursor as the string is complete).
    void StringRead(std::uint64_t end) { m_stringEnd = end; }
    std::uint64_t StringReadEnd() const { return m_stringEnd; }

    // At the end of the input (offset: the reading position).
    bool AtEnd(std::uint64_t offset) const { return m_atEnd && offset >= Limit(); }
    bool Failed() const { return !m_failure.Ok(); }
    const Error& Failure() const { return m_failure; }

    // The byte at offset, -1 past the bytes read.
    int ByteAt(std::uint64_t offset) const
    {
        return offset < m_base || offset >= Limit() ? -1
                                                    : static_cast<std::uint8_t>(*Pointer(offset));
    }
    // The bytes [from, to) (read, not yet dropped).
    std::string_view Text(std::uint64_t from, std::uint64_t to) const
    {
        return std::string_view(Pointer(from), static_cast<std::size_t>(to - from));
    }
    // The first offset at or after from that is not white space or a separator.
    std::uint64_t SkipGap(std::uint64_t from) const
    {
        from = std::max(from, m_base);
        while (from < Limit() && IsGap(ByteAt(from))) ++from;
        return from;
    }
    // The end of the number that starts at from: RapidJSON has read it whole, and the byte
    // after it, so its grammar (RFC 8259) tells where it ends.
    std::uint64_t NumberEnd(std::uint64_t from) const
    {
        auto digits = [&] {
            while (IsDigit(ByteAt(from))) ++from;
        };
        if (ByteAt(from) == '-') ++from;
        if (ByteAt(from) == '0')
            ++from;
        else
            digits();
        if (ByteAt(from) == '.')
        {
            ++from;
            digits();
        }
        if (ByteAt(from) == 'e' || ByteAt(from) == 'E')
        {
            ++from;
            if (ByteAt(from) == '+' || ByteAt(from) == '-') ++from;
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
            if (ByteAt(from) == '\\')
                ++from;
            else if (ByteAt(from) == '"')
                return from + 1;
        }
        return from;
    }
    // The offset of the first byte in [from, to) that does not begin a UTF-8 character
    // (RapidJSON's decoder decides), or to.
    std::uint64_t FirstNonUtf8(std::uint64_t from, std::uint64_t to) const
    {
        rapidjson::StringStream s(Pointer(from));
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
    // Bytes after the zero byte that may be read (never used): a word read at any byte
    // before the zero stays inside the buffer.
    static constexpr std::size_t kPadding = 8;

    static bool IsDigit(int c) { return c >= '0' && c <= '9'; }
    static bool IsGap(int c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ',';
    }
    // Lines and characters (UTF-8 sequences) among [p, q): *line goes on by the line
    // breaks, *column is the characters after the last one.
    static void Count(const char* p, const char* q, std::uint64_t* line, std::uint64_t* column)
    {
        const char* last = nullptr;  // after the last line break
        for (const char* s = p; s != q;)
        {
            const void* found = std::memchr(s, '\n', static_cast<std::size_t>(q - s));
            if (!found) break;
            s = static_cast<const char*>(found) + 1;
            ++*line;
            last = s;
        }
        if (last)
        {
            *column = 0;
            p = last;
        }
        std::uint64_t characters = 0;  // counted apart from *column, which p could alias
        for (; p != q; ++p) characters += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        *column += characters;
    }

    struct Block
    {
        char* data = nullptr;
        std::size_t capacity = 0;
        std::uint64_t base = 0;  // the offset of data[0]
    };

    // Whether p lies in the capacity bytes from data (compared as numbers: p may point
    // into another block).
    static bool Holds(const char* data, std::size_t capacity, const char* p)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const auto from = reinterpret_cast<std::uintptr_t>(data);
        return at >= from && at - from <= capacity;
    }

    // Moves the bytes from the keep point (up to offset, the reading position) on to a
    // block with room bytes after them; the bytes before it are dropped, their lines
    // counted. The scratch buffer grows as large as the block, keeping the string written
    // so far. False when memory runs out.
    bool Move(std::uint64_t offset, std::size_t room)
    {
        std::uint64_t keep = m_base;
        if (m_data)
        {
            // White space and separators after the keep point need not stay: no token
            // starts in them.
            keep = std::clamp(std::min(m_events.Keep(), m_pin), m_base, offset);
            while (keep < offset && IsGap(ByteAt(keep))) ++keep;
        }
        const auto kept = static_cast<std::size_t>(Limit() - keep);
        if (kept + room < kept || m_capacity > static_cast<std::size_t>(-1) / 4) return false;
        const std::size_t need = kept + room;
        Block target = m_spare;
        if (target.capacity < need)
        {
            target.capacity = m_capacity >= need ? m_capacity : std::max(need, 2 * m_capacity);
            target.data = new (std::nothrow) char[target.capacity];
            if (!target.data || !GrowScratch(target.capacity))
            {
                delete[] target.data;
                return false;
            }
            delete[] m_spare.data;
        }
        m_spare = Block();
        if (kept != 0) std::memcpy(target.data, Pointer(keep), kept);
        if (m_data)
        {
            Count(m_data, Pointer(keep), &m_line, &m_column);
            Retire(Block{m_data, m_capacity, m_base});
        }
        m_data = target.data;
        m_capacity = target.capacity;
        m_base = keep;
        m_end = m_data + kept;
        return true;
    }

    // The block the bytes moved away from stays until the next event.
    void Retire(const Block& block)
    {
        // Between two events the bytes kept only grow, so each move after the first one
        // doubles the block: far fewer than kMaxRetired moves fit in memory.
        if (m_retiredCount == kMaxRetired)
        {
            delete[] m_retired[0].data;
            std::memmove(m_retired, m_retired + 1, sizeof(Block) * (kMaxRetired - 1));
            --m_retiredCount;
        }
        m_retired[m_retiredCount++] = block;
    }

    // After an event: the largest block moved away from is kept for the next move.
    void Release()
    {
        for (int i = 0; i < m_retiredCount; ++i)
        {
            Block& b = m_retired[i];
            if (b.capacity > m_spare.capacity) std::swap(b, m_spare);
            delete[] b.data;
        }
        m_retiredCount = 0;
    }

    // The scratch buffer at least capacity bytes, the string written so far kept.
    bool GrowScratch(std::size_t capacity)
    {
        if (capacity <= m_scratchCapacity) return true;
        auto* scratch = new (std::nothrow) char[capacity];
        if (!scratch) return false;
        if (m_written != 0) std::memcpy(scratch, m_scratch, m_written);
        delete[] m_scratch;
        m_scratch = scratch;
        m_scratchCapacity = capacity;
        return true;
    }

    std::uint64_t Limit() const { return m_base + static_cast<std::uint64_t>(m_end - m_data); }
    const char* Pointer(std::uint64_t offset) const
    {
        return m_data + static_cast<std::size_t>(offset - m_base);
    }

    ByteSource& m_source;
    const JsonEvents& m_events;
    std::size_t m_chunk;
    static constexpr int kMaxRetired = 64;

    char* m_data = nullptr;  // m_end - m_data bytes, a zero byte and the padding
    std::size_t m_capacity = 0;
    char* m_end = nullptr;
    Block m_spare;                 // a block to move to
    Block m_retired[kMaxRetired];  // moved away from since the last event
    int m_retiredCount = 0;
    char* m_scratch = nullptr;
    std::size_t m_scratchCapacity = 0;
    std::size_t m_written = 0;  // characters of the string being read in m_scratch
    std::uint64_t m_base = 0;   // the offset of m_data[0]
    std::uint64_t m_pin = 0;    // the end of the last event (or where a number starts)
    bool m_pinNumber = false;
    std::uint64_t m_stringEnd = 0;  // the end of the string read last
    std::uint64_t m_line = 1;       // of m_data[0]
    std::uint64_t m_column = 0;     // characters of its line before m_data[0]
    bool m_atEnd = false;
    Error m_failure;
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word-wise string copy takes the first byte of a word for its lowest"
#endif

// A word of input bytes, the first in its lowest byte (the machine is little-endian).
// StopMarks sets the high bit of each byte below 0x20 or equal to '"' or '\\'; a byte after
// such a byte may be marked wrongly, the first marked byte is always right.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

inline std::uint64_t StopMarks(std::uint64_t w)
{
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    return ((w - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~w & kHighs;
}

// The index of the first byte whose high bit is set in marks (not 0).
inline std::size_t FirstMarked(std::uint64_t marks)
{
#if defined(__GNUC__)
    return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
#else
    std::size_t n = 0;
    while ((marks & 0x80) == 0)
    {
        marks >>= 8;
        ++n;
    }
    return n;
#endif
}

// What RapidJSON reads through: Peek, Take and Tell at a place in the buffer, and a
// string's characters written to the scratch buffer (RapidJSON's in-situ mode).
// RapidJSON copies it into a local variable while it reads a string or a number
// (StreamTraits below), where it lives in registers: so it holds no more than the buffer
// and the place (more, and the compiler keeps the copy in memory), and the original stays
// at the token's first byte until RapidJSON copies the place back (the buffer keeps the
// block it points into).
//
// A zero byte is the end of the bytes read, or a zero byte of the input: only there does
// the cursor ask the buffer which, and refill.
class JsonCursor
{
public:
    typedef char Ch;

    JsonCursor(ChunkBuffer* buffer, const char* src) : m_buffer(buffer), m_src(src) {}

    Ch Peek()
    {
        const Ch c = *m_src;
        return RAPIDJSON_LIKELY(c != 0) ? c : Reload();
    }
    Ch Take()
    {
        Ch c = *m_src;
        if (RAPIDJSON_UNLIKELY(c == 0))
        {
            c = Reload();
            if (c == 0 && m_src == m_buffer->End()) return c;  // the end: nothing to take
        }
        ++m_src;
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(Offset()); }
    std::uint64_t Offset() const { return m_buffer->OffsetOf(m_src); }

    // Each string is written from the start of the scratch buffer. The pointers RapidJSON
    // gets here are not used for anything (the buffer may move while a string is read):
    // the handler takes the text from the buffer.
    Ch* PutBegin()
    {
        m_buffer->BeginString();
        return m_buffer->Scratch();
    }
    void Put(Ch c) { m_buffer->Put(c); }
    std::size_t PutEnd(Ch*)
    {
        m_buffer->StringRead(m_buffer->InBlock(m_src));
        return m_buffer->Written();
    }
    void Flush() {}

    // The bytes up to the next '"', '\\' or control character (or the end of the bytes
    // read) copied as they are, a word at a time. The buffers have room for a word after
    // any byte up to the end, in the scratch buffer as well.
    void CopyUnescaped()
    {
        const char* s = m_src;
        for (;;)
        {
            std::uint64_t w;
            std::memcpy(&w, s, 8);
            const std::uint64_t marks = StopMarks(w);
            if (marks != 0)
            {
                const std::size_t n = FirstMarked(marks);
                m_buffer->PutWord(w, n);
                m_src = s + n;
                return;
            }
            m_buffer->PutWord(w, 8);
            s += 8;
        }
    }

private:
    // At a zero byte: refills when it is the end of the bytes read; the byte there then.
    Ch Reload()
    {
        if (m_src != m_buffer->End()) return 0;
        m_src = m_buffer->Refill(m_src);
        return *m_src;
    }

    ChunkBuffer* m_buffer;
    const char* m_src;
};

// RapidJSON's white space loop for the cursor, found by argument-dependent lookup before
// RapidJSON's own template (as RapidJSON overloads it for its in-memory streams): it runs
// on a copy in registers.
inline void SkipWhitespace(JsonCursor& is)
{
    auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    if (!space(is.Peek())) return;  // most often: tokens follow each other directly
    JsonCursor s(is);
    do s.Take();
    while (space(s.Peek()));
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

// RapidJSON's hook for copying the plain run of a string at once (it has one for its own
// in-memory streams): the cursor's, for the reader kvdump uses.
template <>
template <>
inline void GenericReader<UTF8<char>, UTF8<char>, orvane::kvdump::detail::ThrowingAllocator>::
    ScanCopyUnescapedString<orvane::kvdump::detail::JsonCursor, orvane::kvdump::detail::JsonCursor>(
        orvane::kvdump::detail::JsonCursor& is, orvane::kvdump::detail::JsonCursor&)
{
    is.CopyUnescaped();  // in-situ: the same cursor reads and writes
}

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

// Whether text is all ASCII, a word at a time.
bool IsAscii(std::string_view text)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8)
    {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if ((w & 0x8080808080808080u) != 0) return false;
    }
    for (; p != end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

// RapidJSON's handler: each event with the offset where its token began, passed on.
//
// While RapidJSON reads a string or a number, the cursor it was given stays at the
// token's first byte (see JsonCursor); a string's text is in the scratch buffer and its
// end was noted by the cursor, a number's text is still in the buffer.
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
    // Integers (no fraction, no exponent, within 64 bits) as RapidJSON read them, with the
    // sign (RapidJSON calls Int and Int64 for negative ones only, and Int(0) for "-0").
    bool Int(int i)
    {
        return Integer(true, 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(i)));
    }
    bool Uint(unsigned u) { return Integer(false, u); }
    bool Int64(std::int64_t i) { return Integer(true, 0 - static_cast<std::uint64_t>(i)); }
    bool Uint64(std::uint64_t u) { return Integer(false, u); }
    bool Integer(bool negative, std::uint64_t magnitude)
    {
        const std::uint64_t at = m_in.Offset();
        const bool ok = m_events.Integer(negative, magnitude, at);
        m_buffer.PinNumber(at);
        return ok;
    }
    // Any other number is handed on as its text, which is still in the buffer (kvdump
    // converts it with std::from_chars, or exactly to an integer); RapidJSON's value is
    // not used.
    bool Double(double)
    {
        const std::uint64_t at = m_in.Offset();
        const std::uint64_t end = m_buffer.NumberEnd(at);
        return Settle(m_events.Number(m_buffer.Text(at, end), at), end);
    }
    bool RawNumber(const Ch*, rapidjson::SizeType, bool) { return false; }  // not called
    bool String(const Ch*, rapidjson::SizeType length, bool)
    {
        const std::uint64_t at = m_in.Offset();
        const std::string_view view(m_buffer.Scratch(), length);
        // RapidJSON copies a string's bytes as they are: they are checked here, by its
        // transcoder, unless they are ASCII.
        NoSink check;
        if (!IsAscii(view) && !Transcode(view, check))
        {
            m_badString = at;
            return false;
        }
        return Settle(m_events.String(view, at), m_buffer.StringReadEnd());
    }
    bool Key(const Ch*, rapidjson::SizeType length, bool)
    {
        const std::uint64_t at = m_in.Offset();
        return Settle(m_events.Key(std::string_view(m_buffer.Scratch(), length), at),
                      m_buffer.StringReadEnd());
    }
    bool StartObject() { return Settle(m_events.BeginObject(m_in.Offset() - 1), m_in.Offset()); }
    bool EndObject(rapidjson::SizeType) { return Settle(m_events.EndObject(), m_in.Offset()); }
    bool StartArray() { return Settle(m_events.BeginArray(m_in.Offset() - 1), m_in.Offset()); }
    bool EndArray(rapidjson::SizeType) { return Settle(m_events.EndArray(), m_in.Offset()); }

    // After an event that ended at end (and before the first): the next token starts
    // after it. The buffer keeps what the handler may name from there on.
    bool Settle(bool ok, std::uint64_t end)
    {
        m_buffer.Pin(end);
        return ok;
    }
    // Where the token after the last event starts.
    std::uint64_t NextToken() const { return m_buffer.SkipGap(m_buffer.Pinned()); }
    // The string whose text is not UTF-8, or -1.
    std::uint64_t BadString() const { return m_badString; }

private:
    ChunkBuffer& m_buffer;
    const JsonCursor& m_in;
    JsonEvents& m_events;
    std::uint64_t m_badString = ~std::uint64_t(0);
};

// In-situ: strings are written by the cursor (to its scratch buffer).
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag;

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
    if (IsAscii(text))
        return units.AppendWidened(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    UnitSink sink{&units};
    Transcode(text, sink);  // checked as it was read
    return !sink.full;
}

Error ReadJson(ByteSource& source, JsonEvents& events, std::size_t chunkBytes)
{
    ChunkBuffer buffer(source, events, chunkBytes);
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
