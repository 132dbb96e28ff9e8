// The filer's COM object against real IStreams and a stream that fails on cue.
#include <windows.h>
#include <shlwapi.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/common/wintest.h"
#include "tests/fakes/faultyistream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using testkit::Bytes;
using testkit::ComPtr;
using testkit::OrvaneCanUnloadNow;
using testkit::StreamBytes;
using testkit::UniqueBstr;

namespace {

// Each test runs against its own filer, created in SetUp and released in TearDown. The filer takes
// streams as bare addresses and holds no reference on them, so a test keeps its stream alive for
// as long as the filer uses it.
class StreamFilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The factory answers 1 for success and 0 for refusal, not an HRESULT. A fatal failure
        // here makes gtest skip the test body, so the tests may use the filer without checking it
        // again.
        ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(filer.Put()));
        ASSERT_TRUE(filer);
    }
    void TearDown() override
    {
        // The filer must go before the unload question is asked: as a fixture member it would
        // otherwise live until the fixture is destroyed. Interface pointers local to a test body
        // are already gone at this point, so a reference still counted here is a leak.
        filer.Reset();
        EXPECT_HR(S_OK, OrvaneCanUnloadNow()) << "every filer released";
    }

    // Attach and Detach carry the stream as an integer of pointer width. Converting through
    // IUnknown for every stream type makes the value passed in directly comparable with the one
    // Detach returns.
    LONG_PTR Addr(IUnknown* s) { return reinterpret_cast<LONG_PTR>(s); }

    // Declared ahead of the filer so that it is constructed first and destroyed last.
    testkit::ComInit com;
    ComPtr<IKvFiler> filer;
};

// 20 bytes, little-endian and without tags or padding: 1.5 is 0x3FF8000000000000 in 8 bytes, then
// -2, 7 and 4294967295 take 4 bytes each.
const Bytes kNumbers = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 0xFE, 0xFF,
                        0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
// A string record is a 4-byte length L, then L bytes of UTF-16 that include the terminator. Null
// has L = 0 and no payload, "" has L = 2, and "abc" has L = 2 * 3 + 2 = 8, which makes 4 + 6 + 12
// = 22 bytes.
const Bytes kStrings = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};

// Saves 1.5, -2, 7, 4294967295, null, "" and "abc".
void SaveSample(IKvFiler* f)
{
    EXPECT_HR(S_OK, f->SaveDouble(1.5));
    EXPECT_HR(S_OK, f->SaveLong(-2));
    EXPECT_HR(S_OK, f->SaveInt(7));
    EXPECT_HR(S_OK, f->SaveSIZE_T(4294967295u));
    // An empty BSTR is a real allocation and differs from null: it must come out as L = 2 plus a
    // terminator, while the nullptr below gives L = 0.
    const UniqueBstr empty = UniqueBstr::Copy(L"");
    const UniqueBstr abc = UniqueBstr::Copy(L"abc");
    EXPECT_HR(S_OK, f->SaveString(nullptr));
    EXPECT_HR(S_OK, f->SaveString(empty.Get()));
    EXPECT_HR(S_OK, f->SaveString(abc.Get()));
}

// Reads in the order SaveSample wrote. The records carry no type tag, so a load of another kind or
// in another order would take the wrong bytes without noticing.
void LoadSample(IKvFiler* f)
{
    double d = 0;
    LONG l = 0;
    int i = 0;
    ULONG_PTR z = 0;
    EXPECT_HR(S_OK, f->LoadDouble(&d));
    EXPECT_HR(S_OK, f->LoadLong(&l));
    EXPECT_HR(S_OK, f->LoadInt(&i));
    EXPECT_HR(S_OK, f->LoadSIZE_T(&z));
    EXPECT_EQ(1.5, d);
    EXPECT_EQ(-2, l);
    EXPECT_EQ(7, i);
    EXPECT_EQ(4294967295u, z);
    UniqueBstr a, b, c;
    EXPECT_HR(S_OK, f->LoadString(a.Put()));
    EXPECT_HR(S_OK, f->LoadString(b.Put()));
    EXPECT_HR(S_OK, f->LoadString(c.Put()));
    EXPECT_EQ(nullptr, a.Get());
    // Null and empty must stay distinct after the round trip: a is null, b is a string of length
    // 0. A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_NE(nullptr, b.Get());
    EXPECT_EQ(0u, b.Length());
    ASSERT_NE(nullptr, c.Get());
    EXPECT_EQ(L"abc", testkit::Text(c.Get()));
}

}  // namespace

