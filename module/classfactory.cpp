/*
 * Answers class-object requests by matching the class identifier against the class table and
 * handing out one cached factory, which passes creation on to the entry's createInstance. The
 * factory is made under a critical section at the first match and kept by the table's own
 * reference until static destruction. Client references and LockServer drive the module's lock
 * count through OrvaneModule().
 */
#include "module/classfactory.h"

#include "module/module.h"
#include "support/initorder.h"

#include <new>

OrvaneClassFactory::OrvaneClassFactory(const OrvaneClassEntry* entry) : m_ref(0), m_entry(entry) {}

STDMETHODIMP OrvaneClassFactory::QueryInterface(REFIID riid, void** ppv)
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

STDMETHODIMP_(ULONG) OrvaneClassFactory::AddRef()
{
    const LONG n = InterlockedIncrement(&m_ref);
    // Only the step from 1 to 2 takes the module lock: the table's own AddRef gives 1 and no lock,
    // a first client gives 2 and one lock, a second gives 3 and no further lock.
    if (n == 2) OrvaneModule().Lock();
    return static_cast<ULONG>(n);
}

STDMETHODIMP_(ULONG) OrvaneClassFactory::Release()
{
    const LONG n = InterlockedDecrement(&m_ref);
    if (n == 1)
        OrvaneModule().Unlock();
    else if (n == 0)
        delete this;
    return static_cast<ULONG>(n);
}

STDMETHODIMP OrvaneClassFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must ask for IUnknown, since it needs the inner object's own
    // IUnknown to control its lifetime.
    if (pOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return m_entry->createInstance(pOuter, riid, ppv);
}

STDMETHODIMP OrvaneClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        OrvaneModule().Lock();
    else
        OrvaneModule().Unlock();
    return S_OK;
}

namespace {

// The framework's COM module: the class table's lock and the cached factory.
// Constructed before every other static object of the library and destroyed last,
// when it releases the cached factory.
class ClassTableState
{
public:
    ClassTableState() : m_factory(nullptr), m_lockOk(false)
    {
        m_lockOk = InitializeCriticalSectionAndSpinCount(&m_lock, 0) != FALSE;
        if (!m_lockOk) OrvaneSetFrameworkInitFailed();
    }

    ~ClassTableState()
    {
        if (m_factory)
        {
            IClassFactory* f = m_factory;
            m_factory = nullptr;
            // With no client left this takes the count from 1 to 0, so the factory is deleted
            // without calling OrvaneModule(), whose object is destroyed earlier.
            f->Release();
        }
        if (m_lockOk) DeleteCriticalSection(&m_lock);
    }

    // Returns the cached factory (no reference added), creating it on first use.
    OrvaneClassFactory* Factory(const OrvaneClassEntry* entry)
    {
        if (!m_lockOk) return nullptr;
        EnterCriticalSection(&m_lock);
        if (!m_factory)
        {
            OrvaneClassFactory* f = new (std::nothrow) OrvaneClassFactory(entry);
            if (f)
            {
                f->AddRef();  // the table's own reference
                m_factory = f;
            }
        }
        OrvaneClassFactory* result = m_factory;
        LeaveCriticalSection(&m_lock);
        return result;
    }

private:
    CRITICAL_SECTION m_lock;
    OrvaneClassFactory* m_factory;
    bool m_lockOk;
};

ClassTableState g_classTable ORVANE_INIT_PRIORITY(ORVANE_INIT_FRAMEWORK);

}  // namespace

HRESULT OrvaneGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const OrvaneClassEntry* e = OrvaneClassTableBegin(); e != OrvaneClassTableEnd(); ++e)
    {
        if (!IsEqualCLSID(*e->clsid, clsid)) continue;
        OrvaneClassFactory* f = g_classTable.Factory(e);
        // Null means that the critical section could not be set up or that the allocation failed.
        if (!f) return E_OUTOFMEMORY;
        return f->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
