// The list of scenarios and their entry points (faultsweep_scenarios.dll on Windows;
// linked into the native sweep).
#include "tests/faultsweep/scenarios.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace faultsweep {

// Set by RunScenario and RunGroup before any scenario code runs. Report and the test streams use
// it without a null check, so they may be called only from within those two.
const Host* g_host = nullptr;

// Formats into a fixed buffer: a text over 399 characters is cut, and still terminated, before it
// goes to the host.
void Report(Finding finding, const char* format, ...)
{
    char text[400];
    va_list args;
    va_start(args, format);
#if defined(_WIN32)
    // MinGW's own formatter knows the C99 formats, such as the %zu used in the scenarios' reports,
    // whichever C runtime is linked.
    __mingw_vsnprintf(text, sizeof(text), format, args);
#else
    std::vsnprintf(text, sizeof(text), format, args);
#endif
    va_end(args);
    g_host->report(finding, text);
}

namespace {

constexpr unsigned kAlloc = Bit(Kind::Allocation);
constexpr unsigned kStreams = kStreamKinds;
// Marks a scenario that is expected to give no finding; the planted ones name the finding they
// must cause.
constexpr Finding kNone = Finding::Count;

// A scenario's number is its index here, so it depends on the platform and the build's macros and
// holds only for a list from the same build. Each entry gives the name, the group, the mask of
// failure kinds to sweep and the expected finding. StreamCut stands only with the loads, since a
// cut limits what can be read.
const ScenarioEntry kScenarios[] = {
#if defined(_WIN32)
    {{"save", "filer", kAlloc | kStreams, kNone}, FilerSave},
    {{"load", "filer", kAlloc | kStreams | Bit(Kind::StreamCut), kNone}, FilerLoad},
    {{"genistreamfiler", "factory", kAlloc, kNone}, GenFiler},
    {{"plain", "factory", kAlloc | kStreams, kNone}, FactoryPlain},
    {{"aggregated", "factory", kAlloc | kStreams, kNone}, FactoryAggregated},
    {{"getidsofnames", "dispatch", kAlloc, kNone}, DispatchNames},
    {{"invoke", "dispatch", kAlloc | kStreams, kNone}, DispatchInvoke},
    {{"initialize", "globaldata", kAlloc, kNone}, Components},
#if defined(ORVANE_EARLIER_RELEASE)
    {{"nested", "globaldata", kAlloc, kNone}, ComponentsNested},
#endif
    {{"tlsindex", "globaldata", kAlloc, kNone}, TlsSlots},
    {{"decomposition", "paths", kAlloc, kNone}, PathDecomposition},
    {{"conversion", "paths", kAlloc, kNone}, PathConversion},
    {{"split", "paths", kAlloc, kNone}, PathSplit},
    {{"fullpath", "paths", kAlloc, kNone}, PathFull},
    {{"register", "registration", kAlloc | Bit(Kind::Registry), kNone}, Register},
    {{"unregister", "registration", kAlloc | Bit(Kind::Registry), kNone}, Unregister},
    {{"control", "selftest", 0, kNone}, PlantedControl},
    {{"bstr-leak", "selftest", 0, Finding::Leak}, PlantedLeak},
    {{"reference", "selftest", 0, Finding::Reference}, PlantedReference},
    {{"bstr-overrun", "selftest", 0, Finding::Overrun}, PlantedBstrOverrun},
#else
    {{"save", "codec", kAlloc | kStreams, kNone}, CodecSave},
    {{"load", "codec", kAlloc | kStreams | Bit(Kind::StreamCut), kNone}, CodecLoad},
    {{"decomposition", "paths", kAlloc, kNone}, PathDecomposition},
    {{"conversion", "paths", kAlloc, kNone}, PathConversion},
    {{"split", "paths", kAlloc, kNone}, PathSplit},
#endif
    {{"path-control", "selftest", 0, kNone}, PlantedPathControl},
    {{"path-leak", "selftest", 0, Finding::Leak}, PlantedPathLeak},
    {{"block-overrun", "selftest", 0, Finding::Overrun}, PlantedBlockOverrun},
};

// Only groups that need preparation are listed. The last entry, with an empty name and no
// functions, keeps the array from being empty where the Windows entries are left out, which C++
// does not allow.
const GroupEntry kGroups[] = {
#if defined(_WIN32)
    {"dispatch", DispatchSetUp, DispatchTearDown},
    {"globaldata", ComponentsSetUp, ComponentsTearDown},
    {"registration", RegistrationSetUp, RegistrationTearDown},
#endif
    {"", nullptr, nullptr},
};

// Turns whatever f throws into a finding, so that no exception leaves through the exported C
// functions. std::bad_alloc has to be caught before std::exception, its base class, to get its own
// text.
template <class F>
void Guarded(F f)
{
    try
    {
        f();
    }
    catch (const std::bad_alloc&)
    {
        Report(Finding::Exception, "std::bad_alloc reached the scenario");
    }
    catch (const std::exception& e)
    {
        Report(Finding::Exception, "an exception reached the scenario: %s", e.what());
    }
    catch (...)
    {
        Report(Finding::Exception, "an exception of unknown type reached the scenario");
    }
}

}  // namespace

// The table belongs to this module: on Windows the pointer dies with the DLL.
const ScenarioEntry* ScenarioList(int* count)
{
    *count = static_cast<int>(sizeof(kScenarios) / sizeof(kScenarios[0]));
    return kScenarios;
}

// The count includes the empty last entry, so it is 1 outside Windows and 4 on it.
const GroupEntry* GroupList(int* count)
{
    *count = static_cast<int>(sizeof(kGroups) / sizeof(kGroups[0]));
    return kGroups;
}

// A number out of range runs nothing and reports nothing, though the host is already set by then.
void RunScenario(int i, const Host* host)
{
    g_host = host;
    int count = 0;
    const ScenarioEntry* list = ScenarioList(&count);
    if (i < 0 || i >= count) return;
    Guarded(list[i].run);
}

// A group that is not in the table, such as "paths", is no error: it has nothing to set up or tear
// down.
void RunGroup(const char* name, bool setUp, const Host* host)
{
    g_host = host;
    int count = 0;
    const GroupEntry* list = GroupList(&count);
    for (int i = 0; i < count; ++i)
    {
        if (std::strcmp(list[i].name, name) != 0) continue;
        void (*f)() = setUp ? list[i].setUp : list[i].tearDown;
        if (f) Guarded(f);
    }
}

}  // namespace faultsweep

#if defined(_WIN32)
extern "C" __declspec(dllexport) int FaultSweepScenarioCount()
{
    int count = 0;
    faultsweep::ScenarioList(&count);
    return count;
}

// Gives null for a number out of range. The entry and its texts lie in the DLL, so a caller that
// needs them after FreeLibrary must copy them, texts included.
extern "C" __declspec(dllexport) const faultsweep::ScenarioInfo* FaultSweepScenario(int i)
{
    int count = 0;
    const faultsweep::ScenarioEntry* list = faultsweep::ScenarioList(&count);
    return i >= 0 && i < count ? &list[i].info : nullptr;
}

extern "C" __declspec(dllexport) void FaultSweepRun(int i, const faultsweep::Host* host)
{
    faultsweep::RunScenario(i, host);
}

extern "C" __declspec(dllexport) void FaultSweepGroup(const char* name, int setUp,
                                                      const faultsweep::Host* host)
{
    faultsweep::RunGroup(name, setUp != 0, host);
}
#endif
