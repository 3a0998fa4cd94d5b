// The frame tap's inner loop, a library of its own so that the benchmark can
// call it beside its floor.
#pragma once

#include <stdint.h>

// rows samples of a ring's first channel, from frame `first` on and across
// the ring's end, each times its window value: out[j] = ring frame
// (first + j) mod size, channel 0, times window[j]. The ring has `size`
// frames of `channels` interleaved samples; 0 <= first < size.
void zebex_tap_cut(const float* ring, int32_t channels, int32_t size, int32_t first,
                   const float* window, float* out, int32_t rows);

// Window shapes, by the attribute's symbols.
enum zebex_window_kind {
    zebex_window_rect = 0,     // "rect": 1 everywhere
    zebex_window_hann = 1,     // "hann": periodic, 0.5 - 0.5 cos(2 pi j / rows)
    zebex_window_sqrthann = 2, // "sqrthann": the square root of that
};

// Fills rows values of the window, computed in double precision.
void zebex_window_fill(float* window, int32_t rows, int32_t kind);
