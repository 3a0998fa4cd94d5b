// Time bases: order of entries, the entry's first word, callbacks that
// change the schedule, listeners and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

struct KmrTimebase : ::testing::Test {
    // An object with one entry; `during` runs inside its callback.
    struct client {
        hxs_object header; // entries belong to kmrlib objects
        KmrTimebase* t;
        char label;
        hxs_timebase_entry entry;
        std::function<void(client&)> during;
    };

    hxs_timebase tb;
    client c[4];
    std::string ran;           // labels in run order
    std::vector<double> times; // tb.time seen by each callback

    static void callback(void* object, double value) {
        client& k = *(client*)object;
        EXPECT_EQ(k.entry.scheduled, 0) << "unscheduled before its callback";
        EXPECT_EQ(value, k.label * 1.0);
        k.t->ran += k.label;
        k.t->times.push_back(k.t->tb.time);
        EXPECT_EQ(k.t->tb.running, 1);
        if (k.during)
            k.during(k);
    }

    void SetUp() override {
        std::memset(&tb, 0x5a, sizeof tb); // init must not rely on zeroed memory
        hxs_timebase_init(&tb);
        for (int i = 0; i < 4; ++i) {
            std::memset(&c[i].header, 0, sizeof c[i].header);
            c[i].header.cls = test_class();
            c[i].t = this;
            c[i].label = (char)('a' + i);
            std::memset(&c[i].entry, 0, sizeof c[i].entry);
            hxs_timebase_entry_init(&tb, &c[i].entry, &c[i], callback, c[i].label);
        }
    }

    static hxs_class* test_class() {
        static hxs_class* cls = hxs_class_install_private(gensym("tbtest"), nullptr);
        return cls;
    }

    void at(int i, double time) { hxs_timebase_entry_schedule(&tb, &c[i].entry, time); }

    int listeners() {
        int n = 0;
        for (hxs_timebase_entry* e = tb.listeners; e; e = e->lnext)
            ++n;
        return n;
    }
};

TEST_F(KmrTimebase, RunsDueEntriesEarliestFirstTiesInSchedulingOrder) {
    at(0, 5);
    at(1, 3);
    at(2, 5);
    at(3, 1);
    hxs_timebase_advance(&tb, 4);
    EXPECT_EQ(ran, "db");
    EXPECT_EQ(times, (std::vector<double>{1, 3}));
    EXPECT_EQ(tb.time, 4);
    EXPECT_EQ(tb.running, 0);
    EXPECT_EQ(c[3].entry.scheduled, 0);
    EXPECT_NE(c[0].entry.scheduled, 0);
    hxs_timebase_advance(&tb, 5); // due exactly at the advance time
    EXPECT_EQ(ran, "dbac");
    EXPECT_EQ(tb.time, 5);
    EXPECT_EQ(tb.first, nullptr);
}

TEST_F(KmrTimebase, SchedulingAScheduledEntryMovesIt) {
    at(0, 5);
    at(1, 3);
    at(0, 2);
    at(2, 3); // after b: same time, scheduled later
    hxs_timebase_advance(&tb, 10);
    EXPECT_EQ(ran, "abc");
    EXPECT_EQ(times, (std::vector<double>{2, 3, 3}));
}

TEST_F(KmrTimebase, CallbacksMayScheduleAndRemoveDuringTheAdvance) {
    // a schedules d within the advance, itself beyond it, and removes c.
    c[0].during = [this](client& k) {
        hxs_timebase_entry_schedule(&tb, &c[3].entry, 2.5);
        hxs_timebase_entry_schedule(&tb, &k.entry, 20);
        hxs_timebase_entry_remove(&tb, &c[2].entry);
    };
    // b reschedules itself once, later in the same advance.
    c[1].during = [this](client& k) {
        if (tb.time < 4)
            hxs_timebase_entry_schedule(&tb, &k.entry, 6);
    };
    at(0, 1);
    at(1, 3);
    at(2, 4);
    hxs_timebase_advance(&tb, 10);
    EXPECT_EQ(ran, "adbb");
    EXPECT_EQ(times, (std::vector<double>{1, 2.5, 3, 6}));
    EXPECT_NE(c[0].entry.scheduled, 0);
    EXPECT_EQ(c[0].entry.time, 20);
    EXPECT_EQ(c[2].entry.scheduled, 0);
    EXPECT_EQ(tb.time, 10);
}

TEST_F(KmrTimebase, NullCallbackOnlyUnschedules) {
    hxs_timebase_entry quiet;
    std::memset(&quiet, 0, sizeof quiet);
    hxs_timebase_entry_init(&tb, &quiet, this, nullptr, 0.0);
    hxs_timebase_entry_schedule(&tb, &quiet, 1);
    at(0, 2);
    hxs_timebase_advance(&tb, 3);
    EXPECT_EQ(quiet.scheduled, 0);
    EXPECT_EQ(ran, "a");
    hxs_timebase_remove_listener(&tb, this);
}

TEST_F(KmrTimebase, RemoveOfAnUnscheduledEntryIsHarmless) {
    hxs_timebase_entry_remove(&tb, &c[0].entry);
    at(1, 1);
    hxs_timebase_entry_remove(&tb, &c[1].entry);
    hxs_timebase_entry_remove(&tb, &c[1].entry);
    EXPECT_EQ(c[1].entry.scheduled, 0);
    EXPECT_EQ(tb.first, nullptr);
    hxs_timebase_entry never_initialised;
    std::memset(&never_initialised, 0, sizeof never_initialised);
    hxs_timebase_entry_remove(&tb, &never_initialised);
    hxs_timebase_advance(&tb, 5);
    EXPECT_EQ(ran, "");
}

