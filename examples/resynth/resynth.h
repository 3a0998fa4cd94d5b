// zebex.resynth~: an example of building on the zeb core, not part of the
// package. Additive synthesis by inverse FFT: every HOP samples of package
// time its time-base entry adds the partials it holds (frequency, amplitude,
// running or random phase) to a spectrum with the core's spectral kernel,
// turns the spectrum into a frame with an inverse real FFT and sends the
// frame on, for zebex.ola~ to add into a line.
#pragma once

#include <stdint.h>

#include "core/timebase.h"
#include "examples/common/hop.h"
#include "examples/resynth/synthesis.h"
#include "host/kmr.h"

struct zebex_resynth {
    hxs_object header;
    zeb_timebase_client client; // first after the header: the entry's owner
    zebex_hop hop;
    int32_t rows;   // samples per frame (even); 0 until the arguments give them
    int32_t most;   // partials at most
    int32_t made;   // 1 once the arguments and attributes of creation are taken
    int32_t freqs;  // frequencies held
    int32_t amps;   // amplitudes held; min(freqs, amps) partials sound
    float* freq;    // most values each (sysmem), Hz
    float* amp;     //
    int32_t* phase; // running phases, fixed point (2^31 a turn), at each frame's middle
    zebex_synthesis synthesis;
    fmat* spectrum;  // rows / 2 + 1 bins x 2, rebuilt for every frame
    fmat* frame;     // the outgoing frame, refilled in place; one counted reference
    zebex_ifft* fft; // planned at creation
    // The message side's work vectors for the conversions from messages and
    // matrices, copied into the fields above inside the region.
    fmat* scratch_freq;
    fmat* scratch_amp;
};
