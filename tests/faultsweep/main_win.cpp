// faultsweep.exe: the sweep under Wine (see sweep.h). Every run loads the scenarios
// (faultsweep_scenarios.dll, beside this program), and with them Orvane.dll, afresh,
// patches the library's import table, runs one scenario, asks DllCanUnloadNow, unloads
// both and checks what the library left behind. This program does not link the library.
//
//   faultsweep.exe [--group NAME]... [--option TEXT] [--selftest] [--limit N]
#include <windows.h>
#include <objbase.h>

#include "tests/faultsweep/injector_win.h"
#include "tests/faultsweep/sweep.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace faultsweep::win {
namespace {

using CountFn = int (*)();
using InfoFn = const ScenarioInfo* (*)(int);
using RunFn = void (*)(int, const Host*);
using GroupFn = void (*)(const char*, int, const Host*);

// Keeps the trailing backslash, so that a file name can be appended directly. A path without any
// backslash gives an empty string, as npos + 1 wraps to 0.
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring exe = path;
    return exe.substr(0, exe.find_last_of(L'\\') + 1);
}

// Names the current run for the terminate handler, which takes no arguments. Run and Group set it
// before Load hands its text to BeginRun, and it must not change until the run has ended.
std::string g_runText;

// Ends the process with code 3 through TerminateProcess, which runs no static destructors and
// flushes no C streams, hence the fflush first.
void OnTerminate()
{
    std::printf("CRASH: std::terminate during %s\n", g_runText.c_str());
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
}

// Scenarios must be called before Run: it fills m_names and m_groups, which Run indexes by
// scenario number without a check.
class WinePlatform : public Platform
{
public:
    explicit WinePlatform(std::string option) : m_option(std::move(option))
    {
        m_dll = ProgramFolder() + L"faultsweep_scenarios.dll";
    }

    // Loads the DLL only to read its list and lets it go again. The texts in the result point into
    // m_names and m_groups, so they hold as long as this object lives and those vectors do not
    // grow. An empty list means that the DLL did not load or lacks an export.
    std::vector<ScenarioInfo> Scenarios() override
    {
        std::vector<ScenarioInfo> list;
        HMODULE dll = LoadLibraryW(m_dll.c_str());
        if (!dll)
        {
            std::printf("faultsweep: cannot load faultsweep_scenarios.dll (error %lu)\n",
                        GetLastError());
            return list;
        }
        // The step through void* keeps the compiler from warning about a cast between unrelated
        // function types.
        auto count = reinterpret_cast<CountFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "FaultSweepScenarioCount")));
        auto info = reinterpret_cast<InfoFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "FaultSweepScenario")));
        // The texts stay valid: they are copied before the DLL goes.
        for (int i = 0; count && info && i < count(); ++i)
        {
            const ScenarioInfo* s = info(i);
            m_names.push_back(s->name);
            m_groups.push_back(s->group);
            list.push_back(*s);
        }
        FreeLibrary(dll);
        // The pointers are set in a second pass because push_back may move the strings, and a
        // short string keeps its characters inside the object, so a c_str() taken earlier could
        // dangle.
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            list[i].name = m_names[i].c_str();
            list[i].group = m_groups[i].c_str();
        }
        return list;
    }

    RunOutcome Run(int scenario, Kind kind, int at) override
    {
        g_runText = m_groups[scenario] + "/" + m_names[scenario] + ", " + KindName(kind) + " " +
                    std::to_string(at);
        return Load(
            [&](HMODULE dll) {
                auto run = reinterpret_cast<RunFn>(
                    reinterpret_cast<void*>(GetProcAddress(dll, "FaultSweepRun")));
                run(scenario, injector::TheHost());
            },
            kind, at);
    }

    RunOutcome Group(const char* group, bool setUp) override
    {
        g_runText = std::string(setUp ? "set-up of " : "tear-down of ") + group;
        const std::string name = group;
        return Load(
            [&](HMODULE dll) {
                auto run = reinterpret_cast<GroupFn>(
                    reinterpret_cast<void*>(GetProcAddress(dll, "FaultSweepGroup")));
                run(name.c_str(), setUp ? 1 : 0, injector::TheHost());
            },
            Kind::None, 0);
    }

private:
    // Does one whole run around body, which gets the loaded scenarios DLL and calls one of its
    // exports. Each way out passes EndRun, so every BeginRun is matched.
    template <class Body>
    RunOutcome Load(Body body, Kind kind, int at)
    {
        RunOutcome outcome;
        BeginRun(kind, at, g_runText.c_str());
        const_cast<Host*>(injector::TheHost())->option = m_option.c_str();
        // A library that is still mapped would only gain a reference on the next load and keep its
        // old globals, so the run would not start afresh.
        if (GetModuleHandleW(L"Orvane.dll"))
        {
            injector::Add(Finding::Unload, "Orvane.dll was loaded before the run");
            EndRun(&outcome);
            outcome.fatal = true;
            return outcome;
        }
        HMODULE dll = LoadLibraryW(m_dll.c_str());
        // The library comes in as a dependency of the scenarios DLL. GetModuleHandleW adds no
        // reference, so the FreeLibrary of that DLL below is enough to let both go.
        HMODULE library = GetModuleHandleW(L"Orvane.dll");
        if (!dll || !library)
        {
            injector::Add(Finding::Unload, "faultsweep_scenarios.dll or Orvane.dll did not load");
            EndRun(&outcome);
            outcome.fatal = true;
            return outcome;
        }
        // Must come before body: calls the library makes through an import that is not yet patched
        // do not reach the injector.
        if (PatchLibrary(library) == 0)
            injector::Add(Finding::Contract, "no import of Orvane.dll could be patched");
        body(dll);
        auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
        // Asked after the scenario has dropped its objects but while the library is still mapped.
        // S_FALSE, the usual answer for objects or locks left over, is reported as 0x00000001; a
        // missing export counts as E_FAIL.
        const HRESULT hr = canUnload ? canUnload() : E_FAIL;
        if (hr != S_OK)
            injector::Add(Finding::Unload, "DllCanUnloadNow answers 0x%08lX after the run",
                          static_cast<unsigned long>(hr));
        FreeLibrary(dll);
        // A module still found here is held by a reference other than the one just given back.
        if (GetModuleHandleW(L"Orvane.dll"))
        {
            injector::Add(Finding::Unload, "Orvane.dll stays loaded after the run");
            outcome.fatal = true;
        }
        EndRun(&outcome);
        return outcome;
    }

    std::wstring m_dll;
    std::string m_option;
    std::vector<std::string> m_names, m_groups;
};

}  // namespace
}  // namespace faultsweep::win

int main(int argc, char** argv)
{
    using namespace faultsweep;
    SweepOptions options;
    std::string option;
    // An option that takes a value but stands last fails its i + 1 < argc test and ends in the
    // usage text.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--group" && i + 1 < argc)
            options.groups.push_back(argv[++i]);
        else if (arg == "--option" && i + 1 < argc)
            option = argv[++i];
        else if (arg == "--limit" && i + 1 < argc)
            options.limit = std::atoi(argv[++i]);
        else if (arg == "--selftest")
            options.selftest = true;
        else
        {
            std::printf("usage: faultsweep.exe [--group NAME]... [--option TEXT] [--selftest] "
                        "[--limit N]\n");
            return 2;
        }
    }
    // Without a buffer, what was printed before a crash is not lost with the process.
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::set_terminate(win::OnTerminate);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    if (!win::InstallProcessHooks()) return 2;
    win::WinePlatform platform(option);
    const int rc = RunSweep(platform, options);
    CoUninitialize();
    return rc;
}
