// The package time base and its clients, on the package's own time base
// with the stand-in's virtual host clock and scheduler.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/dspstate.h"
#include "core/startup.h"
#include "core/timebase.h"
#include "sim/sim.h"

namespace {

// An object that takes part in the time base; its callback records what the
// entry saw when it ran.
struct Client {
    zeb_timebase_client_object object{}; // first: the object the core sees
    int calls = 0;
    double seen_now = -1.0;
    double seen_value = -1.0;
    void (*on_run)(void* ctx) = nullptr;
    void* ctx = nullptr;

    explicit Client(hxs_timebase_callback callback = run, double value = 0.0) {
        zeb_timebase_client_init(this, callback, value);
    }
    ~Client() {
        zeb_timebase_client_unschedule(this);
        zeb_timebase_client_remove(this);
    }
    const zeb_timebase_client& client() const { return object.client; }
    bool scheduled() const { return object.client.entry.scheduled != 0; }

    static void run(void* object, double value) {
        Client* c = static_cast<Client*>(object);
        c->calls += 1;
        c->seen_now = zeb_time_get_now();
        c->seen_value = value;
        if (c->on_run)
            c->on_run(c->ctx);
    }
};
static_assert(std::is_standard_layout_v<Client>);

class TimebaseTest : public ::testing::Test {
  protected:
    zeb_timebase* tb = nullptr;

    void SetUp() override {
        ASSERT_NE(zeb_package_setup(), nullptr);
        tb = zeb_package_timebase;
        sim_time_set(1000.0);
        bind(0);
        zeb_timebase_reset(tb, 64, 44100.0);
    }
    void TearDown() override {
        zeb_timebase_reset(tb, 64, 44100.0);
        sim_dsp_unbind();
    }
    static void bind(int32_t synchronous) {
        const sim_dsp_values state{44100, 512, 64, synchronous};
        sim_dsp_bind(&state, nullptr);
    }
};

static_assert(offsetof(zeb_timebase, base) == 0, "kmrlib's timebase comes first");

} // namespace

TEST_F(TimebaseTest, ResetFromTheDspState) {
    struct Row {
        int32_t synchronous;
        double horizon;
    };
    for (Row row : {Row{0, 448.0}, Row{1, 0.0}}) {
        SCOPED_TRACE(row.synchronous);
        bind(row.synchronous);
        zeb_timebase_tick(tb, 1.0);
        sim_time_set(2000.0);
        zeb_timebase_reset(tb, 64, 44100.0);
        EXPECT_EQ(tb->tick_start, 0.0);
        EXPECT_EQ(tb->tick_end, 0.0);
        EXPECT_EQ(tb->tick_host_time, 2000.0);
        EXPECT_EQ(tb->vector_size, 64.0);
        EXPECT_EQ(tb->horizon, row.horizon);
        EXPECT_DOUBLE_EQ(tb->samples_per_ms, 44.1);
        EXPECT_EQ(tb->clock_pending, 0);
        EXPECT_EQ(tb->base.time, 0.0);
    }
    // With no state the time base crawls at 0.001 samples per ms.
    sim_dsp_unbind();
    zeb_timebase_reset(tb, zeb_dsp_get_vector_size(), zeb_dsp_get_sample_rate());
    EXPECT_EQ(tb->vector_size, 0.0);
    EXPECT_EQ(tb->horizon, 0.0);
    sim_time_advance(1000.0);
    EXPECT_DOUBLE_EQ(zeb_time_get_now(), 1.0);
}

TEST_F(TimebaseTest, ExtrapolatesFromTheHostClock) {
    sim_time_advance(3.0);
    EXPECT_DOUBLE_EQ(zeb_time_get_now(), 3.0 * 44.1);

    zeb_timebase_reset(tb, 512, 44100.0);
    zeb_timebase_tick(tb, 512.0); // [0, 512]
    sim_time_advance(5.0);
    zeb_timebase_tick(tb, 1024.0); // [512, 1024], started now
    sim_time_advance(2.0);
    EXPECT_EQ(tb->tick_start, 512.0);
    EXPECT_DOUBLE_EQ(zeb_timebase_get_time(tb), 600.2);
    EXPECT_EQ(zeb_time_get_now(), zeb_timebase_get_time(tb));
}

