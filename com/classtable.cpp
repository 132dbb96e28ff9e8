/*
 * Finds a class's entry by linear search, creates its factory under the table's lock and lets the
 * factory's QueryInterface give the client its pointer. The slot keeps one reference of its own.
 * ClassFactory turns the count's moves between 1 and 2 into module lock and unlock calls, so a
 * factory that is merely cached leaves the module's lock count alone.
 */
#include "com/classtable.h"

#include "com/modulebase.h"

#include <new>

namespace orvane::com {

ClassTable::ClassTable(const ClassEntry* entries, ComPtr<ClassFactory>* factories,
                       std::size_t count) noexcept
    : m_entries(entries), m_factories(factories), m_count(count)
{
    // A noexcept constructor cannot report this, so the failure is recorded for ServerDllMain to
    // refuse the load.
    if (!m_lock.Initialized()) RecordStaticInitFailure();
}

ClassTable::~ClassTable() = default;

HRESULT ClassTable::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < m_count; ++i)
    {
        if (!IsEqualCLSID(*m_entries[i].clsid, clsid)) continue;
        if (!m_lock.Initialized()) return E_UNEXPECTED;
        ComPtr<ClassFactory> factory;
        {
            CsGuard guard(m_lock);
            ComPtr<ClassFactory>& slot = m_factories[i];
            if (!slot)
            {
                ClassFactory* created = new (std::nothrow) ClassFactory(m_entries[i]);
                if (!created) return E_OUTOFMEMORY;
                // On a first request the count goes from 0 to 1 here, to 2 with the local copy
                // (module locked) and to 3 with a successful query; the local's end leaves 2.
                // After a failed query it falls to 1 and the module is unlocked.
                slot = ComPtr<ClassFactory>(created);  // the table's own reference
            }
            // A client reference while the entry is asked for its interface.
            factory = slot;
        }
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

ClassFactory::ClassFactory(const ClassEntry& entry) noexcept : m_entry(entry) {}

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory))
    {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef()
{
    const LONG n = InterlockedIncrement(&m_refs);
    if (n == 2) LockModule();
    return static_cast<ULONG>(n);
}

STDMETHODIMP_(ULONG) ClassFactory::Release()
{
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 1)
        UnlockModule();
    else if (n == 0)
        delete this;
    // Only the local count is used here, as the object may already be deleted.
    return static_cast<ULONG>(n);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return m_entry.createInstance(outer, riid, ppv);
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        LockModule();
    else
        UnlockModule();
    return S_OK;
}

}  // namespace orvane::com
