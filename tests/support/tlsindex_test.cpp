// The slot table: first index in force, remove then set, absent keys, the value
// 0xFFFFFFFF, any int key; and set/get/remove from several threads at once.
#include "orvane/tlsindex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace {

using Key = CKvTlsIndex::TLSINDEX;
// A miss is a result of 0 with this value in *out. An index of 0xFFFFFFFF may also be stored, and
// then *out looks the same, so only the result of GetTlsIndex tells a hit from a miss.
constexpr DWORD kMiss = 0xFFFFFFFF;
// Put into out before a lookup, so a call that returns without writing *out shows up as 0x12345678
// instead of passing for an index or a miss.
constexpr DWORD kOutSentinel = 0x12345678;

// The cast lets the tests use ints that have no named enumerator, negative ones included.
Key K(int key)
{
    return static_cast<Key>(key);
}

struct Op
{
    enum Kind
    {
        Set,
        Get,
        Remove
    } kind;
    int key;
    DWORD value;  // Set: index to record; Get: expected *out
    // Remove steps return nothing to check, so their value and result are just filled with 0.
    int result;   // expected result of Set and Get
};

TEST(TlsIndex, Scripts)
{
    struct Script
    {
        const char* name;
        std::vector<Op> ops;
    };
    // Each script uses keys of its own.
    const Script scripts[] = {
        {"lookup of a key never set", {{Op::Get, 100, kMiss, 0}}},
        {"set twice keeps the first index",
         {{Op::Set, 110, 5, 1}, {Op::Set, 110, 7, 1}, {Op::Get, 110, 5, 1}}},
        {"remove then set records the new index",
         {{Op::Set, 120, 5, 1},
          {Op::Remove, 120, 0, 0},
          {Op::Get, 120, kMiss, 0},
          {Op::Set, 120, 7, 1},
          {Op::Get, 120, 7, 1}}},
        {"removing an absent key changes nothing",
         {{Op::Set, 130, 3, 1},
          {Op::Remove, 131, 0, 0},
          {Op::Remove, 131, 0, 0},
          {Op::Get, 130, 3, 1},
          {Op::Get, 131, kMiss, 0}}},
        {"0xFFFFFFFF is stored like any index",
         {{Op::Set, 140, kMiss, 1},
          {Op::Get, 140, kMiss, 1},
          {Op::Set, 140, 1, 1},
          {Op::Get, 140, kMiss, 1}}},
        {"index 0 is stored", {{Op::Set, 150, 0, 1}, {Op::Get, 150, 0, 1}}},
        {"negative and extreme keys are separate keys",
         {{Op::Set, INT_MIN, 1, 1},
          {Op::Set, -1, 2, 1},
          {Op::Set, INT_MAX, 3, 1},
          {Op::Get, INT_MIN, 1, 1},
          {Op::Get, -1, 2, 1},
          {Op::Get, INT_MAX, 3, 1},
          {Op::Get, -2, kMiss, 0},
          {Op::Remove, -1, 0, 0},
          {Op::Get, -1, kMiss, 0},
          {Op::Get, INT_MIN, 1, 1},
          {Op::Get, INT_MAX, 3, 1}}},
        {"named keys",
         {{Op::Set, CKvTlsIndex::TLSINDEX_DOCUMENT, 10, 1},
          {Op::Set, CKvTlsIndex::TLSINDEX_SELECTION, 14, 1},
          {Op::Get, CKvTlsIndex::TLSINDEX_DOCUMENT, 10, 1},
          {Op::Get, CKvTlsIndex::TLSINDEX_SELECTION, 14, 1},
          {Op::Get, CKvTlsIndex::TLSINDEX_VIEW, kMiss, 0},
          {Op::Remove, CKvTlsIndex::TLSINDEX_DOCUMENT, 0, 0},
          {Op::Remove, CKvTlsIndex::TLSINDEX_SELECTION, 0, 0},
          {Op::Get, CKvTlsIndex::TLSINDEX_DOCUMENT, kMiss, 0}}},
    };
    // The scripts run in order against one table that outlives them, so an entry one script leaves
    // behind is still there for the next. The named keys script also expects that nothing else in
    // the process has set TLSINDEX_VIEW.
    for (const Script& script : scripts)
    {
        SCOPED_TRACE(script.name);
        int step = 0;
        for (const Op& op : script.ops)
        {
            SCOPED_TRACE("step " + std::to_string(step++));
            switch (op.kind)
            {
            case Op::Set:
                EXPECT_EQ(CKvTlsIndex::SetTlsIndex(K(op.key), op.value), op.result);
                break;
            case Op::Get:
            {
                DWORD out = kOutSentinel;
                EXPECT_EQ(CKvTlsIndex::GetTlsIndex(K(op.key), &out), op.result);
                EXPECT_EQ(out, op.value);
                break;
            }
            case Op::Remove:
                CKvTlsIndex::RemoveTlsIndex(K(op.key));
                break;
            }
        }
    }
}

TEST(TlsIndex, ConcurrentSetGetRemove)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kShared = 5000;
    std::atomic<int> wrong{0};
    auto worker = [&](int t) {
        // The private keys are 6000, 6010, 6020 and 6030, clear of the shared key 5000 and of the
        // keys in the scripts.
        const int own = 6000 + t * 10;
        for (int round = 0; round < kRounds; ++round)
        {
            // The index carries its thread and round: thread 3 in round 1999 stores 301999, and
            // 301999 / 100000 gives back 3, 301999 % 100000 gives back 1999.
            const DWORD value = static_cast<DWORD>(t * 100000 + round);
            DWORD out = kOutSentinel;
            // A key of this thread alone: exact answers.
            if (CKvTlsIndex::SetTlsIndex(K(own), value) != 1) ++wrong;
            if (CKvTlsIndex::GetTlsIndex(K(own), &out) != 1 || out != value) ++wrong;
            CKvTlsIndex::RemoveTlsIndex(K(own));
            if (CKvTlsIndex::GetTlsIndex(K(own), &out) != 0 || out != kMiss) ++wrong;
            // The shared key: either some thread's index or a miss.
            CKvTlsIndex::SetTlsIndex(K(kShared), value);
            const int found = CKvTlsIndex::GetTlsIndex(K(kShared), &out);
            // A found index must split into a round below 2000 and a thread below 4, so a value no
            // thread stored is counted as wrong. A miss is as good an answer, but must then have
            // written kMiss.
            if (found == 1 ? (out % 100000 >= kRounds || out / 100000 >= kThreads) : out != kMiss)
                ++wrong;
            // Thread t removes the shared key in rounds t, t + 7, t + 14 and so on, so it keeps
            // vanishing and returning while the others look it up.
            if (round % 7 == t) CKvTlsIndex::RemoveTlsIndex(K(kShared));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);

    // Each thread ended its last round with its own key removed, so these four must miss. The
    // shared key is left out because the index it holds depends on the order the threads ran in.
    DWORD out = kOutSentinel;
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(CKvTlsIndex::GetTlsIndex(K(6000 + t * 10), &out), 0);
        EXPECT_EQ(out, kMiss);
    }
}

}  // namespace
