// Helpers of the registration tests: registry snapshots, the expected registration
// table, child processes (regsvr32, cscript) and paths.
#ifndef ORVANE_TESTS_MODULE_REGISTRATION_TESTING_H
#define ORVANE_TESTS_MODULE_REGISTRATION_TESTING_H

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module/appid.h"
#include "tests/common/wintest.h"

namespace regtest {

// The identifiers in registry form, written out independently of the generated code.
const wchar_t kClsid[] = L"{3212DB28-7051-4D55-9293-56BB0B330A50}";
const wchar_t kIid[] = L"{592CCA62-02D7-4EA2-A855-AD294ED88F35}";
const wchar_t kLibid[] = L"{304D66EC-4F7E-4334-97C8-E1A773128EBC}";
const wchar_t kAppId[] = L"{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}";
const wchar_t kAutomationMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";

inline std::wstring GuidString(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

inline std::wstring ClassKey()
{
    return std::wstring(L"CLSID\\") + kClsid;
}

inline bool KeyExists(HKEY root, const std::wstring& path)
{
    testkit::UniqueHkey key;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// REG_SZ value `name` (nullptr: default) of root\path; "<missing>" when absent.
inline std::wstring ReadString(HKEY root, const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    testkit::UniqueHkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return L"<missing>";
    const LSTATUS status =
        RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status != ERROR_SUCCESS) return L"<missing>";
    if (type != REG_SZ) return L"<not REG_SZ>";
    return data;
}

// Appends a line for root\path ("K path") and for every value under it
// ("V path|name=data", name @ for the default value), subkeys recursively.
inline void SnapshotInto(HKEY root, const std::wstring& path, std::vector<std::wstring>* lines)
{
    testkit::UniqueHkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
    lines->push_back(L"K " + path);
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[1024] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key.Get(), i, name, &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
            break;
        std::wstring line =
            L"V " + path + L"|" + (nameLength ? std::wstring(name) : std::wstring(L"@")) + L"=";
        line += type == REG_SZ ? std::wstring(data) : L"<type " + std::to_wstring(type) + L">";
        lines->push_back(line);
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.push_back(name);
    }
    key.Reset();
    for (const std::wstring& sub : subkeys) SnapshotInto(root, path + L"\\" + sub, lines);
}

inline std::vector<std::wstring> Snapshot(HKEY root, const std::vector<std::wstring>& paths)
{
    std::vector<std::wstring> lines;
    for (const std::wstring& path : paths) SnapshotInto(root, path, &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The keys that the two registry scripts write below HKEY_CLASSES_ROOT.
inline std::vector<std::wstring> RegisteredPaths()
{
    return {std::wstring(L"AppID\\") + kAppId, L"AppID\\Orvane.DLL", L"Orvane.KvIStreamFiler.1",
            L"Orvane.KvIStreamFiler", ClassKey()};
}

// Exactly what registration writes there, key by key and value by value.
inline std::vector<std::wstring> ExpectedRegistration(const std::wstring& modulePath)
{
    const std::wstring appIdKey = std::wstring(L"AppID\\") + kAppId;
    const std::wstring cls = ClassKey();
    std::vector<std::wstring> lines = {
        L"K " + appIdKey,
        L"V " + appIdKey + L"|@=Orvane",
        L"K AppID\\Orvane.DLL",
        L"V AppID\\Orvane.DLL|AppID=" + std::wstring(kAppId),
        L"K Orvane.KvIStreamFiler.1",
        L"V Orvane.KvIStreamFiler.1|@=KvIStreamFiler Class",
        L"K Orvane.KvIStreamFiler.1\\CLSID",
        L"V Orvane.KvIStreamFiler.1\\CLSID|@=" + std::wstring(kClsid),
        L"K Orvane.KvIStreamFiler",
        L"V Orvane.KvIStreamFiler|@=KvIStreamFiler Class",
        L"K Orvane.KvIStreamFiler\\CLSID",
        L"V Orvane.KvIStreamFiler\\CLSID|@=" + std::wstring(kClsid),
        L"K Orvane.KvIStreamFiler\\CurVer",
        L"V Orvane.KvIStreamFiler\\CurVer|@=Orvane.KvIStreamFiler.1",
        L"K " + cls,
        L"V " + cls + L"|@=KvIStreamFiler Class",
        L"V " + cls + L"|AppID=" + std::wstring(kAppId),
        L"K " + cls + L"\\ProgID",
        L"V " + cls + L"\\ProgID|@=Orvane.KvIStreamFiler.1",
        L"K " + cls + L"\\VersionIndependentProgID",
        L"V " + cls + L"\\VersionIndependentProgID|@=Orvane.KvIStreamFiler",
        L"K " + cls + L"\\Programmable",
        L"K " + cls + L"\\InprocServer32",
        L"V " + cls + L"\\InprocServer32|@=" + modulePath,
        L"V " + cls + L"\\InprocServer32|ThreadingModel=Apartment",
        L"K " + cls + L"\\TypeLib",
        L"V " + cls + L"\\TypeLib|@=" + std::wstring(kLibid),
    };
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(module, path, MAX_PATH * 2);
    return path;
}

using testkit::OrvaneDll;

// Full path of Orvane.dll as loaded into this process.
inline std::wstring OrvaneDllPath()
{
    return ModulePath(OrvaneDll());
}

using testkit::ProgramFolder;

inline std::wstring SystemProgram(const wchar_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return std::wstring(dir) + L"\\" + name;
}

// Runs a command line, waits for it and returns its exit code (~0u when it could not be
// started or did not end in time). Standard output and error go through a temporary
// file into *output, so no process started on its behalf can hold a pipe open.
inline DWORD RunProcess(const std::wstring& commandLine, std::string* output = nullptr)
{
    wchar_t tempDir[MAX_PATH] = {};
    wchar_t tempFile[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tempDir);
    GetTempFileNameW(tempDir, L"orv", 0, tempFile);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(tempFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    std::wstring mutableLine = commandLine;
    DWORD exitCode = ~0u;
    if (CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process))
    {
        const DWORD waited = WaitForSingleObject(process.hProcess, 300000);
        if (waited == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &exitCode);
        else
            TerminateProcess(process.hProcess, ~0u);
        // (A run that could not be waited for says why, for the test's log.)
        if (waited != WAIT_OBJECT_0)
            std::fprintf(stderr, "RunProcess: waiting for %ls gave %lu (error %lu)\n",
                         commandLine.c_str(), waited, GetLastError());
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    else
    {
        std::fprintf(stderr, "RunProcess: %ls could not be started (error %lu)\n",
                     commandLine.c_str(), GetLastError());
    }
    CloseHandle(out);
    if (output)
    {
        output->clear();
        HANDLE in = CreateFileW(tempFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        char buffer[4096];
        DWORD got = 0;
        while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof(buffer), &got, nullptr) &&
               got)
            output->append(buffer, got);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    }
    DeleteFileW(tempFile);
    return exitCode;
}

// regsvr32 /s [/u] "path": the way an installer registers the library.
inline DWORD Regsvr32(const std::wstring& dllPath, bool doRegister)
{
    return RunProcess(L"\"" + SystemProgram(L"regsvr32.exe") + L"\" /s " +
                      (doRegister ? L"" : L"/u ") + L"\"" + dllPath + L"\"");
}

}  // namespace regtest

#endif