TEST_F(StreamFilerTest, HGlobalStreamHoldsTheExactRecords)
{
    ComPtr<IStream> s;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    // Taken before Attach as the baseline. The count must be the same while the stream is attached
    // and after Detach, so ownership stays with the ComPtr throughout.
    const ULONG refsBefore = testkit::RefCount(s.Get());
    ASSERT_HR(S_OK, filer->Attach(Addr(s.Get())));
    EXPECT_EQ(refsBefore, testkit::RefCount(s.Get())) << "Attach takes no reference";

    SaveSample(filer.Get());
    Bytes expected = kNumbers;
    expected.insert(expected.end(), kStrings.begin(), kStrings.end());
    EXPECT_EQ(expected, StreamBytes(s.Get()));

    // Saves and loads share the stream's single position, which stands at the end after
    // SaveSample.
    testkit::Rewind(s.Get());
    LoadSample(filer.Get());

    LONG_PTR detached = 0xdeadbeef;
    EXPECT_HR(S_OK, filer->Detach(&detached));
    EXPECT_EQ(Addr(s.Get()), detached);
    EXPECT_EQ(refsBefore, testkit::RefCount(s.Get()));
}

TEST_F(StreamFilerTest, FileStreamRoundTrip)
{
    testkit::TempDir folder(L"kvf");
    ASSERT_TRUE(folder.Ok());
    const std::wstring path = folder / L"values.kvf";
    {
        ComPtr<IStream> s;
        ASSERT_HR(S_OK, SHCreateStreamOnFileEx(path.c_str(), STGM_CREATE | STGM_WRITE,
                                               FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, s.Put()));
        filer->Attach(Addr(s.Get()));
        SaveSample(filer.Get());
        LONG_PTR dummy;
        // Detach comes before the ComPtr closes the file, since the filer would otherwise be left
        // with the address of a released stream. Leaving the scope releases the stream before the
        // file is opened again for reading.
        filer->Detach(&dummy);
    }
    {
        ComPtr<IStream> s;
        ASSERT_HR(S_OK, SHCreateStreamOnFileEx(path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL,
                                               FALSE, nullptr, s.Put()));
        STATSTG st = {};
        ASSERT_HR(S_OK, s->Stat(&st, STATFLAG_NONAME));
        // 20 + 22 = 42 bytes: the file holds the records and nothing else, neither header nor
        // trailer.
        EXPECT_EQ(kNumbers.size() + kStrings.size(), st.cbSize.QuadPart);
        filer->Attach(Addr(s.Get()));
        LoadSample(filer.Get());
        LONG_PTR dummy;
        filer->Detach(&dummy);
    }
}

TEST_F(StreamFilerTest, BuffersTravelRawAndLoadBufferReadsToTheGivenAddress)
{
    ComPtr<IStream> s;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    filer->Attach(Addr(s.Get()));
    const std::uint8_t src[5] = {1, 2, 3, 4, 5};
    EXPECT_HR(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>(src), 5));
    // An empty buffer adds nothing, not even a length. The reader has to know the size of a buffer
    // from elsewhere, as LoadBuffer's second argument shows.
    EXPECT_HR(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>(src), 0));
    EXPECT_EQ(Bytes(src, src + 5), StreamBytes(s.Get()));

    testkit::Rewind(s.Get());
    // One byte longer than the load, so that a write past the requested 5 bytes shows in dst[5].
    std::uint8_t dst[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    LONG_PTR where = reinterpret_cast<LONG_PTR>(dst);
    const LONG_PTR before = where;
    EXPECT_HR(S_OK, filer->LoadBuffer(&where, 5));
    EXPECT_EQ(before, where) << "the address variable is not written";
    EXPECT_EQ(0, std::memcmp(src, dst, 5));
    EXPECT_EQ(0xAA, dst[5]);
}

