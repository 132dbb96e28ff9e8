// The Windows side of the package tests (tests/packaging/msi_test.sh): looks at a Wine
// prefix the way a program of this bitness sees it. It links nothing of Orvane.dll.
//
//   msi_probe registry [--title-in-acp CP]
//       Every key and value of the COM registration (AppID, ProgIDs, class, type library,
//       interface) in this process's registry view, one sorted line each. With
//       --title-in-acp, the type library's title is shown as the system's registration
//       writes it: its text stored in code page CP and read back in the ANSI code page.
//   msi_probe client <expected path of Orvane.dll>
//       A COM client: creates the filer by both ProgIDs, checks that the expected file
//       was loaded, and saves and loads values through IDispatch and the registered type
//       library. Prints one line per check; exit code 0 when all passed.
//   msi_probe version <file>
//       The file version of the file's version resource.
//   msi_probe products <upgrade code>
//       The installed products of the upgrade code: product code, version and name.
//   msi_probe run <command line>
//       Runs the command line, waits for it and prints "exit code N" with its whole exit
//       code (the exit status that Wine hands to Unix keeps its low 8 bits only).
#include <windows.h>
#include <msi.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "com/comptr.h"
#include "orvane/orvane_idl.h"
#include "tests/module/registration_testing.h"

namespace {

using orvane::com::ComPtr;

void Print(const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size,
                        nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Text stored in code page `codepage` and read back in the ANSI code page.
std::wstring ThroughAnsiCodePage(const std::wstring& text, UINT codepage)
{
    const int size =
        WideCharToMultiByte(codepage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codepage, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, nullptr, 0);
    std::wstring read(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, &read[0], length);
    read.resize(read.size() - 1);
    return read;
}

int Registry(int argc, wchar_t** argv)
{
    UINT titleCodePage = 0;
    if (argc == 2 && std::wstring(argv[0]) == L"--title-in-acp")
        titleCodePage = static_cast<UINT>(_wtoi(argv[1]));
    else if (argc != 0)
        return 2;
    std::vector<std::wstring> paths = regtest::RegisteredPaths();
    const std::wstring typeLib = std::wstring(L"TypeLib\\") + regtest::kLibid;
    paths.push_back(typeLib);
    paths.push_back(std::wstring(L"Interface\\") + regtest::kIid);
    const std::wstring titleLine = L"V " + typeLib + L"\\1.0|@=";
    for (std::wstring line : regtest::Snapshot(HKEY_CLASSES_ROOT, paths))
    {
        if (titleCodePage && line.compare(0, titleLine.size(), titleLine) == 0)
            line = titleLine + ThroughAnsiCodePage(line.substr(titleLine.size()), titleCodePage);
        Print(line);
    }
    return 0;
}

int g_failures = 0;

void Check(bool ok, const std::wstring& what)
{
    Print(std::wstring(ok ? L"PASS " : L"FAIL ") + what);
    if (!ok) ++g_failures;
}

DISPID IdOf(IDispatch* dispatch, const wchar_t* name)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Calls a method by name through IDispatch::Invoke; `argument` is empty for none.
HRESULT Call(IDispatch* dispatch, const wchar_t* name, VARIANT* argument, VARIANT* result)
{
    DISPPARAMS params = {argument, nullptr, argument ? 1u : 0u, 0};
    return dispatch->Invoke(IdOf(dispatch, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                            &params, result, nullptr, nullptr);
}

int Client(const std::wstring& expectedPath)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    for (const wchar_t* progId : {L"Orvane.KvIStreamFiler.1", L"Orvane.KvIStreamFiler"})
    {
        CLSID clsid = GUID_NULL;
        Check(SUCCEEDED(CLSIDFromProgID(progId, &clsid)) &&
                  IsEqualCLSID(clsid, CLSID_KvIStreamFiler),
              std::wstring(progId) + L" names the filer's class");
        ComPtr<IDispatch> created;
        Check(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                         created.PutVoid())),
              std::wstring(L"created by ") + progId);
    }

