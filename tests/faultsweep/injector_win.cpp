// faultsweep.exe's hooks. Each hooked import is replaced in the import table of the
// module that makes the call (the library after each fresh load; the C++ runtime and
// oleaut32 once), found by the imported function's name, whatever compiler built the
// module and whichever DLL exports the function. A hook counts the call when it is made
// while the library runs (host.h), fails it when the sweep picked it, and otherwise
// calls the function the slot held.
//
// Blocks: while the library runs, malloc, calloc and realloc hand out blocks with 16
// guard bytes on each side, recorded in the table of injector.h; free checks the guards
// of a recorded block and passes every other pointer (blocks made before the hooks, or by
// the test) to the real free. A BSTR the library allocates is made by the real function,
// whose CoTaskMemAlloc call (in oleaut32's import table) gets 16 more bytes; everything
// after the string's terminator is guarded and checked when CoTaskMemFree sees the block,
// whoever frees it (the BSTR cache must be off: OANOCACHE=1).
#include "tests/faultsweep/injector_win.h"

#include <oleauto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace faultsweep::win {

using namespace faultsweep::injector;

namespace {

DWORD g_thread = 0;  // the sweep's
SRWLOCK g_locks[2] = {SRWLOCK_INIT, SRWLOCK_INIT};

// ---- real functions --------------------------------------------------------------------

using MallocFn = void*(__cdecl*)(std::size_t);
using CallocFn = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFn = void*(__cdecl*)(void*, std::size_t);
using FreeFn = void(__cdecl*)(void*);
MallocFn g_malloc = nullptr;
CallocFn g_calloc = nullptr;
ReallocFn g_realloc = nullptr;
FreeFn g_free = nullptr;

using TaskAllocFn = LPVOID(WINAPI*)(SIZE_T);
using TaskReallocFn = LPVOID(WINAPI*)(LPVOID, SIZE_T);
using TaskFreeFn = void(WINAPI*)(LPVOID);
TaskAllocFn g_taskAlloc = nullptr;
TaskReallocFn g_taskRealloc = nullptr;
TaskFreeFn g_taskFree = nullptr;

using SysAllocStringFn = BSTR(WINAPI*)(const OLECHAR*);
using SysAllocStringLenFn = BSTR(WINAPI*)(const OLECHAR*, UINT);
using SysAllocStringByteLenFn = BSTR(WINAPI*)(LPCSTR, UINT);
using SysReAllocStringFn = INT(WINAPI*)(BSTR*, const OLECHAR*);
using SysReAllocStringLenFn = INT(WINAPI*)(BSTR*, const OLECHAR*, UINT);
SysAllocStringFn g_sysAllocString = nullptr;
SysAllocStringLenFn g_sysAllocStringLen = nullptr;
SysAllocStringByteLenFn g_sysAllocStringByteLen = nullptr;
SysReAllocStringFn g_sysReAllocString = nullptr;
SysReAllocStringLenFn g_sysReAllocStringLen = nullptr;

// ---- malloc family ---------------------------------------------------------------------

void __cdecl HookFree(void* p)
{
    if (!FreeGuarded(p)) g_free(p);
}

void* __cdecl HookMalloc(std::size_t size)
{
    if (Pick(Kind::Allocation, "malloc", size))
    {
        errno = ENOMEM;
        return nullptr;
    }
    if (!Counting()) return g_malloc(size);
    return GuardedAlloc(size, false);
}

void* __cdecl HookCalloc(std::size_t count, std::size_t size)
{
    if (Pick(Kind::Allocation, "calloc", count * size))
    {
        errno = ENOMEM;
        return nullptr;
    }
    if (!Counting()) return g_calloc(count, size);
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
    return GuardedAlloc(count * size, true);
}

void* __cdecl HookRealloc(void* p, std::size_t size)
{
    if (!p) return HookMalloc(size);
    if (size == 0)
    {
        HookFree(p);
        return nullptr;
    }
    if (Pick(Kind::Allocation, "realloc", size))
    {
        errno = ENOMEM;
        return nullptr;  // the old block stays as it was
    }
    Block b;
    if (!Take(p, &b)) return g_realloc(p, size);
    CheckGuards(b, "when it was reallocated");
    void* moved = Counting() ? GuardedAlloc(size, false) : g_malloc(size);
    if (!moved)
    {
        Insert(b);
        return nullptr;
    }
    std::memcpy(moved, b.user, b.size < size ? b.size : size);
    g_free(b.base);
    return moved;
}

// ---- BSTRs ------------------------------------------------------------------------------

struct Capture
{
    bool active = false;
    unsigned char* base = nullptr;
    std::size_t size = 0;
};
Capture g_capture;
bool g_uncapturedReported = false;

LPVOID WINAPI HookTaskAlloc(SIZE_T size)
{
    if (g_capture.active && !g_capture.base && OnSweepThread())
    {
        unsigned char* p = static_cast<unsigned char*>(g_taskAlloc(size + kGuard));
        if (p)
        {
            std::memset(p + size, kGuardByte, kGuard);
            g_capture.base = p;
            g_capture.size = size;
        }
        return p;
    }
    return g_taskAlloc(size);
}

LPVOID WINAPI HookTaskRealloc(LPVOID p, SIZE_T size)
{
    Block b;
    if (Take(p, &b)) CheckGuards(b, "when it was reallocated");
    return g_taskRealloc(p, size);
}

void WINAPI HookTaskFree(LPVOID p)
{
    Block b;
    if (Take(p, &b))
    {
        CheckGuards(b, "when it was freed");
        g_taskFree(b.base);
        return;
    }
    g_taskFree(p);
}

// Records the BSTR the real function just made, with everything after its terminator up
// to the end of its block guarded.
void RecordBstr(BSTR b)
{
    Capture c = g_capture;
    g_capture = Capture();
    if (!b) return;
    if (!c.base || reinterpret_cast<unsigned char*>(b) <= c.base ||
        reinterpret_cast<unsigned char*>(b) >= c.base + c.size)
    {
        if (!g_uncapturedReported)
            Add(Finding::Contract,
                "a BSTR was made without a CoTaskMemAlloc call the sweep could see "
                "(is OANOCACHE=1 set?)");
        g_uncapturedReported = true;
        return;
    }
    unsigned char* user = reinterpret_cast<unsigned char*>(b);
    const std::size_t bytes = SysStringByteLen(b) + sizeof(OLECHAR);
    unsigned char* slack = user + bytes;
    unsigned char* end = c.base + c.size + kGuard;
    if (slack > end) return;
    std::memset(slack, kGuardByte, static_cast<std::size_t>(c.base + c.size - slack));
    Block block = {c.base,  c.base, user, bytes,     slack, static_cast<std::size_t>(end - slack),
                   nullptr, 0,      0,    kBstrBlock};
    Insert(block);
}

template <class Call>
BSTR MakeBstr(Call call)
{
    if (Pick(Kind::Allocation, "BSTR")) return nullptr;
    if (!Counting()) return call();
    HookScope scope;
    g_capture = Capture();
    g_capture.active = true;
    BSTR b = call();
    RecordBstr(b);
    return b;
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text)
{
    return MakeBstr([&] { return g_sysAllocString(text); });
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR* text, UINT length)
{
    return MakeBstr([&] { return g_sysAllocStringLen(text, length); });
}

BSTR WINAPI HookSysAllocStringByteLen(LPCSTR text, UINT length)
{
    return MakeBstr([&] { return g_sysAllocStringByteLen(text, length); });
}

INT WINAPI HookSysReAllocString(BSTR* b, const OLECHAR* text)
{
    if (Pick(Kind::Allocation)) return FALSE;
    return g_sysReAllocString(b, text);
}

INT WINAPI HookSysReAllocStringLen(BSTR* b, const OLECHAR* text, UINT length)
{
    if (Pick(Kind::Allocation)) return FALSE;
    return g_sysReAllocStringLen(b, text, length);
}

// ---- registry --------------------------------------------------------------------------

constexpr LSTATUS kRegistryFailure = ERROR_ACCESS_DENIED;

// clang-format off
#define ORVANE_REG_HOOKS(X)                                                                 \
    X(RegCreateKeyExW, (HKEY k, LPCWSTR s, DWORD r, LPWSTR c, DWORD o, REGSAM m,             \
                        const LPSECURITY_ATTRIBUTES a, PHKEY out, LPDWORD d),                \
      (k, s, r, c, o, m, a, out, d), out, s)                                                    \
    X(RegCreateKeyExA, (HKEY k, LPCSTR s, DWORD r, LPSTR c, DWORD o, REGSAM m,               \
                        const LPSECURITY_ATTRIBUTES a, PHKEY out, LPDWORD d),                \
      (k, s, r, c, o, m, a, out, d), out, s)                                                    \
    X(RegCreateKeyW, (HKEY k, LPCWSTR s, PHKEY out), (k, s, out), out, s)                       \
    X(RegOpenKeyExW, (HKEY k, LPCWSTR s, DWORD o, REGSAM m, PHKEY out), (k, s, o, m, out), out, s) \
    X(RegOpenKeyExA, (HKEY k, LPCSTR s, DWORD o, REGSAM m, PHKEY out), (k, s, o, m, out), out, s) \
    X(RegOpenKeyW, (HKEY k, LPCWSTR s, PHKEY out), (k, s, out), out, s)                         \
    X(RegSetValueExW, (HKEY k, LPCWSTR n, DWORD r, DWORD t, const BYTE* d, DWORD c),         \
      (k, n, r, t, d, c), nullptr, n)                                                           \
    X(RegSetValueExA, (HKEY k, LPCSTR n, DWORD r, DWORD t, const BYTE* d, DWORD c),          \
      (k, n, r, t, d, c), nullptr, n)                                                           \
    X(RegSetValueW, (HKEY k, LPCWSTR s, DWORD t, LPCWSTR d, DWORD c), (k, s, t, d, c), nullptr, s) \
    X(RegDeleteKeyW, (HKEY k, LPCWSTR s), (k, s), nullptr, s)                                   \
    X(RegDeleteKeyA, (HKEY k, LPCSTR s), (k, s), nullptr, s)                                    \
    X(RegDeleteKeyExW, (HKEY k, LPCWSTR s, REGSAM m, DWORD r), (k, s, m, r), nullptr, s)        \
    X(RegDeleteKeyExA, (HKEY k, LPCSTR s, REGSAM m, DWORD r), (k, s, m, r), nullptr, s)         \
    X(RegDeleteTreeW, (HKEY k, LPCWSTR s), (k, s), nullptr, s)                                  \
    X(RegDeleteValueW, (HKEY k, LPCWSTR n), (k, n), nullptr, n)                                 \
    X(RegQueryValueExW, (HKEY k, LPCWSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD c),      \
      (k, n, r, t, d, c), nullptr, n)                                                           \
    X(RegQueryValueExA, (HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD c),       \
      (k, n, r, t, d, c), nullptr, n)                                                           \
    X(RegQueryValueW, (HKEY k, LPCWSTR s, LPWSTR d, PLONG c), (k, s, d, c), nullptr, s)          \
    X(RegQueryValueA, (HKEY k, LPCSTR s, LPSTR d, PLONG c), (k, s, d, c), nullptr, s)            \
    X(RegGetValueW, (HKEY k, LPCWSTR s, LPCWSTR n, DWORD f, LPDWORD t, PVOID d, LPDWORD c),  \
      (k, s, n, f, t, d, c), nullptr, s)                                                        \
    X(RegEnumKeyExW, (HKEY k, DWORD i, LPWSTR n, LPDWORD l, LPDWORD r, LPWSTR c, LPDWORD cl, \
                      PFILETIME t),                                                          \
      (k, i, n, l, r, c, cl, t), nullptr, i)                                                    \
    X(RegEnumKeyExA, (HKEY k, DWORD i, LPSTR n, LPDWORD l, LPDWORD r, LPSTR c, LPDWORD cl,   \
                      PFILETIME t),                                                          \
      (k, i, n, l, r, c, cl, t), nullptr, i)                                                    \
    X(RegQueryInfoKeyW, (HKEY k, LPWSTR c, LPDWORD cl, LPDWORD r, LPDWORD sk, LPDWORD msk,   \
                         LPDWORD mc, LPDWORD v, LPDWORD mvn, LPDWORD mvl, LPDWORD sd,        \
                         PFILETIME t),                                                       \
      (k, c, cl, r, sk, msk, mc, v, mvn, mvl, sd, t), nullptr, k)

// What the trace shows of a registry call: its key or value name, or its index.
char g_traced[300];
const char* Traced(const wchar_t* text)
{
    std::snprintf(g_traced, sizeof(g_traced), "%ls", text ? text : L"(null)");
    return g_traced;
}
const char* Traced(const char* text)
{
    return text ? text : "(null)";
}
const char* Traced(DWORD index)
{
    std::snprintf(g_traced, sizeof(g_traced), "#%lu", static_cast<unsigned long>(index));
    return g_traced;
}
const char* Traced(HKEY)
{
    return "";
}

template <class T>
void ClearOut(T* out)
{
    if (out) *out = nullptr;
}
inline void ClearOut(std::nullptr_t) {}

#define ORVANE_DECLARE_REG_HOOK(name, params, args, out, traced)                         \
    using name##Fn = LSTATUS(WINAPI*) params;                                            \
    name##Fn g_real##name = nullptr;                                                     \
    LSTATUS WINAPI Hook##name params                                                     \
    {                                                                                    \
        if (Pick(Kind::Registry, #name, 0, g_trace ? Traced(traced) : ""))               \
        {                                                                                \
            ClearOut(out);                                                               \
            return kRegistryFailure;                                                     \
        }                                                                                \
        return g_real##name args;                                                        \
    }
ORVANE_REG_HOOKS(ORVANE_DECLARE_REG_HOOK)
// clang-format on

// ---- import tables ---------------------------------------------------------------------

struct Hook
{
    const char* name;
    void* hook;
    void** real;
};

#define ORVANE_REG_HOOK_ENTRY(name, params, args, out, traced)                                           \
    {#name, reinterpret_cast<void*>(&Hook##name), reinterpret_cast<void**>(&g_real##name)},

const Hook kMallocHooks[] = {
    {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&g_malloc)},
    {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&g_calloc)},
    {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&g_realloc)},
    {"free", reinterpret_cast<void*>(&HookFree), reinterpret_cast<void**>(&g_free)},
};

const Hook kLibraryHooks[] = {
    {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&g_malloc)},
    {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&g_calloc)},
    {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&g_realloc)},
    {"free", reinterpret_cast<void*>(&HookFree), reinterpret_cast<void**>(&g_free)},
    {"SysAllocString", reinterpret_cast<void*>(&HookSysAllocString),
     reinterpret_cast<void**>(&g_sysAllocString)},
    {"SysAllocStringLen", reinterpret_cast<void*>(&HookSysAllocStringLen),
     reinterpret_cast<void**>(&g_sysAllocStringLen)},
    {"SysAllocStringByteLen", reinterpret_cast<void*>(&HookSysAllocStringByteLen),
     reinterpret_cast<void**>(&g_sysAllocStringByteLen)},
    {"SysReAllocString", reinterpret_cast<void*>(&HookSysReAllocString),
     reinterpret_cast<void**>(&g_sysReAllocString)},
    {"SysReAllocStringLen", reinterpret_cast<void*>(&HookSysReAllocStringLen),
     reinterpret_cast<void**>(&g_sysReAllocStringLen)},
    ORVANE_REG_HOOKS(ORVANE_REG_HOOK_ENTRY)};