TEST_F(StreamFilerTest, AttachReplacesAndDetachHandsBackWithoutReferences)
{
    fakes::FaultyIStream first, second;
    filer->Attach(Addr(&first));
    filer->Attach(Addr(&second));
    // A count of 1 on both streams shows that replacing the first neither released it nor added a
    // reference to the second.
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(1, second.refs);

    filer->SaveLong(5);
    EXPECT_EQ(0, first.mem.writes);
    EXPECT_EQ(1, second.mem.writes);

    LONG_PTR out = 0xdeadbeef;
    EXPECT_HR(S_OK, filer->Detach(&out));
    EXPECT_EQ(Addr(&second), out);
    // A second Detach succeeds as well, and overwrites the old address with 0 instead of leaving
    // it in place.
    EXPECT_HR(S_OK, filer->Detach(&out));
    EXPECT_EQ(0, out);
    EXPECT_HR(S_OK, filer->Attach(Addr(&first)));
    EXPECT_HR(S_OK, filer->Attach(0));
    EXPECT_HR(S_OK, filer->Detach(&out));
    EXPECT_EQ(0, out) << "Attach(0) leaves no stream";
    EXPECT_EQ(1, first.refs);

    // Releasing a filer with a stream attached leaves the stream alone.
    filer->Attach(Addr(&first));
    filer.Reset();
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(0, first.mem.writes);
}

TEST_F(StreamFilerTest, WithoutStreamOrOutPointerNothingIsTouched)
{
    double d = 123.0;
    LONG l = static_cast<LONG>(0xdeadbeef);
    int i = static_cast<int>(0xdeadbeef);
    ULONG_PTR z = 0xdeadbeef;
    BSTR b = reinterpret_cast<BSTR>(0x1);  // must come back null, nothing freed
    std::uint8_t dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    LONG_PTR where = reinterpret_cast<LONG_PTR>(dst);

    EXPECT_HR(S_OK, filer->SaveDouble(1.0));
    EXPECT_HR(S_OK, filer->SaveString(UniqueBstr::Copy(L"x").Get()));
    EXPECT_HR(S_OK, filer->LoadDouble(&d));
    EXPECT_HR(S_OK, filer->LoadLong(&l));
    EXPECT_HR(S_OK, filer->LoadInt(&i));
    EXPECT_HR(S_OK, filer->LoadSIZE_T(&z));
    EXPECT_HR(S_OK, filer->LoadBuffer(&where, 4));
    EXPECT_HR(S_OK, filer->LoadString(&b));
    EXPECT_EQ(123.0, d);
    EXPECT_EQ(static_cast<LONG>(0xdeadbeef), l);
    EXPECT_EQ(static_cast<int>(0xdeadbeef), i);
    EXPECT_EQ(0xdeadbeefu, z);
    EXPECT_EQ(0xAA, dst[0]);
    // LoadString is the exception among these loads: the numbers and the buffer keep their old
    // content, but the string variable is set to null even without a stream.
    EXPECT_EQ(nullptr, b);

    fakes::FaultyIStream s;
    // Eight bytes are on offer, enough for any one of the loads below, so a read count of 0 shows
    // that the null pointer is noticed before the stream is touched.
    s.mem.data = {1, 2, 3, 4, 5, 6, 7, 8};
    filer->Attach(Addr(&s));
    EXPECT_HR(S_OK, filer->LoadDouble(nullptr));
    EXPECT_HR(S_OK, filer->LoadLong(nullptr));
    EXPECT_HR(S_OK, filer->LoadInt(nullptr));
    EXPECT_HR(S_OK, filer->LoadSIZE_T(nullptr));
    EXPECT_HR(S_OK, filer->LoadBuffer(nullptr, 4));
    EXPECT_HR(S_OK, filer->LoadString(nullptr));
    EXPECT_HR(S_OK, filer->Detach(nullptr));
    EXPECT_EQ(0, s.mem.reads);
    LONG_PTR out = 0;
    filer->Detach(&out);
    EXPECT_EQ(Addr(&s), out) << "Detach(nullptr) keeps the stream attached";
}

