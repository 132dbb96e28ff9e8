// Fuzzes kvdump. An input starting with 'J' is JSON for --encode (the rest of the
// input); any other input is a layout, a newline and the stream's bytes.
//
// Properties, each checked with abort():
//  - no input crashes or reads out of bounds (the sanitizers watch);
//  - errors are one line, of the class the operation may report;
//  - the JSON reader, driven directly, hands out the same records and the same error
//    whether the document comes whole, in pieces, with a chunk boundary at every byte, or
//    from a source that does not know its size; a read error ends it with the records
//    before it (or with the error the document has before that point); --encode writes
//    exactly the records the reader hands out;
//  - the text output is plain ASCII, and text and JSON decoding agree on the error;
//    decoding gives the same in pieces, from a pipe, and through a -s/-n window as from
//    the bytes of the window; a read error gives a prefix of the output;
//  - a stream that decodes gives JSON that encodes back into the very same bytes, and
//    decoding those bytes record by record gives the same records again.
// The records all passes over one input produce are counted: an input whose passes would
// produce more than kBudget (a layout like *(d 1000(1000(b0))) shows a million records per
// 8 bytes) is left once the budget is spent.
#include "tools/kvdump/jsonreader.h"
#include "tools/kvdump/kvdump.h"

#include "tests/tools/kvdump_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kv = orvane::kvdump;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t kBudget = 1u << 17;
std::uint64_t g_left = 0;  // records the passes of this input may still produce
struct Spent               // thrown when g_left has run out
{};

void Check(bool condition)
{
    if (!condition) std::abort();
}

void Spend()
{
    if (g_left == 0) throw Spent();
    --g_left;
}

void CheckMessage(const kv::Error& e, kv::ErrorClass expected)
{
    Check(e.cls == expected);
    Check(!e.message.empty());
    Check(e.message.find('\n') == std::string::npos);
}

bool SameError(const kv::Error& a, const kv::Error& b)
{
    return a.cls == b.cls && a.message == b.message && a.position == b.position;
}

// How the input reaches the code: bytes read at a time (0: the default), at most how many a
// source hands out per read, whether it knows its size, and after how many bytes a read
// fails (-1: none).
struct Feed
{
    std::size_t chunk = 0;
    std::size_t piece = static_cast<std::size_t>(-1);
    bool pipe = false;
    std::size_t failAt = static_cast<std::size_t>(-1);
};

