// CKvGlobalData's shared components with the fake components: Initialize reaches them
// through real COM activation (they are registered in the test prefix), the fakes count
// every reference and record every call. After each scenario every reference is back
// where it started and the library can unload.
#include "orvane/components.h"
#include "orvane/globaldata.h"
#include "tests/common/wintest.h"
#include "tests/fakes/components/fixture.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <list>
#include <string>
#include <vector>

using testkit::ComPtr;
using testkit::Narrow;

namespace {

using Getter = int (*)(IUnknown**);

struct ComponentGetter
{
    const char* name;
    fakes::Kind kind;
    Getter get;
};

const ComponentGetter kGetters[] = {
    {"GetMexal", fakes::kMexal, CKvGlobalData::GetMexal},
    {"GetFontlib", fakes::kFontlib, CKvGlobalData::GetFontlib},
    {"GetPrintManger", fakes::kPrintManager, CKvGlobalData::GetPrintManger},
    {"GetGiPalette", fakes::kGiPalette, CKvGlobalData::GetGiPalette},
};

IUnknown* const kUntouched = reinterpret_cast<IUnknown*>(0xdeadbeef);

class SharedComponents : public fakes::ComponentsTest
{
protected:
    // In the earlier release every Uninitialize also lowers the nesting depth: the
    // unmatched ones here take it below 0, where Initialize saves nothing and the
    // library behaves as in the current release. Each scenario starts at depth 0
    // and gives that back.
    void TearDown() override
    {
        CKvGlobalData::Uninitialize();
#if defined(ORVANE_EARLIER_RELEASE)
        fakes::RaiseNestingDepthToZero();
        EXPECT_EQ(0, fakes::NestingDepth());
#endif
        ComponentsTest::TearDown();
    }
};

// The order in which Uninitialize releases the components.
const std::vector<int> kReleaseOrder = {fakes::kApiGenerator, fakes::kFontlib, fakes::kPrintManager,
                                        fakes::kGiPalette, fakes::kMexal};

std::vector<int> FirstComponents(int count)
{
    std::vector<int> order;
    for (int i = 0; i < count; ++i) order.push_back(i);
    return order;
}

}  // namespace

TEST_F(SharedComponents, InitializeCreatesTheFiveInOrderAndPreparesTheGenerator)
{
    int host = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&host));
    EXPECT_EQ(FirstComponents(fakes::kComponentCount), state->created);
    EXPECT_EQ(1, state->prepareCalls);
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        EXPECT_EQ(1, state->references[kind]) << "the library keeps one reference of " << kind;
    EXPECT_EQ(&host, CKvGlobalData::GetKvFrmAssembly());

    CKvGlobalData::Uninitialize();
    EXPECT_EQ(0, state->LiveReferences());
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
    CKvGlobalData::Uninitialize();  // a second time changes nothing
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
}

// (The earlier release nests these two cases instead: nesting_test.)
#if !defined(ORVANE_EARLIER_RELEASE)
TEST_F(SharedComponents, NullHostPointerIsStored)
{
    int host = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&host));
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
}

TEST_F(SharedComponents, SecondInitializeReleasesTheComponentsItReplaces)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(1, state->objects[kind]) << "the first set is gone";
        EXPECT_EQ(1, state->references[kind]);
    }
    EXPECT_EQ(2, state->prepareCalls);
}
#endif

// Creation failing at each of the five positions: the later ones are not attempted,
// the earlier ones stay held (and are handed out) until Uninitialize releases them.
TEST_F(SharedComponents, CreationFailingAtEachPosition)
{
    for (int failing = 0; failing < fakes::kComponentCount; ++failing)
    {
        SCOPED_TRACE("creation of component " + std::to_string(failing) + " fails");
        state->ResetRecords();
        state->failCreationOf = failing;
        int host = 0;
        EXPECT_EQ(0, CKvGlobalData::Initialize(&host));
        EXPECT_EQ(FirstComponents(failing), state->created);
        EXPECT_EQ(0, state->prepareCalls);
        EXPECT_EQ(&host, CKvGlobalData::GetKvFrmAssembly()) << "the host pointer stays";
        for (const ComponentGetter& g : kGetters)
        {
            SCOPED_TRACE(g.name);
            const bool held = g.kind < failing;
            EXPECT_EQ(held ? 1 : 0, state->references[g.kind]);
            IUnknown* out = kUntouched;
            EXPECT_EQ(held ? 1 : 0, g.get(&out));
            EXPECT_EQ(held, out != nullptr);
            if (out) out->Release();
        }
        CKvGlobalData::Uninitialize();
        EXPECT_EQ(0, state->LiveReferences()) << "Uninitialize releases exactly those held";
    }
}

