// Helpers of the Windows tests: COM initialisation, reference counts, HRESULTs printed
// in hex, the library's exports reached by name, the bytes of a stream and temporary
// folders that are removed however a test ends. COM references, BSTRs and registry
// keys are held in the library's own holders (com/).
#ifndef ORVANE_TESTS_COMMON_WINTEST_H
#define ORVANE_TESTS_COMMON_WINTEST_H

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "com/comptr.h"
#include "com/unique.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace testkit {

using orvane::com::ComPtr;
using orvane::com::UniqueBstr;
using orvane::com::UniqueHkey;
using Bytes = std::vector<std::uint8_t>;

struct ComInit
{
    HRESULT hr;
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) : hr(CoInitializeEx(nullptr, model)) {}
    ~ComInit()
    {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
};

// The object's reference count as its AddRef/Release report it.
inline ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// An HRESULT that prints as hexadecimal in failure messages.
struct Hr
{
    HRESULT value;
    friend bool operator==(Hr a, Hr b) { return a.value == b.value; }
    friend bool operator!=(Hr a, Hr b) { return a.value != b.value; }
    friend std::ostream& operator<<(std::ostream& os, Hr hr)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr.value));
        return os << text;
    }
};

// A BSTR's text (empty for null).
inline std::wstring Text(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// Orvane.dll, loaded once for the process (a test that only reaches it by name does
// not import it), and one of its exports. Declaring the COM server exports extern
// would bind to ole32's exports of the same names.
inline HMODULE OrvaneDll()
{
    static const HMODULE dll = LoadLibraryW(L"Orvane.dll");
    return dll;
}

template <class Fn = void*>
Fn OrvaneExport(const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(OrvaneDll(), name)));
}

inline HRESULT OrvaneCanUnloadNow()
{
    return OrvaneExport<HRESULT(WINAPI*)()>("DllCanUnloadNow")();
}

inline HRESULT OrvaneGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    return OrvaneExport<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid,
                                                                                         riid, ppv);
}

// Every byte of a stream, read from its start; the position is left at the end.
inline Bytes StreamBytes(IStream* s)
{
    Bytes bytes;
    LARGE_INTEGER zero = {};
    if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr))) return bytes;
    std::uint8_t chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(chunk, sizeof(chunk), &got)) && got != 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    return bytes;
}

inline void Rewind(IStream* s)
{
    LARGE_INTEGER zero = {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// The folder of this test program, with a trailing backslash.
inline std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    const std::wstring exe = path;
    return exe.substr(0, exe.find_last_of(L'\\') + 1);
}

// The process's current directory, of any length.
inline std::wstring CurrentDirectory()
{
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    std::wstring text(needed, L'\0');
    const DWORD written = GetCurrentDirectoryW(needed, &text[0]);
    text.resize(written < needed ? written : 0);
    return text;
}

// Removes a folder with everything below it. A drive-absolute path is handled in its
// extended-length form, so folders deeper than MAX_PATH go too.
inline void RemoveTree(std::wstring folder)
{
    if (folder.size() > 2 && folder[1] == L':' && folder.compare(0, 4, L"\\\\?\\") != 0)
        folder = L"\\\\?\\" + folder;
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// A fresh folder in the temporary folder, removed with its content when the object
// goes, however the test ends. Path() has no trailing backslash.
class TempDir
{
public:
    explicit TempDir(const wchar_t* prefix = L"orvane")
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        for (unsigned n = GetTickCount(); m_path.empty(); ++n)
        {
            const std::wstring candidate = std::wstring(temp) + prefix + L"-" +
                                           std::to_wstring(GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(n);
            if (CreateDirectoryW(candidate.c_str(), nullptr))
                m_path = candidate;
            else if (GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    ~TempDir()
    {
        if (!m_path.empty()) RemoveTree(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Committed read-write memory taken from the top of the address space (above 4 GB in a
// 64-bit process), released however the test ends.
class TopDownBlock
{
public:
    explicit TopDownBlock(SIZE_T size)
        : m_p(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE))
    {}
    ~TopDownBlock()
    {
        if (m_p) VirtualFree(m_p, 0, MEM_RELEASE);
    }
    TopDownBlock(const TopDownBlock&) = delete;
    TopDownBlock& operator=(const TopDownBlock&) = delete;

    void* Get() const { return m_p; }
    bool AboveFourGigabytes() const
    {
        return m_p && reinterpret_cast<ULONG_PTR>(m_p) / 0x10000u / 0x10000u != 0;
    }

private:
    void* m_p;
};

// What differs between the 32-bit and the 64-bit build of the library: the C++ runtime
// DLLs that travel with Orvane.dll (the GCC runtime unwinds with DWARF-2 tables on i686,
// with SEH on x64), and the platform under which its type library is registered.
#if defined(_WIN64)
inline const std::vector<std::wstring> kRuntimeDlls = {L"libstdc++-6.dll", L"libgcc_s_seh-1.dll",
                                                       L"libwinpthread-1.dll"};
constexpr const wchar_t* kTypeLibPlatform = L"win64";
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
inline const std::vector<std::wstring> kRuntimeDlls = {L"libstdc++-6.dll", L"libgcc_s_dw2-1.dll",
                                                       L"libwinpthread-1.dll"};
constexpr const wchar_t* kTypeLibPlatform = L"win32";
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

}  // namespace testkit

#define EXPECT_HR(expected, actual) EXPECT_EQ(::testkit::Hr{expected}, ::testkit::Hr{actual})
#define ASSERT_HR(expected, actual) ASSERT_EQ(::testkit::Hr{expected}, ::testkit::Hr{actual})

#endif
