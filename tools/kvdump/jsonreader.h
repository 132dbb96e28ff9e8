// Reading a JSON document as a series of events, chunk by chunk, through RapidJSON's SAX
// reader. Whoever handles the events decides what the document means; the reader turns
// every problem into an Error whose message names the line and column.
#ifndef ORVANE_TOOLS_KVDUMP_JSONREADER_H
#define ORVANE_TOOLS_KVDUMP_JSONREADER_H

#include "tools/kvdump/input.h"
#include "tools/kvdump/kvdump.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::kvdump::detail {

// A place in the document: line and column (in characters) counted from 1.
struct JsonPlace
{
    std::uint64_t offset = 0;  // byte offset
    std::uint64_t line = 0;    // 0 until worked out
    std::uint64_t column = 0;
};

// What a handler of events found wrong, and where.
struct JsonProblem
{
    ErrorClass cls = ErrorClass::kNone;  // kJson, or kIo/kStopped (passed on as they are)
    JsonPlace place;                     // kJson: line and column worked out, or the offset only
    std::string message;                 // kJson: without "JSON line:column: "
};

// Where in the document the reader is when RapidJSON finds malformed JSON, so that the
// message can say what was expected there.
enum class JsonContext
{
    kTop,       // before the root value
    kDocument,  // among the members of the root object
    kRecords,   // among the elements of "records"
    kRecord,    // among the members of a record
    kOther,
};

// The reader's answers about places in the document, for a handler during ReadJson.
class JsonLocator
{
public:
    virtual ~JsonLocator() = default;
    // The line and column of an offset at or after the handler's Keep() or the last event.
    virtual JsonPlace Locate(std::uint64_t offset) const = 0;
    // The byte there as a message shows it: "'x'", "byte 0x00", "the end of the input".
    virtual std::string Found(std::uint64_t offset) const = 0;
};

// The events of a document in document order. Every event but the ends names the byte
// offset of its token's first character. A handler that returns false has set Problem.
class JsonEvents
{
public:
    virtual ~JsonEvents() = default;
    virtual bool BeginObject(std::uint64_t at) = 0;
    virtual bool EndObject() = 0;
    virtual bool BeginArray(std::uint64_t at) = 0;
    virtual bool EndArray() = 0;
    // A member name in UTF-8 (checked).
    virtual bool Key(std::string_view name, std::uint64_t at) = 0;
    // A string's text in UTF-8 (checked, escapes resolved); AppendUtf16 converts it.
    virtual bool String(std::string_view text, std::uint64_t at) = 0;
    // A number without fraction or exponent that fits in 64 bits, as RapidJSON read it:
    // its sign and magnitude ("-0" is negative, of magnitude 0).
    virtual bool Integer(bool negative, std::uint64_t magnitude, std::uint64_t at) = 0;
    // Any other number's text as the document has it (RapidJSON has checked its grammar).
    virtual bool Number(std::string_view text, std::uint64_t at) = 0;
    // null (value 0), false (1) or true (2).
    virtual bool Literal(int which, std::uint64_t at) = 0;

    // The earliest offset the handler may still name in a problem (bytes before it may
    // be dropped); the reader keeps at least everything after the last event.
    virtual std::uint64_t Keep() const { return ~std::uint64_t(0); }
    virtual JsonContext Context() const = 0;
    const JsonProblem& Problem() const { return m_problem; }
    void Attach(const JsonLocator* locator) { m_locator = locator; }

protected:
    JsonProblem m_problem;
    const JsonLocator* m_locator = nullptr;  // set while ReadJson runs
};

// The UTF-16 code units of a string's text (from JsonEvents::String), appended to units;
// false when memory runs out.
bool AppendUtf16(std::string_view text, Buffer<char16_t>& units);

// Reads the document (UTF-8, RFC 8259; a byte order mark is skipped) from source and
// hands its events to events, stopping at the first problem. Errors: class kJson with
// "JSON line:column: ..." (position = the byte offset), or kIo for a read error or
// running out of memory, or what the handler reported.
Error ReadJson(ByteSource& source, JsonEvents& events, std::size_t chunkBytes);

}  // namespace orvane::kvdump::detail

#endif
