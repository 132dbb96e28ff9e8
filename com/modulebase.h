// The module object of an in-process server: its lock count, the lock for static
// data, the termination list and the global interface table.
//
// One module object exists per server. It registers itself as the process's module
// object for the framework when constructed and withdraws when destroyed; everything
// that counts locks goes through LockModule/UnlockModule, which do nothing while no
// module object lives. So an object that outlives the module object (a class factory
// still held by a client when the library unloads, say) never calls into it.
#ifndef ORVANE_COM_MODULEBASE_H
#define ORVANE_COM_MODULEBASE_H

#include <windows.h>
#include <objidl.h>

#include "com/classtable.h"
#include "com/comptr.h"
#include "com/critsec.h"
#include "com/registrar.h"

#include <utility>
#include <vector>

namespace orvane::com {

class ModuleBase
{
public:
    typedef void(WINAPI* TermFunc)(DWORD_PTR arg);

    ModuleBase(const ModuleBase&) = delete;
    ModuleBase& operator=(const ModuleBase&) = delete;

    // Virtual operations, in this slot order.
    virtual ~ModuleBase();
    // Lock count changes: atomic; they return the new count.
    virtual LONG Lock();
    virtual LONG Unlock();
    virtual LONG GetLockCount();
    // The process's global interface table, created on first use and held by the module
    // object until it is destroyed; the caller receives a reference of its own. Throws
    // the creation's failure (E_UNEXPECTED when the module object is not initialised).
    virtual ComPtr<IGlobalInterfaceTable> GetGITPtr();
    // Adds the replacements every registry script of the module gets (APPID, ...).
    virtual void AddCommonRGSReplacements(RegReplacements* replacements) = 0;

    // True once the lock for static data is initialised, until destruction.
    bool Initialized() const noexcept { return m_initialized; }
    const GUID& TypeLibId() const noexcept { return m_libid; }
    const ClassTable& Classes() const noexcept { return m_classes; }

    // Serialises first loads of shared static data (type information, ...).
    CriticalSection& StaticDataLock() noexcept { return m_staticDataLock; }
    // Adds a function that runs when the module object is destroyed (last added, first
    // run). Throws E_UNEXPECTED when the module object is not initialised.
    void AddTermFunc(TermFunc func, DWORD_PTR arg);

protected:
    // Construction and destruction run the start and stop hooks of every class of
    // the class table, with true and false.
    ModuleBase(const GUID& libid, const ClassTable& classes) noexcept;

    // How GetGITPtr creates the global interface table on first use: one reference for
    // the module object. The process's own table unless a server (a test) says otherwise.
    // (It stands for the platform's creation call and answers as that does.)
    typedef HRESULT (*GitCreator)(IGlobalInterfaceTable** ppGIT);
    void SetGitCreator(GitCreator creator) noexcept { m_createGit = creator; }

private:
    static HRESULT CreateProcessGit(IGlobalInterfaceTable** ppGIT);

    volatile LONG m_lockCount = 0;
    CriticalSection m_staticDataLock;
    std::vector<std::pair<TermFunc, DWORD_PTR>> m_termFuncs;
    GUID m_libid;
    ComPtr<IGlobalInterfaceTable> m_git;
    GitCreator m_createGit = CreateProcessGit;
    const ClassTable& m_classes;
    bool m_initialized = false;
};

// The living module object of this server, or null before and after its lifetime.
ModuleBase* CurrentModule() noexcept;

// Lock count changes on the living module object; without one they do nothing and
// return 0.
LONG LockModule() noexcept;
LONG UnlockModule() noexcept;

// One module lock, held for the lifetime of the object that owns this member.
class ModuleLock
{
public:
    ModuleLock() noexcept { LockModule(); }
    ~ModuleLock() { UnlockModule(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

// True when a static object of the server failed to initialise at load (one of the
// framework's locks, the module object's, or a constant the library allocates):
// DllMain then refuses the load.
bool StaticInitFailed() noexcept;
void RecordStaticInitFailure() noexcept;

// What a server's DllMain answers: it refuses DLL_PROCESS_ATTACH when a static object
// failed to initialise and accepts everything else, doing nothing (unloading work is
// done by the static destructors).
BOOL ServerDllMain(DWORD reason) noexcept;

}  // namespace orvane::com

#endif
