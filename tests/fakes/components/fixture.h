// The fixture of tests that drive Orvane.dll against the fake components: the fakes are
// registered for the suite and reached through real COM activation, COM is initialised
// for each test, and each test ends with every reference on the fakes released and the
// library ready to unload.
#ifndef ORVANE_TESTS_FAKES_COMPONENTS_FIXTURE_H
#define ORVANE_TESTS_FAKES_COMPONENTS_FIXTURE_H

#include "orvane/globaldata.h"
#include "tests/common/wintest.h"
#include "tests/fakes/components/fakecomponents.h"

#include <gtest/gtest.h>

#include <list>
#include <utility>

namespace fakes {

#if defined(ORVANE_EARLIER_RELEASE)
// The earlier release's nesting depth, read from what Initialize does: it saves the
// level below (the scene list leaves the registry) exactly when it starts at depth 1
// or more. Counts the Initialize calls up to the first that saves, ends each with an
// Uninitialize, and leaves the registry empty at the depth it found. Exact from -18 to
// 1 (1 stands for 1 or more); kDepthUnknown below that range or when Initialize
// fails. Needs an empty registry; switches off the steering of the fakes' creation.
constexpr int kDepthUnknown = -1000;

inline int NestingDepth()
{
    FakeComponentsState()->failCreationOf = -1;
    FakeComponentsState()->refuseOwnInterfaces = false;
    FakeComponentsState()->throwFromPrepare = false;
    FakeComponentsState()->throwFromRequests = false;
    auto* marker = new std::list<unsigned long>;
    CKvGlobalData::s_pLstSceneDocData = marker;
    int calls = 0;
    bool saved = false;
    while (!saved && calls < 20 && CKvGlobalData::Initialize(nullptr))
    {
        ++calls;
        saved = CKvGlobalData::s_pLstSceneDocData == nullptr;
    }
    for (int i = 0; i < calls; ++i) CKvGlobalData::Uninitialize();
    // Back in the registry when the depth was 1 or more; destroyed otherwise.
    if (CKvGlobalData::s_pLstSceneDocData == marker)
        delete std::exchange(CKvGlobalData::s_pLstSceneDocData, nullptr);
    // The first Initialize that saves starts at depth 1: depth + calls - 1 == 1.
    return saved ? 2 - calls : kDepthUnknown;
}

// Raises a depth below 0 back to 0 with an empty registry, one level at a time: at
// depth -1 or below, two Initialize calls (neither saves) and one Uninitialize.
inline void RaiseNestingDepthToZero()
{
    for (int depth = NestingDepth(); depth < 0 && depth != kDepthUnknown; ++depth)
    {
        CKvGlobalData::Initialize(nullptr);
        CKvGlobalData::Initialize(nullptr);
        CKvGlobalData::Uninitialize();
    }
}
#endif

class ComponentsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_registered = FakeComponentsRegister(TRUE); }
    static void TearDownTestSuite() { FakeComponentsRegister(FALSE); }

    void SetUp() override
    {
        ASSERT_HR(S_OK, com.hr);
        ASSERT_HR(S_OK, s_registered) << "the fake components could not be registered";
        state = FakeComponentsState();
        state->ResetRecords();
        ASSERT_EQ(0, state->LiveReferences()) << "a previous scenario left references";
    }

    void TearDown() override
    {
        for (int kind = 0; kind < kKindCount; ++kind)
        {
            SCOPED_TRACE(kind);
            EXPECT_EQ(0, state->references[kind]) << "references left on the fakes";
            EXPECT_EQ(0, state->objects[kind]) << "objects left alive";
        }
        EXPECT_HR(S_OK, testkit::OrvaneCanUnloadNow());
    }

    static inline HRESULT s_registered = E_FAIL;
    testkit::ComInit com;
    ComponentsState* state = nullptr;
};

}  // namespace fakes

#endif
