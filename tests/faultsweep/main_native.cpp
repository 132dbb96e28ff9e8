// faultsweep_native: the sweep of the portable core (see sweep.h), linked in. Allocations
// are counted and failed by this program's global operator new (every variant but the
// aligned ones) and, for C code, by -Wl,--wrap=malloc; blocks made while the library runs
// get 16 guard bytes on each side and are recorded (injector.h), so that leaks and
// overruns are seen per run (AddressSanitizer watches the rest).
#include "tests/faultsweep/injector.h"
#include "tests/faultsweep/scenarios.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

// What the shared part of the injector gets from this platform: one thread, no locks, the
// C library's allocator behind the wrapped malloc.
namespace faultsweep::injector {
namespace {

Block g_table[kSlots];

}  // namespace

bool OnSweepThread()
{
    return true;
}

void* RealMalloc(std::size_t size)
{
    return __real_malloc(size);
}

void RealFree(void* p)
{
    std::free(p);
}

void Acquire(Lock) {}
void Release(Lock) {}

Block* g_blocks = g_table;

}  // namespace faultsweep::injector

namespace faultsweep::native {
namespace {

using namespace faultsweep::injector;

void* Allocate(std::size_t size)
{
    if (Pick(Kind::Allocation)) return nullptr;
    if (!Counting()) return __real_malloc(size ? size : 1);
    return GuardedAlloc(size, false);
}

void Free(void* p)
{
    if (!FreeGuarded(p)) std::free(p);
}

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
        BeginRun(kind, at, g_runText.c_str());
        RunScenario(scenario, TheHost());
        return End();
    }

    RunOutcome Group(const char* group, bool setUp) override
    {
        BeginRun(Kind::None, 0, g_runText.c_str());
        RunGroup(group, setUp, TheHost());
        return End();
    }

private:
    static RunOutcome End()
    {
        RunOutcome outcome;
        EndRun(&outcome, "after the run");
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
    fsn::Free(p);
}
void operator delete[](void* p) noexcept
{
    fsn::Free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    fsn::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    fsn::Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    fsn::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    fsn::Free(p);
}

// C code's malloc (the core has none today): counted and failed like operator new; the
// block is the real one, so that any free gives it back.
extern "C" void* __wrap_malloc(std::size_t size)
{
    if (faultsweep::injector::Pick(faultsweep::Kind::Allocation)) return nullptr;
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
