// A client of the installed package: only the public headers and Orvane::Orvane.
#include <windows.h>

#include <orvane/colindexmap.h>
#include <orvane/globaldata.h>
#include <orvane/orvane_idl.h>
#include <orvane/pathinfo.h>

#include <cstdio>
#include <cstring>

namespace {

// Raised by Check and turned by main into the exit code. A failed check does not end the run, so
// the later ones still report.
int g_failures = 0;

void Check(bool ok, const char* what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok) ++g_failures;
}

}  // namespace

int main()
{
    // Exit code 2 tells a failed COM start apart from failed checks, which give 1.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;

    IKvFiler* filer = nullptr;
    IStream* stream = nullptr;
    Check(CKvGlobalData::GenIStreamFiler(&filer) == 1, "GenIStreamFiler");
    // TRUE leaves the memory behind the stream to the stream, which frees it at its last Release.
    Check(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)), "memory stream");
    if (filer && stream)
    {
        filer->Attach(reinterpret_cast<LONG_PTR>(stream));
        filer->SaveDouble(1.5);
        BSTR text = SysAllocString(L"layer 0");
        filer->SaveString(text);
        SysFreeString(text);
        // Saving has moved the position past the data, so it returns to the start. The loads then
        // follow the order of the saves: the double, then the string.
        LARGE_INTEGER zero = {};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        double value = 0;
        BSTR loaded = nullptr;
        filer->LoadDouble(&value);
        filer->LoadString(&loaded);
        Check(value == 1.5 && loaded && std::wcscmp(loaded, L"layer 0") == 0,
              "values saved and loaded through IKvFiler");
        SysFreeString(loaded);
        LONG_PTR detached = 0;
        filer->Detach(&detached);
    }
    // Both go before CoUninitialize, and each only if it was obtained.
    if (stream) stream->Release();
    if (filer) filer->Release();

    CKvPathInfo path;
    Check(std::strcmp(path.getExtention("C:\\plans\\ground-floor.dwg"), "dwg") == 0,
          "CKvPathInfo::getExtention");
    unsigned int rgb = 0;
    Check(CKvColIndexMap::GetColRGBbyIndex(5, &rgb) == 1 && rgb == 0xFF0000,
          "CKvColIndexMap::GetColRGBbyIndex");
    // The second fields differ first, 3 against 0. The check wants exactly 3, so a result of 1 for
    // "greater" would fail.
    wchar_t a[] = L"10.3.0.121", b[] = L"10.0.3.0";
    long result = 0;
    Check(CKvGlobalData::VersionCompare(a, b, &result) == 1 && result == 3,
          "CKvGlobalData::VersionCompare");

    CoUninitialize();
    std::printf("%s\n", g_failures == 0 ? "consumer: all passed" : "consumer: FAILED");
    return g_failures == 0 ? 0 : 1;
}
