// faultsweep.exe's hooks. Each hooked import is replaced in the import table of the
// module that makes the call (the library after each fresh load; the C++ runtime and
// oleaut32 once), found by the imported function's name, whatever compiler built the
// module and whichever DLL exports the function. A hook counts the call when it is made
// while the library runs (host.h), fails it when the sweep picked it, and otherwise
// calls the function the slot held.
//
// Blocks: while the library runs, malloc, calloc and realloc hand out blocks with 16
// guard bytes on each side, recorded in a table; free checks the guards of a recorded
// block and passes every other pointer (blocks made before the hooks, or by the test) to
// the real free. A BSTR the library allocates is made by the real function, whose
// CoTaskMemAlloc call (in oleaut32's import table) gets 16 more bytes; everything after
// the string's terminator is guarded and checked when CoTaskMemFree sees the block,
// whoever frees it (the BSTR cache must be off: OANOCACHE=1).
#include "tests/faultsweep/injector_win.h"

#include <oleauto.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace faultsweep::win {

namespace {

constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xFD;

// ---- counting --------------------------------------------------------------------------

struct State
{
    Kind kind = Kind::None;
    int at = 0;
    bool fired = false;
    int calls[static_cast<int>(Kind::Count)] = {};
    int libraryDepth = 0;
    int asideDepth = 0;
    int hookDepth = 0;  // a hook's own calls are not counted
    DWORD thread = 0;
    const char* description = "";
};
State g_state;

bool Counting()
{
    return g_state.libraryDepth > 0 && g_state.asideDepth == 0 && g_state.hookDepth == 0 &&
           GetCurrentThreadId() == g_state.thread;
}

// Counts a call of `kind` (the stream kinds share one count) and tells whether it is the
// one to fail.
bool g_trace = false;  // FAULTSWEEP_TRACE set: every counted call is printed

bool Pick(Kind kind, const char* call = "", std::size_t detail = 0, const char* text = "")
{
    if (!Counting()) return false;
    const int n = ++g_state.calls[static_cast<int>(kind)];
    if (g_trace)
        std::printf("  %s %d: %s %lu %s\n", KindName(kind), n, call,
                    static_cast<unsigned long>(detail), text);
    const bool streamMatch = kind == Kind::StreamFail && (g_state.kind == Kind::StreamFail ||
                                                          g_state.kind == Kind::StreamShort);
    if ((g_state.kind == kind || streamMatch) && n == g_state.at && !g_state.fired)
    {
        g_state.fired = true;
        return true;
    }
    return false;
}

struct HookScope
{
    HookScope() { ++g_state.hookDepth; }
    ~HookScope() { --g_state.hookDepth; }
};

// ---- findings (fixed storage: hooks report from inside allocations) -------------------

struct StoredFinding
{
    Finding finding;
    char text[400];
};
StoredFinding g_findings[96];
int g_findingCount = 0;
int g_findingsDropped = 0;
SRWLOCK g_findingLock = SRWLOCK_INIT;

SWEEP_FORMAT(2, 3) void Add(Finding finding, const char* format, ...)
{
    AcquireSRWLockExclusive(&g_findingLock);
    if (g_findingCount < static_cast<int>(sizeof(g_findings) / sizeof(g_findings[0])))
    {
        StoredFinding& f = g_findings[g_findingCount++];
        f.finding = finding;
        va_list args;
        va_start(args, format);
        __mingw_vsnprintf(f.text, sizeof(f.text), format, args);
        va_end(args);
    }
    else
        ++g_findingsDropped;
    ReleaseSRWLockExclusive(&g_findingLock);
}

// ---- the table of blocks handed out ----------------------------------------------------

enum BlockKind : unsigned char
{
    kMallocBlock = 1,
    kBstrBlock = 2
};

struct Block
{
    const void* key;        // what the free function gets: the user pointer, the BSTR's base
    unsigned char* base;    // the real allocation
    unsigned char* user;    // what the library got
    std::size_t size;       // bytes asked for (a BSTR: its bytes with the terminator)
    unsigned char* guard1;  // first guarded range (null: none)
    std::size_t guard1Size;
    unsigned char* guard2;
    std::size_t guard2Size;
    unsigned serial;
    BlockKind kind;
};

constexpr std::size_t kSlots = 1u << 16;
const void* const kDeleted = reinterpret_cast<const void*>(1);
Block* g_blocks = nullptr;  // VirtualAlloc'd: the table must not use the hooked heap
std::size_t g_live = 0;
unsigned g_serial = 0;
SRWLOCK g_tableLock = SRWLOCK_INIT;

std::size_t Slot(const void* key)
{
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(key) >> 3;
    v *= static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull);
    return static_cast<std::size_t>(v >> (sizeof(std::uintptr_t) * 8 - 16)) & (kSlots - 1);
}

