// kvdump: shows a filer stream as text or JSON according to a layout, and turns such
// JSON back into the identical bytes.
//
// The pieces read their input chunk by chunk from a ByteSource and write through an
// OutBuffer, so memory stays bounded whatever the size of a stream or document; they
// report problems through an Error (class, one-line message, position). Only the
// command line (Run) opens files and decides the process's exit code.
#ifndef ORVANE_TOOLS_KVDUMP_KVDUMP_H
#define ORVANE_TOOLS_KVDUMP_KVDUMP_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::kvdump {

// What went wrong; the values are the tool's exit codes.
enum class ErrorClass : int
{
    kNone = 0,
    kData = 1,     // the stream does not match the layout
    kUsage = 2,    // command line or layout
    kJson = 3,     // malformed JSON, JSON of another shape, a string the filer cannot store
    kIo = 4,       // a file cannot be opened, read or written, or memory runs out
    kStopped = 5,  // the value sink asked to stop (never an exit code)
};

struct Error
{
    ErrorClass cls = ErrorClass::kNone;
    std::string message;         // one line, without the "kvdump: " prefix
    std::uint64_t position = 0;  // stream offset, layout index or JSON byte offset (0-based)

    bool Ok() const { return cls == ErrorClass::kNone; }
};

// Layout

enum class Kind : std::uint8_t
{
    kDouble,
    kLong,
    kInt,
    kSize,
    kString,
    kBuffer,
};

constexpr char kKindLetters[] = "dlizsb";  // by Kind
inline char KindLetter(Kind kind)
{
    return kKindLetters[static_cast<int>(kind)];
}
const char* KindName(Kind kind);  // "double", "long", "int", "size", "string", "buffer"

// Largest repeat count and buffer size a layout may name.
constexpr std::uint32_t kMaxCount = 1000000000u;
// Deepest nesting of groups.
constexpr int kMaxDepth = 64;
// Most steps a group may take without reading a byte (`1000(1000(b0))` is the limit).
constexpr std::uint64_t kMaxIdleSteps = 1000000u;

// One step of a parsed layout. Groups are a begin and an end step that name each other.
struct LayoutOp
{
    enum Type : std::uint8_t
    {
        kValue,
        kGroupBegin,
        kGroupEnd,
    };
    Type type = kValue;
    Kind kind = Kind::kDouble;
    bool untilEnd = false;    // group: `*(...)`
    std::uint32_t count = 0;  // value: buffer bytes; group: repeat count
    std::uint32_t match = 0;  // group: index of the other end
};

class Layout
{
public:
    const std::vector<LayoutOp>& Ops() const { return m_ops; }
    // The layout in its canonical spelling, e.g. "*(d l i z s b16)".
    std::string ToString() const;

private:
    friend Error ParseLayout(std::string_view text, Layout* layout);
    std::vector<LayoutOp> m_ops;
};

// Grammar: items separated by optional white space; d l i z s, bN, N(items), *(items).
// Errors are of class kUsage; position is the 0-based index into text.
Error ParseLayout(std::string_view text, Layout* layout);

// Input

struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteView(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
};

// Where decoding and encoding take their bytes from, piece by piece: nothing reads an
// input whole, so memory stays bounded whatever its size.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    // Copies up to n (> 0) bytes to dst and returns their count; 0 at the end of the
    // input and after a read error (Failure() then says which).
    virtual std::size_t Read(std::uint8_t* dst, std::size_t n) = 0;
    // The read error (class kIo) once Read has returned 0 because of one.
    virtual Error Failure() const { return Error(); }
    // The bytes left to read, when the source knows without reading (a regular file).
    virtual bool Remaining(std::uint64_t* /*bytes*/) const { return false; }
    // Passes over n bytes; returns how many there were (fewer at the end of the input).
    virtual std::uint64_t Skip(std::uint64_t n);
};

// An open file or standard input. shownName names it in messages ("'drawing.bin'",
// "standard input"). Regular files are skipped by seeking and tell their size.
class FileSource final : public ByteSource
{
public:
    FileSource(std::FILE* file, std::string shownName);
    std::size_t Read(std::uint8_t* dst, std::size_t n) override;
    Error Failure() const override { return m_failure; }
    bool Remaining(std::uint64_t* bytes) const override;
    std::uint64_t Skip(std::uint64_t n) override;

private:
    std::FILE* m_file;
    std::string m_shownName;
    std::uint64_t m_size = 0;  // of a regular file
    Error m_failure;
};

// Bytes read from a source at a time, by the decoder and by the JSON reader; records (and
// JSON tokens) longer than that are held whole.
constexpr std::size_t kChunkBytes = 1u << 16;
constexpr std::size_t kJsonChunkBytes = 1u << 20;

// Decoding

// One decoded record. The payload points into the decoder's buffer and is valid
// during the sink's call only.
struct Value
{
    Kind kind = Kind::kDouble;
    bool null = false;                   // a null string
    std::uint64_t offset = 0;            // the record's first byte
    const std::uint8_t* data = nullptr;  // numbers: their bytes; buffer: its bytes;
                                         // string: its code units without the terminator
    std::uint32_t size = 0;              // bytes at data

