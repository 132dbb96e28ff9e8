// The fault-injection sweep: every call of one kind that a scenario makes, failed one at a
// time (the model is SQLite's fault-injection tests).
//
// What is injected
//   - Allocations. On Windows the library's import table is patched after each fresh
//     load, and so are the C++ runtime's (libstdc++-6.dll: the malloc family behind every
//     operator new and std::string of the process) and oleaut32's (CoTaskMemAlloc/Free,
//     behind every BSTR): the library's malloc, calloc and realloc, every operator new
//     it makes (directly or through the C++ runtime), and the BSTR functions it imports
//     (SysAllocString, SysAllocStringLen, SysAllocStringByteLen, SysReAllocString*).
//     Natively: a counting global operator new and -Wl,--wrap=malloc.
//   - Stream calls. Read, Write and Seek of the test's IStream: failing (no byte moved),
//     coming back short (half the bytes: Read with S_FALSE, Write with S_OK), or the
//     stream's content cut after every byte (loads).
//   - Registry calls of DllRegisterServer and DllUnregisterServer: create, set, open,
//     delete, query and enumerate, those the library makes and those the system's
//     RegisterTypeLib/UnRegisterTypeLib make on its behalf (oleaut32's import table is
//     patched too); the failure is ERROR_ACCESS_DENIED.
//   Only calls made while the library runs are counted: the test's own streams, outer
//   objects and fake components mark their work as aside. For each scenario and kind the
//   sweep fails the 1st call, then the 2nd, ..., until a run completes without the picked
//   call being made; each run starts from a fresh load of the library.
//
// What is checked after every run
//   - no crash (an unhandled exception ends the sweep with the run that caused it);
//   - every block the library got is freed once the library is unloaded (leak), and no
//     guard byte around a block handed out by the hooks was overwritten (overrun; 16
//     bytes before and after each malloc block, the slack after each BSTR's terminator);
//   - the references on the test's streams, outer objects and fake components are
//     balanced; DllCanUnloadNow is S_OK and the library unloads;
//   - the filer's S_OK contract and the traces a failure may leave,
//     and that a failure is reported as a failure: whatever the library reports as done
//     is done (the values, the stream's bytes, the registry);
//   - registration: after a failed registration, a clean unregistration leaves the
//     registry as it was before and a clean registration works (the same keys as a
//     registration that never failed).
// The self-test (--selftest) plants a leak, an unreleased reference and overruns and
// checks that each is reported.
#ifndef ORVANE_TESTS_FAULTSWEEP_SWEEP_H
#define ORVANE_TESTS_FAULTSWEEP_SWEEP_H

#include "tests/faultsweep/host.h"

#include <string>
#include <vector>

namespace faultsweep {

// A scenario as the scenarios' code describes it.
struct ScenarioInfo
{
    const char* name;
    const char* group;
    unsigned kinds;   // bit (1u << Kind) for each kind it is swept with
    Finding planted;  // self-test scenarios: the finding they must produce (Count: none)
};

constexpr unsigned Bit(Kind kind)
{
    return 1u << static_cast<int>(kind);
}
constexpr unsigned kStreamKinds = Bit(Kind::StreamFail) | Bit(Kind::StreamShort);

// What one run gave.
struct RunOutcome
{
    bool fired = false;
    int calls[static_cast<int>(Kind::Count)] = {};  // counted calls per kind
    std::vector<std::pair<Finding, std::string>> findings;
    bool fatal = false;  // the sweep cannot go on (the library did not unload)
};

// How runs are made on a platform.
class Platform
{
public:
    virtual ~Platform() = default;
    virtual std::vector<ScenarioInfo> Scenarios() = 0;
    virtual RunOutcome Run(int scenario, Kind kind, int at) = 0;
    // Set-up and tear-down of a group (registration of what its runs need); findings
    // come back like a run's.
    virtual RunOutcome Group(const char* group, bool setUp) = 0;
};

struct SweepOptions
{
    std::vector<std::string> groups;  // empty: all groups
    bool selftest = false;
    int limit = 20000;  // injection points per scenario and kind at most
};

// Runs the sweep (or the self-test) and prints the figures; 0 when nothing was found.
int RunSweep(Platform& platform, const SweepOptions& options);

}  // namespace faultsweep

#endif
