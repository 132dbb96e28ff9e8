// The reader of kvdump's JSON document: a pull parser whose code is the document's
// grammar. It hands out one record at a time, its value converted for its kind.
#ifndef ORVANE_TOOLS_KVDUMP_JSONREADER_H
#define ORVANE_TOOLS_KVDUMP_JSONREADER_H

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"
#include "tools/kvdump/kvdump.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::kvdump::detail {

// A record of the document as the filer stores it.
struct JsonRecord
{
    Kind kind = Kind::kDouble;
    std::uint64_t number = 0;    // d: the IEEE-754 bits; l, i, z: the 32 bits
    bool null = false;           // s: a null string
    Buffer<char16_t> units;      // s: the code units and a zero terminator
    Buffer<std::uint8_t> bytes;  // b
};

// Reads a document (UTF-8, RFC 8259, a byte order mark skipped) of the shape docs/kvdump.md
// gives, record by record, from a source that is read a chunk at a time.
class JsonReader
{
public:
    explicit JsonReader(ByteSource& source, std::size_t chunkBytes = kJsonChunkBytes);

    // The next record. False at the end of the document, which has then been read and
    // checked to its last byte (Failure() Ok), or at the first problem: class kJson with
    // "JSON line:column: ...", position the byte offset; kIo for a read error. Running out
    // of memory throws std::bad_alloc.
    bool Next(JsonRecord& record);
    const Error& Failure() const { return m_failure; }
    // The "trailing" bytes, once Next has returned false without a failure.
    const Buffer<std::uint8_t>& Trailing() const { return m_trailing; }

private:
    struct Stop {};  // thrown once m_failure is set

    bool DocumentMembers(const char*& p);
    // The next member's index in its names, its value next; -1 at the closing '}'.
    int Member(const char*& p, bool inRecord, unsigned& seen);
    const char* Record(const char* p, JsonRecord& record);
    bool Quick(const char*& p, Kind& kind);
    void Convert(JsonRecord& record, int type, std::string_view number, std::uint64_t at);
    int ReadValue(const char*& p, Buffer<char16_t>& text, std::string_view* number);
    const char* String(const char* p, Buffer<char16_t>& units);
    const char* Number(const char* p);
    bool Digits(const char*& p);
    // White space skipped, its line breaks counted; a lone line break (as between the
    // records --json writes) without a call.
    const char* Space(const char* p)
    {
        if (*p != '\n' || p[1] <= ' ') return *p > ' ' ? p : SkipSpace(p);
        m_lineEnd = Offset(p) + 1;
        ++m_lines;
        return p + 1;
    }
    const char* SkipSpace(const char* p);
    // The byte at p, the input read on when p is at the end of the bytes read.
    char Peek(const char*& p) { return p == m_end && !More(p) ? '\0' : *p; }
    bool Have(const char*& p, std::size_t n);
    bool More(const char*& p);
    [[noreturn]] void Fail(std::uint64_t at, const std::string& message);
    [[noreturn]] void FailFound(std::uint64_t at, const std::string& expected);
    // A message in which '%' stands for the record's name, "records[7]".
    [[noreturn]] void FailIn(std::uint64_t at, std::string message);
    std::string RecordName() const { return "records[" + NumberText(m_index) + "]"; }
    std::string Place(std::uint64_t at) const;
    std::uint64_t Offset(const char* p) const { return m_base + (p - m_buffer.Data()); }
    const char* At(std::uint64_t offset) const { return m_buffer.Data() + (offset - m_base); }

    ByteSource& m_source;
    std::size_t m_chunk;
    Buffer<char> m_buffer;  // the bytes read and kept; a zero byte and padding after them
    const char* m_end = nullptr;
    const char* m_p = nullptr;    // where the next record's reading starts
    std::uint64_t m_base = 0;     // the offset of the first byte kept
    std::uint64_t m_keep = 0;     // the first offset a message may name
    std::int64_t m_column = 0;    // characters of the line of the first byte kept before it
    std::uint64_t m_lines = 0;    // line breaks passed
    std::uint64_t m_lineEnd = 0;  // the offset after the last of them
    bool m_atEnd = false;
    int m_state = 0;
    std::uint64_t m_index = 0;  // records read
    std::uint64_t m_documentAt = 0;
    std::string m_documentPlace;  // "JSON 1:1: "
    unsigned m_seen = 0;          // members of the document, by bit
    Buffer<char16_t> m_value;     // the text of a record's string value
    Buffer<char16_t> m_scratch;   // any other string's text
    Buffer<std::uint8_t> m_trailing;
    Error m_failure;
};

}  // namespace orvane::kvdump::detail

#endif
