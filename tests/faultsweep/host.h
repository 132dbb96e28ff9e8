// What a scenario of the fault-injection sweep sees of the injector (see sweep.h for the
// whole design). The injector counts the calls the library makes while a scenario runs
// it (Lib), fails the one the sweep picked, and tells the scenario what it did; calls the
// library makes into the test's own objects (streams, outer objects, the fake components)
// are marked Aside, so that the test's own allocations are neither counted nor failed.
//
// Portable: the Windows sweep passes a Host from faultsweep.exe into the scenario DLL, the
// native sweep fills one of its own.
#ifndef ORVANE_TESTS_FAULTSWEEP_HOST_H
#define ORVANE_TESTS_FAULTSWEEP_HOST_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Formats checked by the GNU rules (clang knows them as printf's).
#if defined(__clang__)
#define SWEEP_FORMAT(f, a) __attribute__((format(printf, f, a)))
#elif defined(__GNUC__)
#define SWEEP_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define SWEEP_FORMAT(f, a)
#endif

namespace faultsweep {

// The kinds of calls that are failed one at a time.
enum class Kind : int
{
    None,         // a clean run: nothing is failed, the calls are counted
    Allocation,   // malloc family, operator new (through it) and the BSTR functions
    StreamFail,   // a stream Read, Write or Seek that fails and moves no byte
    StreamShort,  // a Read or Write that moves half the bytes (Read: S_FALSE; Write: S_OK)
    StreamCut,    // the stream's content ends after `at` bytes (loads only)
    Registry,     // a registry create, set, open, delete, query or enumeration
    Count
};

const char* KindName(Kind kind);

// What a stream call of the test's stream has to do.
enum class StreamAction : int
{
    Normal,
    Fail,
    Short
};

// Classes of findings; the self-test checks that each planted fault lands in its class.
enum class Finding : int
{
    Contract,   // a result or value the interface does not allow
    Leak,       // a block the library allocated is not freed after the run
    Overrun,    // a guard byte around a block the library got was overwritten
    Reference,  // a reference on a stream, outer object or component not given back
    Unload,     // DllCanUnloadNow is not S_OK, or the library stays loaded
    Exception,  // an exception left the library where none may
    Registry,   // the registry after the run is not what it must be
    Count
};

const char* FindingName(Finding finding);

struct Host
{
    Kind kind;  // what this run fails
    int at;     // the call it fails (1-based); StreamCut: the bytes the stream keeps

    // Counting: calls are counted while at least one Lib region and no Aside region is
    // open on the sweep's thread.
    void (*enterLibrary)();
    void (*leaveLibrary)();
    void (*enterAside)();
    void (*leaveAside)();

    // A stream call of the test's stream (op 'R', 'W' or 'S'): counted like the others,
    // and what to do with it.
    StreamAction (*streamCall)(char op);

    // Whether the call this run fails has been made (and failed).
    bool (*fired)();
    // Sets fired for a kind whose fault the scenario applies itself (StreamCut).
    void (*setFired)();

    // A finding. `what` is copied; it may be a temporary.
    void (*report)(Finding finding, const char* what);

    // The block handed out by the injector's allocation hooks that holds p: its start and
    // the size asked for; false when p lies in none (the self-test plants an overrun).
    bool (*blockOf)(const void* p, const unsigned char** start, std::size_t* size);

    // Storage that lasts from a group's set-up to its tear-down (the scenarios' own
    // statics do not: each run loads them afresh), and the sweep's option for the group.
    wchar_t* scratch;
    std::size_t scratchChars;
    const char* option;
};

// The host of the running scenario (set by the scenarios' entry point).
extern const Host* g_host;

inline bool Fired()
{
    return g_host->fired();
}

// Whether this run fails calls of the given kind, and the failure has happened.
inline bool FiredKind(Kind kind)
{
    return g_host->kind == kind && g_host->fired();
}

inline bool StreamRun()
{
    return g_host->kind == Kind::StreamFail || g_host->kind == Kind::StreamShort ||
           g_host->kind == Kind::StreamCut;
}

// (Formatted by the GNU rules on every platform: %zu, %ls and %lld work.)
void Report(Finding finding, const char* format, ...) SWEEP_FORMAT(2, 3);

// A condition the interface demands; a Contract finding when it does not hold.
#define SWEEP_EXPECT(condition, ...)                                                               \
    do {                                                                                           \
        if (!(condition)) ::faultsweep::Report(::faultsweep::Finding::Contract, __VA_ARGS__);      \
    } while (0)

class LibraryScope
{
public:
    LibraryScope() { g_host->enterLibrary(); }
    ~LibraryScope() { g_host->leaveLibrary(); }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

class AsideScope
{
public:
    AsideScope() { g_host->enterAside(); }
    ~AsideScope() { g_host->leaveAside(); }
    AsideScope(const AsideScope&) = delete;
    AsideScope& operator=(const AsideScope&) = delete;
};

// Runs f, a call into the library, with its calls counted (and the picked one failed).
template <class F>
auto Lib(F&& f) -> decltype(f())
{
    LibraryScope scope;
    return f();
}

}  // namespace faultsweep

#endif