TEST_F(KmrTimebase, ReinitDoesNotDuplicateTheListener) {
    EXPECT_EQ(listeners(), 4);
    at(0, 1);
    hxs_timebase_entry_init(&tb, &c[0].entry, &c[0], callback, 'a');
    EXPECT_EQ(listeners(), 4);
    EXPECT_EQ(c[0].entry.scheduled, 0);
    EXPECT_EQ(tb.first, nullptr);
}

// An entry initialised again for another object, or on another time base,
// leaves its first owner: removing that owner's listeners no longer touches
// it, removing the new owner's does.
TEST_F(KmrTimebase, ReinitForAnotherObjectOrTimeBaseMovesTheEntry) {
    client& x = c[0];
    client& y = c[1];
    hxs_timebase_entry_init(&tb, &x.entry, &y, callback, 'a'); // now y's
    EXPECT_EQ(listeners(), 4);
    hxs_timebase_remove_listener(&tb, &x);
    EXPECT_EQ(listeners(), 4);
    EXPECT_EQ(x.entry.timebase, &tb);
    hxs_timebase_remove_listener(&tb, &y); // both of y's entries
    EXPECT_EQ(listeners(), 2);
    EXPECT_EQ(x.entry.timebase, nullptr);

    hxs_timebase other;
    hxs_timebase_init(&other);
    hxs_timebase_entry_init(&other, &c[2].entry, &c[2], callback, 'c');
    EXPECT_EQ(listeners(), 1);
    const int32_t faults = sim_host_fault_count();
    hxs_timebase_entry_schedule(&tb, &c[2].entry, 1); // not tb's any more
    EXPECT_EQ(sim_host_fault_count(), faults + 1);
    hxs_timebase_remove_listener(&other, &c[2]);
    EXPECT_EQ(c[2].entry.timebase, nullptr);
    EXPECT_EQ(listeners(), 1);
}

// A time base made anew where one was has no listeners: the entries of the
// old one are neither its listeners nor reached by removals on it.
TEST_F(KmrTimebase, ATimeBaseInitialisedAgainStartsWithoutListeners) {
    hxs_timebase_init(&tb);
    EXPECT_EQ(listeners(), 0);
    hxs_timebase_entry newcomer;
    std::memset(&newcomer, 0, sizeof newcomer);
    hxs_timebase_entry_init(&tb, &newcomer, this, nullptr, 0.0);
    hxs_timebase_remove_listener(&tb, &c[0]); // an old listener: nothing to do
    EXPECT_EQ(listeners(), 1);
    // An old entry, its fields still naming this time base, joins afresh.
    hxs_timebase_entry_init(&tb, &c[1].entry, &c[1], callback, 'b');
    EXPECT_EQ(listeners(), 2);
    at(1, 1);
    hxs_timebase_advance(&tb, 2);
    EXPECT_EQ(ran, "b");
    hxs_timebase_remove_listener(&tb, this);
    hxs_timebase_remove_listener(&tb, &c[1]);
    EXPECT_EQ(listeners(), 0);
}

// Unscheduling is the caller's: a listener that goes with an entry still
// scheduled is a host fault that names the object (and the stand-in takes
// the entry out, so nothing runs on a freed object).
TEST_F(KmrTimebase, RemoveListenerLeavesTheScheduleToTheCaller) {
    std::vector<std::string> console;
    sim_console_set_sink(
        [](const sim_console_entry* e, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(e->text);
        },
        &console);
    client& x = c[0];
    hxs_timebase_entry second; // a second entry of the same object
    std::memset(&second, 0, sizeof second);
    hxs_timebase_entry_init(&tb, &second, &x, callback, 'a');
    at(1, 3);

    const int32_t faults = sim_host_fault_count();
    hxs_timebase_remove_listener(&tb, &x); // neither entry scheduled: no fault
    EXPECT_EQ(sim_host_fault_count(), faults);
    EXPECT_TRUE(console.empty());
    EXPECT_EQ(listeners(), 3);
    for (hxs_timebase_entry* e = tb.listeners; e; e = e->lnext)
        EXPECT_NE(e->object, (void*)&x);

    client& y = c[2];
    at(2, 2);
    hxs_timebase_remove_listener(&tb, &y);
    EXPECT_EQ(sim_host_fault_count(), faults + 1);
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "tbtest: timebase: listener removed while its entry is still scheduled "
                          "(unschedule it first)");
    EXPECT_EQ(y.entry.scheduled, 0);
    hxs_timebase_advance(&tb, 10);
    EXPECT_EQ(ran, "b");
    sim_console_set_sink(nullptr, nullptr);
}

TEST_F(KmrTimebase, ResetUnschedulesAllAndKeepsListeners) {
    at(0, 1);
    at(1, 2);
    hxs_timebase_advance(&tb, 1.5);
    hxs_timebase_reset(&tb);
    EXPECT_EQ(tb.time, 0);
    EXPECT_EQ(tb.first, nullptr);
    EXPECT_EQ(c[1].entry.scheduled, 0);
    EXPECT_EQ(listeners(), 4);
    at(2, 1);
    hxs_timebase_advance(&tb, 10);
    EXPECT_EQ(ran, "ac");
}

TEST_F(KmrTimebase, ANanTimeIsNotScheduledAndHoldsNothingUp) {
    at(0, NAN);
    at(1, 1);
    EXPECT_EQ(c[0].entry.scheduled, 0);
    hxs_timebase_advance(&tb, 2);
    EXPECT_EQ(ran, "b");
}

} // namespace
