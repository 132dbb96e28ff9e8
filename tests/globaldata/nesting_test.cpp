// The earlier release's nested Initialize/Uninitialize and its work-directory switch,
// with the fake components (real COM activation) and the fake Ivorak. Each scenario
// ends at depth 0, with every reference back where it started (the fixture checks
// both), so that the scenarios pass in any order and one at a time.
#include "orvane/components.h"
#include "orvane/globaldata.h"
#include "tests/common/wintest.h"
#include "tests/fakes/components/fixture.h"
#include "tests/fakes/ivorak/fakeivorak.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <list>
#include <string>
#include <vector>

using testkit::ComPtr;
using testkit::Narrow;

namespace {

class Nesting : public fakes::ComponentsTest
{
protected:
    void SetUp() override
    {
        ComponentsTest::SetUp();
        if (HasFatalFailure()) return;
        FakeIvorakSetWorkPath(nullptr);
        m_startDirectory = testkit::CurrentDirectory();
        ASSERT_FALSE(m_startDirectory.empty());
    }

    void TearDown() override
    {
        FakeIvorakSetWorkPath(nullptr);
        EXPECT_EQ(0, fakes::NestingDepth()) << "the scenario changed the nesting depth";
        ComponentsTest::TearDown();
        EXPECT_EQ(Narrow(m_startDirectory), Narrow(testkit::CurrentDirectory()));
        SetCurrentDirectoryW(m_startDirectory.c_str());
    }

    static IUnknown* HeldMexal()
    {
        ComPtr<IUnknown> mexal;
        CKvGlobalData::GetMexal(mexal.Put());
        return mexal.Get();  // compared only; the library keeps it alive
    }

    std::wstring m_startDirectory;
};

// What the library holds at one level: the host pointer, the scene list and the five
// components, by identity (compared only while the library keeps them alive).
struct Level
{
    void* host = nullptr;
    std::list<unsigned long>* sceneList = nullptr;
    IUnknown* mexal = nullptr;
    IUnknown* fontlib = nullptr;
    IUnknown* printManger = nullptr;
    IUnknown* giPalette = nullptr;
    IUnknown* generator = nullptr;
};

IUnknown* Held(int (*get)(IUnknown**))
{
    ComPtr<IUnknown> component;
    get(component.Put());
    return component.Get();
}

// The generator has no getter: the one that receives a GenVembaAPI call.
IUnknown* HeldGenerator()
{
    fakes::ComponentsState* state = FakeComponentsState();
    ComPtr<IUnknown> api;
    if (!CKvGlobalData::GenVembaAPI(GUID_NULL, nullptr, nullptr, api.Put())) return nullptr;
    return state->generateApiCalls.empty() ? nullptr : state->generateApiCalls.back().generator;
}

Level CurrentLevel()
{
    Level level;
    level.host = CKvGlobalData::GetKvFrmAssembly();
    level.sceneList = CKvGlobalData::s_pLstSceneDocData;
    level.mexal = Held(CKvGlobalData::GetMexal);
    level.fontlib = Held(CKvGlobalData::GetFontlib);
    level.printManger = Held(CKvGlobalData::GetPrintManger);
    level.giPalette = Held(CKvGlobalData::GetGiPalette);
    level.generator = HeldGenerator();
    return level;
}

void ExpectLevel(const Level& expected, const Level& actual)
{
    EXPECT_EQ(expected.host, actual.host) << "host pointer";
    EXPECT_EQ(expected.sceneList, actual.sceneList) << "scene list";
    EXPECT_EQ(expected.mexal, actual.mexal) << "class-factory component";
    EXPECT_EQ(expected.fontlib, actual.fontlib) << "font library";
    EXPECT_EQ(expected.printManger, actual.printManger) << "print manager";
    EXPECT_EQ(expected.giPalette, actual.giPalette) << "palette";
    EXPECT_EQ(expected.generator, actual.generator) << "application-API generator";
}

// The order in which Uninitialize releases a level's components.
const std::vector<int> kReleaseOrder = {fakes::kApiGenerator, fakes::kFontlib, fakes::kPrintManager,
                                        fakes::kGiPalette, fakes::kMexal};

}  // namespace