// Whatever a component throws while Initialize runs (here the generator's Prepare, as a
// host library written in C++ might) stays inside the exported function: Initialize
// returns 0, and what it created stays held, as after any other failure.
TEST_F(SharedComponents, ExceptionFromAComponentIsAFailure)
{
    state->throwFromPrepare = true;
    int host = 0;
    EXPECT_EQ(0, CKvGlobalData::Initialize(&host));
    EXPECT_EQ(1, state->prepareCalls);
    EXPECT_EQ(&host, CKvGlobalData::GetKvFrmAssembly());
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        EXPECT_EQ(1, state->references[kind]) << kind;
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(0, state->LiveReferences());
}

namespace {

// How many components had been created when each component was destroyed.
std::vector<size_t> g_createdAtDestruction;

void RecordCreatedAtDestruction(int)
{
    g_createdAtDestruction.push_back(FakeComponentsState()->created.size());
}

}  // namespace

// A repeated Initialize releases every component of the earlier call before it creates
// the first: when it fails at some position, the slots before it hold its own new
// components and every later slot is empty, none of the earlier call's is left.
TEST_F(SharedComponents, RepeatedInitializeFailingAtEachPositionHoldsOnlyItsOwnComponents)
{
#if defined(ORVANE_EARLIER_RELEASE)
    // Depth -1: each first Initialize below raises it to 0, where the repeated one saves
    // nothing, and each Uninitialize lowers it back.
    CKvGlobalData::Uninitialize();
#endif
    for (int failing = 0; failing < fakes::kComponentCount; ++failing)
    {
        SCOPED_TRACE("the repeated call's creation of component " + std::to_string(failing) +
                     " fails");
        state->ResetRecords();
        int first = 0, second = 0;
        ASSERT_EQ(1, CKvGlobalData::Initialize(&first));
        g_createdAtDestruction.clear();
        state->onDestroyed = RecordCreatedAtDestruction;
        state->failCreationOf = failing;

        EXPECT_EQ(0, CKvGlobalData::Initialize(&second));
        state->onDestroyed = nullptr;
        EXPECT_EQ(kReleaseOrder, state->destroyed) << "the earlier call's five, in this order";
        EXPECT_EQ(std::vector<size_t>(fakes::kComponentCount, fakes::kComponentCount),
                  g_createdAtDestruction)
            << "all of them before the first creation";
        std::vector<int> created = FirstComponents(fakes::kComponentCount);
        for (int kind : FirstComponents(failing)) created.push_back(kind);
        EXPECT_EQ(created, state->created);
        EXPECT_EQ(&second, CKvGlobalData::GetKvFrmAssembly());
        for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        {
            SCOPED_TRACE(kind);
            const int held = kind < failing ? 1 : 0;
            EXPECT_EQ(held, state->objects[kind]);
            EXPECT_EQ(held, state->references[kind]);
        }
        for (const ComponentGetter& g : kGetters)
        {
            SCOPED_TRACE(g.name);
            ComPtr<IUnknown> out;
            EXPECT_EQ(g.kind < failing ? 1 : 0, g.get(out.Put()));
        }
        CKvGlobalData::Uninitialize();
        EXPECT_EQ(0, state->LiveReferences());
    }
}

namespace {

// At each component's destruction: whether the scene list was still there.
std::vector<std::pair<int, bool>> g_listAtDestruction;

void RecordListAtDestruction(int kind)
{
    g_listAtDestruction.emplace_back(kind, CKvGlobalData::s_pLstSceneDocData != nullptr);
}

}  // namespace

