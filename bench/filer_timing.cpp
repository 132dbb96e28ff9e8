// Timed loop under Wine: 10^6 mixed records through IKvFiler on an HGLOBAL stream,
// against the same Write/Read calls made on the stream directly.
// Usage: filer_timing [rounds]
#include <windows.h>

#include "com/comptr.h"
#include "com/unique.h"
#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

using orvane::com::ComPtr;
using orvane::com::UniqueBstr;

namespace {

// Makes four timed passes per round over one shared stream: direct save, filer save, direct load,
// filer load, with a rewind before each. The loads read what the filer's save left behind, so
// LoadDirect depends on the filer writing the layout that SaveDirect writes. The fastest time of
// each pass is kept and printed with the filer-to-direct ratio.
constexpr int kGroups = 200000;  // five records each
const unsigned char kBlock[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f)
{
    // The counter ticks at a fixed rate f, so 5,000,000 ticks at 10,000,000 per second give 0.5 s.
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

void Rewind(IStream* s)
{
    // Moves the position but leaves size and contents alone: the first save grows the stream, and
    // later saves overwrite the same bytes.
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

void SaveFiler(IKvFiler* f, BSTR text)
{
    for (int i = 0; i < kGroups; ++i)
    {
        f->SaveDouble(i * 0.5);
        f->SaveLong(i);
        f->SaveSIZE_T(static_cast<ULONG_PTR>(i));
        f->SaveBuffer(reinterpret_cast<LONG_PTR>(kBlock), sizeof kBlock);
        f->SaveString(text);
    }
}

void SaveDirect(IStream* s, BSTR text)
{
    for (int i = 0; i < kGroups; ++i)
    {
        const double d = i * 0.5;
        const LONG l = i;
        const ULONG z = static_cast<ULONG>(i);
        s->Write(&d, 8, nullptr);
        s->Write(&l, 4, nullptr);
        s->Write(&z, 4, nullptr);
        s->Write(kBlock, sizeof kBlock, nullptr);
        // Counts bytes, terminator included: the 15 characters of the test string give 2 * 15 + 2
        // = 32.
        const ULONG L = 2 * static_cast<ULONG>(std::wcslen(text)) + 2;
        s->Write(&L, 4, nullptr);
        s->Write(text, L, nullptr);
    }
}

void LoadFiler(IKvFiler* f)
{
    for (int i = 0; i < kGroups; ++i)
    {
        double d;
        LONG l;
        ULONG_PTR z;
        unsigned char block[16];
        // LoadBuffer takes the address of a variable that holds the destination, hence this extra
        // step.
        LONG_PTR where = reinterpret_cast<LONG_PTR>(block);
        UniqueBstr b;
        f->LoadDouble(&d);
        f->LoadLong(&l);
        f->LoadSIZE_T(&z);
        f->LoadBuffer(&where, sizeof block);
        f->LoadString(b.Put());
    }
}

void LoadDirect(IStream* s)
{
    for (int i = 0; i < kGroups; ++i)
    {
        double d;
        LONG l;
        ULONG z = 0, L = 0;
        unsigned char block[16];
        s->Read(&d, 8, nullptr);
        s->Read(&l, 4, nullptr);
        s->Read(&z, 4, nullptr);
        s->Read(block, sizeof block, nullptr);
        s->Read(&L, 4, nullptr);
        // SysAllocStringByteLen adds room for a terminator itself, so L = 32 asks for 30 bytes and
        // the read of 32 then fills the terminator too.
        const UniqueBstr b(SysAllocStringByteLen(nullptr, L - 2));
        s->Read(b.Get(), L, nullptr);
    }
}

int Run(int rounds);

}  // namespace

int main(int argc, char** argv)
{
    // Text that is no number parses as 0 and is raised to 1, so at least one round runs; without
    // an argument there are 3.
    const int rounds =
        argc > 1 ? std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10))) : 3;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // Run is a function of its own so that its COM pointers are gone before CoUninitialize.
    int status = Run(rounds);
    CoUninitialize();
    return status;
}

namespace {

int Run(int rounds)
{
    ComPtr<IKvFiler> owner;
    ComPtr<IStream> holder;
    // TRUE makes the stream free its memory block when the last reference is released.
    if (!CKvGlobalData::GenIStreamFiler(owner.Put()) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, holder.Put())))
    {
        std::printf("setup failed\n");
        return 1;
    }
    IKvFiler* filer = owner.Get();
    IStream* stream = holder.Get();
    filer->Attach(reinterpret_cast<LONG_PTR>(stream));
    const UniqueBstr owned = UniqueBstr::Copy(L"Layer 0 (walls)");
    BSTR text = owned.Get();

    LARGE_INTEGER freq, a, b;
    QueryPerformanceFrequency(&freq);
    // Slots are direct save, filer save, direct load, filer load; 1e9 seconds is a start that a
    // real pass will undercut.
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r)
    {
        Rewind(stream);
        QueryPerformanceCounter(&a);
        SaveDirect(stream, text);
        QueryPerformanceCounter(&b);
        best[0] = std::min(best[0], Seconds(a, b, freq));

        Rewind(stream);
        QueryPerformanceCounter(&a);
        SaveFiler(filer, text);
        QueryPerformanceCounter(&b);
        best[1] = std::min(best[1], Seconds(a, b, freq));

        Rewind(stream);
        QueryPerformanceCounter(&a);
        LoadDirect(stream);
        QueryPerformanceCounter(&b);
        best[2] = std::min(best[2], Seconds(a, b, freq));

        Rewind(stream);
        QueryPerformanceCounter(&a);
        LoadFiler(filer);
        QueryPerformanceCounter(&b);
        best[3] = std::min(best[3], Seconds(a, b, freq));
    }
    std::printf("10^6 records, best of %d rounds\n", rounds);
    std::printf("save: direct %.3f s, filer %.3f s, ratio %.3f\n", best[0], best[1],
                best[1] / best[0]);
    std::printf("load: direct %.3f s, filer %.3f s, ratio %.3f\n", best[2], best[3],
                best[3] / best[2]);

    LONG_PTR detached;
    // Must come before the return: locals are destroyed in reverse order, so holder goes before
    // owner while the filer would still be attached.
    filer->Detach(&detached);
    return 0;
}

}  // namespace
