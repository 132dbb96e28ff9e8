// The filer's record code against a baseline that makes the same Write/Read calls on
// the same stream directly. The stream is reached through real indirect calls, as
// IStream is: its class lives in another translation unit (filer_bench_stream.cpp).
#include "filer/filercodec.h"
#include "filer_bench_stream.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace fc = orvane::filer;

// Heap allocations made while a benchmark runs (SaveString must make none).
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n)
{
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}  // NOLINT(mismatched)
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// What the COM shell hands the codec: the stream's operations without byte counts.
struct Ops
{
    VStream* s;
    std::int32_t Read(void* d, std::uint32_t n) { return s->Read(d, n); }
    std::int32_t Write(const void* p, std::uint32_t n) { return s->Write(p, n); }
    std::int32_t Seek(std::int64_t m) { return s->Seek(m); }
};

constexpr int kRecords = 1000000;  // in groups of five: double, long, size, buffer, string
// The caller's string is not known to the compiler, as a BSTR from a caller is not.
char16_t g_layerText[] = u"Layer 0 (walls)";
const char16_t* volatile g_layer = g_layerText;
const std::uint8_t kBlock[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void SaveViaFiler(VStream& m)
{
    Ops ops{&m};
    for (int i = 0; i < kRecords / 5; ++i)
    {
        fc::SaveDouble(&ops, i * 0.5);
        fc::SaveInt32(&ops, i);
        fc::SaveUInt32(&ops, static_cast<std::uint32_t>(i));
        fc::SaveBuffer(&ops, kBlock, sizeof kBlock);
        fc::WriteStringRecord(&ops, g_layer);
    }
}

void SaveDirect(VStream& m)
{
    VStream* s = &m;
    for (int i = 0; i < kRecords / 5; ++i)
    {
        const double d = i * 0.5;
        const std::int32_t l = i;
        const std::uint32_t z = static_cast<std::uint32_t>(i);
        s->Write(&d, 8);
        s->Write(&l, 4);
        s->Write(&z, 4);
        s->Write(kBlock, sizeof kBlock);
        const char16_t* text = g_layer;
        std::uint32_t n = 0;
        while (text[n]) ++n;
        const std::uint32_t L = 2 * n + 2;
        s->Write(&L, 4);
        s->Write(text, L);
    }
}

void BM_SaveFiler(benchmark::State& state)
{
    const auto stream = MakeMemoryStream(64u * kRecords);
    VStream& m = *stream;
    const long before = g_allocations;
    for (auto _ : state)
    {
        m.Rewind();
        SaveViaFiler(m);
    }
    state.counters["allocs_per_iter"] =
        static_cast<double>(g_allocations - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_SaveBaseline(benchmark::State& state)
{
    const auto stream = MakeMemoryStream(64u * kRecords);
    VStream& m = *stream;
    for (auto _ : state)
    {
        m.Rewind();
        SaveDirect(m);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_LoadFiler(benchmark::State& state)
{
    const auto stream = MakeMemoryStream(64u * kRecords);
    VStream& m = *stream;
    SaveDirect(m);
    // One reusable string block: the loads measure the record reading, not malloc.
    static std::uint8_t strBuf[256];
    for (auto _ : state)
    {
        m.Rewind();
        Ops ops{&m};
        for (int i = 0; i < kRecords / 5; ++i)
        {
            double d;
            std::int32_t l;
            std::uint8_t block[16];
            void* str;
            fc::LoadDouble(&ops, &d);
            fc::LoadInt32(&ops, &l);
            std::uint32_t z = fc::LoadUInt32Zeroed(&ops);
            fc::LoadBuffer(&ops, block, sizeof block);
            fc::ReadStringRecord(
                &ops, [](std::uint32_t) -> void* { return strBuf; }, &str);
            benchmark::DoNotOptimize(d);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(z);
            benchmark::DoNotOptimize(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_LoadBaseline(benchmark::State& state)
{
    const auto stream = MakeMemoryStream(64u * kRecords);
    VStream& m = *stream;
    SaveDirect(m);
    static std::uint8_t strBuf[256];
    for (auto _ : state)
    {
        m.Rewind();
        VStream* s = &m;
        for (int i = 0; i < kRecords / 5; ++i)
        {
            double d;
            std::int32_t l;
            std::uint32_t z = 0, L = 0;
            std::uint8_t block[16];
            s->Read(&d, 8);
            s->Read(&l, 4);
            s->Read(&z, 4);
            s->Read(block, sizeof block);
            s->Read(&L, 4);
            s->Read(strBuf, L);
            benchmark::DoNotOptimize(d);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(z);
            benchmark::DoNotOptimize(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_SaveFiler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFiler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
