// zebex.tap~: an example of building on the zeb core, not part of the
// package. It reads frames out of a named delay line: every HOP samples of
// package time its time-base entry cuts the line's latest ROWS samples (a
// delay behind the line's write position), windows them and sends them on as
// an fmat, from the entry, inside the package time base's critical region.
#pragma once

#include <stdint.h>

#include "core/delayline.h"
#include "core/timebase.h"
#include "examples/common/hop.h"
#include "host/kmr.h"

struct zebex_tap {
    hxs_object header;
    zeb_timebase_client client; // first after the header: the entry's owner
    zebex_hop hop;
    t_symbol* line_name;
    zeb_delayline* line; // found by name at "dsp"; one counted reference
    int32_t rows;        // of every frame; 0 until the arguments give them
    int32_t delay;       // samples before the line's write position (at least rows)
    int32_t window_kind; // zebex_window_kind
    float* window;       // rows values (sysmem)
    fmat* frame;         // the outgoing frame, refilled in place; one counted reference
};

// The first row of the frame cut at package time t, as a ring frame of the
// line: `delay` samples before the line's write position, moved on by the
// package time since the line's latest vector, as adding a frame maps a time
// (the mapping of core/delayline.cpp, the other way). In 0 ... size - 1.
int32_t zebex_tap_first_frame(const zeb_delayline* line, double t, int32_t delay);
