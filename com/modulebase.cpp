/*
 * Keeps the current module object in an atomic pointer, through which free functions reach its
 * lock count, and a flag that records a failed static initialisation. ServerDllMain reads the flag
 * at process attach, so static objects must be constructed before it runs. The module's
 * constructor and destructor call the class entries' hooks, and the destructor then runs the
 * registered termination functions.
 */
#include "com/modulebase.h"

#include "com/hresult.h"

#include <atomic>

namespace orvane::com {

namespace {

// Constant-initialised, so static constructors in other source files can use it in whatever order
// they run.
std::atomic<ModuleBase*> g_module{nullptr};
std::atomic<bool> g_frameworkInitFailed{false};

}  // namespace

bool StaticInitFailed() noexcept
{
    return g_frameworkInitFailed.load();
}

void RecordStaticInitFailure() noexcept
{
    g_frameworkInitFailed.store(true);
}

BOOL ServerDllMain(DWORD reason) noexcept
{
    if (reason == DLL_PROCESS_ATTACH && StaticInitFailed()) return FALSE;
    return TRUE;
}

ModuleBase* CurrentModule() noexcept
{
    return g_module.load();
}

LONG LockModule() noexcept
{
    ModuleBase* module = g_module.load();
    return module ? module->Lock() : 0;
}

LONG UnlockModule() noexcept
{
    ModuleBase* module = g_module.load();
    return module ? module->Unlock() : 0;
}

ModuleBase::ModuleBase(const GUID& libid, const ClassTable& classes) noexcept
    : m_libid(GUID_NULL), m_classes(classes)
{
    // Published before the hooks run, so a hook can already lock the module.
    g_module.store(this);
    if (m_staticDataLock.Initialized())
        m_initialized = true;
    else
        RecordStaticInitFailure();
    m_libid = libid;
    for (const ClassEntry& entry : m_classes)
        if (entry.objectMain) entry.objectMain(true);
}

ModuleBase::~ModuleBase()
{
    // From here on nothing reaches this object through the framework.
    ModuleBase* self = this;
    // Clears the pointer only if it still names this object; a module constructed later stays
    // current.
    g_module.compare_exchange_strong(self, nullptr);

    for (const ClassEntry& entry : m_classes)
        if (entry.objectMain) entry.objectMain(false);
    // Without the lock AddTermFunc and GetGITPtr throw, so there is nothing to undo.
    if (!m_initialized) return;
    // The last registered runs first, while GetGITPtr still works.
    for (auto it = m_termFuncs.rbegin(); it != m_termFuncs.rend(); ++it) it->first(it->second);
    m_termFuncs.clear();
    m_git.Reset();
    m_initialized = false;
}

LONG ModuleBase::Lock()
{
    return InterlockedIncrement(&m_lockCount);
}

LONG ModuleBase::Unlock()
{
    return InterlockedDecrement(&m_lockCount);
}

LONG ModuleBase::GetLockCount()
{
    // Exchanging 0 for 0 reads the count atomically and leaves it unchanged.
    return InterlockedCompareExchange(&m_lockCount, 0, 0);
}

ComPtr<IGlobalInterfaceTable> ModuleBase::GetGITPtr()
{
    if (!m_initialized) throw ComError(E_UNEXPECTED);
    CsGuard guard(m_staticDataLock);
    if (!m_git) ThrowIfFailed(m_createGit(m_git.Put()));
    // The caller's reference is added before the guard unlocks.
    return m_git;
}

HRESULT ModuleBase::CreateProcessGit(IGlobalInterfaceTable** ppGIT)
{
    return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IGlobalInterfaceTable, reinterpret_cast<void**>(ppGIT));
}

void ModuleBase::AddTermFunc(TermFunc func, DWORD_PTR arg)
{
    if (!m_initialized) throw ComError(E_UNEXPECTED);
    CsGuard guard(m_staticDataLock);
    m_termFuncs.emplace_back(func, arg);
}

}  // namespace orvane::com