// Three levels deep, so that the top of the stack and its bottom are different records:
// each Uninitialize releases its level's components in order and brings back every
// part of the level below, and only that.
TEST_F(Nesting, ThreeLevelsComeBackOneByOne)
{
    int hosts[3] = {};
    Level levels[3];
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(1, CKvGlobalData::Initialize(&hosts[i]));
        EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData) << "level " << i;
        CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{static_cast<ULONG>(i)};
        levels[i] = CurrentLevel();
        ASSERT_NE(nullptr, levels[i].generator);
    }
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        EXPECT_EQ(3, state->objects[kind]) << kind;

    for (int top = 2; top > 0; --top)
    {
        SCOPED_TRACE("Uninitialize of level " + std::to_string(top));
        state->destroyed.clear();
        CKvGlobalData::Uninitialize();
        EXPECT_EQ(kReleaseOrder, state->destroyed);
        ExpectLevel(levels[top - 1], CurrentLevel());
        EXPECT_EQ(std::list<unsigned long>{static_cast<ULONG>(top - 1)},
                  *CKvGlobalData::s_pLstSceneDocData);
        for (int kind = 0; kind < fakes::kComponentCount; ++kind)
            EXPECT_EQ(top, state->objects[kind]) << kind;
    }
    CKvGlobalData::Uninitialize();
    ExpectLevel(Level(), CurrentLevel());
    EXPECT_EQ(0, state->LiveReferences());
}

TEST_F(Nesting, SecondLevelIsUndoneByItsUninitialize)
{
    int hostA = 0, hostB = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostA));
    IUnknown* firstMexal = HeldMexal();
    const Level first = CurrentLevel();
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostB));
    EXPECT_EQ(&hostB, CKvGlobalData::GetKvFrmAssembly());
    EXPECT_NE(firstMexal, HeldMexal());
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(2, state->objects[kind]) << "the first level's set is saved, not released";
        EXPECT_EQ(2, state->references[kind]);
    }
    EXPECT_EQ(2, state->prepareCalls);

    CKvGlobalData::Uninitialize();
    EXPECT_EQ(&hostA, CKvGlobalData::GetKvFrmAssembly());
    EXPECT_EQ(firstMexal, HeldMexal()) << "the first level's components are back";
    ExpectLevel(first, CurrentLevel());
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(1, state->objects[kind]) << "the second level's set is released";
        EXPECT_EQ(1, state->references[kind]) << "moved back without a reference added";
    }

    CKvGlobalData::Uninitialize();
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
    EXPECT_EQ(0, state->LiveReferences());
}

TEST_F(Nesting, NullHostPointerKeepsTheOuterOne)
{
    int hostA = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostA));
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(&hostA, CKvGlobalData::GetKvFrmAssembly());
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(&hostA, CKvGlobalData::GetKvFrmAssembly());
    CKvGlobalData::Uninitialize();
}

namespace {

// Whether p is a block in use on the C runtime's heap, which the library and this
// program share.
bool InUse(const void* p)
{
    _HEAPINFO entry = {};
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._pentry == p) return entry._useflag == _USEDENTRY;
    return false;
}

}  // namespace

TEST_F(Nesting, SceneListMovesOutAndBack)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    auto* outer = new std::list<unsigned long>{1, 2};
    CKvGlobalData::s_pLstSceneDocData = outer;
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData) << "out of the library";

    auto* inner = new std::list<unsigned long>{7, 8, 9};
    CKvGlobalData::s_pLstSceneDocData = inner;
    ASSERT_TRUE(InUse(inner));
    CKvGlobalData::Uninitialize();
    EXPECT_FALSE(InUse(inner)) << "the inner level's list is destroyed";
    EXPECT_TRUE(InUse(outer));
    EXPECT_EQ(outer, CKvGlobalData::s_pLstSceneDocData) << "the outer one is back";
    EXPECT_EQ((std::list<unsigned long>{1, 2}), *outer);

    CKvGlobalData::Uninitialize();
    EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData);
}

