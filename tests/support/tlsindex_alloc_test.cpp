// The slot table when memory runs out: SetTlsIndex cannot get the node of a new entry.
// The table's code is linked into this program, so the program's own operator new,
// which fails when asked to, is the one it allocates with.
#include "orvane/tlsindex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_failNextAllocation{false};

}  // namespace

void* operator new(std::size_t size)
{
    if (g_failNextAllocation.exchange(false)) throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}

// (GCC takes the replacement's free for a mismatch with the new of the caller.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

constexpr DWORD kMiss = 0xFFFFFFFF;

TEST(TlsIndexOutOfMemory, SetTlsIndexWithoutRoomForTheEntryFailsAndRecordsNothing)
{
    const auto key = static_cast<CKvTlsIndex::TLSINDEX>(700);
    g_failNextAllocation = true;
    const int result = CKvTlsIndex::SetTlsIndex(key, 5);  // no exception leaves it
    const bool allocated = !g_failNextAllocation.exchange(false);
    ASSERT_TRUE(allocated) << "SetTlsIndex allocated nothing: the test tests nothing";
    EXPECT_EQ(0, result);
    DWORD out = 0;
    EXPECT_EQ(0, CKvTlsIndex::GetTlsIndex(key, &out));
    EXPECT_EQ(kMiss, out);

    // With memory again the entry is recorded; a key that is present needs no new node.
    EXPECT_EQ(1, CKvTlsIndex::SetTlsIndex(key, 7));
    g_failNextAllocation = true;
    const int again = CKvTlsIndex::SetTlsIndex(key, 9);
    const bool allocatedAgain = !g_failNextAllocation.exchange(false);
    EXPECT_EQ(1, again);
    EXPECT_FALSE(allocatedAgain);
    EXPECT_EQ(1, CKvTlsIndex::GetTlsIndex(key, &out));
    EXPECT_EQ(7u, out);
    CKvTlsIndex::RemoveTlsIndex(key);
}

}  // namespace
