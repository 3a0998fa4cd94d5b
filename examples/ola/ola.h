// zebex.ola~: an example of building on the zeb core, not part of the
// package. Frames (fmat) arrive with a time in samples and are added into a
// named delay line (overlap-add) inside the package time base's critical
// region: at inlet 0 they wait in a frame queue for the object's time-base
// entry; at inlet 1, sent from another object's entry, they are added at once.
#pragma once

#include <stdint.h>

#include "core/delayline.h"
#include "core/framequeue.h"
#include "core/timebase.h"
#include "host/kmr.h"

struct zebex_ola {
    hxs_object header;
    zeb_timebase_client client; // first after the header: the queue's owner
    zeb_frame_queue queue;
    t_symbol* line_name;
    zeb_delayline* line; // found by name at "dsp"; one counted reference
    double time;         // samples ahead of the line's latest vector, when a frame has none
    int32_t cubic;       // 1: cubic weights, 0: nearest frame
    int32_t time_given;  // 1: TIME came with the arguments (0 by default: at the earliest)
    // What the entries and inlet 1 could not do, counted inside the region
    // and said on the box from the message side (entries do no I/O).
    int32_t late;       // frames not added since the last report: too late for the line
    double late_time;   // the least TIME that would have held every late frame of this run
    int32_t refused;    // frames at inlet 0 from a time-base entry since the last report
    double low_time;    // a TIME below the least the line can use (NaN: none yet)
    double low_least;   // that least
    int32_t low_said;   // 1 once a low TIME has been said in this run
    double reported_at; // host ms of the last report line (-1: none yet)
};
