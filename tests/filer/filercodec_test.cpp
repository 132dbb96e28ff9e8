// Record layouts and failure traces of the filer's codec, over an in-memory stream.
#include "filer/filercodec.h"
#include "tests/fakes/memstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace fc = orvane::filer;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int32_t kFail = fc::kEFail;
// A code different from kFail, so a test can tell a stream's own error passed through unchanged
// from the kFail the reader gives for a short read.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);

// Allocator for the string reader: zero-filled storage of bytes + 2, owned by the test,
// rounded up to whole code units so that an odd-length string reads as text.
struct TestAlloc
{
    // Growing the outer vector moves the inner ones without moving their bytes, so pointers handed
    // out earlier stay valid while the allocator lives.
    std::vector<std::vector<std::uint8_t>> blocks;
    bool fail = false;
    std::uint32_t lastRequest = 0;
    void* operator()(std::uint32_t bytes)
    {
        lastRequest = bytes;
        if (fail) return nullptr;
        // The third extra byte is the rounding: a request for 3 bytes gets 6, three whole code
        // units, and the zero fill ends a string whose payload came up short.
        blocks.emplace_back(static_cast<std::size_t>(bytes) + 3, 0);
        return blocks.back().data();
    }
};

// Reads up to the first zero code unit, so p must be non-null and terminated; the zero fill of
// TestAlloc provides the terminator even after a partial read.
std::u16string AsString(void* p)
{
    return std::u16string(static_cast<const char16_t*>(p));
}

// Lowest byte first, as the records store their length: 0xFFFFFFF0 becomes F0 FF FF FF.
Bytes Le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

}  // namespace

TEST(FilerCodec, NumericRecordsHaveTheirExactBytes)
{
    fakes::MemStream s;
    fc::SaveDouble(&s, 1.5);
    fc::SaveInt32(&s, -2);
    fc::SaveInt32(&s, 7);
    fc::SaveUInt32(&s, 4294967295u);
    // Low byte first: 1.5 is 0x3FF8000000000000, so its 3F comes last, and -2 is 0xFFFFFFFE. One
    // 8-byte record and three of 4 bytes make 20 bytes without padding or tags.
    const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 0xFE, 0xFF,
                            0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(expected, s.data);
    EXPECT_EQ(4, s.writes) << "one Write per record";

    // Rewinds by setting the position directly, so no Seek is counted and the loads meet the
    // records in the order they were saved.
    s.pos = 0;
    double d = 0;
    std::int32_t l = 0, i = 0;
    fc::LoadDouble(&s, &d);
    fc::LoadInt32(&s, &l);
    fc::LoadInt32(&s, &i);
    EXPECT_EQ(1.5, d);
    EXPECT_EQ(-2, l);
    EXPECT_EQ(7, i);
    EXPECT_EQ(4294967295u, fc::LoadUInt32Zeroed(&s));
    EXPECT_EQ(4, s.reads);
}

