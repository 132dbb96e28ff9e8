// The fixture of tests that drive Orvane.dll against the fake components: the fakes are
// registered for the suite and reached through real COM activation, COM is initialised
// for each test, and each test ends with every reference on the fakes released and the
// library ready to unload.
#ifndef ORVANE_TESTS_FAKES_COMPONENTS_FIXTURE_H
#define ORVANE_TESTS_FAKES_COMPONENTS_FIXTURE_H

#include "tests/common/wintest.h"
#include "tests/fakes/components/fakecomponents.h"

#include <gtest/gtest.h>

namespace fakes {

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
