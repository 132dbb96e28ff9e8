// --encode: the records of a kvdump JSON document, written with the filer's own record
// code as the reader hands them over, so memory stays bounded whatever the document's size.
#include "tools/kvdump/kvdump.h"

#include "filer/filercodec.h"
#include "tools/kvdump/format.h"
#include "tools/kvdump/input.h"
#include "tools/kvdump/jsonreader.h"

#include <new>

namespace orvane::kvdump {

namespace {

namespace fc = orvane::filer;

// The filer's stream type over the output buffer.
struct OutStream
{
    OutBuffer* out;

    std::int32_t Write(const void* src, std::uint32_t n)
    {
        out->AppendBytes(src, n);
        return fc::kSOk;
    }
};

void Write(const detail::JsonRecord& record, OutStream& stream)
{
    switch (record.kind)
    {
    case Kind::kDouble:
    {
        // The pattern goes out as the record's 8 bytes: carried in a double, a signalling
        // NaN could come out quietened by an x87 floating-point unit.
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(record.number >> (8 * i));
        fc::SaveBuffer(&stream, bytes, 8);
        break;
    }
    case Kind::kLong:
    case Kind::kInt:
    case Kind::kSize:
        fc::SaveUInt32(&stream, static_cast<std::uint32_t>(record.number));
        break;
    case Kind::kString:
        fc::WriteStringRecord(&stream, record.null ? nullptr : record.units.Data());
        break;
    case Kind::kBuffer:
        fc::SaveBuffer(&stream, record.bytes.Data(),
                       static_cast<std::uint32_t>(record.bytes.Size()));
        break;
    }
}

}  // namespace

Error EncodeJson(ByteSource& source, OutBuffer& out, std::string* flatLayout,
                 std::size_t chunkBytes)
{
    std::uint64_t records = 0;
    try
    {
        detail::JsonReader reader(source, chunkBytes);
        detail::JsonRecord record;
        OutStream stream{&out};
        while (reader.Next(record))
        {
            records = reader.Records();
            Write(record, stream);
            if (out.Failed())
            {
                Error e;
                e.cls = ErrorClass::kStopped;  // the caller reports the write error
                e.message = "output stopped";
                return e;
            }
            if (!flatLayout) continue;
            if (!flatLayout->empty()) *flatLayout += ' ';
            *flatLayout += KindLetter(record.kind);
            if (record.kind == Kind::kBuffer)
                *flatLayout += detail::NumberText(record.bytes.Size());
        }
        if (!reader.Failure().Ok()) return reader.Failure();
        out.AppendBytes(reader.Trailing().Data(), reader.Trailing().Size());
        return Error();
    }
    catch (const std::bad_alloc&)
    {
        return detail::OutOfMemory("cannot hold records[" + detail::NumberText(records) +
                                   "] of the JSON");
    }
}

Error EncodeJson(std::string_view json, std::vector<std::uint8_t>* bytes, std::string* flatLayout)
{
    MemorySource source(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    std::string text;
    Error e;
    {
        OutBuffer out(&text);
        e = EncodeJson(source, out, flatLayout);
        out.Flush();
    }
    bytes->insert(bytes->end(), text.begin(), text.end());
    return e;
}

}  // namespace orvane::kvdump
