// Memory blocks and critical regions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "console_capture.h"

// Every word of the block holds the pattern of fresh memory.
bool holds_fresh(const char* block, size_t bytes) {
    const uint32_t word = SIM_FRESH_WORD;
    for (size_t i = 0; i < bytes; ++i)
        if (static_cast<unsigned char>(block[i]) !=
            reinterpret_cast<const unsigned char*>(&word)[i % sizeof word])
            return false;
    return true;
}

// Fresh blocks are never zeroed (only sysmem_newptrclear clears), and a
// resize keeps none of the old content: nobody may rely on either.
TEST(Memory, FreshBlocksHoldThePatternAndResizesKeepNothing) {
    char* fresh = sysmem_newptr(67); // not a whole number of words
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(holds_fresh(fresh, 67));
    float f;
    std::memcpy(&f, fresh, sizeof f);
    EXPECT_TRUE(std::isnan(f));
    double d;
    std::memcpy(&d, fresh + 8, sizeof d);
    EXPECT_TRUE(std::isnan(d));
    sysmem_freeptr(fresh);

    char* cleared = sysmem_newptrclear(64);
    ASSERT_NE(cleared, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(cleared[i], 0);
    sysmem_freeptr(cleared);

    char* grown = sysmem_resizeptr(nullptr, 16); // null: a new block
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(holds_fresh(grown, 16));
    for (size_t bytes : {size_t(1) << 20, size_t(8), size_t(8)}) { // larger, smaller, the same
        std::memcpy(grown, "0123456", 8);
        grown = sysmem_resizeptr(grown, bytes);
        ASSERT_NE(grown, nullptr);
        EXPECT_TRUE(holds_fresh(grown, bytes)) << bytes;
    }
    // A refused resize leaves the block and its content as they were.
    std::memcpy(grown, "0123456", 8);
    sim_memory_fail_after(1);
    EXPECT_EQ(sysmem_resizeptr(grown, 64), nullptr);
    EXPECT_STREQ(grown, "0123456");
    sysmem_freeptr(grown);
    sysmem_freeptr(nullptr);

    char* empty = sysmem_newptr(0);
    EXPECT_NE(empty, nullptr);
    sysmem_freeptr(empty);
}

// The host is a 32-bit process: a block of 2 GiB or more is refused by every
// allocator, and a refused resize leaves the block as it was. (Nothing that
// large is asked for that would be given.)
TEST(Memory, NoBlockLargerThanA32BitProcessCouldGet) {
    EXPECT_EQ(SIM_BLOCK_MOST, size_t(0x7fffffff));
    for (size_t bytes : {SIM_BLOCK_MOST + 1, SIZE_MAX}) {
        EXPECT_EQ(sysmem_newptr(bytes), nullptr) << bytes;
        EXPECT_EQ(sysmem_newptrclear(bytes), nullptr) << bytes;
        char* block = sysmem_newptr(8);
        std::memcpy(block, "0123456", 8);
        EXPECT_EQ(sysmem_resizeptr(block, bytes), nullptr) << bytes;
        EXPECT_STREQ(block, "0123456");
        sysmem_freeptr(block);
    }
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

// The thread that runs the vectors takes regions without a locked
// instruction while no other thread wants one: the others still never share
// a region with it, whether each of their entries wants it alone or a batch
// of them (a scheduler pass) wants it once, and a thread that takes the bias
// over never shares one with the thread that had it.
TEST(Critical, TheBiasedThreadNeverSharesARegion) {
    t_critical region = nullptr;
    critical_new(&region);
    const int32_t faults = sim_host_fault_count();
    int64_t counter = 0; // guarded by the region only
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    // Now and then a hold longer than a process barrier takes.
    auto once = [&](bool long_hold) {
        critical_enter(region);
        if (inside.load(std::memory_order_relaxed) != 0)
            overlap = true;
        inside.store(1, std::memory_order_relaxed);
        const int64_t seen = counter;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(long_hold ? 20 : 0);
        while (std::chrono::steady_clock::now() < until)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        counter = seen + 1;
        inside.store(0, std::memory_order_relaxed);
        critical_exit(region);
    };
    // The biased thread's entries, with another thread's apart from them (so
    // that most of the biased thread's are its own way, and some meet them).
    auto phase = [&](const std::function<void()>& other_entry, int others) {
        std::atomic<bool> biased{false};
        std::thread runner([&] {
            sim_critical_bias_here();
            biased = true;
            for (int i = 0; i < 20 * others; ++i)
                once(i % 20 == 0);
        });
        while (!biased)
            std::this_thread::yield();
        for (int i = 0; i < others; ++i) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
            while (std::chrono::steady_clock::now() < until)
                ;
            other_entry();
        }
        runner.join();
    };
    // First in slow motion: the biased thread holds the region a while, as
    // another thread enters it, then as a thread takes the bias over.
    for (bool take_over : {false, true}) {
        std::atomic<bool> holding{false};
        std::thread biased([&] {
            sim_critical_bias_here();
            critical_enter(region);
            inside = 1;
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            inside = 0;
            critical_exit(region);
        });
        while (!holding)
            std::this_thread::yield();
        if (take_over)
            sim_critical_bias_here();
        once(false);
        biased.join();
        EXPECT_FALSE(overlap) << (take_over ? "taken over" : "entered");
        overlap = false;
        counter = 0;
    }
    // A broken exclusion loses an exit: a waiter then ends the run soon.
    sim_critical_set_wait_limit(2000);
    int64_t expected = 0;
    for (int round = 0; round < 3; ++round) {
        phase([&] { once(false); }, 5000); // one want per entry
        expected += 21 * 5000;
        phase(
            [&] { // a batch of four entries per want
                sim_critical_batch_begin();
                for (int k = 0; k < 4; ++k)
                    once(false);
                sim_critical_batch_end();
            },
            2000);
        expected += 24 * 2000;
        // two threads taking the bias from each other
        std::vector<std::thread> takers;
        for (int t = 0; t < 2; ++t)
            takers.emplace_back([&, t] {
                for (int i = 0; i < 50000; ++i) {
                    if (i % 100 == 50 * t)
                        sim_critical_bias_here();
                    once(i % 10 == 0);
                }
            });
        for (std::thread& t : takers)
            t.join();
        expected += 2 * 50000;
    }
    sim_critical_set_wait_limit(0);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, expected);
    EXPECT_EQ(sim_host_fault_count(), faults);
    critical_free(region);
}

