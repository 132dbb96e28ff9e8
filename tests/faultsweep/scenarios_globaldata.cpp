// Global-data scenarios: Initialize, the getters, the named class factories, GenVembaAPI
// and Uninitialize against the fake components (registered by the group), and the slot
// table, with every allocation failed in turn. Initialize reports 1 only with all five
// components held; whatever the run did, Uninitialize leaves no reference on the fakes.
#include <windows.h>
#include <objbase.h>

#include "orvane/globaldata.h"
#include "orvane/tlsindex.h"
#include "tests/fakes/components/fakecomponents.h"
#include "tests/faultsweep/scenarios.h"

#include <list>

namespace faultsweep {

namespace {

// Brackets a stretch that runs aside from the sweep: true enters it on the sweep's host and false
// leaves it, so the calls have to come in matching pairs. Fakes() installs this as the onCall
// hook, and the component scenarios take it off again at their end.
void FakesCall(bool entering)
{
    if (entering)
        g_host->enterAside();
    else
        g_host->leaveAside();
}

// Starts a component scenario. The records are cleared first, because Components() later compares
// the number of created objects and Prepare calls with exact values, which counts from an earlier
// run would spoil.
fakes::ComponentsState* Fakes()
{
    fakes::ComponentsState* state = FakeComponentsState();
    state->ResetRecords();
    state->onCall = FakesCall;
    return state;
}

// Tells whether an allocation failure has fired. The scenarios accept a failing result from the
// library only when this is true; a 0 without it is reported.
bool FailureAllowed()
{
    return FiredKind(Kind::Allocation);
}

// No fake component holds a reference or an object any more (`when`: after what).
void CheckFakesReleased(const fakes::ComponentsState* state, const char* when)
{
    // References and objects are counted separately, and a kind with either count above zero gets
    // a report of its own, so one run can name several kinds.
    for (int kind = 0; kind < fakes::kKindCount; ++kind)
        if (state->references[kind] != 0 || state->objects[kind] != 0)
            Report(Finding::Reference, "%s fake kind %d holds %ld references and %ld objects", when,
                   kind, static_cast<long>(state->references[kind]),
                   static_cast<long>(state->objects[kind]));
}

}  // namespace

void ComponentsSetUp()
{
    const HRESULT hr = FakeComponentsRegister(TRUE);
    SWEEP_EXPECT(hr == S_OK, "the fake components could not be registered (0x%08lX)",
                 static_cast<unsigned long>(hr));
}

void ComponentsTearDown()
{
    FakeComponentsRegister(FALSE);
}

// Runs a whole cycle in order: Initialize, the getters, GenVembaAPI, Uninitialize. A failed
// Initialize does not end the scenario; the later calls still run, so the partly initialized state
// is queried and cleaned up too.
void Components()
{
    fakes::ComponentsState* state = Fakes();
    // Checked before the library is called, so that references left by an earlier run are not
    // blamed on this one.
    SWEEP_EXPECT(state->LiveReferences() == 0, "an earlier run left references on the fakes");
    auto* scenes = new std::list<unsigned long>{1, 2, 3};
    CKvGlobalData::s_pLstSceneDocData = scenes;
    // Only the address matters: it serves as a recognisable host pointer that GetKvFrmAssembly has
    // to give back.
    int host = 0;
    const int ok = Lib([&] { return CKvGlobalData::Initialize(&host); });
    if (ok == 1)
    {
        SWEEP_EXPECT(state->created.size() == 5 && state->prepareCalls == 1,
                     "Initialize returned 1 with %zu components created and %d Prepare calls",
                     state->created.size(), state->prepareCalls);
        SWEEP_EXPECT(Lib([] { return CKvGlobalData::GetKvFrmAssembly(); }) == &host,
                     "GetKvFrmAssembly gave another pointer");
    }
    else
    {
        SWEEP_EXPECT(ok == 0, "Initialize returned %d", ok);
        SWEEP_EXPECT(FailureAllowed(), "Initialize failed without a failed allocation");
    }

    using Getter = int (*)(IUnknown**);
    const Getter getters[] = {CKvGlobalData::GetFontlib,     CKvGlobalData::GetGiPalette,
                              CKvGlobalData::GetPrintManger, CKvGlobalData::GetMexal,
                              CKvGlobalData::GetVmbDbCF,     CKvGlobalData::GetProfileCF,
                              CKvGlobalData::GetSessionCF,   CKvGlobalData::GetSupportCF};
    for (Getter get : getters)
    {
        // The prefilled pointer is a marker that is neither null nor an object, so an
        // out-parameter that was never written can be told from one set to null. Success has to
        // replace it with an object; failure may leave it or set null.
        IUnknown* p = PrefilledPointer<IUnknown>();
        const int got = Lib([&] { return get(&p); });
        if (got == 1)
            SWEEP_EXPECT(p && p != PrefilledPointer<IUnknown>(),
                         "a getter returned 1 without an object");
        else
            SWEEP_EXPECT(got == 0 && (ok == 0 || FailureAllowed()) &&
                             (p == nullptr || p == PrefilledPointer<IUnknown>()),
                         "a getter returned %d with the components held", got);
        if (got == 1 && p) p->Release();
    }
    IUnknown* api = PrefilledPointer<IUnknown>();
    GUID id = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    wchar_t name[] = L"Drawing";
    wchar_t arguments[] = L"-quiet";
#if defined(ORVANE_EARLIER_RELEASE)
    (void)arguments;
    // GenVembaAPI takes no arguments string in this configuration. Both branches define the same
    // result variable, so the checks below serve either signature.
    const int generated = Lib([&] { return CKvGlobalData::GenVembaAPI(id, name, nullptr, &api); });
#else
    const int generated =
        Lib([&] { return CKvGlobalData::GenVembaAPI(id, name, arguments, nullptr, &api); });
#endif
    if (generated == 1)
    {
        SWEEP_EXPECT(api && api != PrefilledPointer<IUnknown>(),
                     "GenVembaAPI returned 1 without an object");
        // The reference returned belongs to this scenario and is given back here; otherwise
        // CheckFakesReleased would count it. The marker is excluded because it points to no
        // object.
        if (api && api != PrefilledPointer<IUnknown>()) api->Release();
    }
    else
        SWEEP_EXPECT(generated == 0 && (ok == 0 || FailureAllowed()),
                     "GenVembaAPI returned %d with the generator held", generated);

    // Called whether Initialize gave 1 or 0, since a failed Initialize may still hold some
    // components.
    Lib([] { CKvGlobalData::Uninitialize(); });
    SWEEP_EXPECT(CKvGlobalData::s_pLstSceneDocData == nullptr,
                 "Uninitialize left the scene-document list");
    // The scenario frees the list only if the static pointer still refers to it. Once Uninitialize
    // has cleared the pointer, the list is no longer touched here.
    if (CKvGlobalData::s_pLstSceneDocData == scenes) delete scenes;
    CKvGlobalData::s_pLstSceneDocData = nullptr;
    SWEEP_EXPECT(Lib([] { return CKvGlobalData::GetKvFrmAssembly(); }) == nullptr,
                 "Uninitialize left the host pointer");
    CheckFakesReleased(state, "after Uninitialize");
    state->onCall = nullptr;
}

#if defined(ORVANE_EARLIER_RELEASE)
// The earlier release's nesting: a second Initialize saves the first level (its components,
// host pointer and scene-document list) and its Uninitialize brings it back. A failed
// Initialize at the first level is ended by one Uninitialize (which releases what it held);
// a failed nested one puts the first level back itself.
void ComponentsNested()
{
    fakes::ComponentsState* state = Fakes();
    // Two distinct addresses, so that GetKvFrmAssembly shows which level is current.
    int outerHost = 0, innerHost = 0;
    auto* outerScenes = new std::list<unsigned long>{1};
    CKvGlobalData::s_pLstSceneDocData = outerScenes;
    const int outer = Lib([&] { return CKvGlobalData::Initialize(&outerHost); });
    SWEEP_EXPECT(outer == 1 || (outer == 0 && FailureAllowed()), "the first Initialize returned %d",
                 outer);
    if (outer == 1)
    {
        // Despite its name, this list belongs to the first level: it is set before the nested
        // Initialize. It has to be hidden while the nested level lasts and be back afterwards.
        auto* innerScenes = new std::list<unsigned long>{2};
        CKvGlobalData::s_pLstSceneDocData = innerScenes;
        const int inner = Lib([&] { return CKvGlobalData::Initialize(&innerHost); });
        SWEEP_EXPECT(inner == 1 || (inner == 0 && FailureAllowed()),
                     "the nested Initialize returned %d", inner);
        // A nested Initialize that failed gets no Uninitialize, as that call would end the first
        // level instead. The checks after this block hold in both cases.
        if (inner == 1)
        {
            SWEEP_EXPECT(CKvGlobalData::s_pLstSceneDocData == nullptr,
                         "the nested level sees the first level's scene-document list");
            SWEEP_EXPECT(Lib([] { return CKvGlobalData::GetKvFrmAssembly(); }) == &innerHost,
                         "the nested level has another host pointer");
            Lib([] { CKvGlobalData::Uninitialize(); });
        }
        // The first level is back: its host pointer and the list set during it.
        SWEEP_EXPECT(Lib([] { return CKvGlobalData::GetKvFrmAssembly(); }) == &outerHost,
                     "after the nested level the host pointer is another one");
        SWEEP_EXPECT(CKvGlobalData::s_pLstSceneDocData == innerScenes,
                     "after the nested level the first level's scene-document list is gone");
    }
    // Ends the first level, whether its Initialize succeeded or failed.
    Lib([] { CKvGlobalData::Uninitialize(); });
    SWEEP_EXPECT(CKvGlobalData::s_pLstSceneDocData == nullptr,
                 "Uninitialize left the scene-document list");
    CKvGlobalData::s_pLstSceneDocData = nullptr;
    CheckFakesReleased(state, "after the last Uninitialize");
    state->onCall = nullptr;
}
#endif

// Stores 10, 11 and 12 under three keys, then reads and removes them one by one. Because keys[0]
// is removed before keys[1] is read, the loop also shows that a removal leaves the other entries
// intact.
void TlsSlots()
{
    using Key = CKvTlsIndex::TLSINDEX;
    const Key keys[] = {CKvTlsIndex::TLSINDEX_DOCUMENT, CKvTlsIndex::TLSINDEX_VIEW,
                        CKvTlsIndex::TLSINDEX_USER};
    DWORD value = 10;
    // Remembers which stores succeeded, since that decides what the second loop expects of each
    // key.
    bool stored[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        const int set = Lib([&] { return CKvTlsIndex::SetTlsIndex(keys[i], value + i); });
        stored[i] = set == 1;
        SWEEP_EXPECT(set == 1 || FailureAllowed(), "SetTlsIndex returned %d", set);
    }
    for (int i = 0; i < 3; ++i)
    {
        DWORD got = kPrefill;
        const int found = Lib([&] { return CKvTlsIndex::GetTlsIndex(keys[i], &got); });
        if (stored[i])
            SWEEP_EXPECT(found == 1 && got == value + i,
                         "GetTlsIndex of a recorded key returned %d and %lu", found,
                         static_cast<unsigned long>(got));
        else
            SWEEP_EXPECT(found == 0 && got == 0xFFFFFFFFu,
                         "GetTlsIndex of a key whose SetTlsIndex failed returned %d and %lu", found,
                         static_cast<unsigned long>(got));
        // Also called for a key whose store failed; in either case a lookup afterwards has to
        // return 0.
        Lib([&] { CKvTlsIndex::RemoveTlsIndex(keys[i]); });
        DWORD gone = kPrefill;
        SWEEP_EXPECT(Lib([&] { return CKvTlsIndex::GetTlsIndex(keys[i], &gone); }) == 0,
                     "RemoveTlsIndex left the key");
    }
}

}  // namespace faultsweep
