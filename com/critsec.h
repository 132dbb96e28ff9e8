// A critical section that owns its initialisation and deletion, and the guard that
// holds it for a scope.
#ifndef ORVANE_COM_CRITSEC_H
#define ORVANE_COM_CRITSEC_H

#include <windows.h>

namespace orvane::com {

class CriticalSection
{
public:
    CriticalSection() noexcept : m_ok(InitializeCriticalSectionAndSpinCount(&m_cs, 0) != FALSE) {}
    ~CriticalSection()
    {
        if (m_ok) DeleteCriticalSection(&m_cs);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // False when the platform could not initialise it; it must not be entered then.
    bool Initialized() const noexcept { return m_ok; }

private:
    friend class CsGuard;

    CRITICAL_SECTION m_cs;
    bool m_ok;
};

class CsGuard
{
public:
    explicit CsGuard(CriticalSection& cs) noexcept : m_cs(cs) { EnterCriticalSection(&m_cs.m_cs); }
    ~CsGuard() { LeaveCriticalSection(&m_cs.m_cs); }
    CsGuard(const CsGuard&) = delete;
    CsGuard& operator=(const CsGuard&) = delete;

private:
    CriticalSection& m_cs;
};

}  // namespace orvane::com

#endif