bool Insert(const Block& block)
{
    AcquireSRWLockExclusive(&g_tableLock);
    bool done = false;
    if (g_live < kSlots / 2)
    {
        for (std::size_t i = Slot(block.key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n)
        {
            if (g_blocks[i].key == nullptr || g_blocks[i].key == kDeleted)
            {
                g_blocks[i] = block;
                g_blocks[i].serial = ++g_serial;
                ++g_live;
                done = true;
                break;
            }
        }
    }
    ReleaseSRWLockExclusive(&g_tableLock);
    return done;
}

// Removes the block of `key` into *out; false when there is none.
bool Take(const void* key, Block* out)
{
    if (!key) return false;
    AcquireSRWLockExclusive(&g_tableLock);
    bool found = false;
    for (std::size_t i = Slot(key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n)
    {
        if (g_blocks[i].key == nullptr) break;
        if (g_blocks[i].key == key)
        {
            *out = g_blocks[i];
            g_blocks[i].key = kDeleted;
            --g_live;
            found = true;
            break;
        }
    }
    ReleaseSRWLockExclusive(&g_tableLock);
    return found;
}

const char* BlockName(const Block& b)
{
    return b.kind == kBstrBlock ? "BSTR" : "block";
}

void CheckGuards(const Block& b, const char* when)
{
    auto check = [&](const unsigned char* p, std::size_t n, const char* side) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != kGuardByte)
            {
                Add(Finding::Overrun,
                    "%s of %zu bytes (allocation %u of the run): guard byte %s it overwritten "
                    "(found %s)",
                    BlockName(b), b.size, b.serial, side, when);
                return;
            }
    };
    if (b.guard1) check(b.guard1, b.guard1Size, b.kind == kBstrBlock ? "after" : "before");
    if (b.guard2) check(b.guard2, b.guard2Size, "after");
}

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

void* GuardedAlloc(std::size_t size, bool zero)
{
    if (size > static_cast<std::size_t>(-1) / 2) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(g_malloc(size + 2 * kGuard));
    if (!base) return nullptr;
    unsigned char* user = base + kGuard;
    std::memset(base, kGuardByte, kGuard);
    std::memset(user + size, kGuardByte, kGuard);
    // Fresh memory is not zero: a reader of what it never wrote sees 0xCD (in the first
    // 64 KiB; a huge block is left as the heap gave it).
    if (zero)
        std::memset(user, 0, size);
    else
        std::memset(user, 0xCD, size < 65536 ? size : 65536);
    Block b = {user, base, user, size, base, kGuard, user + size, kGuard, 0, kMallocBlock};
    if (!Insert(b))
    {
        Add(Finding::Contract, "the sweep's block table is full");
        g_free(base);
        return nullptr;
    }
    return user;
}

void __cdecl HookFree(void* p)
{
    Block b;
    if (Take(p, &b))
    {
        CheckGuards(b, "when it was freed");
        std::memset(b.base, 0xDD, b.size < 65536 ? b.size + 2 * kGuard : 65536);
        g_free(b.base);
        return;
    }
    g_free(p);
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
    if (g_capture.active && !g_capture.base && GetCurrentThreadId() == g_state.thread)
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

struct HookSpec
{
    const char* name;
    void* hook;
    void** real;
};

#define ORVANE_REG_SPEC(name, params, args, out, traced)                                           \
    {#name, reinterpret_cast<void*>(&Hook##name), reinterpret_cast<void**>(&g_real##name)},

const HookSpec kMallocHooks[] = {
    {"malloc", reinterpret_cast<void*>(&HookMalloc), reinterpret_cast<void**>(&g_malloc)},
    {"calloc", reinterpret_cast<void*>(&HookCalloc), reinterpret_cast<void**>(&g_calloc)},
    {"realloc", reinterpret_cast<void*>(&HookRealloc), reinterpret_cast<void**>(&g_realloc)},
    {"free", reinterpret_cast<void*>(&HookFree), reinterpret_cast<void**>(&g_free)},
};

const HookSpec kLibraryHooks[] = {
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
    ORVANE_REG_HOOKS(ORVANE_REG_SPEC)};

const HookSpec kOleAutHooks[] = {{"CoTaskMemAlloc", reinterpret_cast<void*>(&HookTaskAlloc),
                                  reinterpret_cast<void**>(&g_taskAlloc)},
                                 {"CoTaskMemRealloc", reinterpret_cast<void*>(&HookTaskRealloc),
                                  reinterpret_cast<void**>(&g_taskRealloc)},
                                 {"CoTaskMemFree", reinterpret_cast<void*>(&HookTaskFree),
                                  reinterpret_cast<void**>(&g_taskFree)},
                                 ORVANE_REG_HOOKS(ORVANE_REG_SPEC)};

template <std::size_t N>
int Patch(HMODULE module, const HookSpec (&specs)[N])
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
            for (const HookSpec& spec : specs)
            {
                if (std::strcmp(name, spec.name) != 0) continue;
                void* current = reinterpret_cast<void*>(slots->u1.Function);
                if (current == spec.hook) break;  // patched already
                if (!*spec.real) *spec.real = current;
                DWORD old = 0;
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                               &old);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(spec.hook);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                ++patched;
                break;
            }
        }
    }
    return patched;
}