TEST(FilerCodec, StringRecordsKeepNullEmptyAndText)
{
    fakes::MemStream s;
    fc::WriteStringRecord(&s, nullptr);
    fc::WriteStringRecord(&s, u"");
    fc::WriteStringRecord(&s, u"abc");
    // The length field counts payload bytes with the terminator, 2n + 2: 8 for three code units, 2
    // for the empty string. That leaves 0 free to mean null.
    const Bytes expected = {0, 0, 0, 0,                                 // null
                            2, 0, 0, 0, 0,   0,                         // empty
                            8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};  // abc
    EXPECT_EQ(expected, s.data);
    EXPECT_EQ(5, s.writes) << "a null string is its length field alone";

    s.pos = 0;
    TestAlloc alloc;
    // Starts as a non-null dummy, so the null expected below can only come from the reader storing
    // it.
    void* r = reinterpret_cast<void*>(1);
    EXPECT_EQ(fc::kSOk, fc::ReadStringRecord(&s, alloc, &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(fc::kSOk, fc::ReadStringRecord(&s, alloc, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(u"", AsString(r));
    EXPECT_EQ(fc::kSOk, fc::ReadStringRecord(&s, alloc, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(u"abc", AsString(r));
    EXPECT_EQ(s.data.size(), s.pos);
}

TEST(FilerCodec, StringStopsAtFirstZeroCodeUnit)
{
    // Two code units come before the embedded zero, so the length is 2 * 2 + 2 = 6 and neither 'c'
    // nor 'd' reaches the stream.
    const char16_t text[] = {u'a', u'b', 0, u'c', u'd', 0};
    fakes::MemStream s;
    fc::WriteStringRecord(&s, text);
    EXPECT_EQ((Bytes{6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}), s.data);
}

// L = 2n + 2 in 32 bits: the longest string has the longest payload the reader takes;
// one code unit more would claim a payload it refuses, and 2^31 - 1 code units would
// wrap L to 0, a null string followed by the text as stray bytes.
TEST(FilerCodec, StringRecordLengthStopsWhereTheReaderStops)
{
    struct Case
    {
        std::size_t units;
        bool fits;
        std::uint32_t L;
    };
    // The last case wraps as well: 2 * (2^32 - 1) + 2 is 2^33, again 0 in 32 bits. For refused
    // lengths the third field is a filler that is not compared.
    const Case cases[] = {
        {0, true, 2},
        {3, true, 8},
        {fc::kMaxStringBytes / 2, true, fc::kMaxStringBytes + 2},
        {fc::kMaxStringBytes / 2 + 1, false, 0},
        {0x7FFFFFFFu, false, 0},
        {0xFFFFFFFFu, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.units << " code units");
        std::uint32_t L = 0;
        ASSERT_EQ(c.fits, fc::StringRecordLength(c.units, &L));
        if (c.fits)
        {
            EXPECT_EQ(c.L, L);
            EXPECT_LE(L - 2u, fc::kMaxStringBytes) << "the reader would refuse the record";
        }
    }
}

TEST(FilerCodec, ZeroCountBuffersMoveNothing)
{
    fakes::MemStream s(Bytes{1, 2, 3});
    std::uint8_t dst[1] = {0xAA};
    fc::SaveBuffer(&s, dst, 0);
    fc::LoadBuffer(&s, dst, 0);
    EXPECT_EQ(0, s.writes);
    EXPECT_EQ(0, s.reads);
    EXPECT_EQ(0u, s.pos);

    const std::uint8_t src[3] = {9, 8, 7};
    // Overwrites the three initial bytes exactly, which works because the zero-count calls left
    // the position at 0.
    fc::SaveBuffer(&s, src, 3);
    EXPECT_EQ((Bytes{9, 8, 7}), s.data) << "raw bytes, no length field";
}

TEST(FilerCodec, NoStreamTouchesNothing)
{
    fakes::MemStream* none = nullptr;
    double d = 42.0;
    std::int32_t i = 0x5eadbeef;
    fc::SaveDouble(none, 1.0);
    fc::LoadDouble(none, &d);
    fc::LoadInt32(none, &i);
    fc::WriteStringRecord(none, u"x");
    EXPECT_EQ(42.0, d);
    EXPECT_EQ(0x5eadbeef, i);
    EXPECT_EQ(0u, fc::LoadUInt32Zeroed(none));

    TestAlloc alloc;
    void* r = reinterpret_cast<void*>(1);
    EXPECT_EQ(fc::kEInvalidArg, fc::ReadStringRecord(none, alloc, &r));
    EXPECT_EQ(nullptr, r);
}

// Loads past the end: the numeric variable keeps the bytes the stream did not deliver,
// the Size record comes out zero-filled.
TEST(FilerCodec, ShortNumericLoadsLeaveTheirDocumentedTraces)
{
    fakes::MemStream s(Bytes{0x11, 0x22});
    // All four bytes are non-zero, so each one shows whether it was overwritten: 11 22 replace the
    // low bytes EF BE and the high half 0xDEAD stays.
    std::int32_t l = static_cast<std::int32_t>(0xdeadbeef);
    fc::LoadInt32(&s, &l);
    EXPECT_EQ(static_cast<std::int32_t>(0xdead2211), l) << "partly filled";

    s.pos = 0;
    EXPECT_EQ(0x2211u, fc::LoadUInt32Zeroed(&s)) << "missing bytes are zero";

    double d = 2.5;
    fc::LoadDouble(&s, &d);  // at the end: nothing delivered
    EXPECT_EQ(2.5, d);
}

// One scripted read: the record and faults going in, then the result code, stream position and
// string expected afterwards. A failed read can still hand out a string, so resultNull is
// independent of outcome.
struct ReaderCase
{
    const char* name;
    Bytes stream;
    std::vector<fakes::Fault> faults;
    bool allocFails;
    std::int32_t outcome;
    std::size_t posAfter;
    bool resultNull;
    std::u16string text;  // when not null: the (possibly partly filled) string
};

TEST(FilerCodec, StringReaderOutcomes)
{
    const Bytes abc = {8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    Bytes truncated(abc.begin(), abc.begin() + 7);  // length field and 'a' and half 'b'
    // Length 1 is less than a terminator needs, and 1 - 2 wraps to 0xFFFFFFFF. The bytes behind it
    // would be there to read if the reader went on.
    Bytes lenOne = Le32(1);
    lenOne.insert(lenOne.end(), {'x', 0, 0, 0});
    const Bytes huge = Le32(0xFFFFFFF0u);
    const Bytes odd = {5, 0, 0, 0, 'a', 0, 'b', 0, 0};

    // Read 1 is the length field, read 2 the payload. After a failure the reader steps back 4
    // bytes, the size of the length field, however much payload arrived: the short payload ends at
    // 4 + 3 - 4 = 3, the failing one at 4 + 2 - 4 = 2. With the Seek itself failing, the position
    // stays at 4. In the short case the zero fill supplies the missing high byte of 'b', hence
    // "ab".
    const std::vector<ReaderCase> cases = {
        {"end of stream", {}, {}, false, kFail, 0, true, u""},
        {"length read fails",
         abc,
         {{'R', 1, 0, kAccessDenied}},
         false,
         kAccessDenied,
         0,
         true,
         u""},
        {"length 1 cannot be allocated", lenOne, {}, false, fc::kEOutOfMemory, 0, true, u""},
        {"huge length", huge, {}, false, fc::kEOutOfMemory, 0, true, u""},
        {"allocator fails", abc, {}, true, fc::kEOutOfMemory, 0, true, u""},
        {"payload short", truncated, {}, false, kFail, 3, false, u"ab"},
        {"payload read fails",
         abc,
         {{'R', 2, 2, kAccessDenied}},
         false,
         kAccessDenied,
         2,
         false,
         u"a"},
        {"odd length", odd, {}, false, fc::kSOk, 9, false, u"ab"},
        {"seek back fails: its result is ignored",
         lenOne,
         {{'S', 1, 0, kFail}},
         false,
         fc::kEOutOfMemory,
         4,
         true,
         u""},
    };
    for (const ReaderCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::MemStream s(c.stream);
        s.faults = c.faults;
        TestAlloc alloc;
        alloc.fail = c.allocFails;
        void* r = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.outcome, fc::ReadStringRecord(&s, alloc, &r));
        EXPECT_EQ(c.posAfter, s.pos);
        // The null check comes before AsString, which would read through the pointer, so a missing
        // string is reported as a failure instead of crashing the run.
        if (c.resultNull)
            EXPECT_EQ(nullptr, r);
        else if (r)
            EXPECT_EQ(c.text, AsString(r));
        else
            ADD_FAILURE() << "expected a string";
    }
}

TEST(FilerCodec, LengthOneAsksForAllAddressSpaceAndIsRefused)
{
    fakes::MemStream s(Le32(1));
    TestAlloc alloc;
    void* r = nullptr;
    EXPECT_EQ(fc::kEOutOfMemory, fc::ReadStringRecord(&s, alloc, &r));
    EXPECT_TRUE(alloc.blocks.empty()) << "no allocation of 4294967295 bytes is attempted";
    // The single Seek goes from 4 back to 0, undoing the read of the length field.
    EXPECT_EQ(1, s.seeks);
    EXPECT_EQ(0u, s.pos) << "the next load reads the length field again";
}

TEST(FilerCodec, SaveStringStopsAfterAFailedLengthWrite)
{
    fakes::MemStream s;
    s.faults = {{'W', 1, 0, kFail}};
    fc::WriteStringRecord(&s, u"abc");
    EXPECT_EQ(1, s.writes);
    EXPECT_TRUE(s.data.empty());

    // A success code other than S_OK does not stop the record.
    fakes::MemStream t;
    // All 4 length bytes move but the call reports S_FALSE, so the payload must still follow: 4 +
    // 8 = 12 bytes in two writes.
    t.faults = {{'W', 1, 4, fc::kSFalse}};
    fc::WriteStringRecord(&t, u"abc");
    EXPECT_EQ(2, t.writes);
    EXPECT_EQ(12u, t.data.size());
}

TEST(FilerCodec, DamagedTerminatorIsNotHandedOut)
{
    // The payload is one code unit plus a terminator overwritten with 'yy'. The reader still
    // consumes all 4 + 4 bytes and reports success, but the string it returns ends after "x".
    fakes::MemStream s(Bytes{4, 0, 0, 0, 'x', 0, 'y', 'y'});
    TestAlloc alloc;
    void* r = nullptr;
    EXPECT_EQ(fc::kSOk, fc::ReadStringRecord(&s, alloc, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(u"x", AsString(r));
    EXPECT_EQ(8u, s.pos);
}
