// The process-wide table as GetColMap() hands it out: when it is filled, what the
// lookups do with a table a caller has emptied, pre-filled or changed.
#include "orvane/colindexmap.h"
#include "palette_expect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using palette_expect::kDuplicates;

// Preset into outputs to show whether a call wrote to them. Its top byte is not zero, so it cannot
// equal a palette colour.
constexpr unsigned int kSentinel = 0xDEADBEEF;
// Negative, so it cannot be mistaken for a found index, which lies in 1-255.
constexpr int kIndexSentinel = -12345;

// Taken during static initialisation of this program, before main and before any
// test: the table as the library's load left it.
const std::size_t g_sizeAtStart = CKvColIndexMap::GetColMap().size();

// Hands on the reference, not a copy: clearing or editing it changes the very table the lookups
// read.
std::map<int, unsigned int>& Table()
{
    return CKvColIndexMap::GetColMap();
}

// Starts at 1 because element 0 of the palette array is unused; a key 0 here would break the
// comparisons with the real table.
std::map<int, unsigned int> PaletteMap()
{
    const auto palette = palette_expect::Palette();
    std::map<int, unsigned int> map;
    for (int i = 1; i <= 255; ++i) map[i] = palette[i];
    return map;
}

// The table outlives each test because it belongs to the process. Clearing it on both sides lets
// every test begin with an empty table, which the next use fills, and leaves no edited entries
// behind.
class ColIndexMapTable : public ::testing::Test
{
protected:
    void SetUp() override { Table().clear(); }
    void TearDown() override { Table().clear(); }
};

TEST_F(ColIndexMapTable, EmptyAtLoadAndNeverFilledByGetColMap)
{
    EXPECT_EQ(g_sizeAtStart, 0u);
    // Asked twice on purpose: if the first GetColMap() call triggered a fill, the second check
    // would see it.
    EXPECT_TRUE(Table().empty());
    EXPECT_TRUE(Table().empty());
    CKvColIndexMap map;
    EXPECT_EQ(Table(), PaletteMap());  // 255 entries, keys 1-255 ascending
    EXPECT_EQ(Table().begin()->first, 1);
    EXPECT_EQ(Table().rbegin()->first, 255);
}

// The lookups of index 0 and of black find nothing, yet they must fill the table too: filling
// depends on the call being made, not on its success.
TEST_F(ColIndexMapTable, EachUseFillsAnEmptyTable)
{
    struct Use
    {
        const char* name;
        std::function<void()> call;
    };
    unsigned int rgb = 0;
    int index = 0;
    const Use uses[] = {
        {"constructor", [] { CKvColIndexMap map; }},
        {"GetColRGBbyIndex(1)", [&] { CKvColIndexMap::GetColRGBbyIndex(1, &rgb); }},
        {"GetColRGBbyIndex(0)", [&] { CKvColIndexMap::GetColRGBbyIndex(0, &rgb); }},
        {"GetColIndexByRGB(black)", [&] { CKvColIndexMap::GetColIndexByRGB(0, &index); }},
        {"GetColIndexByRGB(red)", [&] { CKvColIndexMap::GetColIndexByRGB(0x0000FF, &index); }},
        {"ChangeStdColorToCADColor(0)", [&] { CKvColIndexMap::ChangeStdColorToCADColor(0, &rgb); }},
    };
    const auto expected = PaletteMap();
    for (const Use& use : uses)
    {
        SCOPED_TRACE(use.name);
        Table().clear();
        use.call();
        EXPECT_EQ(Table(), expected);
        use.call();  // a second use leaves the filled table alone
        CKvColIndexMap again;
        EXPECT_EQ(Table().size(), 255u);
    }
}

// Position 48 is the first one past the valid 0-47. It is refused before the table is touched, but
// the output is still set to 0.
TEST_F(ColIndexMapTable, RejectedStandardPositionDoesNotFill)
{
    unsigned int rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(48, &rgb), 0);
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(-1, &rgb), 0);
    EXPECT_TRUE(Table().empty());
}

