// The earlier release's Initialize and Uninitialize: levels that nest, with the
// shared components' state saved on a stack, and the components created in the host's
// standard work path; and its four-argument GenVembaAPI.
//
// With balanced calls the stack holds one record for each level above the first: an
// Initialize at depth 1 or more saves the state of the level below, and the
// Uninitialize that ends its level releases its components and brings that state back.
#include "orvane/globaldata.h"

#include "com/comptr.h"
#include "com/hresult.h"
#include "globaldata/ivorak.h"
#include "globaldata/sharedcomponents.h"
#include "orvane/components.h"
#include "support/currentdirectory.h"
#include "support/initorder.h"

#include <memory>
#include <utility>
#include <vector>

using orvane::com::ComPtr;

namespace orvane::globaldata {

namespace {

// One saved state of the shared components.
struct SavedGlobalState
{
    std::list<unsigned long>* sceneDocData = nullptr;
    ComPtr<IUnknown> fontlib;
    ComPtr<IUnknown> printManger;
    void* frmAssembly = nullptr;
    ComPtr<IUnknown> giPalette;
    ComPtr<IUnknown> mexal;
    ComPtr<IUnknown> apiGenerator;

    // The plain pointers are let go without freeing anything; the references still
    // held are released generator first, font library last (the members' reverse order).
    ~SavedGlobalState()
    {
        sceneDocData = nullptr;
        frmAssembly = nullptr;
    }
};

int s_nInitDepth = 0;
// Records pushed by Initialize and taken back by Uninitialize. Records still here at
// unload release their references then.
std::vector<std::unique_ptr<SavedGlobalState>> s_stackSaved
    ORVANE_INIT_PRIORITY(ORVANE_INIT_COMPONENTS);

// Moves the shared components' state into a record: the host pointer is copied (the holders
// keep it), the list and the references move (the holders become empty).
void SaveInto(SavedGlobalState& record)
{
    record.frmAssembly = s_pFrmAssembly;
    record.sceneDocData = std::exchange(CKvGlobalData::s_pLstSceneDocData, nullptr);
    record.mexal = std::move(s_spMexal);
    record.fontlib = std::move(s_spFontlib);
    record.giPalette = std::move(s_spGiPalette);
    record.printManger = std::move(s_spPrintManger);
    record.apiGenerator = std::move(s_spApiGenerator);
}

// Moves a record's state back into the holders (no reference is added).
void RestoreFrom(SavedGlobalState& record)
{
    s_pFrmAssembly = record.frmAssembly;
    CKvGlobalData::s_pLstSceneDocData = std::exchange(record.sceneDocData, nullptr);
    s_spMexal = std::move(record.mexal);
    s_spFontlib = std::move(record.fontlib);
    s_spGiPalette = std::move(record.giPalette);
    s_spPrintManger = std::move(record.printManger);
    s_spApiGenerator = std::move(record.apiGenerator);
}

// Characters of the buffer that GetStdWorkPath fills.
constexpr unsigned short kWorkPathChars = 260;

// Creates the components with the host's standard work path as the current directory,
// which is set back on every way out. When the current directory cannot be read it is
// not changed at all (it could not be set back). Throws what CreateComponents throws.
void CreateComponentsInWorkPath()
{
    support::CurrentDirectoryScope restore;
    if (restore.Remembered())
    {
        wchar_t workPath[kWorkPathChars] = {};
        if (GetStdWorkPath(workPath, kWorkPathChars) != 0)
        {
            // Terminated here whatever the sibling wrote: a path that filled the whole
            // buffer is cut to its first 259 characters instead of being read past it.
            workPath[kWorkPathChars - 1] = L'\0';
            SetCurrentDirectoryW(workPath);
        }
    }
    CreateComponents();
}

// Saves the shared components' state in a new record on the stack. When there is no memory for
// the record or its place on the stack it throws std::bad_alloc with nothing changed.
void PushSavedLevel()
{
    auto saved = std::make_unique<SavedGlobalState>();
    s_stackSaved.reserve(s_stackSaved.size() + 1);
    SaveInto(*saved);
    s_stackSaved.push_back(std::move(saved));  // cannot throw: room was reserved
}

// Takes the top record off the stack and moves its state back into the holders.
void RestoreTopLevel()
{
    std::unique_ptr<SavedGlobalState> top = std::move(s_stackSaved.back());
    s_stackSaved.pop_back();
    RestoreFrom(*top);
}

// Ends a nested level that did not come about: releases what it created and brings
// the saved level (host pointer included) back.
void DropNestedLevel()
{
    ReleaseComponents();
    RestoreTopLevel();
}

// Puts the saved level back when a nested Initialize ends in any way other than
// success (every failure is thrown).
class NestedLevelGuard
{
public:
    explicit NestedLevelGuard(bool nested) noexcept : m_armed(nested) {}
    ~NestedLevelGuard()
    {
        if (m_armed) DropNestedLevel();
    }
    NestedLevelGuard(const NestedLevelGuard&) = delete;
    NestedLevelGuard& operator=(const NestedLevelGuard&) = delete;

    void Succeeded() noexcept { m_armed = false; }

private:
    bool m_armed;
};

// One level of Initialize; throws its failure.
void InitializeLevel(void* pFrmAssembly)
{
    // A level above the first saves the state of the level below.
    const bool nested = s_nInitDepth > 0;
    if (nested) PushSavedLevel();
    // A first level that fails keeps what it created, as the current release does. A
    // nested level that fails leaves everything as it was before the call.
    NestedLevelGuard guard(nested);
    if (pFrmAssembly) s_pFrmAssembly = pFrmAssembly;
    CreateComponentsInWorkPath();
    guard.Succeeded();
    ++s_nInitDepth;
}

}  // namespace

}  // namespace orvane::globaldata

using namespace orvane::globaldata;

int CKvGlobalData::Initialize(void* pFrmAssembly)
{
    // The exported boundary: nothing thrown inside (a failed creation, out of memory, or
    // anything the host's own libraries throw) crosses it; every failure is the result 0.
    return SUCCEEDED(orvane::com::HResultFrom([&] { InitializeLevel(pFrmAssembly); })) ? 1 : 0;
}

void CKvGlobalData::Uninitialize()
{
    --s_nInitDepth;
    ReleaseComponents();
    if (s_nInitDepth > 0 && !s_stackSaved.empty()) RestoreTopLevel();
}

int CKvGlobalData::GenVembaAPI(GUID id, wchar_t* name, IUnknown* object, IUnknown** ppApi)
{
    return ForwardToGenerator(
        ppApi, [&](IApiGenerator* generator) { generator->GenerateApi(id, name, object, ppApi); });
}
