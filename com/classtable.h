// The server's class table: one entry per COM class, each with a class factory that
// is created on the first request and cached until the table is destroyed.
#ifndef ORVANE_COM_CLASSTABLE_H
#define ORVANE_COM_CLASSTABLE_H

#include <windows.h>
#include <unknwn.h>

#include "com/comptr.h"
#include "com/critsec.h"

#include <cstddef>

namespace orvane::com {

struct ClassEntry
{
    const CLSID* clsid;
    // Applies the class's registry script in register (TRUE) or unregister mode; throws
    // its failure (it runs inside the registration exports).
    void (*updateRegistry)(BOOL doRegister);
    // Creates an instance, plain or aggregated when outer is given: the class's part of
    // IClassFactory::CreateInstance, with that method's results. It throws nothing.
    HRESULT(WINAPI* createInstance)(IUnknown* outer, REFIID riid, void** ppv) noexcept;
    // Start/stop hook: true when the module object is constructed, false when destroyed.
    void(WINAPI* objectMain)(bool starting);
};

class ClassFactory;

// The entries with one cached factory each. The table's own reference on a factory
// does not lock the module; a factory locks it while a client holds it.
class ClassTable
{
public:
    ClassTable(const ClassTable&) = delete;
    ClassTable& operator=(const ClassTable&) = delete;

    const ClassEntry* begin() const noexcept { return m_entries; }
    const ClassEntry* end() const noexcept { return m_entries + m_count; }

    // DllGetClassObject: the factory of clsid's entry, created on the first request
    // (racing first requests get one and the same factory), asked for riid.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

protected:
    ClassTable(const ClassEntry* entries, ComPtr<ClassFactory>* factories,
               std::size_t count) noexcept;
    ~ClassTable();

private:
    const ClassEntry* m_entries;
    ComPtr<ClassFactory>* m_factories;  // parallel to m_entries
    std::size_t m_count;
    CriticalSection m_lock;
};

// A class table over a fixed array of N entries.
template <std::size_t N>
class StaticClassTable : public ClassTable
{
public:
    explicit StaticClassTable(const ClassEntry (&entries)[N]) noexcept
        : ClassTable(entries, m_slots, N)
    {}
    // The cached factories are released here, before the table's lock goes.
    ~StaticClassTable()
    {
        for (ComPtr<ClassFactory>& slot : m_slots) slot.Reset();
    }

private:
    ComPtr<ClassFactory> m_slots[N];
};

// The class factory of one class-table entry. Its reference count is atomic; when it
// rises to 2 (a client holds the factory besides the table) it takes a module lock,
// when it falls back to 1 it drops it, at 0 it is destroyed.
class ClassFactory : public IClassFactory
{
public:
    explicit ClassFactory(const ClassEntry& entry) noexcept;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    const ClassEntry& Entry() const noexcept { return m_entry; }

private:
    virtual ~ClassFactory() = default;

    volatile LONG m_refs = 0;
    const ClassEntry& m_entry;
};

}  // namespace orvane::com

#endif
