// A client of the installed package: only the public headers and Orvane::Orvane.
// Between the marks below: the guide's C++ example, as it stands there (the docs test
// compares them).
// guide example: begin
#include <windows.h>
#include <orvane/orvane_idl.h>   // IKvFiler, CLSID_KvIStreamFiler (Orvane::Orvane links liborvane_guids)
#include <cwchar>

// Saves three records into a memory stream and loads them back. COM is initialised on
// this thread and Orvane.dll is registered (regsvr32, or the package): without the
// registration CoCreateInstance returns REGDB_E_CLASSNOTREG and no filer.
HRESULT SaveAndLoad()
{
    IKvFiler* filer = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KvIStreamFiler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IKvFiler, reinterpret_cast<void**>(&filer));
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(hr)) { filer->Release(); return hr; }

    filer->Attach(reinterpret_cast<LONG_PTR>(stream));
    filer->SaveLong(3);                           // entity count
    BSTR layer = SysAllocString(L"Walls");
    filer->SaveString(layer);
    SysFreeString(layer);
    filer->SaveDouble(12.5);

    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    LONG count = 0; BSTR name = nullptr; double length = 0;
    filer->LoadLong(&count);
    filer->LoadString(&name);                     // the caller frees it
    filer->LoadDouble(&length);
    bool same = count == 3 && name && std::wcscmp(name, L"Walls") == 0 && length == 12.5;
    SysFreeString(name);

    LONG_PTR detached = 0;
    filer->Detach(&detached);                     // hands the stream back, no Release
    filer->Release();
    stream->Release();
    return same ? S_OK : E_FAIL;
}
// guide example: end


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

int main(int argc, char** argv)
{
    // --no-com-class: the library is not registered, creation by class is not tried.
    const bool comClass = !(argc > 1 && std::strcmp(argv[1], "--no-com-class") == 0);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    if (comClass)
    {
        const HRESULT hr = SaveAndLoad();
        std::printf("%s CoCreateInstance by class: SaveAndLoad returned 0x%08lX\n",
                    hr == S_OK ? "PASS" : "FAIL", static_cast<unsigned long>(hr));
        if (hr != S_OK) ++g_failures;
    }

    IKvFiler* filer = nullptr;
    IStream* stream = nullptr;
    Check(CKvGlobalData::GenIStreamFiler(&filer) == 1, "GenIStreamFiler");
    Check(SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)), "memory stream");
    if (filer && stream)
    {
        filer->Attach(reinterpret_cast<LONG_PTR>(stream));
        filer->SaveDouble(1.5);
        BSTR text = SysAllocString(L"layer 0");
        filer->SaveString(text);
        SysFreeString(text);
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
    if (stream) stream->Release();
    if (filer) filer->Release();

    CKvPathInfo path;
    Check(std::strcmp(path.getExtention("C:\\plans\\ground-floor.dwg"), "dwg") == 0,
          "CKvPathInfo::getExtention");
    unsigned int rgb = 0;
    Check(CKvColIndexMap::GetColRGBbyIndex(5, &rgb) == 1 && rgb == 0xFF0000,
          "CKvColIndexMap::GetColRGBbyIndex");
    wchar_t a[] = L"10.3.0.121", b[] = L"10.0.3.0";
    long result = 0;
    Check(CKvGlobalData::VersionCompare(a, b, &result) == 1 && result == 3,
          "CKvGlobalData::VersionCompare");

    CoUninitialize();
    std::printf("%s\n", g_failures == 0 ? "consumer: all passed" : "consumer: FAILED");
    return g_failures == 0 ? 0 : 1;
}