    // A number's bytes, little-endian: a double's IEEE-754 bit pattern, the others' 32 bits.
    std::uint64_t Bits() const
    {
        std::uint64_t v = 0;
        for (std::uint32_t i = size; i-- > 0;) v = v << 8 | data[i];
        return v;
    }
    double AsDouble() const
    {
        const std::uint64_t bits = Bits();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // A long's or int's value (signed), or a size's (unsigned).
    std::int64_t Integer() const
    {
        const auto bits = static_cast<std::uint32_t>(Bits());
        return kind == Kind::kSize ? std::int64_t(bits) : std::int32_t(bits);
    }
    std::uint32_t Units() const { return size / 2; }
    char16_t Unit(std::uint32_t i) const
    {
        const std::size_t at = 2 * std::size_t(i);
        return static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    }
};

// The count of trailing bytes when the input does not tell it before its end.
constexpr std::uint64_t kUnknownCount = ~std::uint64_t(0);

class ValueSink
{
public:
    virtual ~ValueSink() = default;
    // Returning false stops the decoding (Decode then reports kStopped).
    virtual bool OnValue(const Value& value) = 0;
    // Bytes after the layout's end, when DecodeOptions::allowTrailing is set: called
    // (offset, bytes, total) with consecutive pieces, each but the last a multiple of 16
    // bytes; offset is the piece's, total the count of all trailing bytes (or kUnknownCount).
    virtual bool OnTrailing(std::uint64_t, ByteView, std::uint64_t) { return true; }
};

struct DecodeOptions
{
    bool allowTrailing = false;
    std::uint64_t firstOffset = 0;             // the offset of the source's first byte
    std::uint64_t length = ~std::uint64_t(0);  // bytes of the source decoded at most
    std::size_t chunkBytes = kChunkBytes;      // bytes read at a time
};

// Walks a stream by layout and hands every record to sink, in order, reading the
// source chunk by chunk (a record is held whole). Records before a damaged one have
// been handed over when the error comes back (class kData, position = the offset the
// message names); a read error or running out of memory is of class kIo.
Error Decode(const Layout& layout, ByteSource& source, const DecodeOptions& options,
             ValueSink& sink);

// Output

// A large write buffer in front of a FILE* or a std::string. Formatting code reserves
// room, writes characters and commits the new end; nothing is allocated per record.
class OutBuffer
{
public:
    static constexpr std::size_t kCapacity = 1u << 20;

    explicit OutBuffer(std::FILE* file) : OutBuffer(file, nullptr) {}
    explicit OutBuffer(std::string* text) : OutBuffer(nullptr, text) {}
    ~OutBuffer();
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;

    // Room for n characters (n <= kCapacity); write them and pass the end to Commit.
    char* Reserve(std::size_t n)
    {
        if (static_cast<std::size_t>(m_end - m_cur) < n) Drain();
        return m_cur;
    }
    void Commit(char* end) { m_cur = end; }
    void Append(std::string_view text);
    // n bytes, as the filer's record code writes them (filer/filercodec.h): it cannot fail
    // here (0 is S_OK).
    std::int32_t Write(const void* data, std::size_t n)
    {
        if (n != 0 && static_cast<std::size_t>(m_end - m_cur) >= n)
            m_cur = static_cast<char*>(std::memcpy(m_cur, data, n)) + n;
        else if (n != 0)  // (data may be null when n is 0)
            Append(std::string_view(static_cast<const char*>(data), n));
        return 0;
    }

    // Hands the buffered text on; false once a write to the file has failed.
    bool Flush();
    bool Failed() const { return m_errno != 0; }
    int ErrorNumber() const { return m_errno; }

private:
    OutBuffer(std::FILE* file, std::string* text);
    void Drain();

    std::FILE* m_file = nullptr;
    std::string* m_text = nullptr;
    std::vector<char> m_buffer;
    char* m_cur = nullptr;
    char* m_end = nullptr;
    int m_errno = 0;  // of the first failed write
};

// One line per record: offset (hex), kind, value (writers.cpp shows the forms).
class TextWriter final : public ValueSink
{
public:
    explicit TextWriter(OutBuffer& out) : m_out(out) {}
    bool OnValue(const Value& value) override;
    bool OnTrailing(std::uint64_t offset, ByteView bytes, std::uint64_t total) override;

private:
    OutBuffer& m_out;
    bool m_trailingStarted = false;
};

// The JSON document --encode reads back (docs/kvdump.md). Begin before Decode, End after a
// successful one.
class JsonWriter final : public ValueSink
{
public:
    explicit JsonWriter(OutBuffer& out) : m_out(out) {}
    void Begin(const Layout& layout);
    bool OnValue(const Value& value) override;
    bool OnTrailing(std::uint64_t offset, ByteView bytes, std::uint64_t total) override;
    void End();

private:
    OutBuffer& m_out;
    bool m_first = true;
    bool m_closed = false;  // the records' array has been closed (trailing bytes follow)
};

// Decode into out through the writer of the chosen output: the JSON document (closed
// only after a successful decoding) or the text listing. The caller flushes out.
Error DecodeToOutput(const Layout& layout, ByteSource& source, const DecodeOptions& options,
                     bool json, OutBuffer& out);

// Encoding

// Reads a kvdump JSON document from source and writes the bytes it describes to out,
// each record as soon as it is complete; the document is never held whole. Errors are
// of class kJson (position = the byte offset in the document; the message starts with
// "JSON line:column: "), or kIo for a read error or running out of memory. When
// flatLayout is given it receives a layout that decodes the result record by record,
// e.g. "d s b3".
Error EncodeJson(ByteSource& source, OutBuffer& out, std::string* flatLayout = nullptr,
                 std::size_t chunkBytes = kJsonChunkBytes);

// Command line

// Runs kvdump with argv[1..argc-1]; the file "-" stands for in, and out is used without
// -o. Messages go to err, one line each, starting with "kvdump: ". Returns the exit code
// (an ErrorClass value).
int Run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

// For a program's main: a signal that ends the process (interrupt, hang-up,
// termination) first removes the temporary file an -o output is being written to.
// No-op where signals do not apply.
void RemoveTemporaryOutputOnSignals();

}  // namespace orvane::kvdump

#endif
