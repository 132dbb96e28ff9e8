// A lock for the library's static data that needs no run-time construction and no
// destruction: it is constant-initialised and trivially destructible, so it works at
// every point of the load and unload order, before the first and after the last
// dynamically initialised object. Usable with std::lock_guard.
//
// It spins and then yields: the data it guards is held for a few lookups at a time.
#ifndef ORVANE_SUPPORT_STATICMUTEX_H
#define ORVANE_SUPPORT_STATICMUTEX_H

#include <atomic>
#include <thread>
#include <type_traits>

// Declares a static object whose initialisation the compiler must do at compile time.
#if defined(__clang__)
#define ORVANE_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__)
#define ORVANE_CONSTINIT __constinit
#else
#define ORVANE_CONSTINIT
#endif

namespace orvane {

class StaticMutex
{
public:
    constexpr StaticMutex() noexcept = default;
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;

    void lock() noexcept
    {
        for (unsigned spins = 0; m_locked.exchange(true, std::memory_order_acquire);)
        {
            while (m_locked.load(std::memory_order_relaxed))
            {
                if (++spins > 64) std::this_thread::yield();
            }
        }
    }
    bool try_lock() noexcept { return !m_locked.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false};
};

static_assert(std::is_trivially_destructible<StaticMutex>::value,
              "a static lock is never destroyed");

}  // namespace orvane

#endif
