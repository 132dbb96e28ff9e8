// The part of the sweep's injector that both platforms share (see sweep.h for the whole
// design): the state of a run and the counting of its calls, the findings it stores, the
// table of guarded blocks the allocation hooks hand out, and the Host the scenarios see.
// Each platform's injector (injector_win.cpp; natively main_native.cpp) makes the hooks
// and provides what is its own, declared at the end: whether the calling thread is the
// sweep's, the real allocation functions, the locks and the block table's storage.
//
// The hooks run inside allocations: nothing here allocates (fixed storage throughout).
#ifndef ORVANE_TESTS_FAULTSWEEP_INJECTOR_H
#define ORVANE_TESTS_FAULTSWEEP_INJECTOR_H

#include "tests/faultsweep/sweep.h"

#include <cstddef>

namespace faultsweep::injector {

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
    const char* description = "";
};
extern State g_state;
extern bool g_trace;  // every counted call is printed (faultsweep.exe: FAULTSWEEP_TRACE set)

// Whether a call made now is counted: inside a Lib region and no Aside region (host.h),
// outside the hooks' own work, on the sweep's thread.
bool Counting();

// Counts a call of `kind` (the stream kinds share one count) and tells whether it is the
// one to fail; `call`, `detail` and `text` are what the trace shows of it.
bool Pick(Kind kind, const char* call = "", std::size_t detail = 0, const char* text = "");

struct HookScope
{
    HookScope() { ++g_state.hookDepth; }
    ~HookScope() { --g_state.hookDepth; }
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
};

// ---- findings --------------------------------------------------------------------------

// A finding of this run (formatted by the GNU rules on every platform).
void Add(Finding finding, const char* format, ...) SWEEP_FORMAT(2, 3);

// ---- the table of blocks handed out ----------------------------------------------------

enum BlockKind : unsigned char
{
    kMallocBlock = 1,
    kBstrBlock = 2  // (Windows: a BSTR, whose block CoTaskMemFree gives back)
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

// An open-addressing table of kSlots blocks, at most half of them live.
constexpr std::size_t kSlots = 1u << 16;

// Records a block (its serial is given here); false when the table is full.
bool Insert(const Block& block);
// Removes the block of `key` into *out; false when there is none.
bool Take(const void* key, Block* out);
// Adds an Overrun finding when a guard byte of the block was overwritten.
void CheckGuards(const Block& b, const char* when);

// A malloc block of `size` bytes with kGuard guard bytes on each side, recorded; its bytes
// zero, or 0xCD (in the first 64 KiB) so that a reader of what was never written sees it.
void* GuardedAlloc(std::size_t size, bool zero);
// Gives back a recorded malloc block, its guards checked; false when p is none of them.
bool FreeGuarded(void* p);

// ---- runs ------------------------------------------------------------------------------

const Host* TheHost();

// A run: counters and findings reset, the call to fail chosen.
void BeginRun(Kind kind, int at, const char* description);
// Adds the leaks (blocks not given back `when`) and overruns of the blocks the library got
// and hands the findings over.
void EndRun(RunOutcome* outcome, const char* when);

// ---- what each platform's injector provides ---------------------------------------------

// Whether the calling thread is the one the sweep runs the scenarios on.
bool OnSweepThread();
// The allocator the guarded blocks come from, not counted and never failed.
void* RealMalloc(std::size_t size);
void RealFree(void* p);
// The locks of the findings and of the block table (hooks may run on other threads).
enum class Lock
{
    Findings,
    Blocks
};
void Acquire(Lock lock);
void Release(Lock lock);
// The block table's kSlots slots, zeroed; never from the hooked heap.
extern Block* g_blocks;

}  // namespace faultsweep::injector

#endif