// A thread that has to wait for a region is told how long, by its own
// observer; an entry into a free region is no wait.
TEST(Critical, AWaitIsToldToTheWaitingThreadsObserver) {
    t_critical region = nullptr;
    critical_new(&region);
    std::vector<double> waits;
    sim_critical_set_wait_observer(
        [](void* ctx, double ms) { static_cast<std::vector<double>*>(ctx)->push_back(ms); },
        &waits);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        critical_enter(region);
        held = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sim_critical_waiters(region) == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        critical_exit(region);
    });
    while (!held)
        std::this_thread::yield();
    critical_enter(region);
    critical_exit(region);
    holder.join();
    critical_enter(region);
    critical_exit(region);
    sim_critical_set_wait_observer(nullptr, nullptr);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], 20.0);
    EXPECT_LT(waits[0], 5000.0);
    critical_free(region);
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

// A region left held (a missing exit) fails the run in seconds, not at a
// test's time limit: the waiting thread reports it and the process ends.
TEST(CriticalDeathTest, ARegionLeftHeldEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim_critical_set_wait_limit(100);
            t_critical region = nullptr;
            critical_new(&region);
            std::thread holder([&] { critical_enter(region); });
            holder.join(); // exits holding it
            critical_enter(region);
        },
        "waited 100 ms for a region that is not let go");
}

