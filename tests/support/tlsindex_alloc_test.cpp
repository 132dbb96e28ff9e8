// The slot table when memory runs out: SetTlsIndex cannot get the node of a new entry.
// The table's code is linked into this program, so the program's own operator new,
// which fails when asked to (tests/fakes/failingnew.h), is the one it allocates with.
#include "orvane/tlsindex.h"
#include "tests/fakes/failingnew.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kMiss = 0xFFFFFFFF;

TEST(TlsIndexOutOfMemory, SetTlsIndexWithoutRoomForTheEntryFailsAndRecordsNothing)
{
    const auto key = static_cast<CKvTlsIndex::TLSINDEX>(700);
    fakes::FailAllocation(1);
    const int result = CKvTlsIndex::SetTlsIndex(key, 5);  // no exception leaves it
    ASSERT_TRUE(fakes::PlantedFailureCame()) << "SetTlsIndex allocated nothing: the test tests nothing";
    EXPECT_EQ(0, result);
    DWORD out = 0;
    EXPECT_EQ(0, CKvTlsIndex::GetTlsIndex(key, &out));
    EXPECT_EQ(kMiss, out);

    // With memory again the entry is recorded; a key that is present needs no new node.
    EXPECT_EQ(1, CKvTlsIndex::SetTlsIndex(key, 7));
    fakes::FailAllocation(1);
    const int again = CKvTlsIndex::SetTlsIndex(key, 9);
    const bool allocated = fakes::PlantedFailureCame();
    fakes::FailAllocation(0);
    EXPECT_EQ(1, again);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(1, CKvTlsIndex::GetTlsIndex(key, &out));
    EXPECT_EQ(7u, out);
    CKvTlsIndex::RemoveTlsIndex(key);
}

}  // namespace