// Uninitialize releases the generator, destroys the scene list, then releases the font
// library, the print manager, the palette and the class-factory component.
TEST_F(SharedComponents, UninitializeReleasesInItsOrder)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{1};
    g_listAtDestruction.clear();
    state->onDestroyed = RecordListAtDestruction;
    CKvGlobalData::Uninitialize();
    state->onDestroyed = nullptr;
    EXPECT_EQ(kReleaseOrder, state->destroyed);
    const std::vector<std::pair<int, bool>> expected = {
        {fakes::kApiGenerator, true}, {fakes::kFontlib, false}, {fakes::kPrintManager, false},
        {fakes::kGiPalette, false},   {fakes::kMexal, false},
    };
    EXPECT_EQ(expected, g_listAtDestruction);
}

TEST_F(SharedComponents, GettersHandOutAReferenceEach)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    for (const ComponentGetter& g : kGetters)
    {
        SCOPED_TRACE(g.name);
        ComPtr<IUnknown> first, second;
        EXPECT_EQ(1, g.get(first.Put()));
        EXPECT_EQ(1, g.get(second.Put()));
        ASSERT_NE(nullptr, first.Get());
        EXPECT_EQ(first.Get(), second.Get()) << "the one held component";
        EXPECT_EQ(3, state->references[g.kind]) << "two for the caller, one for the library";
        first.Reset();
        second.Reset();
        EXPECT_EQ(1, state->references[g.kind]);
        EXPECT_EQ(0, g.get(nullptr)) << "a null out pointer";
    }
}

TEST_F(SharedComponents, GettersWithoutComponentsStoreNull)
{
    for (const ComponentGetter& g : kGetters)
    {
        SCOPED_TRACE(g.name);
        IUnknown* out = kUntouched;
        EXPECT_EQ(0, g.get(&out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, g.get(nullptr));
    }
}

namespace {

struct NamedFactory
{
    const char* function;
    Getter request;
    const wchar_t* className;
};

const NamedFactory kNamedFactories[] = {
    {"GetVmbDbCF", CKvGlobalData::GetVmbDbCF, L"VembaDB"},
    {"GetProfileCF", CKvGlobalData::GetProfileCF, L"Profile"},
    {"GetSessionCF", CKvGlobalData::GetSessionCF, L"Session"},
    {"GetSupportCF", CKvGlobalData::GetSupportCF, L"Support"},
};

}  // namespace

TEST_F(SharedComponents, NamedClassFactoriesAskTheClassFactoryComponent)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    for (const NamedFactory& f : kNamedFactories)
    {
        SCOPED_TRACE(f.function);
        state->classFactoryRequests.clear();
        state->classFactoryResult = S_OK;
        ComPtr<IUnknown> factory;
        EXPECT_EQ(1, f.request(factory.Put()));
        ASSERT_EQ(1u, state->classFactoryRequests.size());
        EXPECT_EQ(L"Vemba", state->classFactoryRequests[0].appName);
        EXPECT_EQ(f.className, state->classFactoryRequests[0].className);
        EXPECT_NE(nullptr, factory.Get());
        EXPECT_EQ(1, state->references[fakes::kFactory]) << "the caller owns the factory";
        factory.Reset();

        // The component's failure is not examined, and the out pointer reaches it as the
        // caller passed it: this one writes nothing when it fails.
        state->classFactoryResult = E_ACCESSDENIED;
        IUnknown* out = kUntouched;
        EXPECT_EQ(1, f.request(&out));
        EXPECT_EQ(kUntouched, out) << "not cleared on the way";
        EXPECT_EQ(2u, state->classFactoryRequests.size());

        EXPECT_EQ(0, f.request(nullptr)) << "a null out pointer";
        EXPECT_EQ(2u, state->classFactoryRequests.size()) << "the component is not asked";
    }
    EXPECT_EQ(1, state->references[fakes::kMexal]) << "the queried IMexal is released";
}