// Held by the word, a region is held for the biased thread too: one that a
// batch left held when it ended (no want counted any more) is never let go.
TEST(CriticalDeathTest, ARegionABatchLeftHeldEndsTheBiasedThreadsRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sim_critical_set_wait_limit(100);
            t_critical region = nullptr;
            critical_new(&region);
            sim_critical_bias_here();
            std::thread holder([&] {
                sim_critical_batch_begin();
                critical_enter(region);
                sim_critical_batch_end();
            });
            holder.join(); // exits holding it
            critical_enter(region);
        },
        "waited 100 ms for a region that is not let go");
}

namespace {

// A clock task that holds its region while it runs entries: it runs them
// until the waiter has told the overload, then for two more waits' limits.
struct live_task {
    t_critical region = nullptr;
    std::atomic<bool> held{false};
    std::atomic<bool> told{false};
    std::atomic<int> overload_lines{0};
    std::atomic<int> other_lines{0};
};

void run_entries_past_the_limit(void* owner) {
    auto* task = static_cast<live_task*>(owner);
    critical_enter(task->region);
    task->held = true;
    while (!task->told) {
        sim_critical_progress(); // as kmrlib tells each entry it runs
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 400; ++i) {
        sim_critical_progress();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    critical_exit(task->region);
}

} // namespace

// Overload is not a missing exit: a clock task that runs entries while it
// holds the region for longer than the limit makes a waiter say so once (a
// console line, no host fault) and wait on until the task lets it go.
TEST(Critical, AClockTaskRunningEntriesPastTheLimitIsOverload) {
    live_task task;
    critical_new(&task.region);
    sim_console_set_sink(
        [](const sim_console_entry* e, void* ctx) {
            auto* t = static_cast<live_task*>(ctx);
            if (std::strstr(e->text, "a clock task holds while it runs entries (overload") &&
                e->kind == SIM_CONSOLE_POST) {
                ++t->overload_lines;
                t->told = true;
            } else {
                ++t->other_lines;
            }
        },
        &task);
    sim_critical_set_wait_limit(200);
    const int32_t faults = sim_host_fault_count();
    t_clock* c = clock_new(&task, reinterpret_cast<t_method>(run_entries_past_the_limit));
    clock_fdelay(c, 0.0);
    std::thread scheduler([] { sim_scheduler_run_due(); });
    while (!task.held)
        std::this_thread::yield();
    const auto started = std::chrono::steady_clock::now();
    critical_enter(task.region);
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    critical_exit(task.region);
    scheduler.join();
    sim_critical_set_wait_limit(0);
    sim_console_set_sink(nullptr, nullptr);
    clock_free(c);
    critical_free(task.region);
    EXPECT_GE(waited, 600.0); // past three limits
    EXPECT_EQ(task.overload_lines.load(), 1);
    EXPECT_EQ(task.other_lines.load(), 0);
    EXPECT_EQ(sim_host_fault_count(), faults);
}

// A region that a clock task entered and left held when it returned is never
// let go, however many entries later clock tasks of the same thread run.
TEST(CriticalDeathTest, ARegionAClockTaskLeftHeldEndsTheRunThoughLaterTasksRunEntries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread watchdog([] {
                std::this_thread::sleep_for(std::chrono::seconds(5));
                std::fprintf(stderr, "watchdog: still waiting\n");
                std::_Exit(1);
            });
            watchdog.detach();
            sim_critical_set_wait_limit(100);
            static t_critical region = nullptr;
            critical_new(&region);
            t_clock* leave = clock_new(nullptr, reinterpret_cast<t_method>(+[](void*) {
                                           critical_enter(region); // and no exit
                                       }));
            t_clock* work = clock_new(
                nullptr, reinterpret_cast<t_method>(+[](void*) { sim_critical_progress(); }));
            clock_fdelay(leave, 0.0);
            std::atomic<bool> left{false};
            std::thread scheduler([&] {
                sim_scheduler_run_due();
                left = true;
                for (;;) {
                    clock_fdelay(work, 0.0);
                    sim_scheduler_run_due();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            scheduler.detach();
            while (!left)
                std::this_thread::yield();
            critical_enter(region);
        },
        "waited 100 ms for a region that is not let go");
}
