// The sweep's loop and its report (portable; see sweep.h).
#include "tests/faultsweep/sweep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

namespace faultsweep {

const char* KindName(Kind kind)
{
    switch (kind)
    {
    case Kind::None:
        return "clean";
    case Kind::Allocation:
        return "allocation";
    case Kind::StreamFail:
        return "stream (fail)";
    case Kind::StreamShort:
        return "stream (short)";
    case Kind::StreamCut:
        return "stream (cut)";
    case Kind::Registry:
        return "registry";
    default:
        return "?";
    }
}

const char* FindingName(Finding finding)
{
    switch (finding)
    {
    case Finding::Contract:
        return "contract";
    case Finding::Leak:
        return "leak";
    case Finding::Overrun:
        return "overrun";
    case Finding::Reference:
        return "reference";
    case Finding::Unload:
        return "unload";
    case Finding::Exception:
        return "exception";
    case Finding::Registry:
        return "registry";
    default:
        return "?";
    }
}

namespace {

int Index(Kind kind)
{
    return static_cast<int>(kind);
}

// Findings of one scenario, each text once with the runs that gave it.
struct Findings
{
    struct Entry
    {
        Finding finding;
        std::string text;
        std::string firstRun;
        int runs = 0;
    };
    std::vector<Entry> entries;

    void Add(const RunOutcome& outcome, const std::string& run)
    {
        for (const auto& f : outcome.findings)
        {
            auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
                return e.finding == f.first && e.text == f.second;
            });
            if (it == entries.end())
                entries.push_back({f.first, f.second, run, 1});
            else
                ++it->runs;
        }
    }
};

std::string RunName(Kind kind, int at)
{
    if (kind == Kind::None) return "clean run";
    if (kind == Kind::StreamCut) return "stream cut after " + std::to_string(at) + " bytes";
    return std::string(KindName(kind)) + " call " + std::to_string(at) + " failed";
}

void Print(const char* scenario, const Findings& findings)
{
    for (const auto& e : findings.entries)
        std::printf("FINDING %s [%s] %s (first at: %s; %d run%s)\n", scenario,
                    FindingName(e.finding), e.text.c_str(), e.firstRun.c_str(), e.runs,
                    e.runs == 1 ? "" : "s");
}

bool Selected(const SweepOptions& options, const char* group)
{
    if (options.groups.empty()) return true;
    return std::find(options.groups.begin(), options.groups.end(), group) != options.groups.end();
}

