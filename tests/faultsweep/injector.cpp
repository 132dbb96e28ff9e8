// The injector's shared part (injector.h).
#include "tests/faultsweep/injector.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace faultsweep::injector {

// Bookkeeping behind the fault injection: Pick numbers the counted calls and fails the chosen one,
// the block table tracks guarded memory from GuardedAlloc to FreeGuarded, and Add stores findings
// in a fixed array. The depths, call counts and fired flag that tie these together live in this
// state. A run goes from BeginRun, which resets state and findings, to EndRun, which turns blocks
// still in the table into leak findings, copies the results out and empties the table for the next
// run.
State g_state;
bool g_trace = false;

namespace {

// Holds one of the injector's locks until the scope ends, so the early returns in Insert, Take and
// BlockOf release it too.
class Locked
{
public:
    explicit Locked(Lock lock) : m_lock(lock) { Acquire(m_lock); }
    ~Locked() { Release(m_lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Lock m_lock;
};

}  // namespace

// ---- counting --------------------------------------------------------------------------

bool Counting()
{
    // Depths rather than flags let scopes nest. One open Aside suspends counting even if a Lib
    // region is opened inside it, and a nonzero hookDepth does the same.
    return g_state.libraryDepth > 0 && g_state.asideDepth == 0 && g_state.hookDepth == 0 &&
           OnSweepThread();
}

// Returns true when the caller must fail this call. Numbers start at 1 for each kind, so with at =
// 3 the third counted call is picked, and at = 0 picks none.
bool Pick(Kind kind, const char* call, std::size_t detail, const char* text)
{
    if (!Counting()) return false;
    const int n = ++g_state.calls[static_cast<int>(kind)];
    if (g_trace)
        std::printf("  %s %d: %s %lu %s\n", KindName(kind), n, call,
                    static_cast<unsigned long>(detail), text);
    // Stream calls are counted under StreamFail whichever stream fault is planned, so the same
    // number means the same call in StreamFail and StreamShort runs. A StreamCut run matches
    // nothing here; its fault is marked through SetFired.
    const bool streamMatch = kind == Kind::StreamFail && (g_state.kind == Kind::StreamFail ||
                                                          g_state.kind == Kind::StreamShort);
    if ((g_state.kind == kind || streamMatch) && n == g_state.at && !g_state.fired)
    {
        g_state.fired = true;
        return true;
    }
    return false;
}

// ---- findings (fixed storage: hooks report from inside allocations) -------------------

namespace {

struct StoredFinding
{
    Finding finding;
    char text[400];
};
StoredFinding g_findings[96];
int g_findingCount = 0;
int g_findingsDropped = 0;

}  // namespace

// Text beyond 399 characters is cut. Once the 96 entries are used, findings are only counted, and
// EndRun reports that number as one extra finding.
void Add(Finding finding, const char* format, ...)
{
    const Locked lock(Lock::Findings);
    if (g_findingCount < static_cast<int>(sizeof(g_findings) / sizeof(g_findings[0])))
    {
        StoredFinding& f = g_findings[g_findingCount++];
        f.finding = finding;
        va_list args;
        va_start(args, format);
#if defined(_WIN32)
        __mingw_vsnprintf(f.text, sizeof(f.text), format, args);
#else
        std::vsnprintf(f.text, sizeof(f.text), format, args);
#endif
        va_end(args);
    }
    else
        ++g_findingsDropped;
}

// ---- the table of blocks handed out ----------------------------------------------------

namespace {

// Marks a slot whose block was taken. It must differ from null, because null ends a probe in Take
// and would hide blocks stored further along the same chain.
const void* const kDeleted = reinterpret_cast<const void*>(1);
std::size_t g_live = 0;
unsigned g_serial = 0;

// Multiplicative hash: the low three bits are dropped and the top 16 bits of the product are kept.
// With 64-bit pointers, key 8 becomes 1, and the product's top bits give 0x9E37 before masking.
// The mask requires kSlots to be a power of two.
std::size_t Slot(const void* key)
{
    std::uintptr_t v = reinterpret_cast<std::uintptr_t>(key) >> 3;
    v *= static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull);
    return static_cast<std::size_t>(v >> (sizeof(std::uintptr_t) * 8 - 16)) & (kSlots - 1);
}

const char* BlockName(const Block& b)
{
    return b.kind == kBstrBlock ? "BSTR" : "block";
}

}  // namespace

bool Insert(const Block& block)
{
    const Locked lock(Lock::Blocks);
    // At most half the slots hold live blocks, which keeps probes short and guarantees that the
    // loop below finds a free or deleted slot.
    if (g_live >= kSlots / 2) return false;
    for (std::size_t i = Slot(block.key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n)
    {
        if (g_blocks[i].key == nullptr || g_blocks[i].key == kDeleted)
        {
            g_blocks[i] = block;
            g_blocks[i].serial = ++g_serial;
            ++g_live;
            return true;
        }
    }
    return false;
}

// Removes the block and hands back a copy, so the caller can check and free it after the lock is
// released. False means the key is null or not in the table.
bool Take(const void* key, Block* out)
{
    if (!key) return false;
    const Locked lock(Lock::Blocks);
    for (std::size_t i = Slot(key), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n)
    {
        if (g_blocks[i].key == nullptr) break;
        if (g_blocks[i].key == key)
        {
            *out = g_blocks[i];
            g_blocks[i].key = kDeleted;
            --g_live;
            return true;
        }
    }
    return false;
}

// Stops at the first damaged byte of each guard, so a block yields at most two findings per check.
// For a BSTR both guards are reported as lying after the data.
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

// Lays out front guard, user bytes and back guard in one real allocation and returns the middle.
// The table is keyed by that user pointer, which FreeGuarded later looks up.
void* GuardedAlloc(std::size_t size, bool zero)
{
    // Keeps the sum with the two guards from wrapping round to a small allocation.
    if (size > static_cast<std::size_t>(-1) / 2) return nullptr;
    unsigned char* base = static_cast<unsigned char*>(RealMalloc(size + 2 * kGuard));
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
    const Block b = {user, base, user, size, base, kGuard, user + size, kGuard, 0, kMallocBlock};
    if (!Insert(b))
    {
        Add(Finding::Contract, "the sweep's block table is full");
        RealFree(base);
        return nullptr;
    }
    return user;
}

// False means p is not in the table and has not been touched, so the caller still has to deal with
// it.
bool FreeGuarded(void* p)
{
    Block b;
    if (!Take(p, &b)) return false;
    CheckGuards(b, "when it was freed");
    // Overwrites the contents so that a read after the free meets 0xDD instead of plausible old
    // data. It must follow CheckGuards, since it wipes the guards too.
    std::memset(b.base, 0xDD, b.size < 65536 ? b.size + 2 * kGuard : 65536);
    RealFree(b.base);
    return true;
}

// ---- the host ---------------------------------------------------------------------------

namespace {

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

// A seek has no bytes to halve, so when a StreamShort run picks an 'S' call the answer is Fail.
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

// Passing the text through "%s" keeps percent signs in it from being read as format directives.
void ReportFromScenario(Finding finding, const char* what)
{
    Add(finding, "%s", what);
}

// Scans the whole table because p may point anywhere inside a block, while Slot finds only exact
// keys. Guard bytes and the address just past the end do not count as inside.
bool BlockOf(const void* p, const unsigned char** start, std::size_t* size)
{
    const auto* q = static_cast<const unsigned char*>(p);
    const Locked lock(Lock::Blocks);
    for (std::size_t i = 0; i < kSlots; ++i)
    {
        const Block& b = g_blocks[i];
        if (b.key == nullptr || b.key == kDeleted) continue;
        if (q >= b.user && q < b.user + b.size)
        {
            *start = b.user;
            *size = b.size;
            return true;
        }
    }
    return false;
}

// BeginRun leaves this alone, so what one run writes here is still there for the next.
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

}  // namespace

const Host* TheHost()
{
    return &g_hostObject;
}

// ---- runs ------------------------------------------------------------------------------

void BeginRun(Kind kind, int at, const char* description)
{
    g_state = State();
    g_state.kind = kind;
    g_state.at = at;
    g_state.description = description;
    // Scenarios read kind and at from the host while Pick reads them from g_state, so both copies
    // must be set together.
    g_hostObject.kind = kind;
    g_hostObject.at = at;
    g_findingCount = 0;
    g_findingsDropped = 0;
    g_serial = 0;
}

void EndRun(RunOutcome* outcome, const char* when)
{
    // Blocks the library got and did not give back.
    Block leaked[8];
    int leaks = 0;
    std::size_t leakedBytes = 0, count = 0;
    {
        // Only the table walk is under this lock. The first eight blocks are copied out, and their
        // guards are checked afterwards, before the memory is released.
        const Locked lock(Lock::Blocks);
        for (std::size_t i = 0; i < kSlots; ++i)
        {
            Block& b = g_blocks[i];
            if (b.key != nullptr && b.key != kDeleted)
            {
                if (leaks < 8) leaked[leaks++] = b;
                leakedBytes += b.size;
                ++count;
            }
            // Clears deleted marks as well as live keys, so the next run starts with unbroken null
            // slots and short probes.
            b.key = nullptr;
        }
        g_live = 0;
    }
    for (int i = 0; i < leaks; ++i) CheckGuards(leaked[i], "after the run");
    if (count)
        Add(Finding::Leak,
            "%zu block%s (%zu bytes) not freed %s; the first: %s of %zu bytes, allocation %u "
            "of the run",
            count, count == 1 ? "" : "s", leakedBytes, when, BlockName(leaked[0]), leaked[0].size,
            leaked[0].serial);
    // (The leaked blocks are given back here, so that one run's leak does not grow.)
    for (int i = 0; i < leaks; ++i)
        if (leaked[i].kind == kMallocBlock) RealFree(leaked[i].base);

    outcome->fired = g_state.fired;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) outcome->calls[k] = g_state.calls[k];
    for (int i = 0; i < g_findingCount; ++i)
        outcome->findings.push_back({g_findings[i].finding, g_findings[i].text});
    if (g_findingsDropped)
        outcome->findings.push_back(
            {Finding::Contract, std::to_string(g_findingsDropped) + " more findings in this run"});
    g_findingCount = 0;
}

}  // namespace faultsweep::injector
