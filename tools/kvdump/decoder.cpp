// Walks a byte stream by a layout. Every length is checked against the bytes left
// before anything is read, so damaged or cut-off streams end in an Error naming the
// offset, never in a read past the end.
#include "tools/kvdump/kvdump.h"

#include "tools/kvdump/format.h"

#include <cstring>

namespace orvane {
namespace kvdump {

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

// Checks a string record at data[pos] and fills in value (kind and offset already set).
Error ReadString(ByteView bytes, std::size_t pos, Value& value)
{
    const std::size_t left = bytes.size - pos;
    if (left < 4) return Truncated("string length", pos, 4, left);
    const std::uint32_t length = Le32(bytes.data + pos);
    value.data = bytes.data + pos + 4;
    if (length == 0)
    {
        value.null = true;
        value.size = 0;
        return Error();
    }
    if (length > left - 4)
    {
        return DataError(pos, "string at offset " + detail::OffsetText(pos) + " claims " +
                                  detail::NumberText(length) + " bytes, only " +
                                  detail::NumberText(left - 4) + " left after its length field");
    }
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

Error Stopped(std::uint64_t offset)
{
    Error e;
    e.cls = ErrorClass::kStopped;
    e.position = offset;
    e.message = "output stopped";
    return e;
}

}  // namespace

bool ValueSink::OnTrailing(std::uint64_t, ByteView)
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

Error Decode(const Layout& layout, ByteView bytes, const DecodeOptions& options, ValueSink& sink)
{
    // Open groups: where the group begins and the repetitions still to come.
    struct Frame
    {
        std::uint32_t begin;
        std::uint32_t remaining;
    };
    Frame frames[kMaxDepth + 1];
    int depth = 0;

    const std::vector<LayoutOp>& ops = layout.Ops();
    const std::size_t opCount = ops.size();
    const std::size_t size = bytes.size;
    std::size_t pos = 0;
    std::size_t pc = 0;
    Value value;
    while (pc < opCount)
    {
        const LayoutOp& op = ops[pc];
        if (op.type == LayoutOp::kValue)
        {
            value.kind = op.kind;
            value.offset = pos;
            value.null = false;
            const std::size_t left = size - pos;
            std::size_t recordBytes;
            if (op.kind == Kind::kString)
            {
                if (Error e = ReadString(bytes, pos, value); !e.Ok()) return e;
                recordBytes = value.null ? 4 : std::size_t(4) + value.size + 2;
            }
            else
            {
                recordBytes = op.kind == Kind::kDouble   ? 8
                              : op.kind == Kind::kBuffer ? op.count
                                                         : 4;
                if (left < recordBytes) return Truncated(KindName(op.kind), pos, recordBytes, left);
                value.data = bytes.data + pos;
                value.size = static_cast<std::uint32_t>(recordBytes);
            }
            if (!sink.OnValue(value)) return Stopped(pos);
            pos += recordBytes;
            ++pc;
        }
        else if (op.type == LayoutOp::kGroupBegin)
        {
            const bool skip = op.untilEnd ? pos == size : op.count == 0;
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
            const bool again = op.untilEnd ? pos < size : --f.remaining != 0;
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

    if (pos < size)
    {
        const ByteView rest(bytes.data + pos, size - pos);
        if (!options.allowTrailing)
        {
            return DataError(pos, detail::NumberText(rest.size) + " trailing bytes at offset " +
                                      detail::OffsetText(pos) +
                                      " after the end of the layout (--allow-trailing keeps them)");
        }
        if (!sink.OnTrailing(pos, rest)) return Stopped(pos);
    }
    return Error();
}

}  // namespace kvdump
}  // namespace orvane
