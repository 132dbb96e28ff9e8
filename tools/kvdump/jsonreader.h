// The reader of kvdump's JSON document: a pull parser whose code is the document's
// grammar. It hands out one record at a time, its value converted for its kind.
#ifndef ORVANE_TOOLS_KVDUMP_JSONREADER_H
#define ORVANE_TOOLS_KVDUMP_JSONREADER_H

#include "tools/kvdump/kvdump.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace orvane::kvdump::detail {

// n values of T, or std::bad_alloc (also where a sanitizer's allocator returns null).
template <class T>
T* Allocate(std::size_t n)
{
    T* p = new (std::nothrow) T[n];
    if (!p) throw std::bad_alloc();
    return p;
}

// A growable array of trivially copyable T (running out of memory throws std::bad_alloc).
template <class T>
class Buffer
{
public:
    Buffer() = default;
    ~Buffer() { delete[] m_data; }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    std::size_t Size() const { return m_size; }
    const T* Data() const { return m_data; }
    void Clear() { m_size = 0; }
    // Room for n more values after the last; Commit(n) adds those written there.
    T* Room(std::size_t n)
    {
        if (m_capacity - m_size < n) Grow(n);
        return m_data + m_size;
    }
    void Commit(std::size_t n) { m_size += n; }
    void Push(T v)
    {
        *Room(1) = v;
        ++m_size;
    }

private:
    void Grow(std::size_t more)
    {
        std::size_t capacity = m_capacity < 64 ? 64 : m_capacity;
        while (capacity - m_size < more) capacity *= 2;
        T* data = Allocate<T>(capacity);
        if (m_size != 0) std::memcpy(data, m_data, m_size * sizeof(T));
        delete[] m_data;
        m_data = data;
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A record of the document as the filer stores it.
struct JsonRecord
{
    Kind kind = Kind::kDouble;
    std::uint64_t number = 0;    // d: the IEEE-754 bits; l, i, z: the 32 bits
    bool null = false;           // s: a null string
    Buffer<char16_t> units;      // s: the code units and a zero terminator
    Buffer<std::uint8_t> bytes;  // b
};

// Bytes read at a time; a token or record longer than that is held whole.
constexpr std::size_t kJsonChunkBytes = 1u << 20;

// Reads a document (UTF-8, RFC 8259, a byte order mark skipped) of the shape docs/kvdump.md
// gives, record by record, from a source that is read a chunk at a time.
class JsonReader
{
public:
    explicit JsonReader(ByteSource& source, std::size_t chunkBytes = kJsonChunkBytes);
    ~JsonReader() { delete[] m_data; }
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // The next record. False at the end of the document, which has then been read and
    // checked to its last byte (Failure() Ok), or at the first problem: class kJson with
    // "JSON line:column: ...", position the byte offset; kIo for a read error. Running out
    // of memory throws std::bad_alloc.
    bool Next(JsonRecord& record);
    const Error& Failure() const { return m_failure; }
    // The "trailing" bytes, once Next has returned false without a failure.
    const Buffer<std::uint8_t>& Trailing() const { return m_trailing; }
    std::uint64_t Records() const { return m_index; }

private:
    struct Stop  // thrown once m_failure is set
    {};
    enum class Type : std::uint8_t
    {
        kNone,
        kNumber,
        kString,
        kNull,
        kBool,
    };
    struct Scalar;

    bool End(const char* p);
    bool DocumentMembers(const char*& p, bool first);
    int Member(const char*& p, bool first, bool inRecord, unsigned& seen);
    const char* Record(const char* p, JsonRecord& record);
    const char* QuickRecord(const char* p, JsonRecord& record);
    void ConvertValue(JsonRecord& record, Type type, const char* text, std::size_t n,
                      std::uint64_t at);
    bool Fits(const Buffer<char16_t>& units) const;
    Type ReadScalar(const char*& p, std::string& text);
    template <class Out>
    const char* String(const char* p, Out& out);
    const char* Number(const char* p);
    bool Digits(const char*& p);
    const char* Space(const char* p);
    void Expect(const char*& p, char c, const char* what);
    char Peek(const char*& p);
    bool More(const char*& p);
    bool Have(const char*& p, std::size_t n);
    [[noreturn]] void Fail(std::uint64_t at, const std::string& message);
    [[noreturn]] void FailFound(std::uint64_t at, const std::string& expected);
    std::string Found(std::uint64_t at) const;
    std::string Place(std::uint64_t at) const;
    std::string RecordName() const;
    std::uint64_t Offset(const char* p) const { return m_base + std::uint64_t(p - m_data); }
    const char* At(std::uint64_t offset) const { return m_data + (offset - m_base); }

    ByteSource& m_source;
    std::size_t m_chunk;
    char* m_data = nullptr;  // m_end - m_data bytes read, a zero byte and padding
    const char* m_end = nullptr;
    const char* m_p = nullptr;  // where the next record's reading starts
    std::size_t m_capacity = 0;
    std::uint64_t m_base = 0;     // the offset of m_data[0]
    std::uint64_t m_keep = 0;     // the first offset a message may name
    std::int64_t m_column = 0;    // characters of the line of m_data[0] before it
    std::uint64_t m_lines = 0;    // line breaks passed
    std::uint64_t m_lineEnd = 0;  // the offset after the last of them
    bool m_atEnd = false;
    int m_state = 0;
    std::uint64_t m_index = 0;  // records read
    std::uint64_t m_documentAt = 0;
    std::string m_documentPlace;  // "JSON 1:1: "
    unsigned m_seen = 0;          // members of the document, by bit
    std::string m_text;           // a value kept until its record's kind is known
    std::string m_hex;            // any other string's text
    Buffer<std::uint8_t> m_trailing;
    Error m_failure;
};

}  // namespace orvane::kvdump::detail

#endif