class Source final : public kv::ByteSource
{
public:
    Source(const Bytes& bytes, const Feed& feed) : m_bytes(bytes), m_feed(feed) {}
    std::size_t Read(std::uint8_t* dst, std::size_t n) override
    {
        const std::size_t end = std::min(m_bytes.size(), m_feed.failAt);
        n = std::min({n, m_feed.piece, end - m_pos});
        if (n == 0 && end < m_bytes.size())
        {
            m_failure.cls = kv::ErrorClass::kIo;
            m_failure.message = "cannot read the fuzzer's source: Input/output error";
        }
        if (n != 0) std::memcpy(dst, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    kv::Error Failure() const override { return m_failure; }
    bool Remaining(std::uint64_t* bytes) const override
    {
        if (m_feed.pipe || m_feed.failAt < m_bytes.size()) return false;
        *bytes = m_bytes.size() - m_pos;
        return true;
    }

private:
    const Bytes& m_bytes;
    Feed m_feed;
    std::size_t m_pos = 0;
    kv::Error m_failure;
};

// Feeds an input is read with besides the whole: boundaries everywhere, ones it chooses,
// and from a pipe.
std::vector<Feed> FeedsFor(std::uint32_t h)
{
    Feed everywhere{1, 1, false};
    Feed chosen{1 + h % 13, 1 + (h >> 8) % 7, true};
    Feed larger{1 + (h >> 16) % 97, 1 + (h >> 24) % 64, (h & 1) != 0};
    return {everywhere, chosen, larger};
}

std::uint32_t Hash(const Bytes& bytes)
{
    std::uint32_t h = 2166136261u;
    for (std::uint8_t c : bytes) h = (h ^ c) * 16777619u;
    return h;
}

// What the reader hands out, as the filer's bytes: records, then the trailing bytes.
struct Read
{
    kv::Error error;
    Bytes records;
    Bytes trailing;
};

Read ReadDirect(const Bytes& json, const Feed& feed)
{
    Read r;
    Source source(json, feed);
    kv::detail::JsonReader reader(source, feed.chunk == 0 ? kv::kJsonChunkBytes : feed.chunk);
    kv::detail::JsonRecord record;
    auto put = [&](const void* p, std::size_t n) {
        r.records.insert(r.records.end(), static_cast<const std::uint8_t*>(p),
                         static_cast<const std::uint8_t*>(p) + n);
    };
    while (reader.Next(record))
    {
        Spend();
        const std::uint32_t low = static_cast<std::uint32_t>(record.number);
        switch (record.kind)
        {
        case kv::Kind::kDouble:
            put(&record.number, 8);
            break;
        case kv::Kind::kString:
        {
            Check(record.null ||
                  (record.units.Size() != 0 && record.units.Data()[record.units.Size() - 1] == 0));
            const std::uint32_t length =
                record.null ? 0 : static_cast<std::uint32_t>(2 * record.units.Size());
            put(&length, 4);
            put(record.units.Data(), length);
            break;
        }
        case kv::Kind::kBuffer:
            put(record.bytes.Data(), record.bytes.Size());
            break;
        default:
            put(&low, 4);
            break;
        }
    }
    r.error = reader.Failure();
    const auto& trailing = reader.Trailing();
    if (r.error.Ok()) r.trailing.assign(trailing.Data(), trailing.Data() + trailing.Size());
    return r;
}

bool IsPrefix(const Bytes& a, const Bytes& b)
{
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

struct Decoded
{
    kv::Error error;
    std::string text;
};

// A sink that spends the budget and passes the records on.
class Counted final : public kv::ValueSink
{
public:
    explicit Counted(kv::ValueSink& inner) : m_inner(inner) {}
    bool OnValue(const kv::Value& value) override { return Spend(), m_inner.OnValue(value); }
    bool OnTrailing(std::uint64_t offset, kv::ByteView bytes, std::uint64_t total) override
    {
        return m_inner.OnTrailing(offset, bytes, total);
    }

private:
    kv::ValueSink& m_inner;
};

// Decodes the window [skip, skip + length) of bytes, fed as feed says, its first byte
// shown at offset first.
Decoded Decode(bool json, const kv::Layout& layout, const Bytes& bytes, bool allowTrailing,
               const Feed& feed = Feed(), std::uint64_t skip = 0,
               std::uint64_t length = ~std::uint64_t(0), std::uint64_t first = 0)
{
    Decoded d;
    kv::DecodeOptions options;
    options.allowTrailing = allowTrailing;
    options.firstOffset = first;
    options.length = length;
    if (feed.chunk != 0) options.chunkBytes = feed.chunk;
    Source source(bytes, feed);
    if (skip != 0) Check(source.Skip(skip) == std::min<std::uint64_t>(skip, bytes.size()));
    kv::OutBuffer out(&d.text);
    kv::TextWriter text(out);
    kv::JsonWriter writer(out);
    if (json) writer.Begin(layout);
    Counted counted(json ? static_cast<kv::ValueSink&>(writer) : text);
    d.error = kv::Decode(layout, source, options, counted);
    if (json && d.error.Ok()) writer.End();
    out.Flush();
    return d;
}

// The JSON reader on json in every feed, against --encode; the records' bytes.
Read CheckReader(const std::string& text)
{
    const Bytes json(text.begin(), text.end());
    const Read whole = ReadDirect(json, Feed());
    const std::uint32_t h = Hash(json);
    for (const Feed& feed : FeedsFor(h))
    {
        const Read fed = ReadDirect(json, feed);
        Check(SameError(whole.error, fed.error) && fed.records == whole.records &&
              fed.trailing == whole.trailing);
    }
    if (!json.empty())
    {
        // A read error: the records before it, then the error (or the document's own
        // error, found before the failing read).
        Feed failing = FeedsFor(h)[h % 3];
        failing.failAt = h % json.size();
        const Read failed = ReadDirect(json, failing);
        Check(!failed.error.Ok() && IsPrefix(failed.records, whole.records));
        if (failed.error.cls != kv::ErrorClass::kIo) Check(SameError(failed.error, whole.error));
    }
    Bytes encoded;
    const kv::Error e = kv::EncodeJson(text, &encoded);
    Check(SameError(e, whole.error));
    Bytes expected = whole.records;
    expected.insert(expected.end(), whole.trailing.begin(), whole.trailing.end());
    Check(encoded == expected);
    if (!e.Ok())
    {
        CheckMessage(e, kv::ErrorClass::kJson);
        Check(e.message.compare(0, 5, "JSON ") == 0);
        Check(e.position <= json.size());
        Check(e.message.size() < 300);  // echoed input is cut short
    }
    return whole;
}

// Encodes json, which must succeed, and checks the bytes decode record by record to JSON
// that encodes to the same bytes again. Returns the bytes.
Bytes EncodeAndCheck(const std::string& json)
{
    Bytes bytes;
    std::string flat;
    Check(kv::EncodeJson(json, &bytes, &flat).Ok());
    kv::Layout layout;
    Check(kv::ParseLayout(flat, &layout).Ok());
    const Decoded again = Decode(true, layout, bytes, true);
    Check(again.error.Ok());
    const Read reread = CheckReader(again.text);
    Check(reread.error.Ok());
    Bytes rebuilt = reread.records;
    rebuilt.insert(rebuilt.end(), reread.trailing.begin(), reread.trailing.end());
    Check(rebuilt == bytes);
    return bytes;
}

void FuzzLayout(std::string_view layoutText, const Bytes& bytes)
{
    kv::Layout layout;
    const kv::Error parsed = kv::ParseLayout(layoutText, &layout);
    if (!parsed.Ok())
    {
        CheckMessage(parsed, kv::ErrorClass::kUsage);
        Check(parsed.position < layoutText.size());
        return;
    }
    const Decoded text = Decode(false, layout, bytes, false);
    for (char c : text.text) Check(c == '\n' || (c >= 0x20 && c < 0x7F));
    const Decoded json = Decode(true, layout, bytes, false);
    Check(text.error.cls == json.error.cls && text.error.message == json.error.message);
    if (!json.error.Ok())
    {
        CheckMessage(json.error, kv::ErrorClass::kData);
        Check(json.error.position <= bytes.size());
    }

    // In pieces and from a pipe: the same output and the same error.
    const std::uint32_t h = Hash(bytes) ^ static_cast<std::uint32_t>(layoutText.size());
    const Decoded wholeJson = Decode(true, layout, bytes, true);
    for (const Feed& feed : FeedsFor(h))
    {
        const Decoded fedText = Decode(false, layout, bytes, false, feed);
        Check(SameError(text.error, fedText.error) && fedText.text == text.text);
        const Decoded fedJson = Decode(true, layout, bytes, true, feed);
        Check(SameError(wholeJson.error, fedJson.error) && fedJson.text == wholeJson.text);
    }
    // A window gives what the window's bytes give; a read error, a prefix of the output.
    const std::uint64_t skip = h % (bytes.size() + 2);
    const std::uint64_t length = (h >> 12) % (bytes.size() + 2);
    const std::size_t from = std::min<std::size_t>(skip, bytes.size());
    const Bytes slice(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      bytes.begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::size_t>(from + length, bytes.size())));
    for (const bool asJson : {false, true})
    {
        const Decoded windowed =
            Decode(asJson, layout, bytes, true, FeedsFor(h)[h % 3], skip, length, skip);
        const Decoded sliced = Decode(asJson, layout, slice, true, Feed(), 0, length, skip);
        Check(SameError(windowed.error, sliced.error) && windowed.text == sliced.text);
    }
    if (!bytes.empty())
    {
        Feed failing = FeedsFor(h)[(h >> 4) % 3];
        failing.failAt = (h >> 7) % bytes.size();
        const Decoded whole = Decode(false, layout, bytes, true);
        const Decoded failed = Decode(false, layout, bytes, true, failing);
        Check(!failed.error.Ok() && whole.text.compare(0, failed.text.size(), failed.text) == 0);
        if (failed.error.cls != kv::ErrorClass::kIo) Check(SameError(failed.error, whole.error));
    }

    // With trailing bytes allowed, only damage inside the layout remains an error.
    if (json.error.Ok()) Check(wholeJson.error.Ok() && wholeJson.text == json.text);
    if (!wholeJson.error.Ok())
    {
        Check(wholeJson.error.message == json.error.message);
        return;
    }
    Check(EncodeAndCheck(wholeJson.text) == bytes);
}

void FuzzJson(std::string_view json)
{
    const Read read = CheckReader(std::string(json));
    if (read.error.Ok()) EncodeAndCheck(std::string(json));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    g_left = kBudget;
    try
    {
        if (!input.empty() && input[0] == 'J')
        {
            FuzzJson(input.substr(1));
            return 0;
        }
        const std::size_t newline = std::min(input.find('\n'), input.size());
        FuzzLayout(input.substr(0, newline),
                   Bytes(data + std::min(newline + 1, size), data + size));
    }
    catch (const Spent&)
    {
        // Too many records for one input: the passes so far have been checked.
    }
    return 0;
}
