// The filer's COM object against real IStreams and a stream that fails on cue.
#include <windows.h>
#include <shlwapi.h>

#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"
#include "tests/fakes/comhelpers.h"
#include "tests/fakes/orvanedll.h"
#include "tests/fakes/faultyistream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using fakes::Bstr;
using fakes::ComPtr;
using Bytes = std::vector<std::uint8_t>;

using fakes::OrvaneCanUnloadNow;
using fakes::OrvaneGetClassObject;

namespace {

class StreamFilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(filer.Put()));
        ASSERT_TRUE(filer);
    }
    void TearDown() override
    {
        filer.Reset();
        EXPECT_EQ(S_OK, OrvaneCanUnloadNow()) << "every filer released";
    }

    LONG_PTR Addr(IUnknown* s) { return reinterpret_cast<LONG_PTR>(s); }

    fakes::ComInit com;
    ComPtr<IKvFiler> filer;
};

Bytes HGlobalBytes(IStream* s)
{
    HGLOBAL h = nullptr;
    EXPECT_EQ(S_OK, GetHGlobalFromStream(s, &h));
    STATSTG st = {};
    EXPECT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    Bytes b(p, p + st.cbSize.QuadPart);
    GlobalUnlock(h);
    return b;
}

void Rewind(IStream* s)
{
    LARGE_INTEGER zero = {};
    ASSERT_EQ(S_OK, s->Seek(zero, STREAM_SEEK_SET, nullptr));
}

const Bytes kNumbers = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F, 0xFE, 0xFF,
                        0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kStrings = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};

// Saves 1.5, -2, 7, 4294967295, null, "" and "abc".
void SaveSample(IKvFiler* f)
{
    EXPECT_EQ(S_OK, f->SaveDouble(1.5));
    EXPECT_EQ(S_OK, f->SaveLong(-2));
    EXPECT_EQ(S_OK, f->SaveInt(7));
    EXPECT_EQ(S_OK, f->SaveSIZE_T(4294967295u));
    Bstr empty(L"");
    Bstr abc(L"abc");
    EXPECT_EQ(S_OK, f->SaveString(nullptr));
    EXPECT_EQ(S_OK, f->SaveString(empty.Get()));
    EXPECT_EQ(S_OK, f->SaveString(abc.Get()));
}

void LoadSample(IKvFiler* f)
{
    double d = 0;
    LONG l = 0;
    int i = 0;
    ULONG_PTR z = 0;
    EXPECT_EQ(S_OK, f->LoadDouble(&d));
    EXPECT_EQ(S_OK, f->LoadLong(&l));
    EXPECT_EQ(S_OK, f->LoadInt(&i));
    EXPECT_EQ(S_OK, f->LoadSIZE_T(&z));
    EXPECT_EQ(1.5, d);
    EXPECT_EQ(-2, l);
    EXPECT_EQ(7, i);
    EXPECT_EQ(4294967295u, z);
    Bstr a, b, c;
    EXPECT_EQ(S_OK, f->LoadString(a.Put()));
    EXPECT_EQ(S_OK, f->LoadString(b.Put()));
    EXPECT_EQ(S_OK, f->LoadString(c.Put()));
    EXPECT_EQ(nullptr, a.Get());
    ASSERT_NE(nullptr, b.Get());
    EXPECT_EQ(0u, SysStringLen(b.Get()));
    ASSERT_NE(nullptr, c.Get());
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(c.Get(), SysStringLen(c.Get())));
}

}  // namespace

