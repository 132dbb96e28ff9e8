// A lock for the library's static data that needs no run-time construction and no
// destruction: it is constant-initialised and trivially destructible, so it works at
// every point of the load and unload order, before the first and after the last
// dynamically initialised object. Usable with std::lock_guard.
//
// It is the platform's own lock of that kind: a slim reader/writer lock taken
// exclusively on Windows (SRWLOCK_INIT), a mutex with its static initialiser elsewhere
// (PTHREAD_MUTEX_INITIALIZER). Neither needs to be destroyed; a waiting thread sleeps
// instead of spinning. Not recursive.
#ifndef ORVANE_SUPPORT_STATICMUTEX_H
#define ORVANE_SUPPORT_STATICMUTEX_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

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

#if defined(_WIN32)
    void lock() noexcept
    {
        AcquireSRWLockExclusive(&m_lock);
    }
    bool try_lock() noexcept
    {
        return TryAcquireSRWLockExclusive(&m_lock) != 0;
    }
    void unlock() noexcept
    {
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
#else
    // A default mutex fails only for misuse (locking it again from the owning thread,
    // unlocking it from another), which the lock's users never do.
    void lock() noexcept
    {
        pthread_mutex_lock(&m_lock);
    }
    bool try_lock() noexcept
    {
        return pthread_mutex_trylock(&m_lock) == 0;
    }
    void unlock() noexcept
    {
        pthread_mutex_unlock(&m_lock);
    }

private:
    pthread_mutex_t m_lock = PTHREAD_MUTEX_INITIALIZER;
#endif
};

static_assert(std::is_trivially_destructible_v<StaticMutex>,
              "a static lock is never destroyed");

}  // namespace orvane

#endif
