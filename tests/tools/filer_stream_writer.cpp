// Writes a file through Orvane.dll's stream filer, for kvdump to read: records of every
// kind, the awkward values included (-0, a NaN with payload, infinities, null, empty and
// non-ASCII strings, empty and full buffers). Prints the layout that reads the file.
//   filer_stream_writer <file>
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "com/comptr.h"
#include "com/unique.h"
#include "orvane/globaldata.h"
#include "orvane/orvane_idl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

using orvane::com::ComPtr;
using orvane::com::UniqueBstr;

namespace {

// memcpy moves the bit pattern over without a numeric conversion, which is how the NaN below keeps
// its payload of 1.
double FromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // argc counts the program's own name, so 2 means exactly one file name. The wide command line
    // keeps names that the ANSI code page cannot hold.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: filer_stream_writer <file>\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    // Stays 1 unless the whole block below runs, so a filer or a file that cannot be made ends in
    // exit code 1.
    int status = 1;
    {
        // Both pointers live in this inner block so that they are gone before CoUninitialize
        // closes the apartment.
        ComPtr<IKvFiler> filer;
        ComPtr<IStream> file;
        if (CKvGlobalData::GenIStreamFiler(filer.Put()) &&
            SUCCEEDED(SHCreateStreamOnFileEx(argv[1], STGM_CREATE | STGM_WRITE,
                                             FILE_ATTRIBUTE_NORMAL, TRUE, nullptr, file.Put())))
        {
            filer->Attach(reinterpret_cast<LONG_PTR>(file.Get()));
            const double doubles[] = {1.5,
                                      -0.0,
                                      FromBits(0x7FF8000000000001ull),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1e-310,
                                      0.1};
            const wchar_t* strings[] = {L"Layer 0 (walls)", nullptr, L"",
                                        L"\x56fe\x7eb8 \u00c4\u00df \"quoted\\\"",
                                        L"tab\tnew\nline"};
            const unsigned char block[16] = {0, 1,   2,   3,   4,   5,   6,   7,
                                             8, 127, 128, 200, 250, 253, 254, 255};
            const int groups = 7;
            // Seven rounds use each double once; the five strings wrap round, so the first two are
            // written twice.
            for (int i = 0; i < groups; ++i)
            {
                filer->SaveDouble(doubles[i % 7]);
                // INT_MIN is spelt as a subtraction because 2147483648 does not fit an int before
                // the minus is applied.
                filer->SaveLong(i % 2 ? -2147483647 - 1 : 2147483647 - i);
                filer->SaveInt(-i);
                filer->SaveSIZE_T(i % 2 ? 4294967295u : static_cast<ULONG_PTR>(i));
                filer->SaveString(UniqueBstr::Copy(strings[i % 5]).Get());
                filer->SaveBuffer(reinterpret_cast<LONG_PTR>(block), 16);
            }
            LONG_PTR detached = 0;
            filer->Detach(&detached);
            // The letters follow the order of the Save calls in the loop, and b16 repeats the
            // block's size. A change to the loop needs the same change here, or kvdump reads the
            // file at wrong places.
            std::printf("*(d l i z s b16)\n");
            status = 0;
        }
    }
    CoUninitialize();
    LocalFree(argv);
    return status;
}
