// Writes a stream of every record kind through the filer, or reads one back and checks
// every value bit for bit. Built in the 32-bit and the 64-bit build: a stream written by
// one must read back through the other, and both must write the same bytes.
//   filer_stream_samples write FILE
//   filer_stream_samples check FILE
// Exit code 0 when everything matched, 1 on a mismatch (each one printed), 2 on usage
// or I/O errors.
#include <windows.h>
#include <shlwapi.h>

#include "com/comptr.h"
#include "com/unique.h"
#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using orvane::com::ComPtr;
using orvane::com::UniqueBstr;

namespace {

std::uint64_t Bits(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

double FromBits(std::uint64_t u)
{
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// Doubles by their bit patterns: signed zeros, infinities, quiet NaNs with payloads of
// both signs, the smallest subnormal and the largest finite value.
const std::uint64_t kDoubles[] = {
    0x3FF8000000000000u,  // 1.5
    0x8000000000000000u,  // -0
    0x0000000000000000u,  // +0
    0x7FF0000000000000u,  // +inf
    0xFFF0000000000000u,  // -inf
    0x7FF8000000000123u,  // quiet NaN, payload 0x123
    0xFFF80000DEADBEEFu,  // negative quiet NaN, payload 0xDEADBEEF
    0x7FFFFFFFFFFFFFFFu,  // quiet NaN, every payload bit set
    0x0000000000000001u,  // smallest subnormal
    0x7FEFFFFFFFFFFFFFu,  // largest finite
};
const std::int32_t kLongs[] = {INT32_MIN, -2, -1, 0, 1, INT32_MAX};
const std::uint32_t kSizes[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};

// Strings: null, empty, ASCII, CJK and characters outside the BMP (surrogate pairs).
struct SampleString
{
    bool null;
    std::wstring text;
};
const SampleString kStrings[] = {
    {true, L""},
    {false, L""},
    {false, L"abc"},
    {false, L"\u5e73\u9762\u56fe \u56fe\u5c42 0"},
    {false, L"\U0001D11E clef, \U0001F600 face"},
};

std::vector<unsigned char> Buffer(std::size_t n)
{
    std::vector<unsigned char> b(n);
    std::uint32_t x = 0x12345678u + static_cast<std::uint32_t>(n);
    for (unsigned char& c : b)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return b;
}
const std::size_t kBufferSizes[] = {0, 1, 16, 100000};

int g_mismatches = 0;

void Mismatch(const char* what, std::size_t index, const std::string& detail)
{
    std::printf("mismatch: %s #%u: %s\n", what, static_cast<unsigned>(index), detail.c_str());
    ++g_mismatches;
}

std::string Hex(std::uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08X%08X", static_cast<unsigned>(v >> 32),
                  static_cast<unsigned>(v));
    return text;
}

void Write(IKvFiler* filer)
{
    for (std::uint64_t d : kDoubles) filer->SaveDouble(FromBits(d));
    for (std::int32_t l : kLongs) filer->SaveLong(l);
    for (std::int32_t i : kLongs) filer->SaveInt(i);
    for (std::uint32_t z : kSizes) filer->SaveSIZE_T(z);
    for (const SampleString& s : kStrings)
    {
        const UniqueBstr b = s.null ? UniqueBstr() : UniqueBstr::Copy(s.text.c_str());
        filer->SaveString(b.Get());
    }
    for (std::size_t n : kBufferSizes)
    {
        const std::vector<unsigned char> b = Buffer(n);
        filer->SaveBuffer(reinterpret_cast<LONG_PTR>(b.data()), static_cast<ULONG>(n));
    }
}

void Check(IKvFiler* filer)
{
    std::size_t k = 0;
    for (std::uint64_t expected : kDoubles)
    {
        double d = 0;
        filer->LoadDouble(&d);
        if (Bits(d) != expected) Mismatch("double", k, Hex(Bits(d)) + " for " + Hex(expected));
        ++k;
    }
    k = 0;
    for (std::int32_t expected : kLongs)
    {
        LONG l = 0;
        filer->LoadLong(&l);
        if (l != expected) Mismatch("long", k, std::to_string(l));
        ++k;
    }
    k = 0;
    for (std::int32_t expected : kLongs)
    {
        int i = 0;
        filer->LoadInt(&i);
        if (i != expected) Mismatch("int", k, std::to_string(i));
        ++k;
    }
    k = 0;
    for (std::uint32_t expected : kSizes)
    {
        // The variable is filled beforehand: every byte of it must be written.
        ULONG_PTR z = static_cast<ULONG_PTR>(0xdeadbeefdeadbeefull);
        filer->LoadSIZE_T(&z);
        if (z != expected) Mismatch("size", k, Hex(z));
        ++k;
    }
    k = 0;
    for (const SampleString& expected : kStrings)
    {
        UniqueBstr b;
        filer->LoadString(b.Put());
        if (expected.null != (b.Get() == nullptr))
            Mismatch("string", k, b.Get() ? "non-null for null" : "null for non-null");
        else if (b.Get() && std::wstring(b.Get(), b.Length()) != expected.text)
            Mismatch("string", k, "other text");
        ++k;
    }
    k = 0;
    for (std::size_t n : kBufferSizes)
    {
        std::vector<unsigned char> got(n + 1, 0xEE);
        LONG_PTR where = reinterpret_cast<LONG_PTR>(got.data());
        filer->LoadBuffer(&where, static_cast<ULONG>(n));
        const std::vector<unsigned char> expected = Buffer(n);
        if (!std::equal(expected.begin(), expected.end(), got.begin()) || got[n] != 0xEE)
            Mismatch("buffer", k, std::to_string(n) + " bytes");
        ++k;
    }
    // Nothing may follow the last record: a Size record read at the end comes out as 0.
    ULONG_PTR probe = 1;
    filer->LoadSIZE_T(&probe);
    if (probe != 0) Mismatch("end", 0, "bytes after the last record");
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 || (std::wcscmp(argv[1], L"write") != 0 && std::wcscmp(argv[1], L"check") != 0))
    {
        std::fprintf(stderr, "usage: filer_stream_samples write|check FILE\n");
        return 2;
    }
    const bool writing = std::wcscmp(argv[1], L"write") == 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int rc = 2;
    {
        ComPtr<IStream> file;
        const DWORD mode = writing ? STGM_CREATE | STGM_WRITE : STGM_READ;
        ComPtr<IKvFiler> filer;
        if (SUCCEEDED(SHCreateStreamOnFileEx(argv[2], mode, FILE_ATTRIBUTE_NORMAL, writing,
                                             nullptr, file.Put())) &&
            CKvGlobalData::GenIStreamFiler(filer.Put()) == 1)
        {
            filer->Attach(reinterpret_cast<LONG_PTR>(file.Get()));
            writing ? Write(filer.Get()) : Check(filer.Get());
            LONG_PTR detached = 0;
            filer->Detach(&detached);
            rc = g_mismatches == 0 ? 0 : 1;
            std::printf("%s: %s (%u-bit filer)\n", writing ? "written" : "checked",
                        rc == 0 ? "ok" : "MISMATCH", static_cast<unsigned>(sizeof(void*) * 8));
        }
        else
        {
            std::fprintf(stderr, "filer_stream_samples: cannot open the file or create a filer\n");
        }
    }
    CoUninitialize();
    return rc;
}
