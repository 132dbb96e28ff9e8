// A COM client that knows nothing of Orvane but its ProgIDs: creates the filer by each
// ProgID, tells which library file serves it (the module that owns the object's code),
// and drives it through IDispatch by name. Built in both bitnesses; the side-by-side
// test runs both against one prefix with both builds registered.
//   sidebyside_client EXPECTED-FOLDER   the filer must come from this folder
//   sidebyside_client none              no filer may be created (class not registered)
// Prints one line per ProgID; exit code 0 when every expectation held, 1 otherwise.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "com/comptr.h"
#include "com/unique.h"

#include <cstdio>
#include <string>
#include <vector>

using orvane::com::ComPtr;

namespace {

int g_failures = 0;

std::string Narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Folder(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The file of the module whose code the object's first virtual function lies in.
std::wstring OwningModule(IUnknown* object)
{
    void* const* vtable = *reinterpret_cast<void* const* const*>(object);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(vtable[0]), &module))
        return L"<no module>";
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module, path, MAX_PATH * 2);
    return path;
}

HRESULT Invoke(IDispatch* d, const wchar_t* name, VARIANTARG* arg, VARIANT* result)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS params = {arg, nullptr, arg ? 1u : 0u, 0};
    EXCEPINFO exception = {};
    UINT argError = 0;
    return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                     &exception, &argError);
}

// Attach, SaveLong(-2) and Detach, all by name through IDispatch; the stream must hold
// the record and Detach must hand the stream's address back.
std::string DriveByName(IDispatch* filer)
{
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()))) return "no stream";
    VARIANTARG arg;
    VariantInit(&arg);
#if defined(_WIN64)
    arg.vt = VT_I8;
    arg.llVal = reinterpret_cast<LONG_PTR>(stream.Get());
#else
    arg.vt = VT_I4;
    arg.lVal = reinterpret_cast<LONG_PTR>(stream.Get());
#endif
    HRESULT hr = Invoke(filer, L"Attach", &arg, nullptr);
    if (FAILED(hr)) return "Attach failed";
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = -2;
    hr = Invoke(filer, L"SaveLong", &arg, nullptr);
    if (FAILED(hr)) return "SaveLong failed";
    VARIANT result;
    VariantInit(&result);
    hr = Invoke(filer, L"Detach", nullptr, &result);
    if (FAILED(hr)) return "Detach failed";
    if (VariantChangeType(&result, &result, 0, sizeof(void*) == 8 ? VT_I8 : VT_I4) != S_OK ||
        (sizeof(void*) == 8 ? result.llVal : result.lVal) !=
            reinterpret_cast<LONG_PTR>(stream.Get()))
        return "Detach handed back another address";
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    unsigned char bytes[5] = {};
    ULONG got = 0;
    stream->Read(bytes, 5, &got);
    if (got != 4 || bytes[0] != 0xFE || bytes[1] != 0xFF || bytes[2] != 0xFF || bytes[3] != 0xFF)
        return "the stream does not hold the record";
    return "ok";
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: sidebyside_client EXPECTED-FOLDER|none\n");
        return 2;
    }
    const std::wstring expected = argv[1];
    const bool none = expected == L"none";
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const unsigned bits = static_cast<unsigned>(sizeof(void*) * 8);
    for (const wchar_t* progId : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        CLSID clsid = GUID_NULL;
        ComPtr<IDispatch> filer;
        HRESULT hr = CLSIDFromProgID(progId, &clsid);
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                  filer.PutVoid());
        if (none)
        {
            const bool ok = FAILED(hr);
            std::printf("%u-bit %s: %s\n", bits, Narrow(progId).c_str(),
                        ok ? "not registered" : "created although nothing should be registered");
            if (!ok) ++g_failures;
            continue;
        }
        if (FAILED(hr))
        {
            std::printf("%u-bit %s: creation failed, 0x%08lX\n", bits, Narrow(progId).c_str(),
                        static_cast<unsigned long>(hr));
            ++g_failures;
            continue;
        }
        const std::wstring module = OwningModule(filer.Get());
        const bool fromExpected = lstrcmpiW(Folder(module).c_str(), expected.c_str()) == 0;
        const std::string driven = DriveByName(filer.Get());
        std::printf("%u-bit %s: served by %s%s; IDispatch by name: %s\n", bits,
                    Narrow(progId).c_str(), Narrow(module).c_str(),
                    fromExpected ? "" : " (NOT the expected folder)", driven.c_str());
        if (!fromExpected || driven != "ok") ++g_failures;
    }
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}