// A failed nested Initialize puts back the state it saved: the shared components, the stack and
// the depth are as before the call, and the components it created are released.
TEST_F(Nesting, FailedNestedInitializeLeavesTheOuterLevel)
{
    int hostA = 0, hostB = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostA));
    auto* outer = new std::list<unsigned long>{5};
    CKvGlobalData::s_pLstSceneDocData = outer;
    const Level outerLevel = CurrentLevel();

    state->failCreationOf = fakes::kGiPalette;
    EXPECT_EQ(0, CKvGlobalData::Initialize(&hostB));
    ExpectLevel(outerLevel, CurrentLevel());
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(1, state->objects[kind]) << "what the failed call created is released";
    }

    // The depth is unchanged: one Uninitialize ends the outer level, with nothing to
    // restore, and leaves depth 0.
    state->failCreationOf = -1;
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
    EXPECT_EQ(nullptr, CKvGlobalData::s_pLstSceneDocData);
    EXPECT_EQ(0, state->LiveReferences());
    EXPECT_EQ(0, fakes::NestingDepth());
}

// A first-level Initialize that fails does not count either.
TEST_F(Nesting, FailedFirstInitializeLeavesTheDepth)
{
    state->failCreationOf = fakes::kFontlib;
    EXPECT_EQ(0, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(1, state->objects[fakes::kMexal]) << "what it created stays held";
    // Released by an Uninitialize, which lowers the depth it did not raise.
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(0, state->LiveReferences());
    EXPECT_EQ(-1, fakes::NestingDepth());
    fakes::RaiseNestingDepthToZero();
}

// Whatever is thrown inside Initialize (here by the host's own sibling library, while
// the current directory is being switched) stays inside: Initialize returns 0, and a
// nested level puts back the level it saved, as for any other failure.
TEST_F(Nesting, ExceptionInsideInitializeIsAFailure)
{
    int hostA = 0, hostB = 0;
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostA));
    CKvGlobalData::s_pLstSceneDocData = new std::list<unsigned long>{5};
    const Level outerLevel = CurrentLevel();

    FakeIvorakState()->throwBadAlloc = true;
    EXPECT_EQ(0, CKvGlobalData::Initialize(&hostB)) << "nested";
    FakeIvorakState()->throwBadAlloc = false;
    ExpectLevel(outerLevel, CurrentLevel());
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        EXPECT_EQ(1, state->objects[kind]) << kind;
    CKvGlobalData::Uninitialize();
    EXPECT_EQ(0, state->LiveReferences());
    EXPECT_EQ(0, fakes::NestingDepth()) << "the failed nested call did not count";

    FakeIvorakState()->throwBadAlloc = true;
    EXPECT_EQ(0, CKvGlobalData::Initialize(&hostA)) << "first level";
    FakeIvorakState()->throwBadAlloc = false;
    EXPECT_EQ(0, state->LiveReferences()) << "nothing was created";
    EXPECT_EQ(0, fakes::NestingDepth()) << "the failed first call did not count";
}

// A sibling that fills the whole buffer with no terminator: the path is cut at the
// buffer's last character instead of being read past it.
TEST_F(Nesting, WorkPathFillingTheWholeBufferIsCutToFit)
{
    testkit::TempDir work(L"orvane-work");
    ASSERT_TRUE(work.Ok());
    // 259 characters that lead to the work folder (steps to "." go nowhere), then one
    // more that would lead elsewhere.
    std::wstring path = work.Path();
    while (path.size() + 2 <= 259) path += L"\\.";
    if (path.size() < 259) path += L"\\";
    ASSERT_EQ(259u, path.size());
    path += L"X";
    FakeIvorakSetWorkPath(path.c_str());
    FakeIvorakState()->fillUnterminated = true;

    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    EXPECT_EQ(260, FakeIvorakState()->lastCount);
    ASSERT_EQ(static_cast<size_t>(fakes::kComponentCount), state->directoryAtCreation.size());
    for (const std::wstring& seen : state->directoryAtCreation)
        EXPECT_EQ(Narrow(work.Path()), Narrow(seen));
    CKvGlobalData::Uninitialize();
}

// An Uninitialize without a matching Initialize lowers the depth to -1: the next
// Initialize saves nothing and brings it back to 0.
TEST_F(Nesting, UnmatchedUninitializeDrivesTheDepthBelowZero)
{
    int hostA = 0, hostB = 0;
    CKvGlobalData::Uninitialize();  // depth -1
    EXPECT_EQ(-1, fakes::NestingDepth());
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostA));  // 0, nothing saved
    ASSERT_EQ(1, CKvGlobalData::Initialize(&hostB));  // 1, nothing saved: A's set is released
    for (int kind = 0; kind < fakes::kComponentCount; ++kind)
        EXPECT_EQ(1, state->objects[kind]) << kind;
    EXPECT_EQ(&hostB, CKvGlobalData::GetKvFrmAssembly());
    CKvGlobalData::Uninitialize();  // 0, nothing to restore
    EXPECT_EQ(nullptr, CKvGlobalData::GetKvFrmAssembly());
    EXPECT_EQ(0, state->LiveReferences());
}

