// Walks a byte stream by a layout, reading it chunk by chunk. Every record is made
// available whole before it is looked at, so damaged or cut-off streams end in an
// Error naming the offset, never in a read past the end.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"

#include <cstring>

namespace orvane::kvdump {

namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Error DataError(std::uint64_t offset, const std::string& message)
{
    Error e;
    e.cls = ErrorClass::kData;
    e.position = offset;
    e.message = message;
    return e;
}

Error Truncated(const char* what, std::uint64_t offset, std::uint64_t need, std::uint64_t left)
{
    return DataError(offset, std::string("truncated stream: ") + what + " at offset " +
                                 detail::OffsetText(offset) + " needs " + detail::NumberText(need) +
                                 " bytes, only " + detail::NumberText(left) + " left");
}

// Trailing bytes are counted up to this many when they are an error: an endless input
// (a device) must end as well.
constexpr std::uint64_t kTrailingCountLimit = std::uint64_t(64) << 20;
// With --allow-trailing, their count is known when there are at most this many (or the
// source knows its size).
constexpr std::size_t kTrailingWindow = 1u << 20;

// Checks the string record at data (its length field and all length bytes are there)
// and fills in value (kind and offset already set).
Error CheckString(const std::uint8_t* data, std::uint32_t length, std::uint64_t pos, Value& value)
{
    value.data = data + 4;
    if (length % 2 != 0)
    {
        return DataError(pos, "damaged string at offset " + detail::OffsetText(pos) +
                                  ": odd length " + detail::NumberText(length) +
                                  " (a string is whole UTF-16 code units and a terminator)");
    }
    value.null = false;
    value.size = length - 2;
    const std::uint32_t units = value.Units();
    const char16_t terminator = value.Unit(units);
    if (terminator != 0)
    {
        char hex[4];
        detail::PutHex(hex, terminator, 4);
        return DataError(pos, "damaged string at offset " + detail::OffsetText(pos) +
                                  ": its last code unit is 0x" + std::string(hex, 4) +
                                  ", not the zero terminator");
    }
    for (std::uint32_t i = 0; i < units; ++i)
    {
        if (value.Unit(i) == 0)
        {
            return DataError(pos, "damaged string at offset " + detail::OffsetText(pos) +
                                      ": zero code unit at offset " +
                                      detail::OffsetText(pos + 4 + 2 * std::uint64_t(i)) +
                                      " before the terminator");
        }
    }
    return Error();
}

// Makes need bytes available for the record at in.Offset(); false when they are not
// all there, with *left the bytes that are (read errors are in.Failure()). A source
// that knows its size is not read for a record that cannot fit.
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

Error Stopped(std::uint64_t offset)
{
    Error e;
    e.cls = ErrorClass::kStopped;
    e.position = offset;
    e.message = "output stopped";
    return e;
}

}  // namespace

bool ValueSink::OnTrailing(std::uint64_t, ByteView, std::uint64_t)
{
    return true;
}

std::uint64_t Value::Bits() const
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | data[i];
    return v;
}

