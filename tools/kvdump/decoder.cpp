// Walks a byte stream by a layout, reading it chunk by chunk. Every record is made
// available whole before it is looked at, so damaged or cut-off streams end in an Error
// naming the offset, never in a read past the end.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <cstring>

namespace orvane::kvdump {

namespace {

using detail::NumberText;
using detail::OffsetText;

// Trailing bytes are counted up to this many when they are an error: an endless input (a
// device) must end as well.
constexpr std::uint64_t kTrailingCountLimit = std::uint64_t(64) << 20;
// With --allow-trailing, their count is known when there are at most this many (or the
// source knows its size).
constexpr std::size_t kTrailingWindow = 1u << 20;

Error DataError(std::uint64_t offset, const std::string& message)
{
    return Error{ErrorClass::kData, message, offset};
}

Error Truncated(const char* what, std::uint64_t offset, std::uint64_t need, std::uint64_t left)
{
    return DataError(offset, std::string("truncated stream: ") + what + " at offset " +
                                 OffsetText(offset) + " needs " + NumberText(need) +
                                 " bytes, only " + NumberText(left) + " left");
}

// The damage of the string record whose length field and length bytes are at data, or
// none; value (kind and offset set) gets its code units.
Error CheckString(const std::uint8_t* data, std::uint32_t length, std::uint64_t pos, Value& value)
{
    auto damaged = [pos](const std::string& what) {
        return DataError(pos, "damaged string at offset " + OffsetText(pos) + ": " + what);
    };
    value.data = data + 4;
    value.size = length - 2;
    if (length % 2 != 0)
        return damaged("odd length " + NumberText(length) +
                       " (a string is whole UTF-16 code units and a terminator)");
    if (const char16_t last = value.Unit(value.Units()); last != 0)
    {
        char hex[4];
        return damaged("its last code unit is 0x" + std::string(hex, detail::PutHex(hex, last, 4)) +
                       ", not the zero terminator");
    }
    for (std::uint32_t i = 0; i < value.Units(); ++i)
        if (value.Unit(i) == 0)
            return damaged("zero code unit at offset " +
                           OffsetText(pos + 4 + 2 * std::uint64_t(i)) + " before the terminator");
    return Error();
}

// Makes need bytes available for the record at in.Offset(); false when they are not all
// there, with *left the bytes that are (read errors are in.Failure()). A source that knows
// its size is not read for a record that cannot fit.
bool Need(detail::InputBuffer& in, std::uint64_t need, std::uint64_t* left)
{
    std::uint64_t rest = 0;
    if (in.Available() < need && in.Remaining(&rest) && in.Available() + rest < need)
    {
        *left = in.Available() + rest;
        return false;
    }
    *left = in.Fill(need);
    return *left >= need;
}

}  // namespace

Error Decode(const Layout& layout, ByteSource& source, const DecodeOptions& options,
             ValueSink& sink)
{
    // Open groups: where the group begins and the repetitions still to come.
    struct Frame
    {
        std::uint32_t begin;
        std::uint32_t remaining;
    };
    Frame frames[kMaxDepth + 1];
    int depth = 0;
    detail::InputBuffer in(source, options);
    // True at the end of the input, or at a read error (then in *e).
    auto atEnd = [&in](Error* e) {
        if (in.Fill(1) != 0) return false;
        *e = in.Failure();
        return true;
    };
    const std::vector<LayoutOp>& ops = layout.Ops();
    Value value;
    Error e;
    for (std::size_t pc = 0; pc < ops.size();)
    {
        const LayoutOp& op = ops[pc];
        if (op.type == LayoutOp::kGroupBegin || op.type == LayoutOp::kGroupEnd)
        {
            // A group's end repeats it while repetitions remain (a '*' group: while input
            // remains); its begin enters it unless it has none.
            const bool begin = op.type == LayoutOp::kGroupBegin;
            const bool more = op.untilEnd ? !atEnd(&e)
                              : begin     ? op.count != 0
                                          : --frames[depth - 1].remaining != 0;
            if (!e.Ok()) return e;
            if (begin && more)
                frames[depth++] = {static_cast<std::uint32_t>(pc++), op.count};
            else if (begin)
                pc = op.match + 1;
            else if (more)
                pc = frames[depth - 1].begin + 1;
            else
            {
                --depth;
                ++pc;
            }
            continue;
        }
        const std::uint64_t pos = in.Offset();
        value.kind = op.kind;
        value.offset = pos;
        value.null = false;
        std::uint64_t left = 0;
        std::size_t recordBytes = op.kind == Kind::kDouble   ? 8
                                  : op.kind == Kind::kBuffer ? op.count
                                                             : 4;
        if (in.Available() < recordBytes && !Need(in, recordBytes, &left))
            return in.Failed()
                       ? in.Failure()
                       : Truncated(op.kind == Kind::kString ? "string length" : KindName(op.kind),
                                   pos, recordBytes, left);
        value.data = in.Data();
        value.size = static_cast<std::uint32_t>(recordBytes);
        if (op.kind == Kind::kString)
        {
            const auto length = static_cast<std::uint32_t>(value.Bits());  // its 4 bytes so far
            value.null = length == 0;
            value.size = 0;
            if (length != 0 && !Need(in, 4 + std::uint64_t(length), &left))
                return in.Failed() ? in.Failure()
                                   : DataError(pos, "string at offset " + OffsetText(pos) +
                                                        " claims " + NumberText(length) +
                                                        " bytes, only " + NumberText(left - 4) +
                                                        " left after its length field");
            if (length != 0)
                if (Error damaged = CheckString(in.Data(), length, pos, value); !damaged.Ok())
                    return damaged;
            recordBytes = 4 + std::size_t(length);
        }
        if (!sink.OnValue(value)) return Error{ErrorClass::kStopped, "output stopped", pos};
        in.Consume(recordBytes);
        ++pc;
    }

    if (atEnd(&e)) return e;
    const std::uint64_t pos = in.Offset();
    std::uint64_t rest = 0;
    const bool sized = in.Remaining(&rest);
    std::uint64_t total = in.Available() + rest;
    if (!options.allowTrailing)
    {
        // Counted by reading when the source does not know, as far as the limit: the input
        // may never end.
        for (total = sized ? total : 0; !sized && total <= kTrailingCountLimit;)
        {
            const std::size_t n = in.Fill(1);
            if (n == 0) break;
            total += n;
            in.Consume(n);
        }
        if (in.Failed()) return in.Failure();
        const bool more = !sized && total > kTrailingCountLimit;
        return DataError(pos, (more ? "more than " : "") +
                                  NumberText(more ? kTrailingCountLimit : total) +
                                  " trailing bytes at offset " + OffsetText(pos) +
                                  " after the end of the layout (--allow-trailing keeps them)");
    }
    if (!sized)
    {
        // One byte more than the window tells whether they end within it.
        total = in.Fill(kTrailingWindow + 1);
        if (in.Failed()) return in.Failure();
        if (total > kTrailingWindow) total = kUnknownCount;
    }
    for (std::size_t n; (n = in.Fill(16)) != 0 || in.Failed();)
    {
        if (in.Failed()) return in.Failure();
        // Whole lines of 16 bytes; fewer only at the end of the input.
        const std::size_t piece = n < 16 ? n : n - n % 16;
        if (!sink.OnTrailing(in.Offset(), ByteView(in.Data(), piece), total))
            return Error{ErrorClass::kStopped, "output stopped", in.Offset()};
        in.Consume(piece);
    }
    return Error();
}

Error DecodeToOutput(const Layout& layout, ByteSource& source, const DecodeOptions& options,
                     bool json, OutBuffer& out)
{
    TextWriter text(out);
    JsonWriter writer(out);
    if (json) writer.Begin(layout);
    const Error e = Decode(layout, source, options, json ? static_cast<ValueSink&>(writer) : text);
    if (json && e.Ok()) writer.End();
    return e;
}

}  // namespace orvane::kvdump