    ComPtr<IDispatch> filer;
    CLSID clsid = GUID_NULL;
    CLSIDFromProgID(L"Orvane.KvIStreamFiler", &clsid);
    if (FAILED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, filer.PutVoid())))
    {
        Check(false, L"a filer to work with");
        CoUninitialize();
        return 1;
    }
    const std::wstring loaded = regtest::ModulePath(GetModuleHandleW(L"Orvane.dll"));
    Check(CompareStringOrdinal(loaded.c_str(), -1, expectedPath.c_str(), -1, TRUE) == CSTR_EQUAL,
          L"loaded " + loaded);

    // IDispatch reads the registered type library.
    UINT count = 0;
    ComPtr<ITypeInfo> info;
    Check(SUCCEEDED(filer->GetTypeInfoCount(&count)) && count == 1 &&
              SUCCEEDED(filer->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put())),
          L"type information from the registered type library");
    Check(IdOf(filer.Get(), L"SaveDouble") == 1 && IdOf(filer.Get(), L"LoadSIZE_T") == 14,
          L"DISPIDs of SaveDouble and LoadSIZE_T");

    // Values saved and loaded by name, the stream attached through the interface itself.
    ComPtr<IKvFiler> direct;
    ComPtr<IStream> stream;
    Check(SUCCEEDED(filer->QueryInterface(IID_IKvFiler, direct.PutVoid())) &&
              SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) &&
              SUCCEEDED(direct->Attach(reinterpret_cast<LONG_PTR>(stream.Get()))),
          L"a memory stream attached");
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.dblVal = 2.5;
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"ground floor");
    const bool saved = SUCCEEDED(Call(filer.Get(), L"SaveDouble", &number, nullptr)) &&
                       SUCCEEDED(Call(filer.Get(), L"SaveString", &text, nullptr));
    VariantClear(&text);
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    VARIANT loadedNumber, loadedText;
    VariantInit(&loadedNumber);
    VariantInit(&loadedText);
    const bool read = SUCCEEDED(Call(filer.Get(), L"LoadDouble", nullptr, &loadedNumber)) &&
                      SUCCEEDED(Call(filer.Get(), L"LoadString", nullptr, &loadedText));
    Check(saved && read && loadedNumber.vt == VT_R8 && loadedNumber.dblVal == 2.5 &&
              loadedText.vt == VT_BSTR && loadedText.bstrVal &&
              std::wstring(loadedText.bstrVal) == L"ground floor",
          L"SaveDouble, SaveString, LoadDouble, LoadString through IDispatch");
    VariantClear(&loadedText);
    LONG_PTR detached = 0;
    direct->Detach(&detached);

    info.Reset();
    direct.Reset();
    filer.Reset();
    stream.Reset();
    CoUninitialize();
    return g_failures == 0 ? 0 : 1;
}

int Version(const std::wstring& file)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    {
        Print(L"no version");
        return 1;
    }
    Print(std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
          std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
          std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
          std::to_wstring(LOWORD(fixed->dwFileVersionLS)));
    return 0;
}

std::wstring ProductProperty(const wchar_t* product, const wchar_t* property)
{
    wchar_t value[256] = {};
    DWORD size = 256;
    if (MsiGetProductInfoW(product, property, value, &size) != ERROR_SUCCESS) return L"?";
    return value;
}

int Products(const std::wstring& upgradeCode)
{
    std::vector<std::wstring> lines;
    wchar_t product[39] = {};
    for (DWORD i = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, i, product) == ERROR_SUCCESS;
         ++i)
        lines.push_back(std::wstring(product) + L" " +
                        ProductProperty(product, INSTALLPROPERTY_VERSIONSTRING) + L" " +
                        ProductProperty(product, INSTALLPROPERTY_INSTALLEDPRODUCTNAME));
    std::sort(lines.begin(), lines.end());
    for (const std::wstring& line : lines) Print(line);
    return 0;
}

int Run(const std::wstring& commandLine)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    std::wstring mutableLine = commandLine;
    if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        Print(L"cannot start: " + commandLine);
        return 1;
    }
    DWORD exitCode = ~0u;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    Print(L"exit code " + std::to_wstring(exitCode));
    return 0;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring command = argc > 1 ? argv[1] : L"";
    int result = 2;
    if (command == L"registry")
        result = Registry(argc - 2, argv + 2);
    else if (command == L"client" && argc == 3)
        result = Client(argv[2]);
    else if (command == L"version" && argc == 3)
        result = Version(argv[2]);
    else if (command == L"products" && argc == 3)
        result = Products(argv[2]);
    else if (command == L"run" && argc == 3)
        result = Run(argv[2]);
    else
        std::fputs("usage: msi_probe registry|client|version|products|run ...\n", stderr);
    LocalFree(argv);
    std::fflush(stdout);
    return result;
}