TEST_F(TimebaseTest, TickMovesOneVectorWhenPassed) {
    struct Row {
        const char* name;
        double time;
        double tick_start, tick_end;
    };
    // From the tick [64, 128].
    const Row rows[] = {
        {"below the end", 100.0, 64.0, 128.0},
        {"at the end", 128.0, 64.0, 128.0},
        {"just above", 128.5, 128.0, 192.0},
        {"several vectors ahead", 1000.0, 128.0, 192.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zeb_timebase_reset(tb, 64, 44100.0);
        zeb_timebase_tick(tb, 64.0);
        zeb_timebase_tick(tb, 128.0);
        ASSERT_EQ(tb->tick_end, 128.0);
        double started = tb->tick_host_time;
        sim_time_advance(1.0);
        zeb_timebase_tick(tb, row.time);
        EXPECT_EQ(tb->tick_start, row.tick_start);
        EXPECT_EQ(tb->tick_end, row.tick_end);
        EXPECT_EQ(tb->tick_host_time, row.tick_end == 128.0 ? started : started + 1.0);
    }
}

// kmrlib's time is the package time only while the clock task runs an
// entry, and then it is the entry's own time: also at 0 and at the tick end.
TEST_F(TimebaseTest, AnEntrySeesItsOwnTimeOnlyWhileTheClockTaskRuns) {
    zeb_timebase_tick(tb, 64.0);
    zeb_timebase_tick(tb, 128.0); // [64, 128]
    sim_time_advance(1.0);
    const double extrapolated = 64.0 + 44.1;
    struct Row {
        double entry_time;
        double seen;
    };
    for (Row row :
         {Row{0.0, 0.0}, Row{0.5, 0.5}, Row{100.0, 100.0}, Row{128.0, 128.0}, Row{20.0, 20.0}}) {
        SCOPED_TRACE(row.entry_time);
        Client c;
        zeb_timebase_client_schedule(&c, row.entry_time);
        sim_scheduler_run_due();
        EXPECT_EQ(c.calls, 1);
        EXPECT_DOUBLE_EQ(c.seen_now, row.seen);
    }
    // Outside the task kmrlib's time, wherever it stands, is not used.
    hxs_timebase_advance(&tb->base, 100.0);
    EXPECT_DOUBLE_EQ(zeb_timebase_get_time(tb), extrapolated);
}

// The clock task leaves kmrlib's time at the tick end it advanced to; later
// ticks must not find the package time stuck there.
TEST_F(TimebaseTest, TimeRunsOnAfterTheClockTask) {
    Client c;
    zeb_timebase_client_reset(&c, 64, 44100.0);
    zeb_timebase_client_advance(&c); // [0, 64]
    zeb_timebase_client_schedule(&c, 10.0);
    sim_scheduler_run_due();
    ASSERT_EQ(c.calls, 1);
    ASSERT_EQ(tb->base.time, 64.0);
    const double vector_ms = 64.0 / 44.1;
    for (int vector = 0; vector < 10; ++vector) {
        sim_time_advance(vector_ms);
        zeb_timebase_client_advance(&c);
    }
    sim_time_advance(vector_ms / 2.0);
    EXPECT_NEAR(zeb_time_get_now(), 640.0 + 32.0, 1e-9);
}

TEST_F(TimebaseTest, KickSetsTheClockOnceUntilItsTaskRuns) {
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    zeb_timebase_kick(tb);
    EXPECT_EQ(tb->clock_pending, 1);
    const double due = sim_scheduler_next_due();
    EXPECT_EQ(due, 1000.0);
    sim_time_advance(5.0); // a second clock_fdelay would move the due time
    zeb_timebase_kick(tb);
    EXPECT_EQ(sim_scheduler_next_due(), due);

    sim_scheduler_run_due();
    EXPECT_EQ(tb->clock_pending, 0);
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    zeb_timebase_kick(tb);
    EXPECT_EQ(sim_scheduler_next_due(), 1005.0);
}

TEST_F(TimebaseTest, ResetCancelsAPendingClockTask) {
    Client c;
    zeb_timebase_tick(tb, 64.0);
    zeb_timebase_client_schedule(&c, 10.0);
    ASSERT_EQ(tb->clock_pending, 1);
    zeb_timebase_reset(tb, 64, 44100.0);
    EXPECT_EQ(tb->clock_pending, 0);
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    sim_time_advance(10.0);
    sim_scheduler_run_due();
    EXPECT_EQ(c.calls, 0);
    zeb_timebase_kick(tb);
    EXPECT_EQ(tb->clock_pending, 1);
    EXPECT_NE(sim_scheduler_next_due(), -1.0);
}

// ---- clients ------------------------------------------------------------------

TEST_F(TimebaseTest, ClientInitAndReset) {
    Client c(Client::run, 2.5);
    EXPECT_EQ(c.client().timebase, tb);
    EXPECT_EQ(c.client().local_time, 0.0);
    EXPECT_FALSE(c.scheduled());
    EXPECT_EQ(c.client().entry.object, &c);
    EXPECT_EQ(c.client().entry.value, 2.5);

    zeb_timebase_client_advance(&c);
    zeb_timebase_client_advance(&c);
    Client other;
    zeb_timebase_client_advance(&other);
    zeb_timebase_client_reset(&c, 32, 48000.0);
    EXPECT_EQ(c.client().local_time, 0.0);
    EXPECT_EQ(other.client().local_time, 64.0); // only the caller's time is reset
    EXPECT_EQ(tb->vector_size, 32.0);
    EXPECT_EQ(tb->tick_end, 0.0);
    EXPECT_DOUBLE_EQ(tb->samples_per_ms, 48.0);
}

TEST_F(TimebaseTest, TwoClientsInOneVectorStartOneTick) {
    Client a, b;
    zeb_timebase_client_reset(&a, 64, 44100.0);
    zeb_timebase_client_reset(&b, 64, 44100.0);
    for (int vector = 1; vector <= 3; ++vector) {
        SCOPED_TRACE(vector);
        zeb_timebase_client_advance(&a);
        const double started = tb->tick_host_time;
        sim_time_advance(0.5);
        zeb_timebase_client_advance(&b);
        EXPECT_EQ(a.client().local_time, 64.0 * vector);
        EXPECT_EQ(b.client().local_time, 64.0 * vector);
        EXPECT_EQ(tb->tick_end, 64.0 * vector);
        EXPECT_EQ(tb->tick_start, 64.0 * (vector - 1));
        EXPECT_EQ(tb->tick_host_time, started);
        sim_time_advance(1.0);
    }
}

TEST_F(TimebaseTest, RescheduleHorizonIsStrict) {
    struct Row {
        int32_t synchronous;
        double time;
        bool scheduled;
    };
    // Tick end 64; horizon 448 asynchronous (limit 512), 0 synchronous (limit 64).
    const Row rows[] = {
        {0, 511.0, true}, {0, 512.0, false}, {0, 2000.0, false}, {1, 63.0, true}, {1, 64.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.synchronous << " " << row.time);
        bind(row.synchronous);
        zeb_timebase_reset(tb, 64, 44100.0);
        zeb_timebase_tick(tb, 64.0);
        Client c;
        zeb_timebase_client_reschedule(&c, 10.0); // a scheduled entry is removed first
        ASSERT_TRUE(c.scheduled());
        zeb_timebase_client_reschedule(&c, row.time);
        EXPECT_EQ(c.scheduled(), row.scheduled);
        if (row.scheduled) {
            EXPECT_EQ(c.client().entry.time, row.time);
        }
        EXPECT_EQ(tb->clock_pending, 0); // reschedule never sets the clock
        EXPECT_EQ(sim_scheduler_next_due(), -1.0);
    }
}

TEST_F(TimebaseTest, ScheduleKeepsTheTimeButKicks) {
    zeb_timebase_tick(tb, 64.0);
    Client c;
    zeb_timebase_client_reschedule(&c, 30.0);
    ASSERT_EQ(tb->clock_pending, 0);
    zeb_timebase_client_schedule(&c, 50.0);
    EXPECT_EQ(c.client().entry.time, 30.0);
    EXPECT_EQ(tb->clock_pending, 1);
    EXPECT_NE(sim_scheduler_next_due(), -1.0);

    // No horizon test: far beyond the tick end still schedules.
    Client far;
    zeb_timebase_client_schedule(&far, 100000.0);
    EXPECT_TRUE(far.scheduled());
    EXPECT_EQ(far.client().entry.time, 100000.0);

    zeb_timebase_client_unschedule(&c);
    EXPECT_FALSE(c.scheduled());
    zeb_timebase_client_unschedule(&c); // harmless when not scheduled
    EXPECT_FALSE(c.scheduled());
}

// The clock task runs the entries due by the tick end, each inside the
// critical region and seeing its own time as the package time.
TEST_F(TimebaseTest, ClockTaskRunsDueEntriesInsideTheRegion) {
    zeb_timebase_tick(tb, 64.0);
    sim_time_advance(1.0);
    Client due(Client::run, 7.0), later;
    // While the entry runs, another thread tries to enter the region.
    struct Probe {
        t_critical region = nullptr;
        std::atomic<bool> entered{false};
        bool entered_while_running = true;
        std::thread thread;
    } probe;
    probe.region = tb->critical;
    due.ctx = &probe;
    due.on_run = [](void* ctx) {
        Probe* p = static_cast<Probe*>(ctx);
        p->thread = std::thread([p] {
            critical_enter(p->region);
            p->entered = true;
            critical_exit(p->region);
        });
        // Only once the probe is blocked on the region does its not having
        // entered mean anything.
        while (sim_critical_waiters(p->region) == 0 && !p->entered)
            std::this_thread::yield();
        p->entered_while_running = p->entered.load();
    };
    zeb_timebase_client_schedule(&due, 30.0);
    zeb_timebase_client_schedule(&later, 64.0 + 10.0);
    sim_scheduler_run_due();
    ASSERT_TRUE(probe.thread.joinable());
    probe.thread.join();

    EXPECT_EQ(due.calls, 1);
    EXPECT_EQ(due.seen_now, 30.0);
    EXPECT_EQ(due.seen_value, 7.0);
    EXPECT_FALSE(probe.entered_while_running);
    EXPECT_TRUE(probe.entered.load());
    EXPECT_FALSE(due.scheduled());
    EXPECT_EQ(later.calls, 0);
    EXPECT_TRUE(later.scheduled());
    EXPECT_EQ(tb->clock_pending, 0);
    EXPECT_EQ(tb->base.time, 64.0);
    // Outside the task the time is extrapolated again.
    EXPECT_DOUBLE_EQ(zeb_time_get_now(), 44.1);
}

TEST_F(TimebaseTest, LockHoldsTheRegionAgainstTheClockTask) {
    Client c;
    zeb_timebase_tick(tb, 64.0);
    zeb_timebase_client_schedule(&c, 10.0);
    std::atomic<bool> done{false};
    zeb_timebase_client_lock(&c);
    std::thread scheduler([&] {
        sim_scheduler_run_due();
        done = true;
    });
    // The clock task blocks on the region this thread holds.
    while (sim_critical_waiters(tb->critical) == 0 && !done)
        std::this_thread::yield();
    EXPECT_FALSE(done.load());
    EXPECT_EQ(c.calls, 0);
    zeb_timebase_client_unlock(&c);
    scheduler.join();
    EXPECT_EQ(c.calls, 1);
}

// A "dsp" method resets the time base from a message thread while the clock
// task may be running entries on the scheduler thread: the reset waits for
// the region that the task holds.
TEST_F(TimebaseTest, ClientResetWaitsForTheClockTask) {
    Client c;
    zeb_timebase_client_advance(&c);
    std::atomic<bool> done{false};
    critical_enter(tb->critical); // as the clock task holds it
    std::thread dsp([&] {
        zeb_timebase_client_reset(&c, 32, 48000.0);
        done = true;
    });
    while (sim_critical_waiters(tb->critical) == 0 && !done)
        std::this_thread::yield();
    EXPECT_FALSE(done.load());
    EXPECT_EQ(tb->vector_size, 64.0);
    critical_exit(tb->critical);
    dsp.join();
    EXPECT_EQ(tb->vector_size, 32.0);
    EXPECT_EQ(c.client().local_time, 0.0);
}
