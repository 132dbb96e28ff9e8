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
//    bytes once more (encoding after decoding is stable).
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

Decoded DecodeJson(const kv::Layout& layout, const Bytes& bytes, bool allowTrailing)
{
    Decoded d;
    kv::DecodeOptions options;
    options.allowTrailing = allowTrailing;
    kv::OutBuffer out(&d.text);
    kv::JsonWriter writer(out);
    writer.Begin(layout);
    d.error = kv::Decode(layout, bytes, options, writer);
    if (d.error.Ok()) writer.End();
    out.Flush();
    return d;
}

Decoded DecodeText(const kv::Layout& layout, const Bytes& bytes, bool allowTrailing)
{
    Decoded d;
    kv::DecodeOptions options;
    options.allowTrailing = allowTrailing;
    kv::OutBuffer out(&d.text);
    kv::TextWriter writer(out);
    d.error = kv::Decode(layout, bytes, options, writer);
    out.Flush();
    return d;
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
    if (!e.Ok())
    {
        CheckMessage(e, kv::ErrorClass::kJson);
        Check(e.message.compare(0, 5, "JSON ") == 0);
        Check(e.position <= json.size());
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
