// The colour table when memory runs out while it is filled. The table's code is linked
// into this program, whose operator new fails when asked to (tests/fakes/failingnew.h);
// nothing else here uses the table, so the first lookup below is its first fill.
#include "orvane/colindexmap.h"
#include "tests/fakes/failingnew.h"

#include <gtest/gtest.h>

namespace {

TEST(ColIndexMapOutOfMemory, AFillWithoutMemoryThrowsNothingAndLeavesNoPartOfTheTable)
{
    // The 100th of the 255 entries cannot be had. The lookups answer from the constant
    // tables as long as nobody has been handed the map.
    fakes::FailAllocation(100);
    int index = 0;
    EXPECT_EQ(1, CKvColIndexMap::GetColIndexByRGB(0x00FF00, &index));  // no exception leaves it
    ASSERT_TRUE(fakes::PlantedFailureCame()) << "the lookup filled nothing: the test tests nothing";
    EXPECT_EQ(3, index);

    std::map<int, unsigned int>& table = CKvColIndexMap::GetColMap();
    EXPECT_TRUE(table.empty()) << "a table of " << table.size() << " entries was left";
    // The next use fills it whole; from now on the lookups search it.
    unsigned int rgb = 0;
    EXPECT_EQ(1, CKvColIndexMap::GetColRGBbyIndex(255, &rgb));
    EXPECT_EQ(0xFFFFFFu, rgb);
    EXPECT_EQ(255u, table.size());

    // Once the map has been handed out, a fill without memory is a lookup that finds
    // nothing: the failure result, *pRGB unchanged, the table still empty.
    table.clear();
    fakes::FailAllocation(1);
    rgb = 0x12345678;
    EXPECT_EQ(0, CKvColIndexMap::GetColRGBbyIndex(1, &rgb));
    EXPECT_TRUE(fakes::PlantedFailureCame());
    EXPECT_EQ(0x12345678u, rgb);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(1, CKvColIndexMap::GetColRGBbyIndex(1, &rgb));
    EXPECT_EQ(0x0000FFu, rgb);
    EXPECT_EQ(255u, table.size());
}

}  // namespace
