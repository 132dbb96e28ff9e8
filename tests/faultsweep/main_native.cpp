// faultsweep_native: the sweep of the portable core (see sweep.h), linked in. Allocations
// are counted and failed by this program's global operator new (every variant but the
// aligned ones) and, for C code, by -Wl,--wrap=malloc; blocks made while the library runs
// get 16 guard bytes on each side and are recorded, so that leaks and overruns are seen
// per run (AddressSanitizer watches the rest).
#include "tests/faultsweep/scenarios.h"
#include "tests/faultsweep/sweep.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

namespace faultsweep::native {
namespace {

constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xFD;

struct State
{
    Kind kind = Kind::None;
    int at = 0;
    bool fired = false;
    int calls[static_cast<int>(Kind::Count)] = {};
    int libraryDepth = 0;
    int asideDepth = 0;
    const char* description = "";
};
State g_state;

bool Counting()
{
    return g_state.libraryDepth > 0 && g_state.asideDepth == 0;
}

bool Pick(Kind kind)
{
    if (!Counting()) return false;
    const int n = ++g_state.calls[static_cast<int>(kind)];
    const bool streamMatch = kind == Kind::StreamFail && (g_state.kind == Kind::StreamFail ||
                                                          g_state.kind == Kind::StreamShort);
    if ((g_state.kind == kind || streamMatch) && n == g_state.at && !g_state.fired)
    {
        g_state.fired = true;
        return true;
    }
    return false;
}

struct StoredFinding
{
    Finding finding;
    char text[400];
};
StoredFinding g_findings[96];
int g_findingCount = 0;

void Add(Finding finding, const char* format, ...)
{
    if (g_findingCount >= 96) return;
    StoredFinding& f = g_findings[g_findingCount++];
    f.finding = finding;
    va_list args;
    va_start(args, format);
    std::vsnprintf(f.text, sizeof(f.text), format, args);
    va_end(args);
}

// The blocks handed out while the library runs (a fixed table: the hooks must not
// allocate).
struct Block
{
    unsigned char* user;
    std::size_t size;
    unsigned serial;
};
constexpr int kSlots = 4096;
Block g_blocks[kSlots];
unsigned g_serial = 0;

void CheckGuards(const Block& b, const char* when)
{
    const unsigned char* front = b.user - kGuard;
    const unsigned char* back = b.user + b.size;
    for (std::size_t i = 0; i < kGuard; ++i)
        if (front[i] != kGuardByte || back[i] != kGuardByte)
        {
            Add(Finding::Overrun,
                "block of %zu bytes (allocation %u of the run): guard byte "
                "%s it overwritten (found %s)",
                b.size, b.serial, front[i] != kGuardByte ? "before" : "after", when);
            return;
        }
}

void* Allocate(std::size_t size)
{
    if (Pick(Kind::Allocation)) return nullptr;
    if (!Counting()) return __real_malloc(size ? size : 1);
    auto* base = static_cast<unsigned char*>(__real_malloc(size + 2 * kGuard));
    if (!base) return nullptr;
    std::memset(base, kGuardByte, kGuard);
    std::memset(base + kGuard + size, kGuardByte, kGuard);
    std::memset(base + kGuard, 0xCD, size < 65536 ? size : 65536);
    for (Block& b : g_blocks)
        if (!b.user)
        {
            b = {base + kGuard, size, ++g_serial};
            return b.user;
        }
    Add(Finding::Contract, "the sweep's block table is full");
    std::free(base);
    return nullptr;
}

void Release(void* p)
{
    if (!p) return;
    for (Block& b : g_blocks)
        if (b.user == p)
        {
            CheckGuards(b, "when it was freed");
            std::memset(b.user - kGuard, 0xDD, b.size < 65536 ? b.size + 2 * kGuard : 65536);
            std::free(b.user - kGuard);
            b.user = nullptr;
            return;
        }
    std::free(p);
}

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
    if (!Pick(Kind::StreamFail)) return StreamAction::Normal;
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
    for (const Block& b : g_blocks)
        if (b.user && q >= b.user && q < b.user + b.size)
        {
            *start = b.user;
            *size = b.size;
            return true;
        }
    return false;
}

wchar_t g_scratch[1024];
Host g_host = {Kind::None,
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

std::string g_runText;

class NativePlatform : public Platform
{
public:
    std::vector<ScenarioInfo> Scenarios() override
    {
        int count = 0;
        const ScenarioEntry* list = ScenarioList(&count);
        std::vector<ScenarioInfo> infos;
        for (int i = 0; i < count; ++i) infos.push_back(list[i].info);
        m_infos = infos;
        return infos;
    }

    RunOutcome Run(int scenario, Kind kind, int at) override
    {
        g_runText = std::string(m_infos[scenario].group) + "/" + m_infos[scenario].name + ", " +
                    KindName(kind) + " " + std::to_string(at);
        Begin(kind, at);
        RunScenario(scenario, &g_host);
        return End();
    }

    RunOutcome Group(const char* group, bool setUp) override
    {
        Begin(Kind::None, 0);
        RunGroup(group, setUp, &g_host);
        return End();
    }

private:
    static void Begin(Kind kind, int at)
    {
        g_state = State();
        g_state.kind = kind;
        g_state.at = at;
        g_state.description = g_runText.c_str();
        g_host.kind = kind;
        g_host.at = at;
        g_findingCount = 0;
        g_serial = 0;
    }

    static RunOutcome End()
    {
        RunOutcome outcome;
        std::size_t count = 0, bytes = 0;
        const Block* first = nullptr;
        for (Block& b : g_blocks)
        {
            if (!b.user) continue;
            CheckGuards(b, "after the run");
            if (!first) first = &b;
            ++count;
            bytes += b.size;
        }
        if (count)
            Add(Finding::Leak,
                "%zu block%s (%zu bytes) not freed after the run; the first: %zu "
                "bytes, allocation %u of the run",
                count, count == 1 ? "" : "s", bytes, first->size, first->serial);
        for (Block& b : g_blocks)
            if (b.user)
            {
                std::free(b.user - kGuard);
                b.user = nullptr;
            }
        outcome.fired = g_state.fired;
        for (int k = 0; k < static_cast<int>(Kind::Count); ++k) outcome.calls[k] = g_state.calls[k];
        for (int i = 0; i < g_findingCount; ++i)
            outcome.findings.push_back({g_findings[i].finding, g_findings[i].text});
        return outcome;
    }

    std::vector<ScenarioInfo> m_infos;
};

#if defined(__SANITIZE_ADDRESS__)
void OnDeath()
{
    std::printf("CRASH during %s\n", g_runText.c_str());
}
#endif

}  // namespace
}  // namespace faultsweep::native

// Every allocation of the program passes here; those made while the library runs are
// counted, failed when picked, and guarded.
namespace fsn = faultsweep::native;

void* operator new(std::size_t size)
{
    void* p = fsn::Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size)
{
    void* p = fsn::Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return fsn::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return fsn::Allocate(size);
}
void operator delete(void* p) noexcept
{
    fsn::Release(p);
}
void operator delete[](void* p) noexcept
{
    fsn::Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    fsn::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    fsn::Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    fsn::Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    fsn::Release(p);
}

// C code's malloc (the core has none today): counted and failed like operator new; the
// block is the real one, so that any free gives it back.
extern "C" void* __wrap_malloc(std::size_t size)
{
    if (fsn::Pick(faultsweep::Kind::Allocation)) return nullptr;
    return __real_malloc(size);
}

int main(int argc, char** argv)
{
    using namespace faultsweep;
    SweepOptions options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--selftest")
            options.selftest = true;
        else if (arg == "--group" && i + 1 < argc)
            options.groups.push_back(argv[++i]);
        else
        {
            std::printf("usage: faultsweep_native [--group NAME]... [--selftest]\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(fsn::OnDeath);
#endif
    fsn::NativePlatform platform;
    return RunSweep(platform, options);
}
