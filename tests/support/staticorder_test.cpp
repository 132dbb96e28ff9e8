// The locks that guard the colour table and the slot table need no run-time
// construction and no destruction, so they belong to no slot of the static order and
// work from the first moment of the load to the last of the unload.
//
// Compile-time part: the locks are StaticMutex objects, a type that is constant-
// initialised and trivially destructible. (With MinGW's posix threads a std::mutex is
// neither: its constructor runs among the default-order objects, after the module
// object, and its destructor is registered with atexit and runs before the tables'.
// winpthreads then re-initialises it lazily, so nothing fails visibly; the type is
// what keeps the locks out of the order.)
//
// Run-time part: a static object constructed right after the slot table, before
// every default-order object, and destroyed after all of them, uses both services.
#include "color/colortable.h"
#include "orvane/colindexmap.h"
#include "orvane/tlsindex.h"
#include "support/initorder.h"
#include "support/staticmutex.h"
#include "support/tlsslots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

static_assert(std::is_same<decltype(orvane::color::g_tableLock), orvane::StaticMutex>::value,
              "the colour table's lock needs no construction");
static_assert(
    std::is_same<decltype(orvane::support::g_slotTableLock), orvane::StaticMutex>::value,
    "the slot table's lock needs no construction");
static_assert(std::is_trivially_destructible<orvane::StaticMutex>::value,
              "a static lock is never destroyed");
// Fails to compile unless the type is constant-initialised.
ORVANE_CONSTINIT orvane::StaticMutex g_constantInitialised;

namespace {

constexpr auto kProbeKey = static_cast<CKvTlsIndex::TLSINDEX>(0x4242);

// What the probe saw while the library's static objects were being constructed.
struct ProbeResult
{
    bool ran = false;
    bool threw = false;
    int colourFound = 0;
    unsigned int colour = 0;
    int slotFound = 0;
    DWORD slot = 0;
};

ProbeResult g_atLoad;

// Uses both services; false when either threw or answered wrongly.
bool UseServices(ProbeResult* result)
{
    result->ran = true;
    try
    {
        result->colourFound = CKvColIndexMap::GetColRGBbyIndex(1, &result->colour);
        CKvTlsIndex::SetTlsIndex(kProbeKey, 77);
        result->slotFound = CKvTlsIndex::GetTlsIndex(kProbeKey, &result->slot);
    }
    catch (...)
    {
        result->threw = true;
    }
    return !result->threw && result->colourFound == 1 && result->colour == 0x0000FF &&
           result->slotFound == 1 && result->slot == 77;
}

class LoadOrderProbe
{
public:
    LoadOrderProbe() { UseServices(&g_atLoad); }
    ~LoadOrderProbe()
    {
        // After main: nothing can report through the test framework any more.
        ProbeResult atUnload;
        if (!UseServices(&atUnload))
        {
            std::fprintf(stderr, "the static locks failed after the default-order objects were "
                                 "destroyed\n");
            std::_Exit(3);
        }
    }
};

// Right after the slot table, before the module object's slot and long before
// the default order.
LoadOrderProbe g_probe ORVANE_INIT_PRIORITY(ORVANE_INIT_TLS_SLOTS + 1);

}  // namespace

TEST(StaticOrder, ServicesWorkFromTheirSlotOfTheLoadOrder)
{
    ASSERT_TRUE(g_atLoad.ran);
    EXPECT_FALSE(g_atLoad.threw) << "a lock was used before it was constructed";
    EXPECT_EQ(1, g_atLoad.colourFound);
    EXPECT_EQ(0x0000FFu, g_atLoad.colour);
    EXPECT_EQ(1, g_atLoad.slotFound);
    EXPECT_EQ(77u, g_atLoad.slot);
}

// The lock is the platform's: it excludes other threads and is not held twice.
TEST(StaticMutex, ExcludesOtherThreads)
{
    ORVANE_CONSTINIT static orvane::StaticMutex lock;
    static long counter = 0;  // incremented in separate load and store steps
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i)
            {
                std::lock_guard<orvane::StaticMutex> guard(lock);
                const long seen = counter;
                std::this_thread::yield();  // invites a switch while the lock is held
                counter = seen + 1;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(long{kThreads} * kRounds, counter);

    lock.lock();
    EXPECT_FALSE(lock.try_lock()) << "held already";
    lock.unlock();
    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
}
