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

void SnapshotInto(REGSAM view, const std::wstring& path, std::vector<std::wstring>* lines)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return;
    const std::wstring prefix = (view == KEY_WOW64_32KEY ? L"32 " : L"64 ") + path;
    lines->push_back(prefix);
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[2048] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        std::wstring line = prefix + L"|" + (nameLength ? std::wstring(name) : std::wstring(L"@"));
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            line += L"=" + std::wstring(reinterpret_cast<const wchar_t*>(data));
        else
            line += L" type " + std::to_wstring(type) + L", " + std::to_wstring(size) + L" bytes";
        lines->push_back(line);
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i)
    {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, nameLength);
    }
    RegCloseKey(key);
    for (const std::wstring& sub : subkeys) SnapshotInto(view, path + L"\\" + sub, lines);
}

// Everything of Orvane under HKEY_CLASSES_ROOT in both views, one line per key and value.
std::wstring Snapshot()
{
    std::vector<std::wstring> lines;
    for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_64KEY), static_cast<REGSAM>(KEY_WOW64_32KEY)})
        for (const wchar_t* path : kPaths) SnapshotInto(view, path, &lines);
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
        for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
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
    for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_64KEY), static_cast<REGSAM>(KEY_WOW64_32KEY)})
        for (const wchar_t* path : kPaths)
        {
            // (Opened through its parent, so that the view applies to the key itself.)
            const std::wstring full = path;
            const std::size_t slash = full.find_last_of(L'\\');
            HKEY parent = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT,
                              slash == std::wstring::npos ? nullptr : full.substr(0, slash).c_str(),
                              0, KEY_ALL_ACCESS | view, &parent) == ERROR_SUCCESS)
            {
                RegDeleteTreeW(parent, full.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
                RegCloseKey(parent);
            }
        }
    std::size_t start = 0;
    for (std::size_t end; (end = snapshot.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    {
        const std::wstring line = snapshot.substr(start, end - start);
        const REGSAM view = line.compare(0, 3, L"32 ") == 0 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        const std::wstring rest = line.substr(3);
        const std::size_t bar = rest.find(L'|');
        const std::wstring path = rest.substr(0, bar);
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            continue;
        if (bar != std::wstring::npos)
        {
            const std::wstring value = rest.substr(bar + 1);
            const std::size_t equals = value.find(L'=');
            if (equals != std::wstring::npos)
            {
                const std::wstring name = value.substr(0, equals);
                const std::wstring data = value.substr(equals + 1);
                RegSetValueExW(key, name == L"@" ? nullptr : name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            }
        }
        RegCloseKey(key);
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
    const std::wstring ownEntry = std::wstring(L"TypeLib\\{304D66EC-4F7E-4334-97C8-E1A773128EBC}"
                                               L"\\1.0\\0\\") +
                                  (sizeof(void*) == 8 ? L"win64" : L"win32");
    std::wstring kept;
    std::size_t start = 0;
    for (std::size_t end; (end = after.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    {
        const std::wstring line = after.substr(start, end - start);
        if (line.compare(0, ownClass.size(), ownClass) == 0) continue;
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

// The call under test, its result checked against the registry it leaves; then the
// clean unregistration and registration that must work after any failure, and the
// registry back as the run found it.
void Sweep(const char* name, const Baselines& b, bool registering)
{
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
        Report(Finding::Registry, "%s answered S_OK and left another registry than a complete "
               "%s (%s)", name, registering ? "registration" : "unregistration",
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
    const Baselines b = Load();
    if (!b.ok)
    {
        Report(Finding::Contract, "no snapshots from the set-up");
        return;
    }
    Sweep("DllRegisterServer", b, true);
}

void Unregister()
{
    const Baselines b = Load();
    if (!b.ok)
    {
        Report(Finding::Contract, "no snapshots from the set-up");
        return;
    }
    Sweep("DllUnregisterServer", b, false);
}

}  // namespace faultsweep
