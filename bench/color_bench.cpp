// Reverse palette lookup: every 24-bit colour through CKvColIndexMap::GetColIndexByRGB,
// against a naive search that looks indices 1-255 up one by one in a std::map.
//
// The benchmarks run in the order registered: first the lookup while nobody holds the
// table, then the naive baseline (built without GetColMap), and last the lookup after
// GetColMap() has handed the table out, when it searches the map as a caller may
// have changed it. Running the last one first would slow the first down as well.
#include "orvane/colindexmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

namespace {

constexpr unsigned int kColours = 1u << 24;

struct Sweep
{
    std::uint64_t indexSum = 0;
    unsigned int found = 0;
};

// Sum of the lowest index of every distinct palette colour, and their number.
Sweep ExpectedSweep()
{
    Sweep expected;
    std::map<unsigned int, int> lowest;
    for (int i = 1; i <= 255; ++i)
    {
        unsigned int rgb = 0;
        if (CKvColIndexMap::GetColRGBbyIndex(i, &rgb) && lowest.emplace(rgb, i).second)
        {
            expected.indexSum += static_cast<std::uint64_t>(i);
            ++expected.found;
        }
    }
    return expected;
}

void CheckSweep(benchmark::State& state, const Sweep& sweep)
{
    static const Sweep expected = ExpectedSweep();
    if (sweep.found != expected.found || sweep.indexSum != expected.indexSum)
        state.SkipWithError("sweep found other indices than the palette holds");
    state.counters["found"] = sweep.found;
}

template <typename Lookup>
void RunSweep(benchmark::State& state, Lookup lookup)
{
    Sweep sweep;
    for (auto _ : state)
    {
        sweep = Sweep();
        for (unsigned int rgb = 0; rgb < kColours; ++rgb)
        {
            int index = 0;
            if (lookup(rgb, &index))
            {
                sweep.indexSum += static_cast<std::uint64_t>(index);
                ++sweep.found;
            }
        }
        benchmark::DoNotOptimize(sweep);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kColours);
    CheckSweep(state, sweep);
}

void BM_GetColIndexByRGB_AllColours(benchmark::State& state)
{
    RunSweep(state, &CKvColIndexMap::GetColIndexByRGB);
}

// Up to 255 std::map::find calls per colour.
void BM_NaiveFind_AllColours(benchmark::State& state)
{
    std::map<int, unsigned int> table;
    for (int i = 1; i <= 255; ++i)
    {
        unsigned int rgb = 0;
        if (CKvColIndexMap::GetColRGBbyIndex(i, &rgb)) table[i] = rgb;
    }
    RunSweep(state, [&table](unsigned int rgb, int* index) {
        for (int i = 1; i <= 255; ++i)
        {
            const auto it = table.find(i);
            if (it != table.end() && it->second == rgb)
            {
                *index = i;
                return 1;
            }
        }
        return 0;
    });
}

void BM_GetColIndexByRGB_AllColours_TableHandedOut(benchmark::State& state)
{
    benchmark::DoNotOptimize(&CKvColIndexMap::GetColMap());
    RunSweep(state, &CKvColIndexMap::GetColIndexByRGB);
}

}  // namespace

BENCHMARK(BM_GetColIndexByRGB_AllColours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveFind_AllColours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GetColIndexByRGB_AllColours_TableHandedOut)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
