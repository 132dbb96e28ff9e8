/*
 * Implements the process-wide module object: its lock count, a cached Global Interface Table
 * pointer and a list of termination callbacks. The constructor starts the table's classes through
 * objectMain, and the destructor stops them before it runs the callbacks and frees the rest. While
 * the module lives, one critical section guards the callback list and the cached pointer; the lock
 * count uses interlocked operations instead.
 */
#include "module/module.h"

#include "module/appid.h"
#include "module/classtable.h"
#include "support/initorder.h"
#include "orvane/orvane_idl.h"

#include <new>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Constant-initialised, so it already holds false when static constructors in other files run and
// may set it.
bool g_frameworkInitFailed = false;

}  // namespace

bool OrvaneFrameworkInitFailed()
{
    return g_frameworkInitFailed;
}
void OrvaneSetFrameworkInitFailed()
{
    g_frameworkInitFailed = true;
}

HINSTANCE OrvaneModuleInstance()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

COrvaneModule::COrvaneModule()
    : m_nLockCnt(0), m_libid(GUID_NULL), m_pGIT(nullptr), m_bInitialized(false)
{
    if (!InitializeCriticalSectionAndSpinCount(&m_csStaticData, 0))
        OrvaneSetFrameworkInitFailed();
    else
        m_bInitialized = true;

    m_libid = LIBID_OrvaneLib;

    for (const OrvaneClassEntry* e = OrvaneClassTableBegin(); e != OrvaneClassTableEnd(); ++e)
        if (e->objectMain) e->objectMain(true);
}

COrvaneModule::~COrvaneModule()
{
    for (const OrvaneClassEntry* e = OrvaneClassTableBegin(); e != OrvaneClassTableEnd(); ++e)
        if (e->objectMain) e->objectMain(false);

    if (m_bInitialized)
    {
        // Callbacks run in reverse order of registration: with A added before B, B runs first. The
        // cached table pointer is released only after them.
        for (auto it = m_termFuncs.rbegin(); it != m_termFuncs.rend(); ++it) it->first(it->second);
        m_termFuncs.clear();
        if (m_pGIT)
        {
            IGlobalInterfaceTable* git = m_pGIT;
            m_pGIT = nullptr;
            git->Release();
        }
        DeleteCriticalSection(&m_csStaticData);
        m_bInitialized = false;
    }
}

LONG COrvaneModule::Lock()
{
    return InterlockedIncrement(&m_nLockCnt);
}
LONG COrvaneModule::Unlock()
{
    return InterlockedDecrement(&m_nLockCnt);
}
LONG COrvaneModule::GetLockCount()
{
    // Exchanging 0 for 0 changes nothing, which makes this an atomic read.
    return InterlockedCompareExchange(&m_nLockCnt, 0, 0);
}

HRESULT COrvaneModule::GetGITPtr(IGlobalInterfaceTable** ppGIT)
{
    if (!ppGIT) return E_POINTER;
    *ppGIT = nullptr;
    EnterCriticalSection(&m_csStaticData);
    HRESULT hr = S_OK;
    if (!m_pGIT)
        hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
    if (SUCCEEDED(hr))
    {
        *ppGIT = m_pGIT;
        // The reference from creation stays with the module, so the caller gets one of its own to
        // release.
        m_pGIT->AddRef();
    }
    LeaveCriticalSection(&m_csStaticData);
    return hr;
}

const wchar_t* COrvaneModule::AppIdString() const
{
    return ORVANE_APPID_STRING;
}

HRESULT COrvaneModule::AddTermFunc(TermFunc func, DWORD_PTR arg)
{
    if (!m_bInitialized) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    EnterCriticalSection(&m_csStaticData);
    try
    {
        m_termFuncs.emplace_back(func, arg);
    }
    catch (const std::bad_alloc&)
    {
        // Caught here so that the critical section is still left and the caller gets an HRESULT.
        hr = E_OUTOFMEMORY;
    }
    LeaveCriticalSection(&m_csStaticData);
    return hr;
}

namespace {
// Constructed after every other static object of the library, destroyed first.
COrvaneModule g_module ORVANE_INIT_PRIORITY(ORVANE_INIT_MODULE);
}  // namespace

COrvaneModule& OrvaneModule()
{
    return g_module;
}
