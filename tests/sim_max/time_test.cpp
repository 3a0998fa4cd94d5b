// Host time, clocks and the scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"

namespace {

// Drives the scheduler on virtual time and checks which clocks fire, in what order and how often.
// A clock carries its ticker to tick, which logs the name in the shared fired list and may set the
// clock again. The fixture restarts each test at 1000 ms with an empty list; time then moves by
// sim_time_advance, and due clocks run when a test calls sim_scheduler_run_due. The last test uses
// the wall clock instead.
struct ticker {
    const char* name;
    t_clock* clock = nullptr;
    double rearm = -1.0; // >= 0: sets its own clock again with this delay
};

std::vector<std::string> fired;

void tick(ticker* t) {
    fired.push_back(t->name);
    if (t->rearm >= 0.0)
        clock_fdelay(t->clock, t->rearm);
}

// The clock keeps the ticker's address, so the ticker must stay in place until clock_free.
t_clock* make_clock(ticker& t) {
    t.clock = clock_new(&t, reinterpret_cast<t_method>(tick));
    return t.clock;
}

class Clocks : public testing::Test {
  protected:
    void SetUp() override {
        sim_time_use_wallclock(0);
        sim_time_set(1000.0);
        fired.clear();
    }
};

TEST_F(Clocks, RunInDueOrderWithTiesInSetOrder) {
    ticker a{"a"}, b{"b"}, c{"c"}, d{"d"};
    for (ticker* t : {&a, &b, &c, &d})
        make_clock(*t);
    // -1 means no clock is pending, which also relies on earlier tests having freed theirs.
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    clock_fdelay(a.clock, 30.0);
    clock_fdelay(b.clock, 10.0);
    clock_fdelay(c.clock, 20.0);
    clock_fdelay(d.clock, 10.0); // same due time as b, set later
    EXPECT_EQ(sim_scheduler_next_due(), 1010.0);

    sim_scheduler_run_due();
    EXPECT_TRUE(fired.empty()); // nothing due yet
    // Now 1020: b and d (1010) and c (due exactly now) run, while a waits for 1030.
    sim_time_advance(20.0);
    sim_scheduler_run_due();
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "d", "c"}));
    EXPECT_EQ(sim_scheduler_next_due(), 1030.0);
    sim_time_advance(100.0);
    sim_scheduler_run_due();
    sim_scheduler_run_due(); // a clock fires once per fdelay
    EXPECT_EQ(fired, (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    for (ticker* t : {&a, &b, &c, &d})
        clock_free(t->clock);
}

TEST_F(Clocks, UnsetAndFreeCancel) {
    ticker a{"a"}, b{"b"}, c{"c"};
    make_clock(a);
    make_clock(b);
    make_clock(c);
    clock_fdelay(a.clock, 0.0);
    clock_fdelay(b.clock, 0.0);
    clock_fdelay(c.clock, 5.0);
    clock_fdelay(c.clock, 1.0); // a new delay replaces the old one
    clock_unset(a.clock);
    clock_free(b.clock);
    // 1001 is c's second delay; a or b still pending would give 1000, c's first delay 1005.
    EXPECT_EQ(sim_scheduler_next_due(), 1001.0);
    sim_time_advance(1.0);
    sim_scheduler_run_due();
    EXPECT_EQ(fired, std::vector<std::string>{"c"});
    clock_free(a.clock);
    clock_free(c.clock);
}

TEST_F(Clocks, ReArmedFromItsRoutineRunsInTheNextPass) {
    ticker a{"a"};
    a.rearm = 0.0;
    make_clock(a);
    clock_fdelay(a.clock, 0.0);
    sim_scheduler_run_due();
    EXPECT_EQ(fired.size(), 1u);
    // The clock set again at delay 0 is due at once, yet waits for the next pass; otherwise one
    // pass would never end.
    EXPECT_EQ(sim_scheduler_next_due(), 1000.0);
    sim_scheduler_run_due();
    EXPECT_EQ(fired.size(), 2u);
    // The second pass has already set the clock again, so it fires a third time, and the fourth
    // pass finds nothing.
    a.rearm = -1.0;
    sim_scheduler_run_due();
    sim_scheduler_run_due();
    EXPECT_EQ(fired.size(), 3u);
    clock_free(a.clock);
}

TEST_F(Clocks, SetFromOtherThreadsFiresEachOnce) {
    constexpr int count = 64;
    // Sized once before any clock is made: growing the vector later would move the tickers their
    // clocks point to.
    std::vector<ticker> tickers(count, ticker{"t"});
    for (ticker& t : tickers)
        make_clock(t);
    std::atomic<int> running{4};
    std::vector<std::thread> setters;
    for (int k = 0; k < 4; ++k)
        setters.emplace_back([&, k] {
            for (int i = k; i < count; i += 4)
                clock_fdelay(tickers[static_cast<size_t>(i)].clock, 0.0);
            --running;
        });
    // The scheduler runs while they set.
    while (running > 0)
        sim_scheduler_run_due();
    for (std::thread& s : setters)
        s.join();
    // Picks up clocks set after the loop's last pass.
    sim_scheduler_run_due();
    EXPECT_EQ(fired.size(), static_cast<size_t>(count));
    for (ticker& t : tickers)
        clock_free(t.clock);
}

TEST_F(Clocks, VirtualTimeMovesOnlyWhenTold) {
    EXPECT_EQ(sim_time_ms(), 1000.0);
    sim_time_advance(2.5);
    EXPECT_EQ(sim_time_ms(), 1002.5);
    console_capture console;
    // NaN, a negative step and an infinite time are each refused with one console line, leaving
    // the time as it was.
    sim_time_advance(std::nan(""));
    sim_time_advance(-1.0);
    sim_time_set(INFINITY);
    EXPECT_EQ(sim_time_ms(), 1002.5);
    EXPECT_EQ(console.lines.size(), 3u);
}

TEST_F(Clocks, WallClockStartsAtZeroAndNeverRunsBack) {
    sim_time_use_wallclock(1);
    double start = sim_time_ms();
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, 100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double later = sim_time_ms();
    EXPECT_GE(later - start, 5.0);
    sim_time_use_wallclock(0);
    // Switching back holds the last wall reading rather than returning to the 1000 from SetUp.
    double frozen = sim_time_ms();
    EXPECT_GE(frozen, later);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(sim_time_ms(), frozen);
}

// A delay that is not a positive number is no delay: the clock is due at
// once, NaN too.
TEST_F(Clocks, ADelayOfNoPositiveNumberIsDueAtOnce) {
    const double delays[] = {std::nan(""), -std::nan(""), -5.0, -HUGE_VAL, 0.0, -0.0};
    for (double delay : delays) {
        SCOPED_TRACE(delay);
        fired.clear();
        ticker a{"a"};
        make_clock(a);
        clock_fdelay(a.clock, delay);
        EXPECT_EQ(sim_scheduler_next_due(), 1000.0);
        sim_scheduler_run_due();
        EXPECT_EQ(fired, std::vector<std::string>{"a"});
        clock_free(a.clock);
    }
}

} // namespace
