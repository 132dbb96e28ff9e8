// Palette lookups in a process that never asks for the table itself (GetColMap), up
// to the last test, which then changes the table through GetColMap and checks that
// the lookups follow.
#include "orvane/colindexmap.h"
#include "palette_expect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using palette_expect::kDuplicates;
using palette_expect::kStdColorIndex;

// Marks an output as not written. With its non-zero top byte it differs from every palette colour,
// and it also differs from the 0 that a rejected standard position writes.
constexpr unsigned int kSentinel = 0xDEADBEEF;
// Lies outside 1-255, so an index still holding it was not set by the lookup.
constexpr int kIndexSentinel = -12345;

// Kept first: the threads below make the first use of the table in this process.
TEST(ColIndexMapPalette, ConcurrentFirstUseFillsOnceAndAnswersCorrectly)
{
    const auto palette = palette_expect::Palette();
    std::atomic<int> waiting{4};
    std::atomic<int> wrong{0};
    auto worker = [&](int seed) {
        waiting.fetch_sub(1);
        // Waits for all four threads, so that none of them has filled the table before the others
        // start.
        while (waiting.load() > 0)
        {}
        // Threads 0 and 2 start with the constructor, 1 and 3 go straight to a lookup, so both
        // kinds of first use compete.
        if (seed % 2 == 0)
        {
            CKvColIndexMap map;  // the constructor fills, the other threads' lookups too
        }
        for (int k = 0; k < 255; ++k)
        {
            // 37 shares no factor with 255, so each thread visits every index from 1 to 255
            // exactly once. The seed shifts the start: thread 0 goes 1, 38, 75, while thread 1
            // begins at 12.
            const int i = 1 + (k * 37 + seed * 11) % 255;
            unsigned int rgb = kSentinel;
            int index = kIndexSentinel;
            if (CKvColIndexMap::GetColRGBbyIndex(i, &rgb) != 1 || rgb != palette[i]) ++wrong;
            // A duplicated colour comes back as its lower index, red of index 10 as 1, so the test
            // accepts a smaller index of equal colour. The order of the conditions matters: on
            // failure index is still negative, and the first one stops it from being used as a
            // subscript.
            if (CKvColIndexMap::GetColIndexByRGB(palette[i], &index) != 1 || index > i ||
                palette[index] != palette[i])
                ++wrong;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The colours are literals, so they also guard against a mistake in the helper's formula. Red is
// the lowest byte. Index 15 is hue 0, shade 5, with red 153 and green and blue 76, which gives
// 0x4C4C99.
TEST(ColIndexMapPalette, ColourOfIndex)
{
    struct Row
    {
        int index;
        unsigned int rgb;
    };
    // First and last colour of each sixteen-index block of the palette, and a few more.
    const Row rows[] = {
        {1, 0x0000FF},   {15, 0x4C4C99},  {16, 0x00007F},  {31, 0x7FBFFF},  {32, 0x0066CC},
        {47, 0x3F6F7F},  {48, 0x00394C},  {63, 0x66CCB2},  {64, 0x009972},  {79, 0x264C39},
        {80, 0x00FF3F},  {95, 0x4C994C},  {96, 0x007F00},  {111, 0xBFFF7F}, {112, 0x66CC00},
        {127, 0x6F7F3F}, {128, 0x394C00}, {143, 0xCCB266}, {144, 0x997200}, {159, 0x4C3926},
        {160, 0xFF3F00}, {175, 0x994C4C}, {176, 0x7F0000}, {191, 0xFF7FBF}, {192, 0xCC0066},
        {207, 0x7F3F6F}, {208, 0x4C0039}, {223, 0xB266CC}, {224, 0x720099}, {239, 0x39264C},
        {240, 0x3F00FF}, {255, 0xFFFFFF}, {8, 0x808080},   {9, 0xC0C0C0},   {11, 0x7F7FFF},
        {250, 0x333333}, {254, 0xD6D6D6},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE("index " + std::to_string(row.index));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(row.index, &rgb), 1);
        EXPECT_EQ(rgb, row.rgb);
    }
    // The values just outside 1-255 and the extremes of int must fail and leave the output as it
    // was.
    for (const int index : {0, 256, -1, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE("missing index " + std::to_string(index));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(index, &rgb), 0);
        EXPECT_EQ(rgb, kSentinel);
    }
}

// Index 223, for example, is hue 21 and shade 3: red 204, green 102 and blue 178, or 0xB266CC.
TEST(ColIndexMapPalette, EveryIndexFollowsTheHueShadeStructure)
{
    // Fixed colours 1-9, the 24 hues x 10 shades of 10-249 and the greys of 250-255.
    const auto palette = palette_expect::Palette();
    for (int i = 1; i <= 255; ++i)
    {
        SCOPED_TRACE("index " + std::to_string(i));
        unsigned int rgb = kSentinel;
        // Asserted, because after a failure rgb would hold only the sentinel and comparing it
        // would say nothing.
        ASSERT_EQ(CKvColIndexMap::GetColRGBbyIndex(i, &rgb), 1);
        EXPECT_EQ(rgb, palette[i]);
    }
}

TEST(ColIndexMapPalette, IndexOfColour)
{
    struct Row
    {
        unsigned int rgb;
        int index;  // 0: no index
    };
    // The misses include near ones: 0x7F7FFE is one below the colour of index 11, and 0x010000FF
    // is red with a top byte set. Neither may be rounded or masked to a match.
    std::vector<Row> rows = {
        {0x4C4C99, 15},  {0x7F7FFF, 11},  {0x808080, 8}, {0xC0C0C0, 9},   {0x333333, 250},
        {0xB266CC, 223}, {0x3F00FF, 240}, {0x000000, 0}, {0x010000FF, 0}, {0xFF0000FF, 0},
        {0xFFFFFFFF, 0}, {0x01FFFFFF, 0}, {0x000001, 0}, {0x7F7FFE, 0},
    };
    for (const auto& d : kDuplicates)
        rows.push_back({d.colour, d.low});  // the lower of the two indices wins
    for (const Row& row : rows)
    {
        SCOPED_TRACE("colour " + std::to_string(row.rgb));
        int index = kIndexSentinel;
        EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(row.rgb, &index), row.index != 0 ? 1 : 0);
        EXPECT_EQ(index, row.index != 0 ? row.index : kIndexSentinel);
    }
}

// Covers all 16,777,216 colours, so misses are proved as well as hits.
TEST(ColIndexMapPalette, ReverseLookupOverEveryColour)
{
    const std::vector<std::uint8_t> lowest = palette_expect::LowestIndexByColour();
    unsigned int mismatches = 0;
    unsigned int firstMismatch = 0;
    for (unsigned int rgb = 0; rgb < (1u << 24); ++rgb)
    {
        int index = kIndexSentinel;
        const int found = CKvColIndexMap::GetColIndexByRGB(rgb, &index);
        const bool ok = lowest[rgb] != 0 ? (found == 1 && index == lowest[rgb])
                                         : (found == 0 && index == kIndexSentinel);
        // Mismatches are counted instead of reported one by one, which could flood the output. The
        // counter is read and raised only on a mismatch, so firstMismatch keeps the first colour
        // that failed.
        if (!ok && mismatches++ == 0) firstMismatch = rgb;
    }
    EXPECT_EQ(mismatches, 0u) << "first mismatch at colour " << firstMismatch;

    // Palette colours with a non-zero top byte are not palette colours.
    const auto palette = palette_expect::Palette();
    for (int i = 1; i <= 255; ++i)
    {
        // The loop above ends below 1 << 24 and so never sets the top byte; these values check
        // that it is compared and not ignored.
        for (const unsigned int top : {0x01000000u, 0x80000000u, 0xFF000000u})
        {
            int index = kIndexSentinel;
            EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(palette[i] | top, &index), 0) << i;
            EXPECT_EQ(index, kIndexSentinel);
        }
    }
}