TEST_F(StreamFilerTest, HGlobalStreamHoldsTheExactRecords)
{
    ComPtr<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    const ULONG refsBefore = fakes::RefCount(s.Get());
    ASSERT_EQ(S_OK, filer->Attach(Addr(s.Get())));
    EXPECT_EQ(refsBefore, fakes::RefCount(s.Get())) << "Attach takes no reference";

    SaveSample(filer.Get());
    Bytes expected = kNumbers;
    expected.insert(expected.end(), kStrings.begin(), kStrings.end());
    EXPECT_EQ(expected, HGlobalBytes(s.Get()));

    Rewind(s.Get());
    LoadSample(filer.Get());

    LONG_PTR detached = 0xdeadbeef;
    EXPECT_EQ(S_OK, filer->Detach(&detached));
    EXPECT_EQ(Addr(s.Get()), detached);
    EXPECT_EQ(refsBefore, fakes::RefCount(s.Get()));
}

TEST_F(StreamFilerTest, FileStreamRoundTrip)
{
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, dir));
    ASSERT_NE(0u, GetTempFileNameW(dir, L"kvf", 0, path));
    {
        ComPtr<IStream> s;
        ASSERT_EQ(S_OK, SHCreateStreamOnFileEx(path, STGM_CREATE | STGM_WRITE,
                                               FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, s.Put()));
        filer->Attach(Addr(s.Get()));
        SaveSample(filer.Get());
        LONG_PTR dummy;
        filer->Detach(&dummy);
    }
    {
        ComPtr<IStream> s;
        ASSERT_EQ(S_OK, SHCreateStreamOnFileEx(path, STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE,
                                               nullptr, s.Put()));
        STATSTG st = {};
        ASSERT_EQ(S_OK, s->Stat(&st, STATFLAG_NONAME));
        EXPECT_EQ(kNumbers.size() + kStrings.size(), st.cbSize.QuadPart);
        filer->Attach(Addr(s.Get()));
        LoadSample(filer.Get());
        LONG_PTR dummy;
        filer->Detach(&dummy);
    }
    DeleteFileW(path);
}

TEST_F(StreamFilerTest, BuffersTravelRawAndLoadBufferReadsToTheGivenAddress)
{
    ComPtr<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    filer->Attach(Addr(s.Get()));
    const std::uint8_t src[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>(src), 5));
    EXPECT_EQ(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>(src), 0));
    EXPECT_EQ(Bytes(src, src + 5), HGlobalBytes(s.Get()));

    Rewind(s.Get());
    std::uint8_t dst[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    LONG_PTR where = reinterpret_cast<LONG_PTR>(dst);
    const LONG_PTR before = where;
    EXPECT_EQ(S_OK, filer->LoadBuffer(&where, 5));
    EXPECT_EQ(before, where) << "the address variable is not written";
    EXPECT_EQ(0, std::memcmp(src, dst, 5));
    EXPECT_EQ(0xAA, dst[5]);
}

