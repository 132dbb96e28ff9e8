// Registration scenarios: DllRegisterServer and DllUnregisterServer with every registry
// call (the library's own and those of the system's type-library registration on its
// behalf) and every allocation failed in turn, alone in the prefix (option "alone") or
// beside the other bitness's build registered in the other view (option "beside").
//
// The registry is compared key by key and value by value, in both views, with two
// snapshots the group's set-up takes from clean calls: `before` (after a clean
// unregistration) and `after` (after a clean registration). A call that answers S_OK must
// leave its snapshot; after any failure, a clean DllUnregisterServer must answer S_OK and
// leave `before`, and a clean DllRegisterServer must then give `after`.
#include <windows.h>
#include <objbase.h>

#include "tests/faultsweep/scenarios.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace faultsweep {

namespace {

const wchar_t* const kPaths[] = {
    L"CLSID\\{3212DB28-7051-4D55-9293-56BB0B330A50}",
    L"Interface\\{592CCA62-02D7-4EA2-A855-AD294ED88F35}",
    L"TypeLib\\{304D66EC-4F7E-4334-97C8-E1A773128EBC}",
    L"AppID\\{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}",
    L"AppID\\Orvane.DLL",
    L"Orvane.KvIStreamFiler",
    L"Orvane.KvIStreamFiler.1",
};

// The roots a registration under HKEY_CLASSES_ROOT lands in: the machine's and the user's
// classes, each in both views. (Read directly rather than through HKEY_CLASSES_ROOT, whose
// merged view costs several calls per key.)
struct ClassesRoot
{
    HKEY hive;
    REGSAM view;
    const wchar_t* prefix;  // of the snapshot's lines
};
const ClassesRoot kRoots[] = {
    {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"LM 64 "},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"LM 32 "},
    {HKEY_CURRENT_USER, KEY_WOW64_64KEY, L"CU 64 "},
    {HKEY_CURRENT_USER, KEY_WOW64_32KEY, L"CU 32 "},
};

HKEY OpenRoot(const ClassesRoot& root, REGSAM access)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root.hive, L"Software\\Classes", 0, access | root.view, &key) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

void SnapshotInto(HKEY parent, REGSAM view, const std::wstring& prefix, const std::wstring& name,
                  const std::wstring& path, std::vector<std::wstring>* lines)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    const std::wstring line = prefix + path;
    lines->push_back(line);
    DWORD subkeyCount = 0, valueCount = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeyCount, nullptr, nullptr, &valueCount,
                     nullptr, nullptr, nullptr, nullptr);
    for (DWORD i = 0; i < valueCount; ++i)
    {
        wchar_t valueName[256];
        DWORD nameLength = 256;
        BYTE data[2048] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        std::wstring value =
            line + L"|" + (nameLength ? std::wstring(valueName) : std::wstring(L"@"));
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            value += L"=" + std::wstring(reinterpret_cast<const wchar_t*>(data));
        else
            value += L" type " + std::to_wstring(type) + L", " + std::to_wstring(size) + L" bytes";
        lines->push_back(value);
    }
    for (DWORD i = 0; i < subkeyCount; ++i)
    {
        wchar_t sub[256];
        DWORD subLength = 256;
        if (RegEnumKeyExW(key, i, sub, &subLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::wstring subName(sub, subLength);
        SnapshotInto(key, view, prefix, subName, path + L"\\" + subName, lines);
    }
    RegCloseKey(key);
}

// Everything of Orvane in the classes of both views, one line per key and value.
std::wstring Snapshot()
{
    std::vector<std::wstring> lines;
    for (const ClassesRoot& root : kRoots)
    {
        HKEY classes = OpenRoot(root, KEY_READ);
        if (!classes) continue;
        for (const wchar_t* path : kPaths)
            SnapshotInto(classes, root.view, root.prefix, path, path, &lines);
        RegCloseKey(classes);
    }
    std::sort(lines.begin(), lines.end());
    std::wstring all;
    for (const std::wstring& line : lines) all += line + L"\n";
    return all;
}

// The first line where two snapshots differ, for a finding.
std::string Difference(const std::wstring& want, const std::wstring& got)
{
    auto lines = [](const std::wstring& text) {
        std::vector<std::wstring> v;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos;
             start = end + 1)
            v.push_back(text.substr(start, end - start));
        return v;
    };
    const std::vector<std::wstring> a = lines(want), b = lines(got);
    auto narrow = [](const std::wstring& w) {
        std::string s;
        for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
        return s;
    };
    for (const std::wstring& line : a)
        if (std::find(b.begin(), b.end(), line) == b.end()) return "missing: " + narrow(line);
    for (const std::wstring& line : b)
        if (std::find(a.begin(), a.end(), line) == a.end()) return "left: " + narrow(line);
    return "the same lines";
}