double Value::AsDouble() const
{
    const std::uint64_t bits = Bits();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::int32_t Value::AsInt32() const
{
    return static_cast<std::int32_t>(Le32(data));
}

std::uint32_t Value::AsUInt32() const
{
    return Le32(data);
}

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

    detail::InputBuffer in(source, options.firstOffset, options.chunkBytes);
    // True at the end of the input; a read error ends the decoding.
    auto atEnd = [&in](Error* e) {
        if (in.Fill(1) != 0) return false;
        *e = in.Failure();
        return true;
    };

    const std::vector<LayoutOp>& ops = layout.Ops();
    const std::size_t opCount = ops.size();
    std::size_t pc = 0;
    Value value;
    Error e;
    while (pc < opCount)
    {
        const LayoutOp& op = ops[pc];
        if (op.type == LayoutOp::kValue)
        {
            const std::uint64_t pos = in.Offset();
            value.kind = op.kind;
            value.offset = pos;
            value.null = false;
            std::uint64_t left = 0;
            std::size_t recordBytes;
            if (op.kind == Kind::kString)
            {
                if (!Need(in, 4, &left))
                {
                    if (in.Failed()) return in.Failure();
                    return Truncated("string length", pos, 4, left);
                }
                const std::uint32_t length = Le32(in.Data());
                if (length == 0)
                {
                    value.null = true;
                    value.data = in.Data() + 4;
                    value.size = 0;
                    recordBytes = 4;
                }
                else
                {
                    if (!Need(in, 4 + std::uint64_t(length), &left))
                    {
                        if (in.Failed()) return in.Failure();
                        return DataError(pos, "string at offset " + detail::OffsetText(pos) +
                                                  " claims " + detail::NumberText(length) +
                                                  " bytes, only " + detail::NumberText(left - 4) +
                                                  " left after its length field");
                    }
                    if (Error damaged = CheckString(in.Data(), length, pos, value); !damaged.Ok())
                        return damaged;
                    recordBytes = 4 + std::size_t(length);
                }
            }
            else
            {
                recordBytes = op.kind == Kind::kDouble   ? 8
                              : op.kind == Kind::kBuffer ? op.count
                                                         : 4;
                if (in.Available() < recordBytes && !Need(in, recordBytes, &left))
                {
                    if (in.Failed()) return in.Failure();
                    return Truncated(KindName(op.kind), pos, recordBytes, left);
                }
                value.data = in.Data();
                value.size = static_cast<std::uint32_t>(recordBytes);
            }
            if (!sink.OnValue(value)) return Stopped(pos);
            in.Consume(recordBytes);
            ++pc;
        }
        else if (op.type == LayoutOp::kGroupBegin)
        {
            bool skip = op.count == 0;
            if (op.untilEnd)
            {
                skip = atEnd(&e);
                if (!e.Ok()) return e;
            }
            if (skip)
            {
                pc = op.match + 1;
            }
            else
            {
                frames[depth++] = {static_cast<std::uint32_t>(pc), op.count};
                ++pc;
            }
        }
        else
        {
            Frame& f = frames[depth - 1];
            bool again;
            if (op.untilEnd)
            {
                again = !atEnd(&e);
                if (!e.Ok()) return e;
            }
            else
            {
                again = --f.remaining != 0;
            }
            if (again)
            {
                pc = f.begin + 1;
            }
            else
            {
                --depth;
                ++pc;
            }
        }
    }

    if (atEnd(&e)) return e;
    const std::uint64_t pos = in.Offset();
    std::uint64_t rest = 0;
    const bool sized = in.Remaining(&rest);
    if (!options.allowTrailing)
    {
        std::uint64_t count = in.Available() + rest;
        bool more = false;
        if (!sized)
        {
            // Counted by reading, as far as the limit: the input may never end.
            count = 0;
            while (std::size_t n = in.Fill(1))
            {
                count += n;
                in.Consume(n);
                if (count > kTrailingCountLimit)
                {
                    more = true;
                    count = kTrailingCountLimit;
                    break;
                }
            }
            if (in.Failed()) return in.Failure();
        }
        return DataError(pos, (more ? "more than " : "") + detail::NumberText(count) +
                                  " trailing bytes at offset " + detail::OffsetText(pos) +
                                  " after the end of the layout (--allow-trailing keeps them)");
    }

    std::uint64_t total = in.Available() + rest;
    if (!sized)
    {
        // One byte more than the window tells whether they end within it.
        total = in.Fill(kTrailingWindow + 1);
        if (in.Failed()) return in.Failure();
        if (total > kTrailingWindow) total = kUnknownCount;
    }
    while (true)
    {
        const std::size_t n = in.Fill(16);
        if (in.Failed()) return in.Failure();
        if (n == 0) break;
        // Whole lines of 16 bytes; fewer only at the end of the input.
        const std::size_t piece = n < 16 ? n : n - n % 16;
        if (!sink.OnTrailing(in.Offset(), ByteView(in.Data(), piece), total))
            return Stopped(in.Offset());
        in.Consume(piece);
    }
    return Error();
}

Error Decode(const Layout& layout, ByteView bytes, const DecodeOptions& options, ValueSink& sink)
{
    MemorySource source(bytes);
    return Decode(layout, source, options, sink);
}

Error DecodeToOutput(const Layout& layout, ByteSource& source, const DecodeOptions& options,
                     bool json, OutBuffer& out)
{
    if (!json)
    {
        TextWriter writer(out);
        return Decode(layout, source, options, writer);
    }
    JsonWriter writer(out);
    writer.Begin(layout);
    Error e = Decode(layout, source, options, writer);
    if (e.Ok()) writer.End();
    return e;
}

}  // namespace orvane::kvdump
