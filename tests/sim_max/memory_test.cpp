// Memory blocks and critical regions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "console_capture.h"

TEST(Memory, BlocksAndResizes) {
    char* cleared = sysmem_newptrclear(64);
    ASSERT_NE(cleared, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cleared[i], 0);
    sysmem_freeptr(cleared);

    char* grown = sysmem_resizeptr(nullptr, 16); // null: a new block
    ASSERT_NE(grown, nullptr);
    std::memcpy(grown, "0123456789abcde", 16);
    grown = sysmem_resizeptr(grown, 1 << 20);
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "0123456789abcde");
    sysmem_freeptr(grown);
    sysmem_freeptr(nullptr);

    char* empty = sysmem_newptr(0);
    EXPECT_NE(empty, nullptr);
    sysmem_freeptr(empty);
}

TEST(Critical, RegionExcludesOtherThreads) {
    t_critical region = nullptr;
    critical_new(&region);
    ASSERT_NE(region, nullptr);
    int64_t counter = 0; // guarded by the region only
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                critical_enter(region);
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                ++counter;
                inside.fetch_sub(1);
                critical_exit(region);
            }
        });
    for (std::thread& w : workers)
        w.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 80000);
    critical_free(region);

    // The null region is the process-wide one.
    critical_enter(nullptr);
    critical_exit(nullptr);
}

// The package never nests its region: doing so, or leaving a region one does
// not hold, is a host fault (counted and posted, not a deadlock).
TEST(Critical, NestingAndForeignExitAreHostFaults) {
    console_capture console;
    t_critical region = nullptr;
    critical_new(&region);
    const int32_t faults = sim_host_fault_count();
    critical_enter(region);
    critical_enter(region);
    EXPECT_EQ(sim_host_fault_count(), faults + 1);
    EXPECT_TRUE(console.has("critical_enter: the region is entered again"));
    critical_exit(region);
    critical_exit(region);
    std::thread other([&] {
        critical_enter(region); // free again after the two exits
        critical_exit(region);
    });
    other.join();
    critical_exit(region);
    EXPECT_EQ(sim_host_fault_count(), faults + 2);
    EXPECT_TRUE(console.has("critical_exit: by a thread that does not hold the region"));
    critical_free(region);
}