TEST_F(SharedComponents, NamedClassFactoriesWithoutTheComponentOrItsInterface)
{
    struct Case
    {
        const char* name;
        bool initialize;
        bool refuse;
    };
    const Case cases[] = {
        {"before Initialize", false, false},
        {"component without IMexal", true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state->refuseOwnInterfaces = c.refuse;
        if (c.initialize)
        {
            ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
        }
        for (const NamedFactory& f : kNamedFactories)
        {
            SCOPED_TRACE(f.function);
            IUnknown* out = kUntouched;
            EXPECT_EQ(0, f.request(&out));
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_TRUE(state->classFactoryRequests.empty());
        CKvGlobalData::Uninitialize();
    }
}

namespace {

// {0E3BDFC1-3F29-4C11-9E67-2D1A6AB2C7F4}
const GUID kApiId = {0x0E3BDFC1, 0x3F29, 0x4C11, {0x9E, 0x67, 0x2D, 0x1A, 0x6A, 0xB2, 0xC7, 0xF4}};

// Calls GenVembaAPI with the arguments of this release.
int GenApi(GUID id, wchar_t* name, wchar_t* arguments, IUnknown* object, IUnknown** out)
{
#if defined(ORVANE_EARLIER_RELEASE)
    (void)arguments;
    return CKvGlobalData::GenVembaAPI(id, name, object, out);
#else
    return CKvGlobalData::GenVembaAPI(id, name, arguments, object, out);
#endif
}

#if defined(ORVANE_EARLIER_RELEASE)
constexpr int kGenerateArguments = 4;
#else
constexpr int kGenerateArguments = 5;
#endif

}  // namespace

TEST_F(SharedComponents, GenVembaApiPassesItsArgumentsThroughUnchanged)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    wchar_t name[] = L"Drawing";
    wchar_t arguments[] = L"-layer 0";
    ComPtr<IUnknown> object;
    ASSERT_EQ(1, CKvGlobalData::GetFontlib(object.Put()));

    struct Case
    {
        const char* label;
        wchar_t* name;
        wchar_t* arguments;
        IUnknown* object;
    };
    const Case cases[] = {
        {"all given", name, arguments, object.Get()},
        {"null strings", nullptr, nullptr, object.Get()},
        {"null object", name, arguments, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        state->generateApiCalls.clear();
        ComPtr<IUnknown> api;
        IUnknown** out = api.Put();
        EXPECT_EQ(1, GenApi(kApiId, c.name, c.arguments, c.object, out));
        ASSERT_EQ(1u, state->generateApiCalls.size());
        const fakes::GenerateApiCall& call = state->generateApiCalls[0];
        EXPECT_EQ(kGenerateArguments, call.argumentCount);
        EXPECT_TRUE(IsEqualGUID(kApiId, call.id)) << "the GUID by value";
        EXPECT_EQ(c.name, call.name) << "the same string, not a copy";
        if (kGenerateArguments == 5)
        {
            EXPECT_EQ(c.arguments, call.arguments);
        }
        EXPECT_EQ(c.object, call.object);
        EXPECT_EQ(out, call.out) << "the caller's out pointer";
        EXPECT_NE(nullptr, api.Get());
    }
    EXPECT_EQ(L"Drawing", std::wstring(name)) << "the strings are not changed";

    state->generateResult = E_FAIL;
    IUnknown* out = kUntouched;
    EXPECT_EQ(1, GenApi(kApiId, name, arguments, nullptr, &out)) << "the result is not examined";
    EXPECT_EQ(kUntouched, out) << "not cleared on the way; the generator wrote nothing";
    EXPECT_EQ(1, state->references[fakes::kApiGenerator]) << "the queried interface is released";
}

TEST_F(SharedComponents, GenVembaApiWithoutTheGeneratorOrItsInterface)
{
    IUnknown* out = kUntouched;
    EXPECT_EQ(0, GenApi(kApiId, nullptr, nullptr, nullptr, &out)) << "before Initialize";
    EXPECT_EQ(nullptr, out);

    state->refuseOwnInterfaces = true;
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(0, state->prepareCalls) << "no IApiGenerator to prepare";
    out = kUntouched;
    EXPECT_EQ(0, GenApi(kApiId, nullptr, nullptr, nullptr, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, GenApi(kApiId, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(state->generateApiCalls.empty());
}

// A host component that throws from a forwarded request (a library written in C++ may):
// the exception stays in the exported function, which returns its failure result 0 and
// stores null in place of what the component wrote before it threw; the queried
// interface is released and the component serves again once it stops throwing.
TEST_F(SharedComponents, ExceptionFromAForwardedRequestIsAFailure)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    state->throwFromRequests = true;
    for (const NamedFactory& f : kNamedFactories)
    {
        SCOPED_TRACE(f.function);
        IUnknown* out = kUntouched;
        EXPECT_EQ(0, f.request(&out));
        EXPECT_EQ(nullptr, out) << "what the component wrote is not handed on";
    }
    EXPECT_EQ(4u, state->classFactoryRequests.size()) << "each request reached the component";
    IUnknown* api = kUntouched;
    EXPECT_EQ(0, GenApi(kApiId, nullptr, nullptr, nullptr, &api));
    EXPECT_EQ(nullptr, api);
    EXPECT_EQ(1u, state->generateApiCalls.size());
    EXPECT_EQ(1, state->references[fakes::kMexal]) << "the queried IMexal is released";
    EXPECT_EQ(1, state->references[fakes::kApiGenerator]) << "the queried IApiGenerator is released";

    state->throwFromRequests = false;
    ComPtr<IUnknown> factory, generated;
    EXPECT_EQ(1, CKvGlobalData::GetProfileCF(factory.Put()));
    EXPECT_NE(nullptr, factory.Get());
    EXPECT_EQ(1, GenApi(kApiId, nullptr, nullptr, nullptr, generated.Put()));
    EXPECT_NE(nullptr, generated.Get());
}

namespace {

// Blocks in use on the C runtime's heap, which the library and this program share.
int BusyHeapBlocks()
{
    _HEAPINFO entry = {};
    int busy = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) ++busy;
    return status == _HEAPEND || status == _HEAPEMPTY ? busy : -1;
}

}  // namespace

// The host creates the list with new; the library destroys it with the allocator both
// share (the C++ runtime DLL).
TEST_F(SharedComponents, UninitializeDestroysTheHostsSceneList)
{
    const int before = BusyHeapBlocks();
    ASSERT_GE(before, 0) << "the heap cannot be walked";
    CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{1, 2, 3};
    EXPECT_EQ(before + 4, BusyHeapBlocks()) << "the list object and its three nodes";
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData);
    EXPECT_EQ(before, BusyHeapBlocks()) << "all four blocks returned";
    EXPECT_EQ(_HEAPOK, _heapchk());

    // With components held, and then once more with nothing to do.
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{7};
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData);
    EXPECT_EQ(0, state->LiveReferences());
    CKvGlobalData::Uninitialize();
}

TEST_F(SharedComponents, ApplicationIdsAreFixedAndDistinct)
{
    const GUID kv = CKvGlobalData::GetKvAppID();
    const GUID jx = CKvGlobalData::GetJxAppID();
    const std::wstring libraryAppId = L"{6CE75CA4-EDCF-4C1B-8B99-C7E111580BFC}";
    wchar_t text[40];
    StringFromGUID2(kv, text, 40);
    EXPECT_EQ(L"{DA6666E6-F6EB-45D0-AC40-063E16A243CA}", std::wstring(text));
    StringFromGUID2(jx, text, 40);
    EXPECT_EQ(L"{388879E9-E4DD-49DD-A12B-9FDF6B128FF0}", std::wstring(text));
    EXPECT_FALSE(IsEqualGUID(kv, jx));

    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_TRUE(IsEqualGUID(kv, CKvGlobalData::GetKvAppID()));
    EXPECT_TRUE(IsEqualGUID(jx, CKvGlobalData::GetJxAppID()));
    CKvGlobalData::Uninitialize();
    EXPECT_TRUE(IsEqualGUID(kv, CKvGlobalData::GetKvAppID()));
    for (const GUID& id : {kv, jx})
    {
        StringFromGUID2(id, text, 40);
        EXPECT_NE(libraryAppId, std::wstring(text)) << "distinct from the library's AppID";
    }
}
