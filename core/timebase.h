// The package time base: one sample clock per process, ticked one signal
// vector at a time from the audio side, extrapolated from the host clock in
// between, with a kmrlib timebase whose entries a host clock task runs.
// Also the time-base clients: the fields an object carries to take part.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

// All times are samples on one axis from the last reset; only tick_host_time
// is in host milliseconds. The tick fields, samples_per_ms, clock_pending and
// running_entries are read by other threads than the one that writes them:
// they are accessed as relaxed atomic words (see timebase.cpp).
struct zeb_timebase {
    hxs_timebase base;     // first field of it is kmrlib's current time
    double tick_end;       // local time the clients reach at the end of this vector
    double tick_start;     // previous tick end
    double tick_host_time; // ms, host time at which the current tick started
    double vector_size;    // samples per tick
    double horizon;        // block size minus vector size
    double samples_per_ms;
    int32_t clock_pending; // 1 from clock_fdelay until the clock task has run
    t_clock* clock;        // runs zeb_timebase_clock_task with the time base as owner
    t_critical critical;
    // 1 while the clock task brings kmrlib's timebase forward: only then does
    // kmrlib's current time stand for the package time (that of the entry
    // being run, whatever it is). Afterwards kmrlib's time stays at the old
    // tick end, which would freeze the package time from the next tick on.
    int32_t running_entries;
};

// This plug-in's pointer to the package time base; set by the package start-up.
extern zeb_timebase* zeb_package_timebase;

void zeb_timebase_init(zeb_timebase* tb);
void zeb_timebase_reset(zeb_timebase* tb, int32_t vector_size, double sample_rate);
void zeb_timebase_tick(zeb_timebase* tb, double time);
double zeb_timebase_get_time(zeb_timebase* tb);
void zeb_timebase_kick(zeb_timebase* tb);
void zeb_timebase_clock_task(zeb_timebase* tb);

// The present package time in samples, read without a lock from any thread.
double zeb_time_get_now();

// The first fields of an object that takes part in the time base, right
// after its kmrlib object header.
struct zeb_timebase_client {
    zeb_timebase* timebase;
    double local_time;        // samples
    hxs_timebase_entry entry; // first word 0 while not scheduled
};

// The client fields of an object laid out as above.
struct zeb_timebase_client_object {
    hxs_object header;
    zeb_timebase_client client;
};

inline zeb_timebase_client* zeb_timebase_client_of(void* object) {
    return &static_cast<zeb_timebase_client_object*>(object)->client;
}

void zeb_timebase_client_init(void* object, hxs_timebase_callback callback, double value);
void zeb_timebase_client_remove(void* object);
void zeb_timebase_client_unschedule(void* object);
void zeb_timebase_client_reschedule(void* object, double time);
void zeb_timebase_client_schedule(void* object, double time);
void zeb_timebase_client_advance(void* object);
void zeb_timebase_client_reset(void* object, int32_t vector_size, double sample_rate);
void zeb_timebase_client_lock(void* object);
void zeb_timebase_client_unlock(void* object);
