// Two threads race for the first class factory, then hammer creation, release and
// LockServer. One factory results and the module ends up unlockable.
#include <windows.h>

#include "orvane/orvane_idl.h"
#include "tests/common/wintest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using testkit::OrvaneCanUnloadNow;
using testkit::OrvaneGetClassObject;

// Two workers ask for the class factory at the same moment, then loop over creation and locking
// while checking that the same factory keeps coming back. They share an atomic failure count, and
// each leaves its first factory reference in its own array slot, which the main thread reads and
// releases only after both joins.
TEST(ModuleStress, RacingFirstRequestsAndManyLocks)
{
    ASSERT_HR(S_OK, OrvaneCanUnloadNow()) << "nothing may have asked for the factory yet";

    constexpr int kThreads = 2;
    constexpr int kRounds = 5000;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    IClassFactory* first[kThreads] = {};
    std::atomic<int> failures{0};

    auto worker = [&](int id) {
        testkit::ComInit com(COINIT_MULTITHREADED);
        ++ready;
        // Spins until the main thread has seen both workers ready, so that thread start-up time
        // does not separate the two first requests.
        while (!go.load())
        {}
        IClassFactory* f = nullptr;
        if (FAILED(OrvaneGetClassObject(CLSID_KvIStreamFiler, IID_IClassFactory,
                                        reinterpret_cast<void**>(&f))))
        {
            ++failures;
            return;
        }
        first[id] = f;
        for (int i = 0; i < kRounds; ++i)
        {
            IKvFiler* filer = nullptr;
            if (FAILED(f->CreateInstance(nullptr, IID_IKvFiler, reinterpret_cast<void**>(&filer))))
                ++failures;
            else
                filer->Release();
            f->LockServer(TRUE);
            IClassFactory* again = nullptr;
            OrvaneGetClassObject(CLSID_KvIStreamFiler, IID_IClassFactory,
                                 reinterpret_cast<void**>(&again));
            if (again != f) ++failures;
            if (again) again->Release();
            f->LockServer(FALSE);
        }
    };

    std::thread a(worker, 0), b(worker, 1);
    while (ready.load() < kThreads)
    {}
    go = true;
    a.join();
    b.join();

    EXPECT_EQ(0, failures.load());
    ASSERT_NE(nullptr, first[0]);
    EXPECT_EQ(first[0], first[1]) << "both racing requests received the one factory";
    // Each worker paired its LockServer calls, so S_FALSE here comes from the two stored
    // references; releasing both must bring back S_OK.
    EXPECT_HR(S_FALSE, OrvaneCanUnloadNow());
    first[0]->Release();
    first[1]->Release();
    EXPECT_HR(S_OK, OrvaneCanUnloadNow());
}