TEST_F(StreamFilerTest, AttachReplacesAndDetachHandsBackWithoutReferences)
{
    fakes::FaultyIStream first, second;
    filer->Attach(Addr(&first));
    filer->Attach(Addr(&second));
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(1, second.refs);

    filer->SaveLong(5);
    EXPECT_EQ(0, first.mem.writes);
    EXPECT_EQ(1, second.mem.writes);

    LONG_PTR out = 0xdeadbeef;
    EXPECT_EQ(S_OK, filer->Detach(&out));
    EXPECT_EQ(Addr(&second), out);
    EXPECT_EQ(S_OK, filer->Detach(&out));
    EXPECT_EQ(0, out);
    EXPECT_EQ(S_OK, filer->Attach(Addr(&first)));
    EXPECT_EQ(S_OK, filer->Attach(0));
    EXPECT_EQ(S_OK, filer->Detach(&out));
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

    EXPECT_EQ(S_OK, filer->SaveDouble(1.0));
    EXPECT_EQ(S_OK, filer->SaveString(Bstr(L"x").Get()));
    EXPECT_EQ(S_OK, filer->LoadDouble(&d));
    EXPECT_EQ(S_OK, filer->LoadLong(&l));
    EXPECT_EQ(S_OK, filer->LoadInt(&i));
    EXPECT_EQ(S_OK, filer->LoadSIZE_T(&z));
    EXPECT_EQ(S_OK, filer->LoadBuffer(&where, 4));
    EXPECT_EQ(S_OK, filer->LoadString(&b));
    EXPECT_EQ(123.0, d);
    EXPECT_EQ(static_cast<LONG>(0xdeadbeef), l);
    EXPECT_EQ(static_cast<int>(0xdeadbeef), i);
    EXPECT_EQ(0xdeadbeefu, z);
    EXPECT_EQ(0xAA, dst[0]);
    EXPECT_EQ(nullptr, b);

    fakes::FaultyIStream s;
    s.mem.data = {1, 2, 3, 4, 5, 6, 7, 8};
    filer->Attach(Addr(&s));
    EXPECT_EQ(S_OK, filer->LoadDouble(nullptr));
    EXPECT_EQ(S_OK, filer->LoadLong(nullptr));
    EXPECT_EQ(S_OK, filer->LoadInt(nullptr));
    EXPECT_EQ(S_OK, filer->LoadSIZE_T(nullptr));
    EXPECT_EQ(S_OK, filer->LoadBuffer(nullptr, 4));
    EXPECT_EQ(S_OK, filer->LoadString(nullptr));
    EXPECT_EQ(S_OK, filer->Detach(nullptr));
    EXPECT_EQ(0, s.mem.reads);
    LONG_PTR out = 0;
    filer->Detach(&out);
    EXPECT_EQ(Addr(&s), out) << "Detach(nullptr) keeps the stream attached";
}

// The traces a failing stream leaves, through the COM methods.
TEST_F(StreamFilerTest, FailingStreamTraces)
{
    {
        SCOPED_TRACE("LoadLong at the end keeps the variable; LoadSIZE_T stores 0");
        fakes::FaultyIStream s;
        s.mem.data = {0x11};
        filer->Attach(Addr(&s));
        LONG l = static_cast<LONG>(0xdeadbeef);
        EXPECT_EQ(S_OK, filer->LoadLong(&l));
        EXPECT_EQ(static_cast<LONG>(0xdeadbe11), l);
        ULONG_PTR z = 0xdeadbeef;
        EXPECT_EQ(S_OK, filer->LoadSIZE_T(&z));
        EXPECT_EQ(0u, z);
    }
    {
        SCOPED_TRACE("LoadString at the end: null, no seek");
        fakes::FaultyIStream s;
        filer->Attach(Addr(&s));
        BSTR b = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(S_OK, filer->LoadString(&b));
        EXPECT_EQ(nullptr, b);
        EXPECT_EQ(0, s.mem.seeks);
    }
    {
        SCOPED_TRACE("LoadString of length 1: null, the length field is read again");
        fakes::FaultyIStream s;
        s.mem.data = {1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
        filer->Attach(Addr(&s));
        BSTR b = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(S_OK, filer->LoadString(&b));
        EXPECT_EQ(nullptr, b);
        EXPECT_EQ(0u, s.mem.pos);
        LONG l = 0;
        filer->LoadLong(&l);
        EXPECT_EQ(1, l);
    }
    {
        SCOPED_TRACE("LoadString with an unallocatable length");
        fakes::FaultyIStream s;
        s.mem.data = {0xF0, 0xFF, 0xFF, 0xFF};
        filer->Attach(Addr(&s));
        BSTR b = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(S_OK, filer->LoadString(&b));
        EXPECT_EQ(nullptr, b);
        EXPECT_EQ(0u, s.mem.pos);
    }
    {
        SCOPED_TRACE("LoadString of a truncated record: partly filled, zero-filled rest");
        fakes::FaultyIStream s;
        s.mem.data = {8, 0, 0, 0, 'a', 0, 'b'};
        filer->Attach(Addr(&s));
        Bstr b;
        EXPECT_EQ(S_OK, filer->LoadString(b.Put()));
        ASSERT_NE(nullptr, b.Get());
        EXPECT_EQ(3u, SysStringLen(b.Get()));
        EXPECT_EQ(std::wstring(L"ab\0", 3), std::wstring(b.Get(), 3));
        EXPECT_EQ(3u, s.mem.pos) << "seeks 4 back from where the short read ended";
    }
    {
        SCOPED_TRACE("SaveString stops after a failed length write");
        fakes::FaultyIStream s;
        s.mem.faults = {{'W', 1, 0, E_FAIL}};
        filer->Attach(Addr(&s));
        EXPECT_EQ(S_OK, filer->SaveString(Bstr(L"abc").Get()));
        EXPECT_EQ(1, s.mem.writes);
        EXPECT_TRUE(s.mem.data.empty());
    }
    {
        SCOPED_TRACE("write failures are not passed on");
        fakes::FaultyIStream s;
        s.mem.faults = {{'W', 1, 0, STG_E_MEDIUMFULL}, {'W', 2, 0, STG_E_MEDIUMFULL}};
        filer->Attach(Addr(&s));
        EXPECT_EQ(S_OK, filer->SaveDouble(1.0));
        EXPECT_EQ(S_OK, filer->SaveBuffer(reinterpret_cast<LONG_PTR>("abcd"), 4));
    }
    LONG_PTR out;
    filer->Detach(&out);
}

TEST_F(StreamFilerTest, EmbeddedZeroEndsTheSavedString)
{
    ComPtr<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, s.Put()));
    filer->Attach(Addr(s.Get()));
    Bstr text(L"ab\0cd", 5);
    ASSERT_EQ(5u, SysStringLen(text.Get()));
    filer->SaveString(text.Get());
    EXPECT_EQ((Bytes{6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}), HGlobalBytes(s.Get()));
}