// The traces a failing stream leaves, through the COM methods.
TEST_F(StreamFilerTest, NumericLoadsAtTheEnd)
{
    fakes::FaultyIStream s;
    // A single byte for a 4-byte record. It replaces the lowest byte of 0xdeadbeef, giving
    // 0xdeadbe11, and the LoadSIZE_T that follows finds nothing. Both calls still answer S_OK, so
    // the result code does not reveal the short read.
    s.mem.data = {0x11};
    filer->Attach(Addr(&s));
    LONG l = static_cast<LONG>(0xdeadbeef);
    EXPECT_HR(S_OK, filer->LoadLong(&l));
    EXPECT_EQ(static_cast<LONG>(0xdeadbe11), l) << "LoadLong keeps the bytes not delivered";
    ULONG_PTR z = 0xdeadbeef;
    EXPECT_HR(S_OK, filer->LoadSIZE_T(&z));
    EXPECT_EQ(0u, z) << "LoadSIZE_T stores zero bytes for them";
    LONG_PTR out;
    filer->Detach(&out);
}

TEST_F(StreamFilerTest, LoadStringFromDamagedOrShortStreams)
{
    struct Case
    {
        const char* name;
        Bytes stream;
        bool null;             // LoadString hands out null
        std::wstring text;     // otherwise: the string, its length included
        std::size_t position;  // stream position afterwards
        int seeks;
    };
    // Every seek here goes back 4 bytes from where reading stopped. The truncated record has L =
    // 8, so a string of 3 units is allocated. Its 4 length bytes and 3 payload bytes are read, up
    // to position 7, and the seek ends at 7 - 4 = 3. The bytes that never came stay zero, hence
    // "ab" followed by a zero that still counts in the length.
    const Case cases[] = {
        {"at the end: null, no seek", {}, true, L"", 0, 0},
        {"length 1: null, the length field is read again",
         {1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0},
         true,
         L"",
         0,
         1},
        {"unallocatable length: null, back at the length field",
         {0xF0, 0xFF, 0xFF, 0xFF},
         true,
         L"",
         0,
         1},
        {"truncated record: partly filled, the rest zero",
         {8, 0, 0, 0, 'a', 0, 'b'},
         false,
         std::wstring(L"ab\0", 3),
         3,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fakes::FaultyIStream s;
        s.mem.data = c.stream;
        filer->Attach(Addr(&s));
        BSTR raw = reinterpret_cast<BSTR>(0xdeadbeef);
        EXPECT_HR(S_OK, filer->LoadString(&raw));
        // The result is owned only if LoadString really replaced the marker. Otherwise the
        // destructor would hand 0xdeadbeef to the BSTR allocator to free.
        const UniqueBstr result(raw == reinterpret_cast<BSTR>(0xdeadbeef) ? nullptr : raw);
        EXPECT_NE(reinterpret_cast<BSTR>(0xdeadbeef), raw) << "the out value is always written";
        if (c.null)
        {
            EXPECT_EQ(nullptr, result.Get());
        }
        else
        {
            EXPECT_NE(nullptr, result.Get());
            EXPECT_EQ(c.text, testkit::Text(result.Get()));
        }
        EXPECT_EQ(c.position, s.mem.pos);
        EXPECT_EQ(c.seeks, s.mem.seeks);
        LONG_PTR out;
        filer->Detach(&out);
    }
}

TEST_F(StreamFilerTest, WriteFailuresAreNotPassedOn)
{
    {
        SCOPED_TRACE("SaveString stops after a failed length write");
        fakes::FaultyIStream s;
        // A fault names the operation, the number of the call counted from 1, the bytes still
        // moved and the result code. Here the first Write takes nothing and fails.
        s.mem.faults = {{'W', 1, 0, E_FAIL}};
        filer->Attach(Addr(&s));
        EXPECT_HR(S_OK, filer->SaveString(UniqueBstr::Copy(L"abc").Get()));
        EXPECT_EQ(1, s.mem.writes);
        EXPECT_TRUE(s.mem.data.empty());
    }
    {
        SCOPED_TRACE("numbers and buffers");
        fakes::FaultyIStream s;
        s.mem.faults = {{'W', 1, 0, STG_E_MEDIUMFULL}, {'W', 2, 0, STG_E_MEDIUMFULL}};
        filer->Attach(Addr(&s));
        EXPECT_HR(S_OK, filer->SaveDouble(1.0));
        EXPECT_HR(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>("abcd"), 4));
        // Both writes were tried: a failed save does not stop the next one, and the caller sees
        // S_OK for each.
        EXPECT_EQ(2, s.mem.writes);
    }
    LONG_PTR out;
    filer->Detach(&out);
}

