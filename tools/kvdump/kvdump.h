// kvdump: shows a filer stream as text or JSON according to a layout, and turns such
// JSON back into the identical bytes.
//
// The pieces work on bytes and strings held in memory and report problems through an
// Error (class, one-line message, position); only the command line (Run) touches
// files and decides the process's exit code.
#ifndef ORVANE_TOOLS_KVDUMP_KVDUMP_H
#define ORVANE_TOOLS_KVDUMP_KVDUMP_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
namespace kvdump {

// What went wrong; the values are the tool's exit codes.
enum class ErrorClass : int
{
    kNone = 0,
    kData = 1,     // the stream does not match the layout
    kUsage = 2,    // command line or layout
    kJson = 3,     // malformed JSON, JSON of another shape, a string the filer cannot store
    kIo = 4,       // a file cannot be opened, read or written
    kStopped = 5,  // the value sink asked to stop (never an exit code)
};

struct Error
{
    ErrorClass cls = ErrorClass::kNone;
    std::string message;         // one line, without the "kvdump: " prefix
    std::uint64_t position = 0;  // stream offset, layout index or JSON byte offset (0-based)

    bool Ok() const { return cls == ErrorClass::kNone; }
};

// ---------------------------------------------------------------------------------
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

char KindLetter(Kind kind);       // 'd', 'l', 'i', 'z', 's', 'b'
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
    // Most steps any group (or the layout itself) takes without reading a byte.
    std::uint64_t IdleSteps() const { return m_idleSteps; }

private:
    friend Error ParseLayout(std::string_view text, Layout* layout);
    std::vector<LayoutOp> m_ops;
    std::uint64_t m_idleSteps = 0;
};

// Grammar: items separated by optional white space; d l i z s, bN, N(items), *(items).
// Errors are of class kUsage; position is the 0-based index into text.
Error ParseLayout(std::string_view text, Layout* layout);

// ---------------------------------------------------------------------------------
// Decoding

struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteView() = default;
    ByteView(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    // Implicit on purpose: a byte vector passes wherever a view is taken.
    ByteView(const std::vector<std::uint8_t>& v) : data(v.data()), size(v.size()) {}
};

// One decoded record. The payload points into the decoded bytes.
struct Value
{
    Kind kind = Kind::kDouble;
    bool null = false;                   // a null string
    std::uint64_t offset = 0;            // the record's first byte
    const std::uint8_t* data = nullptr;  // numbers: their bytes; buffer: its bytes;
                                         // string: its code units without the terminator
    std::uint32_t size = 0;              // bytes at data

    double AsDouble() const;
    std::uint64_t Bits() const;  // double: the IEEE-754 bit pattern
    std::int32_t AsInt32() const;
    std::uint32_t AsUInt32() const;
    std::uint32_t Units() const { return size / 2; }
    char16_t Unit(std::uint32_t i) const
    {
        return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
};

class ValueSink
{
public:
    virtual ~ValueSink() = default;
    // Returning false stops the decoding (Decode then reports kStopped).
    virtual bool OnValue(const Value& value) = 0;
    // Bytes after the layout's end, when DecodeOptions::allowTrailing is set.
    virtual bool OnTrailing(std::uint64_t offset, ByteView bytes);
};

struct DecodeOptions
{
    bool allowTrailing = false;
};

// Walks bytes by layout and hands every record to sink, in order. Records before a
// damaged one have been handed over when the error comes back (class kData,
// position = the offset the message names).
Error Decode(const Layout& layout, ByteView bytes, const DecodeOptions& options, ValueSink& sink);

// ---------------------------------------------------------------------------------
// Output

// A large write buffer in front of a FILE* or a std::string. Formatting code reserves
// room, writes characters and commits the new end; nothing is allocated per record.
class OutBuffer
{
public:
    static constexpr std::size_t kCapacity = 1u << 20;

    explicit OutBuffer(std::FILE* file);
    explicit OutBuffer(std::string* text);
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
    void Put(char c)
    {
        *Reserve(1) = c;
        ++m_cur;
    }
    void Append(std::string_view text);

    // Hands the buffered text on; false once a write to the file has failed.
    bool Flush();
    bool Failed() const { return m_failed; }
    int ErrorNumber() const { return m_errno; }

private:
    void Drain();

    std::FILE* m_file = nullptr;
    std::string* m_text = nullptr;
    std::vector<char> m_buffer;
    char* m_cur = nullptr;
    char* m_end = nullptr;
    bool m_failed = false;
    int m_errno = 0;
};

// One line per record: offset (hex), kind, value.
//   00000000  double    1.5
//   00000014  string    "Layer 0 (walls)"
//   00000028  buffer    3 bytes: 01 02 ff
class TextWriter final : public ValueSink
{
public:
    explicit TextWriter(OutBuffer& out) : m_out(out) {}
    bool OnValue(const Value& value) override;
    bool OnTrailing(std::uint64_t offset, ByteView bytes) override;

private:
    OutBuffer& m_out;
};

// The JSON document --encode reads back:
//   {"kvdump":1,"layout":"...","records":[
//   {"kind":"d","offset":0,"value":1.5},
//   ...
//   ],"trailing":"0a0b"}
// Begin before Decode, End after a successful one.
class JsonWriter final : public ValueSink
{
public:
    explicit JsonWriter(OutBuffer& out) : m_out(out) {}
    void Begin(const Layout& layout);
    bool OnValue(const Value& value) override;
    bool OnTrailing(std::uint64_t offset, ByteView bytes) override;
    void End();

private:
    OutBuffer& m_out;
    bool m_first = true;
    bool m_closed = false;  // the records' array has been closed (trailing bytes follow)
};

// ---------------------------------------------------------------------------------
// Encoding

// Writes the bytes a kvdump JSON document describes (appended to *bytes). Errors are
// of class kJson; position is the byte offset in json, and the message starts with
// "JSON line:column: ". When flatLayout is given it receives a layout that decodes
// the result record by record, e.g. "d s b3".
Error EncodeJson(std::string_view json, std::vector<std::uint8_t>* bytes,
                 std::string* flatLayout = nullptr);

// ---------------------------------------------------------------------------------
// Command line

// Runs kvdump with argv[1..argc-1]; the file "-" stands for in, and out is used without
// -o. Messages go to err, one line each, starting with "kvdump: ". Returns the exit code
// (an ErrorClass value).
int Run(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace kvdump
}  // namespace orvane

#endif