TEST_F(StreamFilerTest, InterfacesAndReferenceCounts)
{
    EXPECT_EQ(1u, fakes::RefCount(filer.Get()));
    ComPtr<IDispatch> disp;
    ComPtr<IUnknown> unk;
    ComPtr<IUnknown> other;
    EXPECT_EQ(S_OK, filer->QueryInterface(IID_IDispatch, disp.PutVoid()));
    EXPECT_EQ(S_OK, filer->QueryInterface(IID_IUnknown, unk.PutVoid()));
    EXPECT_EQ(static_cast<IUnknown*>(filer.Get()), unk.Get()) << "one interface pointer";
    EXPECT_EQ(3u, fakes::RefCount(filer.Get()));
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(E_NOINTERFACE, filer->QueryInterface(IID_IStream, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_NOINTERFACE, filer->QueryInterface(IID_IClassFactory, other.PutVoid()));
    EXPECT_EQ(3u, fakes::RefCount(filer.Get()));

    UINT count = 0xdeadbeef;
    EXPECT_EQ(S_OK, disp->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(E_POINTER, disp->GetTypeInfoCount(nullptr));
    EXPECT_EQ(E_POINTER, disp->GetTypeInfo(0, 0, nullptr));
}

TEST(GenIStreamFiler, NullArgumentIsRefused)
{
    EXPECT_EQ(0, CKvGlobalData::GenIStreamFiler(nullptr));
    EXPECT_EQ(S_OK, OrvaneCanUnloadNow());
}

TEST(GenIStreamFiler, EachFilerHoldsTheModuleUntilReleased)
{
    IKvFiler* a = reinterpret_cast<IKvFiler*>(0xdeadbeef);
    IKvFiler* b = nullptr;
    ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(&a));
    ASSERT_EQ(1, CKvGlobalData::GenIStreamFiler(&b));
    EXPECT_NE(a, b);
    EXPECT_EQ(S_FALSE, OrvaneCanUnloadNow());
    EXPECT_EQ(0u, a->Release());
    EXPECT_EQ(S_FALSE, OrvaneCanUnloadNow());
    EXPECT_EQ(0u, b->Release());
    EXPECT_EQ(S_OK, OrvaneCanUnloadNow());
}
