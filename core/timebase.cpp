#include "core/timebase.h"

#include "core/dspstate.h"

zeb_timebase* zeb_package_timebase = nullptr;

void zeb_timebase_init(zeb_timebase* tb) {
    hxs_timebase_init(&tb->base);
    tb->clock = clock_new(tb, reinterpret_cast<t_method>(zeb_timebase_clock_task));
    critical_new(&tb->critical);
    double sample_rate = zeb_dsp_get_sample_rate();
    zeb_timebase_reset(tb, zeb_dsp_get_vector_size(), sample_rate);
}

void zeb_timebase_reset(zeb_timebase* tb, int32_t vector_size, double sample_rate) {
    clock_unset(tb->clock);
    tb->tick_end = 0.0;
    tb->vector_size = vector_size;
    // Integer difference, widened so that no pair of 32-bit sizes overflows.
    tb->horizon = static_cast<double>(static_cast<int64_t>(zeb_dsp_get_block_size()) - vector_size);
    tb->samples_per_ms = sample_rate * 0.001;
    tb->tick_start = 0.0;
    tb->tick_host_time = kmrrte_get_time();
    tb->clock_pending = 0;
    // Last, after the package's own fields are set.
    hxs_timebase_reset(&tb->base);
}

// One vector per call at most, however far ahead the client's time lies.
void zeb_timebase_tick(zeb_timebase* tb, double time) {
    if (time > tb->tick_end) {
        tb->tick_host_time = kmrrte_get_time();
        tb->tick_start = tb->tick_end;
        tb->tick_end = tb->tick_end + tb->vector_size;
    }
}

double zeb_timebase_get_time(zeb_timebase* tb) {
    // While the clock task runs entries, kmrlib's time is the running entry's.
    double t = tb->base.time;
    if (t > 0.0 && t < tb->tick_end)
        return t;
    return (kmrrte_get_time() - tb->tick_host_time) * tb->samples_per_ms + tb->tick_start;
}

double zeb_time_get_now() {
    return zeb_timebase_get_time(zeb_package_timebase);
}

void zeb_timebase_kick(zeb_timebase* tb) {
    if (tb->clock_pending == 0) {
        clock_fdelay(tb->clock, 0.0);
        tb->clock_pending = 1;
    }
}

// The clock's owner is the package time base itself, so the task works on it
// directly rather than through this plug-in's global.
void zeb_timebase_clock_task(zeb_timebase* tb) {
    critical_enter(tb->critical);
    hxs_timebase_advance(&tb->base, tb->tick_end);
    tb->clock_pending = 0;
    critical_exit(tb->critical);
}

// ---- clients ----------------------------------------------------------------

void zeb_timebase_client_init(void* object, hxs_timebase_callback callback, double value) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    c->timebase = zeb_package_timebase;
    c->local_time = 0.0;
    hxs_timebase_entry_init(&c->timebase->base, &c->entry, object, callback, value);
}

void zeb_timebase_client_remove(void* object) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    hxs_timebase_remove_listener(&c->timebase->base, object);
}

void zeb_timebase_client_unschedule(void* object) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    hxs_timebase_entry_remove(&c->timebase->base, &c->entry);
}

// Beyond the horizon the entry stays unscheduled; the caller schedules it
// again later. The host clock is left alone.
void zeb_timebase_client_reschedule(void* object, double time) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    zeb_timebase* tb = c->timebase;
    hxs_timebase_entry_remove(&tb->base, &c->entry);
    if (time < tb->tick_end + tb->horizon)
        hxs_timebase_entry_schedule(&tb->base, &c->entry, time);
}

// A scheduled entry keeps its time; the clock is set in every case.
void zeb_timebase_client_schedule(void* object, double time) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    if (c->entry.scheduled == 0)
        hxs_timebase_entry_schedule(&c->timebase->base, &c->entry, time);
    zeb_timebase_kick(c->timebase);
}

void zeb_timebase_client_advance(void* object) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    c->local_time += c->timebase->vector_size;
    zeb_timebase_tick(c->timebase, c->local_time);
}

// Resets the whole time base; only this object's local time goes to 0.
void zeb_timebase_client_reset(void* object, int32_t vector_size, double sample_rate) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    c->local_time = 0.0;
    zeb_timebase_reset(c->timebase, vector_size, sample_rate);
}

void zeb_timebase_client_lock(void* object) {
    critical_enter(zeb_timebase_client_of(object)->timebase->critical);
}

void zeb_timebase_client_unlock(void* object) {
    critical_exit(zeb_timebase_client_of(object)->timebase->critical);
}