// The components are created in the host's standard work path; the current directory
// is the caller's again when Initialize returns, however it ends.
TEST_F(Nesting, ComponentsAreCreatedInTheStandardWorkPath)
{
    testkit::TempDir work(L"orvane-work");
    testkit::TempDir caller(L"orvane-caller");
    ASSERT_TRUE(work.Ok() && caller.Ok());
    // A caller's directory longer than 260 characters, made with the extended form.
    std::wstring deep = caller.Path();
    while (deep.size() <= 300)
    {
        deep += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }

    struct Case
    {
        const char* name;
        bool hasWorkPath;
        int failing;
        std::wstring callerDirectory;
        int result;
    };
    const Case cases[] = {
        {"success", true, -1, caller.Path(), 1},
        {"creation fails", true, fakes::kPrintManager, caller.Path(), 0},
        {"caller's directory longer than 260 characters", true, -1, deep, 1},
        {"no standard work path", false, -1, caller.Path(), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state->ResetRecords();
        state->failCreationOf = c.failing;
        FakeIvorakSetWorkPath(c.hasWorkPath ? work.Path().c_str() : nullptr);
        fakes::IvorakState* ivorak = FakeIvorakState();
        const int callsBefore = ivorak->calls;
        ASSERT_TRUE(SetCurrentDirectoryW(c.callerDirectory.c_str()));
        const std::wstring before = testkit::CurrentDirectory();

        EXPECT_EQ(c.result, CKvGlobalData::Initialize(nullptr));
        EXPECT_EQ(Narrow(before), Narrow(testkit::CurrentDirectory()))
            << "the caller's directory is back";
        EXPECT_EQ(callsBefore + 1, ivorak->calls);
        EXPECT_NE(nullptr, ivorak->lastBuffer);
        EXPECT_EQ(260, ivorak->lastCount) << "260 characters, not bytes";
        const std::wstring expected = c.hasWorkPath ? work.Path() : before;
        ASSERT_FALSE(state->directoryAtCreation.empty());
        for (const std::wstring& seen : state->directoryAtCreation)
            EXPECT_EQ(Narrow(expected), Narrow(seen));
        CKvGlobalData::Uninitialize();
        // A failed Initialize did not raise the depth that its Uninitialize lowered.
        if (c.result == 0)
        {
            FakeIvorakSetWorkPath(nullptr);
            fakes::RaiseNestingDepthToZero();
        }
    }
    state->failCreationOf = -1;
    ASSERT_TRUE(SetCurrentDirectoryW(m_startDirectory.c_str()));
}

TEST_F(Nesting, GenVembaApiPassesExactlyFourArguments)
{
    ASSERT_EQ(1, CKvGlobalData::Initialize(nullptr));
    const GUID id = {0x0E3BDFC1, 0x3F29, 0x4C11, {0x9E, 0x67, 0x2D, 0x1A, 0x6A, 0xB2, 0xC7, 0xF4}};
    wchar_t name[] = L"Drawing";
    ComPtr<IUnknown> api;
    IUnknown** out = api.Put();
    EXPECT_EQ(1, CKvGlobalData::GenVembaAPI(id, name, nullptr, out));
    ASSERT_EQ(1u, state->generateApiCalls.size());
    const fakes::GenerateApiCall& call = state->generateApiCalls[0];
    EXPECT_EQ(4, call.argumentCount);
    EXPECT_TRUE(IsEqualGUID(id, call.id));
    EXPECT_EQ(name, call.name);
    EXPECT_EQ(nullptr, call.object);
    EXPECT_EQ(out, call.out);
    EXPECT_NE(nullptr, api.Get());

    state->generateApiCalls.clear();
    EXPECT_EQ(1, CKvGlobalData::GenVembaAPI(id, nullptr, nullptr, api.Put()));
    ASSERT_EQ(1u, state->generateApiCalls.size());
    EXPECT_EQ(nullptr, state->generateApiCalls[0].name) << "a null string passes through";
    api.Reset();
    CKvGlobalData::Uninitialize();
}