// Puts the registry back to a snapshot: every key of Orvane deleted in both views, then
// the snapshot's keys and values written (a broken run must not spoil the next one).
void Restore(const std::wstring& snapshot)
{
    for (const ClassesRoot& root : kRoots)
    {
        HKEY classes = OpenRoot(root, KEY_ALL_ACCESS);
        if (!classes) continue;
        for (const wchar_t* path : kPaths) RegDeleteTreeW(classes, path);
        RegCloseKey(classes);
    }
    std::size_t start = 0;
    for (std::size_t end; (end = snapshot.find(L'\n', start)) != std::wstring::npos;
         start = end + 1)
    {
        const std::wstring line = snapshot.substr(start, end - start);
        const ClassesRoot* root = nullptr;
        for (const ClassesRoot& r : kRoots)
            if (line.compare(0, 6, r.prefix) == 0) root = &r;
        if (!root) continue;
        const std::wstring rest = line.substr(6);
        const std::size_t bar = rest.find(L'|');
        HKEY classes = OpenRoot(*root, KEY_ALL_ACCESS);
        HKEY key = nullptr;
        if (classes && RegCreateKeyExW(classes, rest.substr(0, bar).c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS | root->view, nullptr, &key,
                                       nullptr) == ERROR_SUCCESS)
        {
            const std::size_t equals = rest.find(L'=', bar == std::wstring::npos ? 0 : bar);
            if (bar != std::wstring::npos && equals != std::wstring::npos)
            {
                const std::wstring name = rest.substr(bar + 1, equals - bar - 1);
                const std::wstring data = rest.substr(equals + 1);
                RegSetValueExW(key, name == L"@" ? nullptr : name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            }
            RegCloseKey(key);
        }
        if (classes) RegCloseKey(classes);
    }
}

HRESULT CallExport(const char* name)
{
    const auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"Orvane.dll"), name)));
    return fn ? fn() : E_FAIL;
}

struct Baselines
{
    std::wstring before, after;
    bool ok = false;
};