int RunSelfTest(Platform& platform, const std::vector<ScenarioInfo>& scenarios)
{
    int failures = 0, planted = 0, controls = 0;
    for (int i = 0; i < static_cast<int>(scenarios.size()); ++i)
    {
        const ScenarioInfo& s = scenarios[i];
        if (std::string(s.group) != "selftest") continue;
        ++planted;
        const RunOutcome outcome = platform.Run(i, Kind::None, 0);
        bool found = false;
        for (const auto& f : outcome.findings)
        {
            std::printf("selftest %s: reported [%s] %s\n", s.name, FindingName(f.first),
                        f.second.c_str());
            found = found || f.first == s.planted;
        }
        if (s.planted == Finding::Count)
        {
            ++controls;
            // The control: the same steps without the planted fault report nothing.
            if (!outcome.findings.empty())
            {
                std::printf("selftest %s: FAILED, the control run reported findings\n", s.name);
                ++failures;
            }
            else
                std::printf("selftest %s: ok, nothing reported\n", s.name);
            continue;
        }
        if (found)
            std::printf("selftest %s: ok, the planted %s was reported\n", s.name,
                        FindingName(s.planted));
        else
        {
            std::printf("selftest %s: FAILED, the planted %s was not reported\n", s.name,
                        FindingName(s.planted));
            ++failures;
        }
        if (outcome.fatal) return 1;
    }
    if (planted == controls)
    {
        std::printf("selftest: no planted scenario\n");
        return 1;
    }
    std::printf("selftest: %d planted faults and %d control runs, %d failed\n", planted - controls,
                controls, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int RunSweep(Platform& platform, const SweepOptions& options)
{
    const std::vector<ScenarioInfo> scenarios = platform.Scenarios();
    if (options.selftest) return RunSelfTest(platform, scenarios);

    const auto start = std::chrono::steady_clock::now();
    int findingsTotal = 0, runsTotal = 0, scenariosRun = 0;
    std::vector<std::string> table;
    std::string group;
    bool groupOpen = false;
    auto closeGroup = [&] {
        if (!groupOpen) return;
        Findings f;
        f.Add(platform.Group(group.c_str(), false), "tear-down of group " + group);
        Print(group.c_str(), f);
        findingsTotal += static_cast<int>(f.entries.size());
        groupOpen = false;
    };
    for (int i = 0; i < static_cast<int>(scenarios.size()); ++i)
    {
        const ScenarioInfo& s = scenarios[i];
        if (std::string(s.group) == "selftest" || !Selected(options, s.group)) continue;
        if (!groupOpen || group != s.group)
        {
            closeGroup();
            group = s.group;
            Findings f;
            const RunOutcome setUp = platform.Group(group.c_str(), true);
            f.Add(setUp, "set-up of group " + group);
            Print(group.c_str(), f);
            findingsTotal += static_cast<int>(f.entries.size());
            groupOpen = true;
            if (setUp.fatal) break;
        }
        ++scenariosRun;
        Findings findings;
        // A first run lets the runtime make what it makes once per process; the second
        // clean run is the one whose calls are counted.
        platform.Run(i, Kind::None, 0);
        const RunOutcome clean = platform.Run(i, Kind::None, 0);
        runsTotal += 2;
        findings.Add(clean, RunName(Kind::None, 0));
        bool fatal = clean.fatal;
        std::string figures;
        for (int k = Index(Kind::Allocation); k < Index(Kind::Count) && !fatal; ++k)
        {
            const Kind kind = static_cast<Kind>(k);
            if (!(s.kinds & Bit(kind))) continue;
            int at = kind == Kind::StreamCut ? 0 : 1;
            int points = 0;
            for (; points < options.limit; ++at)
            {
                const RunOutcome outcome = platform.Run(i, kind, at);
                ++runsTotal;
                findings.Add(outcome, RunName(kind, at));
                if (outcome.fatal)
                {
                    fatal = true;
                    break;
                }
                if (!outcome.fired) break;
                ++points;
            }
            // Each failed call is one the clean run made (the stream kinds share one
            // count; a cut is per byte).
            const int cleanCalls =
                kind == Kind::StreamShort ? clean.calls[Index(Kind::StreamFail)] : clean.calls[k];
            if (kind != Kind::StreamCut && !fatal && points != cleanCalls)
            {
                RunOutcome note;
                note.findings.push_back(
                    {Finding::Contract, std::string("the sweep failed ") + std::to_string(points) +
                                            " " + KindName(kind) + " calls, the clean run made " +
                                            std::to_string(cleanCalls)});
                findings.Add(note, "the sweep's count");
            }
            if (!figures.empty()) figures += ", ";
            figures += std::to_string(points) + " " + KindName(kind);
        }
        if (figures.empty()) figures = "clean run only";
        Print(s.name, findings);
        findingsTotal += static_cast<int>(findings.entries.size());
        std::printf("faultsweep %s/%s: %s; %d finding%s\n", s.group, s.name, figures.c_str(),
                    static_cast<int>(findings.entries.size()),
                    findings.entries.size() == 1 ? "" : "s");
        std::fflush(stdout);
        table.push_back(std::string(s.group) + "/" + s.name + ": " + figures);
        if (fatal) break;
    }
    closeGroup();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nInjection points per scenario:\n");
    for (const std::string& line : table) std::printf("  %s\n", line.c_str());
    std::printf("faultsweep: %d scenario%s, %d runs in %.1f s, %d finding%s\n", scenariosRun,
                scenariosRun == 1 ? "" : "s", runsTotal, seconds, findingsTotal,
                findingsTotal == 1 ? "" : "s");
    if (scenariosRun == 0)
    {
        std::printf("faultsweep: no scenario selected\n");
        return 1;
    }
    return findingsTotal == 0 ? 0 : 1;
}

}  // namespace faultsweep
