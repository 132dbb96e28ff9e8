// The cached class factory of the class table.
#ifndef ORVANE_MODULE_CLASSFACTORY_H
#define ORVANE_MODULE_CLASSFACTORY_H

#include <windows.h>
#include <unknwn.h>

#include "module/classtable.h"

// Reference count is atomic. The class table holds one reference that does not lock
// the module; while any client holds the factory (count 2 or more) it holds one
// module lock.
class OrvaneClassFactory : public IClassFactory
{
public:
    explicit OrvaneClassFactory(const OrvaneClassEntry* entry);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    virtual ~OrvaneClassFactory() = default;

    volatile LONG m_ref;
    const OrvaneClassEntry* m_entry;
};

// Hands out the class factory for clsid, creating and caching it on first request.
HRESULT OrvaneGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

#endif