// Each position must give the colour of the palette index listed for it in kStdColorIndex.
TEST(ColIndexMapPalette, StandardColours)
{
    const auto palette = palette_expect::Palette();
    for (int position = 0; position < 48; ++position)
    {
        SCOPED_TRACE("position " + std::to_string(position));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(position, &rgb), 1);
        EXPECT_EQ(rgb, palette[kStdColorIndex[position]]);
    }

    struct Row
    {
        int position;
        unsigned int rgb;
    };
    // Literal colours, independent of both helper tables. Several positions may share an index: 40
    // and 47 both stand for 7, and 38 and 46 both for 218.
    const Row spots[] = {{0, 0x7F7FFF},  {8, 0x0000FF},  {40, 0xFFFFFF}, {47, 0xFFFFFF},
                         {38, 0x4C004C}, {46, 0x4C004C}, {43, 0x808080}};
    for (const Row& row : spots)
    {
        SCOPED_TRACE("position " + std::to_string(row.position));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(row.position, &rgb), 1);
        EXPECT_EQ(rgb, row.rgb);
    }

    // 48 is the first position past the end, and 255 is a valid palette index but not a valid
    // position. Unlike a failed index lookup, a rejected position overwrites the output with 0.
    for (const int position : {48, -1, 255, 1000, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE("bad position " + std::to_string(position));
        unsigned int rgb = kSentinel;
        EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(position, &rgb), 0);
        EXPECT_EQ(rgb, 0u);
    }
}

// Kept last: from here on the table has been handed out.
TEST(ColIndexMapPalette, LookupsFollowChangesMadeThroughGetColMapAfterUse)
{
    unsigned int rgb = 0;
    int index = 0;
    // Uses the table before asking for it, so the changes below are made to one that is already
    // filled and has already answered a search.
    ASSERT_EQ(CKvColIndexMap::GetColIndexByRGB(0x0000FF, &index), 1);
    ASSERT_EQ(index, 1);

    std::map<int, unsigned int>& table = CKvColIndexMap::GetColMap();
    ASSERT_EQ(table.size(), 255u);
    // Index 1 loses its red and index 3 goes altogether, so below red is found at 10 and green at
    // 90, their second places.
    table[1] = 0x123456;
    table.erase(3);

    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(1, &rgb), 1);
    EXPECT_EQ(rgb, 0x123456u);
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x123456, &index), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x0000FF, &index), 1);
    EXPECT_EQ(index, 10);
    EXPECT_EQ(CKvColIndexMap::GetColIndexByRGB(0x00FF00, &index), 1);
    EXPECT_EQ(index, 90);
    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(8, &rgb), 1);  // index 1
    EXPECT_EQ(rgb, 0x123456u);
    rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::ChangeStdColorToCADColor(18, &rgb), 0);  // index 3, removed
    EXPECT_EQ(rgb, 0u);
    rgb = kSentinel;
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(3, &rgb), 0);
    EXPECT_EQ(rgb, kSentinel);

    table.clear();  // the next use fills the table again
    EXPECT_EQ(CKvColIndexMap::GetColRGBbyIndex(1, &rgb), 1);
    EXPECT_EQ(rgb, 0x0000FFu);
    // Read through the reference taken earlier: the refill went into the same map object.
    EXPECT_EQ(table.size(), 255u);
}

}  // namespace