const Hook kOleAutHooks[] = {{"CoTaskMemAlloc", reinterpret_cast<void*>(&HookTaskAlloc),
                                  reinterpret_cast<void**>(&g_taskAlloc)},
                                 {"CoTaskMemRealloc", reinterpret_cast<void*>(&HookTaskRealloc),
                                  reinterpret_cast<void**>(&g_taskRealloc)},
                                 {"CoTaskMemFree", reinterpret_cast<void*>(&HookTaskFree),
                                  reinterpret_cast<void**>(&g_taskFree)},
                                 ORVANE_REG_HOOKS(ORVANE_REG_HOOK_ENTRY)};

template <std::size_t N>
int Patch(HMODULE module, const Hook (&hooks)[N])
{
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return 0;
    int patched = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d)
    {
        const DWORD namesRva = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesRva);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(byName->Name);
            for (const Hook& hook : hooks)
            {
                if (std::strcmp(name, hook.name) != 0) continue;
                void* current = reinterpret_cast<void*>(slots->u1.Function);
                if (current == hook.hook) break;  // patched already
                if (!*hook.real) *hook.real = current;
                DWORD old = 0;
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                               &old);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.hook);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                ++patched;
                break;
            }
        }
    }
    return patched;
}

// ---- crashes ----------------------------------------------------------------------------

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info)
{
    std::printf("CRASH: exception 0x%08lX at %p during %s\n",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                info->ExceptionRecord->ExceptionAddress, g_state.description);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

bool InstallProcessHooks()
{
    g_thread = GetCurrentThreadId();
    SetUnhandledExceptionFilter(CrashFilter);
    wchar_t trace[8] = {};
    g_trace = GetEnvironmentVariableW(L"FAULTSWEEP_TRACE", trace, 8) != 0;
    g_blocks = static_cast<Block*>(
        VirtualAlloc(nullptr, kSlots * sizeof(Block), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!g_blocks)
    {
        std::printf("faultsweep: no memory for the block table\n");
        return false;
    }
    wchar_t cache[8] = {};
    if (GetEnvironmentVariableW(L"OANOCACHE", cache, 8) == 0)
    {
        std::printf("faultsweep: OANOCACHE must be set (BSTRs are checked as they are freed)\n");
        return false;
    }
    const HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
    const HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
    if (!runtime || !oleaut)
    {
        std::printf("faultsweep: libstdc++-6.dll or oleaut32.dll is not loaded\n");
        return false;
    }
    const int inRuntime = Patch(runtime, kMallocHooks);
    const int inOleAut = Patch(oleaut, kOleAutHooks);
    if (inRuntime < 4 || !g_taskAlloc || !g_taskFree)
    {
        std::printf("faultsweep: patched %d allocation imports of libstdc++-6.dll (4 needed) and "
                    "%d imports of oleaut32.dll (CoTaskMemAlloc and CoTaskMemFree needed)\n",
                    inRuntime, inOleAut);
        return false;
    }
    if (!g_realRegCreateKeyExW || !g_realRegOpenKeyExW || !g_realRegSetValueExW ||
        !g_realRegDeleteKeyW)
    {
        std::printf("faultsweep: oleaut32.dll imports no registry functions the sweep can patch\n");
        return false;
    }
    return true;
}

int PatchLibrary(HMODULE library)
{
    return Patch(library, kLibraryHooks);
}

void BeginRun(Kind kind, int at, const char* description)
{
    injector::BeginRun(kind, at, description);
    g_uncapturedReported = false;
}

void EndRun(RunOutcome* outcome)
{
    injector::EndRun(outcome, "after the library was unloaded");
    if (g_state.libraryDepth != 0 || g_state.asideDepth != 0)
        outcome->findings.push_back(
            {Finding::Contract, "the scenario left a Lib or Aside region open"});
}

}  // namespace faultsweep::win

// What the shared part of the injector gets from this platform.
namespace faultsweep::injector {

bool OnSweepThread()
{
    return GetCurrentThreadId() == win::g_thread;
}

void* RealMalloc(std::size_t size)
{
    return win::g_malloc(size);
}

void RealFree(void* p)
{
    win::g_free(p);
}

void Acquire(Lock lock)
{
    AcquireSRWLockExclusive(&win::g_locks[static_cast<int>(lock)]);
}

void Release(Lock lock)
{
    ReleaseSRWLockExclusive(&win::g_locks[static_cast<int>(lock)]);
}

Block* g_blocks = nullptr;  // VirtualAlloc'd by InstallProcessHooks

}  // namespace faultsweep::injector