// Any entry at all makes the table count as filled, so two entries of the caller's own keep the
// palette out.
TEST_F(ColIndexMapTable, TablePrefilledByCallerIsUsedAsItIs)
{
    Table()[1] = 0x123456;
    Table()[300] = 0x00FF00;  // outside 1-255
    CKvColIndexMap map;
    EXPECT_EQ(Table().size(), 2u);

    unsigned int rgb = kSentinel;
    int index = kIndexSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(1, &rgb), 1);
    EXPECT_EQ(rgb, 0x123456u);
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(300, &rgb), 1);
    EXPECT_EQ(rgb, 0x00FF00u);
    // Set again because the call before wrote to it. A failed GetColRGBbyIndex leaves its output
    // alone, whereas a failed ChangeStdColorToCADColor further down writes 0.
    rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(2, &rgb), 0);
    EXPECT_EQ(rgb, kSentinel);

    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x123456, &index), 1);
    EXPECT_EQ(index, 1);
    index = kIndexSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x00FF00, &index), 0);  // 300 is not searched
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x0000FF, &index), 0);
    // One check covers both failed searches above, as neither may write to index.
    EXPECT_EQ(index, kIndexSentinel);

    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(8, &rgb), 1);  // index 1
    EXPECT_EQ(rgb, 0x123456u);
    rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(0, &rgb), 0);  // index 11 absent
    EXPECT_EQ(rgb, 0u);
    EXPECT_EQ(Table().size(), 2u);
}

// Erasing 1 and 3 uncovers the second copies of their colours: red moves from 1 to 10 and green
// from 3 to 90. Yellow stays at 2 because that entry is still there.
TEST_F(ColIndexMapTable, RemovedIndicesFailWithoutHarm)
{
    CKvColIndexMap map;
    Table().erase(1);
    Table().erase(3);

    struct Row
    {
        unsigned int rgb;
        int index;  // 0: no index
    };
    const Row reverse[] = {{0x0000FF, 10}, {0x00FF00, 90}, {0x00FFFF, 2}, {0x4C4C99, 15}};
    for (const Row& row : reverse)
    {
        SCOPED_TRACE("colour " + std::to_string(row.rgb));
        int index = kIndexSentinel;
        EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(row.rgb, &index), 1);
        EXPECT_EQ(index, row.index);
    }
    // Index 10 held the last red, so now the search has to fail.
    Table().erase(10);
    int index = kIndexSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x0000FF, &index), 0);
    EXPECT_EQ(index, kIndexSentinel);

    struct StdRow
    {
        int position;
        int result;
        unsigned int rgb;
    };
    // Positions 8 and 18 stand for the erased indices 1 and 3, so they fail with 0. Positions 9
    // and 0 stand for 2 and 11, which remain.
    const StdRow stdRows[] = {{8, 0, 0}, {18, 0, 0}, {9, 1, 0x00FFFF}, {0, 1, 0x7F7FFF}};
    for (const StdRow& row : stdRows)
    {
        SCOPED_TRACE("position " + std::to_string(row.position));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(row.position, &rgb), row.result);
        EXPECT_EQ(rgb, row.rgb);
    }
    unsigned int rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(1, &rgb), 0);
    EXPECT_EQ(rgb, kSentinel);
    // 255 entries less the erased 1, 3 and 10.
    EXPECT_EQ(Table().size(), 252u);  // a non-empty table is not filled again
}

