// The thread-local slot table: a map from key to slot index behind a lock, so
// that set, get and remove may run concurrently from any threads.
#include "orvane/tlsindex.h"

#include "support/initorder.h"
#include "support/tlsslots.h"

#include <map>
#include <mutex>

namespace {

constexpr DWORD kNoSlot = 0xFFFFFFFF;  // what TlsAlloc returns on failure

std::map<CKvTlsIndex::TLSINDEX, DWORD> s_slots ORVANE_INIT_PRIORITY(ORVANE_INIT_TLS_SLOTS);
}  // namespace

ORVANE_CONSTINIT orvane::StaticMutex orvane::support::g_slotTableLock;

CKvTlsIndex& CKvTlsIndex::operator=(const CKvTlsIndex&) = default;

int CKvTlsIndex::SetTlsIndex(TLSINDEX key, DWORD dwIndex)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotTableLock);
    // The exported boundary. Only the new entry's allocation can fail: no room for it
    // is the failure result, with the table as it was.
    try
    {
        s_slots.insert({key, dwIndex});
    }
    catch (...)
    {
        return 0;
    }
    return 1;
}

int CKvTlsIndex::GetTlsIndex(TLSINDEX key, DWORD* pdwIndex)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotTableLock);
    const auto it = s_slots.find(key);
    if (it == s_slots.end())
    {
        *pdwIndex = kNoSlot;
        return 0;
    }
    *pdwIndex = it->second;
    return 1;
}

void CKvTlsIndex::RemoveTlsIndex(TLSINDEX key)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotTableLock);
    s_slots.erase(key);
}