// Whether this program sees two registry views (a 64-bit program, or a 32-bit one on
// 64-bit Windows).
bool TwoViews()
{
#if defined(_WIN64)
    return true;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// `after` as an unregistration leaves it that keeps the keys both builds share, as it must
// when it cannot tell whether the other bitness's build is registered (its view cannot be
// read): this view's class key and this platform's type-library entry gone, the rest kept.
std::wstring PerViewUnregistered(const std::wstring& after)
{
    const std::wstring ownClass = std::wstring(sizeof(void*) == 8 ? L"64 " : L"32 ") +
                                  L"CLSID\\{3212DB28-7051-4D55-9293-56BB0B330A50}";
    // (After the root's two letters and a space: "LM 64 CLSID\...".)
    const std::wstring ownEntry = std::wstring(L"TypeLib\\{304D66EC-4F7E-4334-97C8-E1A773128EBC}"
                                               L"\\1.0\\0\\") +
                                  (sizeof(void*) == 8 ? L"win64" : L"win32");
    std::wstring kept;
    std::size_t start = 0;
    for (std::size_t end; (end = after.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    {
        const std::wstring line = after.substr(start, end - start);
        if (line.compare(3, ownClass.size(), ownClass) == 0) continue;
        if (line.find(ownEntry) != std::wstring::npos) continue;
        kept += line + L"\n";
    }
    return kept;
}

Baselines Load()
{
    Baselines b;
    const std::wstring all(g_host->scratch);
    const std::size_t split = all.find(L'\x01');
    if (split == std::wstring::npos) return b;
    b.before = all.substr(0, split);
    b.after = all.substr(split + 1);
    b.ok = true;
    return b;
}

// A clean call (nothing counted or failed) that must answer S_OK and leave `want`.
bool Clean(const char* name, const std::wstring& want, const char* context)
{
    const HRESULT hr = CallExport(name);
    const std::wstring got = Snapshot();
    if (hr != S_OK)
    {
        Report(Finding::Registry, "%s: a clean %s answered 0x%08lX (%s)", context, name,
               static_cast<unsigned long>(hr), Difference(want, got).c_str());
        return false;
    }
    if (got != want)
    {
        Report(Finding::Registry, "%s: a clean %s answered S_OK and left another registry (%s)",
               context, name, Difference(want, got).c_str());
        return false;
    }
    return true;
}

// The call under test, its result checked against the registry it leaves (the set-up's
// snapshots); then the clean unregistration and registration that must work after any
// failure, and the registry back as the run found it.
void Sweep(const char* name, bool registering)
{
    const Baselines b = Load();
    if (!b.ok)
    {
        Report(Finding::Contract, "no snapshots from the set-up");
        return;
    }
    const std::wstring& start = registering ? b.before : b.after;
    const std::wstring& done = registering ? b.after : b.before;
    if (Snapshot() != start)
    {
        Restore(start);
        if (Snapshot() != start)
        {
            Report(Finding::Contract, "the registry could not be put back to the run's start (%s)",
                   Difference(start, Snapshot()).c_str());
            return;
        }
    }
    const HRESULT hr = Lib([&] { return CallExport(name); });
    const std::wstring got = Snapshot();
    if (hr == S_OK)
    {
        const bool keptShared = !registering && TwoViews() && got == PerViewUnregistered(b.after);
        if (got == done || keptShared)
        {
            // Complete; a registration must also be removable by a clean unregistration,
            // and so must the shared keys an unregistration kept.
            if (registering || keptShared)
                Clean("DllUnregisterServer", b.before,
                      registering ? "after the registration" : "after the shared keys were kept");
            return;
        }
        Report(Finding::Registry,
               "%s answered S_OK and left another registry than a complete "
               "%s (%s)",
               name, registering ? "registration" : "unregistration",
               Difference(done, got).c_str());
    }
    else
    {
        SWEEP_EXPECT(FAILED(hr), "%s answered 0x%08lX", name, static_cast<unsigned long>(hr));
        SWEEP_EXPECT(Fired(), "%s failed (0x%08lX) without a failed call", name,
                     static_cast<unsigned long>(hr));
    }
    // A failure before anything was written leaves the state the set-up already took
    // through a clean unregistration and registration.
    if (got == start) return;
    // After a failure: a clean unregistration removes what is there, and a clean
    // registration then works; the registry ends as the run found it.
    if (!Clean("DllUnregisterServer", b.before, "after the failure")) return;
    if (!Clean("DllRegisterServer", b.after, "after the clean unregistration")) return;
    Clean("DllUnregisterServer", b.before, "back to the start");
}

}  // namespace

void RegistrationSetUp()
{
    const std::string option = g_host->option ? g_host->option : "";
    if (option != "alone" && option != "beside")
    {
        Report(Finding::Contract, "the registration group needs --option alone or beside");
        return;
    }
    // The reference states are those of clean calls: a first cycle brings the registry to
    // the state this build's registration and unregistration keep.
    CallExport("DllUnregisterServer");
    Baselines b;
    HRESULT hr = CallExport("DllRegisterServer");
    SWEEP_EXPECT(hr == S_OK, "a clean DllRegisterServer answered 0x%08lX",
                 static_cast<unsigned long>(hr));
    hr = CallExport("DllUnregisterServer");
    SWEEP_EXPECT(hr == S_OK, "a clean DllUnregisterServer answered 0x%08lX",
                 static_cast<unsigned long>(hr));
    b.before = Snapshot();
    hr = CallExport("DllRegisterServer");
    b.after = Snapshot();
    SWEEP_EXPECT(hr == S_OK && b.after != b.before, "a clean DllRegisterServer answered 0x%08lX",
                 static_cast<unsigned long>(hr));
    Clean("DllUnregisterServer", b.before, "set-up");
    if (option == "alone")
        SWEEP_EXPECT(b.before.empty(), "option alone, but the prefix holds a registration");
    else
        SWEEP_EXPECT(!b.before.empty(), "option beside, but the other build is not registered");
    const std::wstring stored = b.before + L"\x01" + b.after;
    if (stored.size() + 1 > g_host->scratchChars)
    {
        Report(Finding::Contract, "the snapshots do not fit the sweep's storage");
        return;
    }
    std::wmemcpy(g_host->scratch, stored.c_str(), stored.size() + 1);
}

void RegistrationTearDown()
{
    const Baselines b = Load();
    if (b.ok) Clean("DllUnregisterServer", b.before, "tear-down");
    g_host->scratch[0] = 0;
}

void Register()
{
    Sweep("DllRegisterServer", true);
}

void Unregister()
{
    Sweep("DllUnregisterServer", false);
}

}  // namespace faultsweep