TEST_F(StreamFilerTest, EmbeddedZeroEndsTheSavedString)
{
    ComPtr<IStream> s;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    filer->Attach(Addr(s.Get()));
    // The BSTR counts 5 units, but the save stops at the first zero: 2 units give L = 2 * 2 + 2 =
    // 6, and "cd" is lost.
    const UniqueBstr text(SysAllocStringLen(L"ab\0cd", 5));
    ASSERT_EQ(5u, text.Length());
    filer->SaveString(text.Get());
    EXPECT_EQ((Bytes{6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}), StreamBytes(s.Get()));
}

TEST_F(StreamFilerTest, InterfacesAndReferenceCounts)
{
    EXPECT_EQ(1u, testkit::RefCount(filer.Get()));
    ComPtr<IDispatch> disp;
    ComPtr<IUnknown> unk;
    ComPtr<IUnknown> other;
    EXPECT_HR(S_OK, filer->QueryInterface(IID_IDispatch, disp.PutVoid()));
    EXPECT_HR(S_OK, filer->QueryInterface(IID_IUnknown, unk.PutVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(filer.Get()), unk.Get()) << "one interface pointer";
    // One reference each for filer, disp and unk. The refused queries below must leave the count
    // at 3.
    EXPECT_EQ(3u, testkit::RefCount(filer.Get()));
    // Filled beforehand to show that a refused query stores null, as COM requires.
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_HR(E_NOINTERFACE, filer->QueryInterface(IID_IStream, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_HR(E_NOINTERFACE, filer->QueryInterface(IID_IClassFactory, other.PutVoid()));
    EXPECT_EQ(3u, testkit::RefCount(filer.Get()));

    UINT count = 0xdeadbeef;
    EXPECT_HR(S_OK, disp->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    // Unlike the record methods, which answer S_OK to a null out pointer, the IDispatch methods
    // refuse it with E_POINTER.
    EXPECT_HR(E_POINTER, disp->GetTypeInfoCount(nullptr));
    EXPECT_HR(E_POINTER, disp->GetTypeInfo(0, 0, nullptr));
}

// Runs without the fixture, so no other filer exists and the unload check speaks for the refused
// call alone.
TEST(GenIStreamFiler, NullArgumentIsRefused)
{
    EXPECT_EQ(0, CKvGlobalData::GenIStreamFiler(nullptr));
    EXPECT_HR(S_OK, OrvaneCanUnloadNow());
}

// ---------------------------------------------------------------------------
// Pointer width. The 64-bit build passes 8-byte addresses and sizes through the same
// methods; the stored records keep their sizes, so 32-bit and 64-bit hosts read each
// other's streams.

TEST_F(StreamFilerTest, LoadSizeTStoresTheWholeVariable)
{
    fakes::FaultyIStream s;
    // Five bytes for three reads: the first takes 78 56 34 12 as 0x12345678, the second gets AB,
    // the third nothing. The rows depend on each other through the stream position, so their order
    // matters.
    s.mem.data = {0x78, 0x56, 0x34, 0x12, 0xAB};
    ASSERT_HR(S_OK, filer->Attach(Addr(&s)));
    struct Row
    {
        const char* what;
        ULONG_PTR expected;
    };
    // The second read finds one byte of the record, the third none.
    const Row rows[] = {{"whole record", 0x12345678u}, {"one byte left", 0xABu}, {"at the end", 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // On 64-bit the marker also fills the upper half, which the 4-byte record does not cover
        // and the load must clear. The cast cuts it to 0xdeadbeef on 32-bit.
        ULONG_PTR z = static_cast<ULONG_PTR>(0xdeadbeefdeadbeefull);
        EXPECT_HR(S_OK, filer->LoadSIZE_T(&z));
        EXPECT_EQ(row.expected, z) << "no byte of the variable is left as it was";
    }
}

#if defined(_WIN64)
// A stream that keeps of each Write only its size and its first and last four bytes: a
// record of 2 GB needs no 2 GB of memory.
struct WriteTally : fakes::FaultyIStream
{
    struct Call
    {
        ULONG bytes;
        Bytes head, tail;
    };
    std::vector<Call> writes;

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        const auto* p = static_cast<const std::uint8_t*>(pv);
        // Limits head and tail to the size of the write, so that p + cb - n never points before
        // the buffer. For a 4-byte length both hold the same bytes.
        const ULONG n = std::min<ULONG>(cb, 4);
        writes.push_back({cb, Bytes(p, p + n), Bytes(p + cb - n, p + cb)});
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
};
#endif

// A record of a longer string would claim a payload the reader refuses, and from 2^31 - 1
// code units on its 32-bit length would wrap: a null record keeps the layout instead,
// and the loss is reported with or without a stream. The longest string that has a
// record, 0x3FFFFFF8 code units, is written whole.
TEST_F(StreamFilerTest, SaveStringOfMoreCodeUnitsThanARecordHoldsWritesANullRecordAndReportsIt)
{
#if !defined(_WIN64)
    GTEST_SKIP() << "64-bit only: a 32-bit process cannot hold a string of 2 GB";
#else
    const UINT units = 0x3FFFFFF9;  // one more than the longest record that reads back
    UniqueBstr text(SysAllocStringLen(nullptr, units));
    ASSERT_NE(nullptr, text.Get()) << "no memory for a string of 2 GB";
    // SysAllocStringLen without a source leaves the characters undefined. A stray zero among them
    // would end the string early and bring it under the limit.
    std::fill(text.Get(), text.Get() + units, L'a');
    EXPECT_HR(DISP_E_OVERFLOW, filer->SaveString(text.Get())) << "no stream attached";
    ComPtr<IStream> s;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    ASSERT_HR(S_OK, filer->Attach(Addr(s.Get())));
    EXPECT_HR(DISP_E_OVERFLOW, filer->SaveString(text.Get()));
    EXPECT_HR(S_OK, filer->SaveLong(-2));
    // The refused string left L = 0, and the -2 follows directly, so later records are still found
    // where a reader expects them.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}), StreamBytes(s.Get()));
    LONG_PTR detached = 0;
    filer->Detach(&detached);

    // One code unit fewer (the string ends at its first zero code unit).
    text.Get()[units - 1] = 0;
    WriteTally tally;
    ASSERT_HR(S_OK, filer->Attach(Addr(&tally)));
    EXPECT_HR(S_OK, filer->SaveString(text.Get()));
    // Fatal, because the lines below index both calls: the length, then the payload in a single
    // Write.
    ASSERT_EQ(2u, tally.writes.size());
    EXPECT_EQ(4u, tally.writes[0].bytes);
    EXPECT_EQ((Bytes{0xF2, 0xFF, 0xFF, 0x7F}), tally.writes[0].head) << "L = 2 * 0x3FFFFFF8 + 2";
    EXPECT_EQ(0x7FFFFFF2u, tally.writes[1].bytes);
    EXPECT_EQ((Bytes{'a', 0, 'a', 0}), tally.writes[1].head);
    EXPECT_EQ((Bytes{'a', 0, 0, 0}), tally.writes[1].tail) << "the payload ends in the terminator";
    filer->Detach(&detached);
    EXPECT_EQ(1, tally.refs);
#endif
}

TEST_F(StreamFilerTest, SaveSizeTOfAValueAboveFourGigabytesWritesItsLowBitsAndReportsIt)
{
#if !defined(_WIN64)
    GTEST_SKIP() << "64-bit only: a 32-bit ULONG_PTR cannot hold such a value";
#else
    struct Row
    {
        ULONG_PTR value;
        HRESULT hr;
        Bytes record;
    };
    // The first row is the largest value that fits. For 0x123456789ABCDEF0 the low half 0x9ABCDEF0
    // is stored, little-endian. The last row writes the same bytes as the first, so only the
    // HRESULT tells them apart.
    const Row rows[] = {
        {0xFFFFFFFFu, S_OK, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x100000000u, DISP_E_OVERFLOW, {0, 0, 0, 0}},
        {0x123456789ABCDEF0u, DISP_E_OVERFLOW, {0xF0, 0xDE, 0xBC, 0x9A}},
        {~ULONG_PTR(0), DISP_E_OVERFLOW, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << std::hex << row.value);
        ComPtr<IStream> s;
        ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
        ASSERT_HR(S_OK, filer->Attach(Addr(s.Get())));
        EXPECT_HR(row.hr, filer->SaveSIZE_T(row.value));
        // The stream stays readable: the next record follows the 4 bytes.
        EXPECT_HR(S_OK, filer->SaveLong(-2));
        Bytes expected = row.record;
        expected.insert(expected.end(), {0xFE, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(expected, StreamBytes(s.Get()));
        LONG_PTR detached = 0;
        filer->Detach(&detached);
    }
    // The overflow is reported even with nothing to write to, whereas SaveDouble and a short
    // SaveString answer S_OK without a stream.
    EXPECT_HR(DISP_E_OVERFLOW, filer->SaveSIZE_T(0x100000000u)) << "no stream attached";
#endif
}

TEST_F(StreamFilerTest, AddressesAboveFourGigabytesTravelWhole)
{
#if !defined(_WIN64)
    GTEST_SKIP() << "64-bit only: a 32-bit process has no addresses above 4 GB";
#else
    // The stream object itself and both buffers lie above 4 GB.
    fakes::HighAddressStream high;
    ASSERT_TRUE(high.Ok()) << "no memory above 4 GB";
    fakes::FaultyIStream* s = high.Stream();
    unsigned char* from = high.Source();
    // Stepping by 7 modulo 256 runs through all 256 byte values before repeating, so a copy that
    // is shifted by a few bytes does not compare equal.
    for (int i = 0; i < 300; ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);

    EXPECT_HR(S_OK, filer->Attach(Addr(s)));
    EXPECT_HR(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>(from), 300));
    LONG_PTR detached = 0;
    EXPECT_HR(S_OK, filer->Detach(&detached));
    EXPECT_EQ(Addr(s), detached);
    EXPECT_EQ(Bytes(from, from + 300), s->mem.data);

    s->mem.pos = 0;
    // Attaches the value Detach returned rather than the original pointer, so the load works
    // through an address that has been through the filer once.
    EXPECT_HR(S_OK, filer->Attach(detached));
    const LONG_PTR where = reinterpret_cast<LONG_PTR>(high.Destination());
    LONG_PTR variable = where;
    EXPECT_HR(S_OK, filer->LoadBuffer(&variable, 300));
    EXPECT_EQ(where, variable) << "the variable carries the address in and is not written";
    EXPECT_EQ(0, std::memcmp(from, high.Destination(), 300));
    EXPECT_HR(S_OK, filer->Detach(&detached));
    EXPECT_EQ(Addr(s), detached);
    EXPECT_EQ(1, s->refs) << "no reference taken or dropped";
#endif
}
