// The thread-local slot registry: a map from key to slot index behind a lock, so
// that set, get and remove may run concurrently from any threads.
#include "orvane/tlsindex.h"

#include "support/initorder.h"
#include "support/tlsregistry.h"

#include <map>
#include <mutex>

namespace {

constexpr DWORD kNoSlot = 0xFFFFFFFF;  // what TlsAlloc returns on failure

std::map<CKvTlsIndex::TLSINDEX, DWORD> s_registry ORVANE_INIT_PRIORITY(ORVANE_INIT_TLS_REGISTRY);
}  // namespace

ORVANE_CONSTINIT orvane::StaticMutex orvane::support::g_slotRegistryLock;

CKvTlsIndex& CKvTlsIndex::operator=(const CKvTlsIndex&) = default;

int CKvTlsIndex::SetTlsIndex(TLSINDEX key, DWORD dwIndex)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotRegistryLock);
    s_registry.insert({key, dwIndex});
    return 1;
}

int CKvTlsIndex::GetTlsIndex(TLSINDEX key, DWORD* pdwIndex)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotRegistryLock);
    const auto it = s_registry.find(key);
    if (it == s_registry.end())
    {
        *pdwIndex = kNoSlot;
        return 0;
    }
    *pdwIndex = it->second;
    return 1;
}

void CKvTlsIndex::RemoveTlsIndex(TLSINDEX key)
{
    std::lock_guard<orvane::StaticMutex> lock(orvane::support::g_slotRegistryLock);
    s_registry.erase(key);
}
