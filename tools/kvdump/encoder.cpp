// --encode: the records of a kvdump JSON document, written with the filer's own record
// code as the reader hands them over, so memory stays bounded whatever the document's size.
#include "tools/kvdump/jsonreader.h"

#include "filer/filercodec.h"

#include <new>

namespace orvane::kvdump {

namespace {

namespace fc = orvane::filer;

void Write(const detail::JsonRecord& record, OutBuffer& out)
{
    // A double goes out as the record's 8 bytes: carried in a double, a signalling NaN could
    // come out quietened by an x87 floating-point unit.
    std::uint8_t bits[8];
    for (int i = 0; i < 8; ++i) bits[i] = static_cast<std::uint8_t>(record.number >> (8 * i));
    if (record.kind == Kind::kDouble)
        fc::SaveBuffer(&out, bits, 8);
    else if (record.kind == Kind::kString)
        fc::WriteStringRecord(&out, record.null ? nullptr : record.units.Data());
    else if (record.kind == Kind::kBuffer)
        fc::SaveBuffer(&out, record.bytes.Data(), static_cast<std::uint32_t>(record.bytes.Size()));
    else
        fc::SaveUInt32(&out, static_cast<std::uint32_t>(record.number));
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
        for (; reader.Next(record); ++records)
        {
            Write(record, out);
            // The caller reports the write error.
            if (out.Failed()) return Error{ErrorClass::kStopped, "output stopped", 0};
            if (!flatLayout) continue;
            if (!flatLayout->empty()) *flatLayout += ' ';
            *flatLayout += KindLetter(record.kind);
            if (record.kind == Kind::kBuffer)
                *flatLayout += detail::NumberText(record.bytes.Size());
        }
        if (!reader.Failure().Ok()) return reader.Failure();
        out.Write(reader.Trailing().Data(), reader.Trailing().Size());
        return Error();
    }
    catch (const std::bad_alloc&)
    {
        return detail::OutOfMemory("cannot hold records[" + detail::NumberText(records) +
                                   "] of the JSON");
    }
}

}  // namespace orvane::kvdump