// The edits move colours as well as add them. Overwriting 2 sends yellow to 50, and overwriting 7
// sends white to 255. Keys -5 and 0 sort before 1 in the map, so a search that simply began at the
// first entry would wrongly return them for 0x808080 and 0x4C4C99 instead of 8 and 15.
TEST_F(ColIndexMapTable, ReverseLookupComparesCurrentValuesLowestIndexFirst)
{
    CKvColIndexMap map;
    Table()[100] = 0x0000FF;  // a third red, above 1
    Table()[2] = 0x01000000;  // a caller may store a top byte; all 32 bits are compared
    Table()[7] = 0x000005;
    Table()[0] = 0x4C4C99;  // outside 1-255: never searched
    Table()[-5] = 0x808080;

    struct Row
    {
        unsigned int rgb;
        int index;  // 0: no index
    };
    const Row rows[] = {{0x0000FF, 1},  {0x01000000, 2}, {0x000005, 7}, {0xFFFFFF, 255},
                        {0x00FFFF, 50}, {0x4C4C99, 15},  {0x808080, 8}, {0x000000, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE("colour " + std::to_string(row.rgb));
        int index = kIndexSentinel;
        EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(row.rgb, &index), row.index != 0 ? 1 : 0);
        EXPECT_EQ(index, row.index != 0 ? row.index : kIndexSentinel);
    }
}

TEST_F(ColIndexMapTable, SearchingTheTableMatchesThePalette)
{
    // Every palette colour, its neighbours and its top-byte variants, searched in the
    // table as a caller holds it.
    CKvColIndexMap map;
    const auto palette = palette_expect::Palette();
    const std::vector<std::uint8_t> lowest = palette_expect::LowestIndexByColour();
    for (int i = 1; i <= 255; ++i)
    {
        for (const unsigned int rgb :
             {palette[i], palette[i] + 1, palette[i] - 1, palette[i] | 0x01000000u})
        {
            int index = kIndexSentinel;
            // The expected list covers 24-bit colours only. White plus 1 is 0x01000000, one past
            // its end, so such values are expected to be missing without indexing the list.
            const int expected = rgb < (1u << 24) ? lowest[rgb] : 0;
            ASSERT_EQ(CKvColIndexMap::GetColIndexByRGB(rgb, &index), expected ? 1 : 0) << rgb;
            EXPECT_EQ(index, expected ? expected : kIndexSentinel) << rgb;
        }
    }
    for (const auto& d : kDuplicates)
    {
        int index = 0;
        EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(d.colour, &index), 1);
        EXPECT_EQ(index, d.low) << "not " << d.high;
    }
}

// Each of the four threads enters through a different function, so every way of filling races with
// the others. Clearing the table at the top of each round makes all 20 rounds a first use.
TEST_F(ColIndexMapTable, ConcurrentFirstUseFillsOnce)
{
    const auto palette = palette_expect::Palette();
    for (int round = 0; round < 20; ++round)
    {
        Table().clear();
        std::atomic<int> waiting{4};
        std::atomic<int> wrong{0};
        auto worker = [&](int seed) {
            waiting.fetch_sub(1);
            // Holds each thread until all four have arrived, so that their calls overlap as
            // closely as possible.
            while (waiting.load() > 0)
            {}
            unsigned int rgb = 0;
            int index = 0;
            switch (seed)
            {
            case 0:
            {
                CKvColIndexMap map;
                break;
            }
            case 1:
                if (!CKvColIndexMap::GetColRGBbyIndex(15, &rgb) || rgb != palette[15]) ++wrong;
                break;
            case 2:
                // Index 200 is not among the duplicated colours, so the search must return 200
                // itself and not a lower index.
                if (!CKvColIndexMap::GetColIndexByRGB(palette[200], &index) || index != 200)
                    ++wrong;
                break;
            default:
                // Standard position 0 stands for index 11.
                if (!CKvColIndexMap::ChangeStdColorToCADColor(0, &rgb) || rgb != palette[11])
                    ++wrong;
                break;
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
        // All workers must have ended before the map is read here directly and cleared in the next
        // round.
        for (auto& t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        EXPECT_EQ(Table(), PaletteMap()) << "round " << round;
    }
}

}  // namespace
