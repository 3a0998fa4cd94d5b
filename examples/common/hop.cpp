#include "examples/common/hop.h"

#include <math.h>

#include <atomic>

namespace {

// The tick fields are written as relaxed words by whichever client starts a
// tick (core/timebase.cpp); read here inside the region, like those writes.
double tick_field(void* object, double zeb_timebase::*field) {
    zeb_timebase* tb = zeb_timebase_client_of(object)->timebase;
    return std::atomic_ref<double>(tb->*field).load(std::memory_order_relaxed);
}

} // namespace

void zebex_hop_start(void* object, zebex_hop* h) {
    zeb_timebase_client_lock(object);
    zeb_timebase_client_unschedule(object);
    zeb_timebase_client_of(object)->local_time = 0.0;
    h->next_time = -1.0;
    zeb_timebase_client_unlock(object);
}

void zebex_hop_step(void* object, zebex_hop* h) {
    zeb_timebase_client_advance(object);
    if (!(h->hop > 0.0))
        return;
    if (h->next_time < 0.0)
        h->next_time =
            (floor(tick_field(object, &zeb_timebase::tick_start) / h->hop) + 1.0) * h->hop;
    // A scheduled entry keeps its time: this only sets the clock then.
    if (h->next_time <= tick_field(object, &zeb_timebase::tick_end))
        zeb_timebase_client_schedule(object, h->next_time);
}

double zebex_hop_take(void* object, zebex_hop* h) {
    const double t = h->next_time;
    h->next_time = t + h->hop;
    // Beyond the horizon it stays unscheduled until zebex_hop_step finds it due.
    zeb_timebase_client_reschedule(object, h->next_time);
    // The horizon's test is strict: with none (a block of one vector) a frame
    // due at this tick's very end would wait for the next clock task, a
    // vector late. It runs in this one (the clock is pending while it runs).
    if (h->next_time <= tick_field(object, &zeb_timebase::tick_end))
        zeb_timebase_client_schedule(object, h->next_time);
    return t;
}

void zebex_hop_stop(void* object) {
    zeb_timebase_client_lock(object);
    zeb_timebase_client_unschedule(object);
    zeb_timebase_client_unlock(object);
    zeb_timebase_client_remove(object);
}
