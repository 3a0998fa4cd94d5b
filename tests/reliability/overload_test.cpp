// Overload in real time degrades, never aborts: a clock task that runs the
// package time base's entries for longer than the stand-in's wait limit
// stalls the audio thread, whose zeb.dline~ waits for the region. The run
// goes on, late: one console line, the late vectors counted in the latency
// figures, no host fault, and the line's writer catches up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/startup.h"
#include "core/timebase.h"
#include "embed/embed.h"
#include "plugins/dline/dline.h"
#include "sim/sim.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

// Runs its entry again and again within one clock task, 1 ms each time.
struct SlowOwner {
    zeb_timebase_client_object object{};
    int runs = 0; // the clock task's only
};

constexpr int slow_runs = 600;

void slow_entry(void* object, double time) {
    auto* o = static_cast<SlowOwner*>(object);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++o->runs < slow_runs)
        zeb_timebase_client_schedule(o, time); // due now: the same pass runs it
}

bool mentions(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(Overload, AClockTaskHoldingTheRegionPastTheLimitMakesTheRunLateNotAborted) {
    zeb_test::Watchdog watchdog(60,
                                "AClockTaskHoldingTheRegionPastTheLimitMakesTheRunLateNotAborted");
    embed::console_set_echo(false);
    embed::Box* d = zeb_test::make("zeb.dline~", {zeb_test::s("overloaded"), zeb_test::i(100)});
    ASSERT_TRUE(d);
    ASSERT_NE(zeb_package_setup(), nullptr);
    std::string error;
    ASSERT_TRUE(embed::signal_source(
        d, 0, [](float* out, int32_t n, int64_t) { std::fill(out, out + n, 1.0f); }, &error))
        << error;
    const int faults = embed::host_fault_count();
    embed::console_take();
    sim_critical_set_wait_limit(200);

    embed::DspSettings settings;
    embed::latency_record(true);
    embed::set_realtime(true);
    embed::dsp_on(settings);
    embed::run_vectors(4);
    SlowOwner owner;
    zeb_timebase_client_init(&owner, slow_entry, 0.0);
    // Inside the region, where the clock task walks the schedule and the
    // audio thread ticks: due at the next clock task, which this sets.
    zeb_timebase_client_lock(&owner);
    zeb_timebase_client_schedule(&owner, zeb_package_timebase->tick_start);
    zeb_timebase_client_unlock(&owner);
    embed::run_vectors(100);
    while (true) { // the task may start after the run's target
        int runs = 0;
        embed::inspect([&] { runs = owner.runs; });
        if (runs >= slow_runs)
            break;
        embed::run_vectors(10);
    }
    embed::run_vectors(10);
    embed::dsp_off();
    embed::set_realtime(false);
    const embed::LatencyFigures figures = embed::latency_figures();
    embed::latency_record(false);
    sim_critical_set_wait_limit(0);
    zeb_timebase_client_unschedule(&owner);
    zeb_timebase_client_remove(&owner);

    int overload_lines = 0;
    for (const std::string& line : embed::console_take())
        overload_lines += mentions(line, "overload: the run goes on, late");
    EXPECT_EQ(overload_lines, 1);
    EXPECT_EQ(embed::host_fault_count(), faults);
    EXPECT_GE(figures.clock_holds.max_ms, slow_runs * 1.0);
    EXPECT_GE(figures.waits.max_ms, 200.0);
    EXPECT_GE(figures.late, 1);
    // Every vector the chain ran was written: the writer caught up.
    const zeb_dline* x = reinterpret_cast<const zeb_dline*>(embed::box_object(d));
    EXPECT_EQ(x->client.delay_line->line_time, figures.chain.count * 64.0);
    embed::box_free(d);
}

} // namespace
