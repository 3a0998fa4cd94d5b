// Frames at regular package times, for the example objects built on the zeb
// core (not part of the package): the object's time-base entry runs once
// every `hop` samples of package time, at its multiples (hop, 2 hop, ...
// from a reset of the time base), inside the package time base's critical
// region (the clock task holds it while it runs entries).
//
// The object's fields start with the kmrlib header and its time-base client,
// as the time-base operations need (core/timebase.h).
#pragma once

#include "core/timebase.h"

struct zebex_hop {
    double hop;       // samples between frames; 0: none
    double next_time; // package time of the next frame; below 0 until the first vector
};

// At "dsp" (message thread, outside the region; takes it): the schedule
// starts again at the first vector, with the first multiple of the hop after
// that vector's start: one hop in when the time base was reset for this
// start (as a delay-line writer's "dsp" does), and no backlog of frames due
// on a time base that runs on.
void zebex_hop_start(void* object, zebex_hop* h);
// Once per vector from the perform routine, inside the region: the object's
// local time moves one vector on, and the next frame's entry is scheduled
// (with the host clock set) once it falls due by the end of this vector.
void zebex_hop_step(void* object, zebex_hop* h);
// In the entry: the time of the frame to make now. The entry is scheduled
// again one hop later; when that is still due by the end of this vector, the
// clock task runs it again before it returns.
double zebex_hop_take(void* object, zebex_hop* h);
// When the object is freed (outside the region; takes it).
void zebex_hop_stop(void* object);
