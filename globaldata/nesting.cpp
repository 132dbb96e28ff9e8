// The earlier release's Initialize and Uninitialize: levels that nest, with the
// registry's state saved on a stack, and the components created in the host's
// standard work path; and its four-argument GenVembaAPI.
//
// With balanced calls the stack holds one record for each level above the first: an
// Initialize at depth 1 or more saves the state of the level below, and the
// Uninitialize that ends its level releases its components and brings that state back.
#include "orvane/globaldata.h"

#include "com/comptr.h"
#include "com/hresult.h"
#include "globaldata/ivorak.h"
#include "globaldata/registry.h"
#include "orvane/components.h"
#include "support/currentdirectory.h"
#include "support/initorder.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

using orvane::com::ComPtr;

namespace orvane::globaldata {

namespace {

// One saved state of the registry.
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

// Moves the registry's state into a record: the host pointer is copied (the registry
// keeps it), the list and the references move (the registry's become empty).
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

// Moves a record's state back into the registry (no reference is added).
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

// Creates the components with the host's standard work path as the current directory,
// which is set back on every way out. When the current directory cannot be read it is
// not changed at all (it could not be set back).
int CreateComponentsInWorkPath()
{
    support::CurrentDirectoryScope restore;
    if (restore.Remembered())
    {
        wchar_t workPath[260] = {};
        if (GetStdWorkPath(workPath, 260) != 0) SetCurrentDirectoryW(workPath);
    }
    return CreateComponents();
}

}  // namespace

}  // namespace orvane::globaldata

using namespace orvane::globaldata;

int CKvGlobalData::Initialize(void* pFrmAssembly)
{
    // A level above the first saves the state of the level below.
    const bool nested = s_nInitDepth > 0;
    if (nested)
    {
        std::unique_ptr<SavedGlobalState> saved;
        saved.reset(new (std::nothrow) SavedGlobalState);
        if (!saved) return 0;
        const HRESULT room = orvane::com::HResultFrom([] {
            s_stackSaved.reserve(s_stackSaved.size() + 1);
            return S_OK;
        });
        if (FAILED(room)) return 0;
        SaveInto(*saved);
        s_stackSaved.push_back(std::move(saved));  // cannot throw: room was reserved
    }
    if (pFrmAssembly) s_pFrmAssembly = pFrmAssembly;

    if (!CreateComponentsInWorkPath())
    {
        // A first level that failed keeps what it created, as the current release does.
        // A nested level that failed leaves everything as it was before the call: the
        // components it created go, the saved level (host pointer included) comes back.
        if (!nested) return 0;
        ReleaseComponents();
        std::unique_ptr<SavedGlobalState> top = std::move(s_stackSaved.back());
        s_stackSaved.pop_back();
        RestoreFrom(*top);
        return 0;
    }
    ++s_nInitDepth;
    return 1;
}

void CKvGlobalData::Uninitialize()
{
    --s_nInitDepth;
    ReleaseComponents();
    if (s_nInitDepth > 0 && !s_stackSaved.empty())
    {
        std::unique_ptr<SavedGlobalState> top = std::move(s_stackSaved.back());
        s_stackSaved.pop_back();
        RestoreFrom(*top);
    }
}

int CKvGlobalData::GenVembaAPI(GUID id, wchar_t* name, IUnknown* object, IUnknown** ppApi)
{
    ComPtr<IApiGenerator> generator;
    if (!GeneratorFor(ppApi, &generator)) return 0;
    generator->GenerateApi(id, name, object, ppApi);
    return 1;
}