// ---- the host ---------------------------------------------------------------------------

void EnterLibrary()
{
    ++g_state.libraryDepth;
}
void LeaveLibrary()
{
    --g_state.libraryDepth;
}
void EnterAside()
{
    ++g_state.asideDepth;
}
void LeaveAside()
{
    --g_state.asideDepth;
}

StreamAction StreamCall(char op)
{
    const char name[2] = {op, 0};
    if (!Pick(Kind::StreamFail, name)) return StreamAction::Normal;
    if (g_state.kind == Kind::StreamShort && op != 'S') return StreamAction::Short;
    return StreamAction::Fail;
}

bool Fired()
{
    return g_state.fired;
}
void SetFired()
{
    g_state.fired = true;
}

void ReportFromScenario(Finding finding, const char* what)
{
    Add(finding, "%s", what);
}

bool BlockOf(const void* p, const unsigned char** start, std::size_t* size)
{
    const auto* q = static_cast<const unsigned char*>(p);
    bool found = false;
    AcquireSRWLockExclusive(&g_tableLock);
    for (std::size_t i = 0; i < kSlots && !found; ++i)
    {
        const Block& b = g_blocks[i];
        if (b.key == nullptr || b.key == kDeleted) continue;
        if (q >= b.user && q < b.user + b.size)
        {
            *start = b.user;
            *size = b.size;
            found = true;
        }
    }
    ReleaseSRWLockExclusive(&g_tableLock);
    return found;
}

wchar_t g_scratch[1 << 16];

Host g_hostObject = {Kind::None,
                     0,
                     EnterLibrary,
                     LeaveLibrary,
                     EnterAside,
                     LeaveAside,
                     StreamCall,
                     Fired,
                     SetFired,
                     ReportFromScenario,
                     BlockOf,
                     g_scratch,
                     sizeof(g_scratch) / sizeof(g_scratch[0]),
                     ""};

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
    g_state.thread = GetCurrentThreadId();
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
    const DWORD thread = g_state.thread;
    g_state = State();
    g_state.thread = thread;
    g_state.kind = kind;
    g_state.at = at;
    g_state.description = description;
    g_hostObject.kind = kind;
    g_hostObject.at = at;
    g_findingCount = 0;
    g_findingsDropped = 0;
    g_uncapturedReported = false;
    g_serial = 0;
}

void EndRun(RunOutcome* outcome)
{
    // Blocks the library got and did not give back.
    AcquireSRWLockExclusive(&g_tableLock);
    Block leaked[8];
    int leaks = 0;
    std::size_t leakedBytes = 0, count = 0;
    for (std::size_t i = 0; i < kSlots; ++i)
    {
        Block& b = g_blocks[i];
        if (b.key != nullptr && b.key != kDeleted)
        {
            if (leaks < 8) leaked[leaks++] = b;
            leakedBytes += b.size;
            ++count;
        }
        b.key = nullptr;
    }
    g_live = 0;
    ReleaseSRWLockExclusive(&g_tableLock);
    for (int i = 0; i < leaks; ++i) CheckGuards(leaked[i], "after the run");
    if (count)
        Add(Finding::Leak,
            "%zu block%s (%zu bytes) not freed after the library was unloaded; "
            "the first: %s of %zu bytes, allocation %u of the run",
            count, count == 1 ? "" : "s", leakedBytes, BlockName(leaked[0]), leaked[0].size,
            leaked[0].serial);
    // (The leaked blocks are given back here, so that one run's leak does not grow.)
    for (int i = 0; i < leaks; ++i)
        if (leaked[i].kind == kMallocBlock) g_free(leaked[i].base);

    outcome->fired = g_state.fired;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) outcome->calls[k] = g_state.calls[k];
    for (int i = 0; i < g_findingCount; ++i)
        outcome->findings.push_back({g_findings[i].finding, g_findings[i].text});
    if (g_findingsDropped)
        outcome->findings.push_back(
            {Finding::Contract, std::to_string(g_findingsDropped) + " more findings in this run"});
    g_findingCount = 0;
    if (g_state.libraryDepth != 0 || g_state.asideDepth != 0)
        outcome->findings.push_back(
            {Finding::Contract, "the scenario left a Lib or Aside region open"});
}

const Host* TheHost()
{
    return &g_hostObject;
}

void AddFinding(Finding finding, const char* what)
{
    Add(finding, "%s", what);
}

}  // namespace faultsweep::win
