#include "core/timebase.h"

#include <atomic>

#include "core/dspstate.h"

zeb_timebase* zeb_package_timebase = nullptr;

namespace {

// The fields that cross threads are plain words of the record, read and
// written as relaxed atomics: no torn value, and no order is implied.
template <class T> T load(const T& field) {
    static_assert(std::atomic_ref<T>::is_always_lock_free, "read from the audio thread");
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T> void store(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

} // namespace

void zeb_timebase_init(zeb_timebase* tb) {
    hxs_timebase_init(&tb->base);
    tb->running_entries = 0;
    tb->clock = clock_new(tb, reinterpret_cast<t_method>(zeb_timebase_clock_task));
    critical_new(&tb->critical);
    double sample_rate = zeb_dsp_get_sample_rate();
    zeb_timebase_reset(tb, zeb_dsp_get_vector_size(), sample_rate);
}

void zeb_timebase_reset(zeb_timebase* tb, int32_t vector_size, double sample_rate) {
    clock_unset(tb->clock);
    store(tb->tick_end, 0.0);
    tb->vector_size = vector_size;
    // Integer difference, widened so that no pair of 32-bit sizes overflows.
    tb->horizon = static_cast<double>(static_cast<int64_t>(zeb_dsp_get_block_size()) - vector_size);
    store(tb->samples_per_ms, sample_rate * 0.001);
    store(tb->tick_start, 0.0);
    store(tb->tick_host_time, kmrrte_get_time());
    store(tb->clock_pending, 0);
    // Last, after the package's own fields are set.
    hxs_timebase_reset(&tb->base);
}

// One vector per call at most, however far ahead the client's time lies.
void zeb_timebase_tick(zeb_timebase* tb, double time) {
    const double end = load(tb->tick_end);
    if (time > end) {
        store(tb->tick_host_time, kmrrte_get_time());
        store(tb->tick_start, end);
        store(tb->tick_end, end + tb->vector_size);
    }
}

// While the clock task runs entries, kmrlib's time is the running entry's,
// and that is the time the entry sees: also at 0 (an entry due before the
// first vector) and at the tick end (the clock task brings kmrlib's timebase
// up to it, so the last entries due are due exactly then).
double zeb_timebase_get_time(zeb_timebase* tb) {
    if (load(tb->running_entries))
        return load(tb->base.time);
    return (kmrrte_get_time() - load(tb->tick_host_time)) * load(tb->samples_per_ms) +
           load(tb->tick_start);
}

double zeb_time_get_now() {
    return zeb_timebase_get_time(zeb_package_timebase);
}

void zeb_timebase_kick(zeb_timebase* tb) {
    if (load(tb->clock_pending) == 0) {
        clock_fdelay(tb->clock, 0.0);
        store(tb->clock_pending, 1);
    }
}

// The clock's owner is the package time base itself, so the task works on it
// directly rather than through this plug-in's global.
void zeb_timebase_clock_task(zeb_timebase* tb) {
    critical_enter(tb->critical);
    store(tb->running_entries, 1);
    hxs_timebase_advance(&tb->base, load(tb->tick_end));
    store(tb->running_entries, 0);
    store(tb->clock_pending, 0);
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
    if (time < load(tb->tick_end) + tb->horizon)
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

// Resets the whole time base; only this object's local time goes to 0. In
// the critical region: the caller's "dsp" method runs in a message thread
// while the clock task may be running the time base's entries, which walk
// the schedule this empties and read the fields this sets.
void zeb_timebase_client_reset(void* object, int32_t vector_size, double sample_rate) {
    zeb_timebase_client* c = zeb_timebase_client_of(object);
    critical_enter(c->timebase->critical);
    c->local_time = 0.0;
    zeb_timebase_reset(c->timebase, vector_size, sample_rate);
    critical_exit(c->timebase->critical);
}

void zeb_timebase_client_lock(void* object) {
    critical_enter(zeb_timebase_client_of(object)->timebase->critical);
}

void zeb_timebase_client_unlock(void* object) {
    critical_exit(zeb_timebase_client_of(object)->timebase->critical);
}
