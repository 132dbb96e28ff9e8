// Fuzzes kvdump. An input starting with 'J' is JSON for --encode (the rest of the
// input); any other input is a layout, a newline and the stream's bytes.
//
// Properties, each checked with abort():
//  - no input crashes or reads out of bounds (the sanitizers watch);
//  - errors are one line, of the class the operation may report;
//  - the text output is plain ASCII, and text and JSON decoding agree on the error;
//  - a stream that decodes gives JSON that encodes back into the very same bytes, and
//    decoding those bytes record by record gives the same records again;
//  - JSON that encodes gives bytes that decode, and their JSON encodes to the same
//    bytes once more (encoding after decoding is stable);
//  - input read in pieces gives what the whole input gives: decoding (text, JSON, the
//    error and its position) and encoding (bytes, error, line and column), with a chunk
//    boundary at every position and at positions the input chooses.
#include "tools/kvdump/kvdump.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kv = orvane::kvdump;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Steps a decoding may take before an input counts as too slow for fuzzing: a layout
// like *(d 1000(1000(b0))) legitimately shows a million records per 8 bytes.
constexpr std::uint64_t kMaxSteps = 1u << 22;

void Check(bool condition)
{
    if (!condition) std::abort();
}

void CheckMessage(const kv::Error& e, kv::ErrorClass expected)
{
    Check(e.cls == expected);
    Check(!e.message.empty());
    Check(e.message.find('\n') == std::string::npos);
}

struct Decoded
{
    kv::Error error;
    std::string text;
};

// How the input reaches the reader: bytes read at a time, and at most how many a
// source hands out per read; chunkBytes 0: the whole input at once.
struct Chunking
{
    std::size_t chunkBytes = 0;
    std::size_t piece = 0;
};

// Chunkings an input is also read with: boundaries everywhere, and ones it chooses.
std::vector<Chunking> ChunkingsFor(std::string_view input)
{
    std::uint32_t h = 2166136261u;
    for (char c : input) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return {{1, 1}, {1 + h % 13, 1 + (h >> 8) % 7}, {1 + (h >> 16) % 97, 1 + (h >> 24) % 64}};
}

Decoded Decode(bool json, const kv::Layout& layout, const Bytes& bytes, bool allowTrailing,
               const Chunking& chunking = Chunking())
{
    Decoded d;
    kv::DecodeOptions options;
    options.allowTrailing = allowTrailing;
    if (chunking.chunkBytes != 0) options.chunkBytes = chunking.chunkBytes;
    kv::MemorySource source(bytes, chunking.chunkBytes != 0 ? chunking.piece : bytes.size());
    kv::OutBuffer out(&d.text);
    d.error = kv::DecodeToOutput(layout, source, options, json, out);
    out.Flush();
    return d;
}

Decoded DecodeJson(const kv::Layout& layout, const Bytes& bytes, bool allowTrailing)
{
    return Decode(true, layout, bytes, allowTrailing);
}

Decoded DecodeText(const kv::Layout& layout, const Bytes& bytes, bool allowTrailing)
{
    return Decode(false, layout, bytes, allowTrailing);
}

kv::Error EncodeChunked(std::string_view json, const Chunking& chunking, std::string* bytes)
{
    const Bytes input(json.begin(), json.end());
    kv::MemorySource source(input, chunking.piece);
    kv::OutBuffer out(bytes);
    const kv::Error e = kv::EncodeJson(source, out, nullptr, chunking.chunkBytes);
    out.Flush();
    return e;
}

void CheckSameError(const kv::Error& a, const kv::Error& b)
{
    Check(a.cls == b.cls && a.message == b.message && a.position == b.position);
}

// Encodes json, which must succeed, and checks the bytes decode record by record to
// JSON that encodes to the same bytes again. Returns the bytes.
Bytes EncodeAndCheck(const std::string& json)
{
    Bytes bytes;
    std::string flat;
    Check(kv::EncodeJson(json, &bytes, &flat).Ok());
    kv::Layout layout;
    Check(kv::ParseLayout(flat, &layout).Ok());
    const Decoded again = DecodeJson(layout, bytes, true);
    Check(again.error.Ok());
    Bytes rebuilt;
    Check(kv::EncodeJson(again.text, &rebuilt).Ok());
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
    if (layout.IdleSteps() * (bytes.size() + 1) > kMaxSteps) return;

    const Decoded text = DecodeText(layout, bytes, false);
    for (char c : text.text) Check(c == '\n' || (c >= 0x20 && c < 0x7F));
    const Decoded json = DecodeJson(layout, bytes, false);
    Check(text.error.cls == json.error.cls && text.error.message == json.error.message);
    if (!json.error.Ok())
    {
        CheckMessage(json.error, kv::ErrorClass::kData);
        Check(json.error.position <= bytes.size());
    }

    // Read in pieces, the same output and the same error.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const Chunking& chunking : ChunkingsFor(raw))
    {
        const Decoded chunkedText = Decode(false, layout, bytes, false, chunking);
        CheckSameError(text.error, chunkedText.error);
        Check(chunkedText.text == text.text);
        const Decoded chunkedJson = Decode(true, layout, bytes, true, chunking);
        const Decoded wholeJson = Decode(true, layout, bytes, true);
        CheckSameError(wholeJson.error, chunkedJson.error);
        Check(chunkedJson.text == wholeJson.text);
    }

    // With trailing bytes allowed, only damage inside the layout remains an error.
    const Decoded lenient = DecodeJson(layout, bytes, true);
    if (json.error.Ok()) Check(lenient.error.Ok() && lenient.text == json.text);
    if (!lenient.error.Ok())
    {
        Check(lenient.error.message == json.error.message);
        return;
    }
    Check(EncodeAndCheck(lenient.text) == bytes);
}

void FuzzJson(std::string_view json)
{
    Bytes bytes;
    const kv::Error e = kv::EncodeJson(json, &bytes);
    // Read in pieces: the same bytes up to the same error, or the same bytes.
    for (const Chunking& chunking : ChunkingsFor(json))
    {
        std::string chunked;
        CheckSameError(e, EncodeChunked(json, chunking, &chunked));
        Check(Bytes(chunked.begin(), chunked.end()) == bytes);
    }
    if (!e.Ok())
    {
        CheckMessage(e, kv::ErrorClass::kJson);
        Check(e.message.compare(0, 5, "JSON ") == 0);
        Check(e.position <= json.size());
        Check(e.message.size() < 300);  // echoed input is cut short
        return;
    }
    Check(EncodeAndCheck(std::string(json)) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input[0] == 'J')
    {
        FuzzJson(input.substr(1));
        return 0;
    }
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
    {
        FuzzLayout(input, Bytes());
        return 0;
    }
    FuzzLayout(input.substr(0, newline), Bytes(data + newline + 1, data + size));
    return 0;
}
