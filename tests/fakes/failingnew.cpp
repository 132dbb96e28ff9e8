// The replaceable operator new and delete of a test program, on malloc and free, with a
// failure that the test plants (failingnew.h).
#include "tests/fakes/failingnew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_countdown{0};
std::atomic<bool> g_came{false};

}  // namespace

namespace fakes {

void FailAllocation(long nth)
{
    g_came = false;
    g_countdown = nth;
}

bool PlantedFailureCame()
{
    return g_came.exchange(false);
}

}  // namespace fakes

void* operator new(std::size_t size)
{
    if (g_countdown.load() > 0 && g_countdown.fetch_sub(1) == 1)
    {
        g_came = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

// (GCC takes the replacement's free for a mismatch with the new of the caller.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
