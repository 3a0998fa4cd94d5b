/*
 * Multiplies a stretch of a circular buffer by a window into a linear frame, and fills the window
 * tables. zebex_tap_cut splits the frame into contiguous runs at the ring's end, so the inner
 * loops need no wrap test. Single-channel runs go to a loop picked once for the processor;
 * interleaved ones are read with a stride.
 */
#include "examples/tap/cut.h"

#include <math.h>

namespace {

void cut_one_base(const float* __restrict in, const float* __restrict window, float* __restrict out,
                  int32_t count) {
    for (int32_t j = 0; j < count; j++)
        out[j] = in[j] * window[j];
}

using CutOne = void (*)(const float*, const float*, float*, int32_t);

#if defined(__x86_64__) || defined(__i386__)
// The same loop eight lanes wide where the processor has AVX2.
__attribute__((target("avx2"))) void cut_one_avx2(const float* __restrict in,
                                                  const float* __restrict window,
                                                  float* __restrict out, int32_t count) {
    for (int32_t j = 0; j < count; j++)
        out[j] = in[j] * window[j];
}

CutOne cut_one_best() {
    // This runs during static initialisation, possibly before the processor data that
    // __builtin_cpu_supports reads has been set up.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? cut_one_avx2 : cut_one_base;
}
#else
CutOne cut_one_best() {
    return cut_one_base;
}
#endif

// Chosen when the module loads, not in the entry that first cuts.
const CutOne cut_one = cut_one_best();

void cut_run(const float* ring, int32_t channels, int32_t first, const float* window, float* out,
             int32_t count) {
    if (channels == 1) {
        cut_one(ring + first, window, out, count);
        return;
    }
    // first + j stays below the ring's size, but its product with channels may pass 32 bits, so it
    // is widened first.
    for (int32_t j = 0; j < count; j++)
        out[j] = ring[static_cast<int64_t>(first + j) * channels] * window[j];
}

} // namespace

void zebex_tap_cut(const float* ring, int32_t channels, int32_t size, int32_t first,
                   const float* window, float* out, int32_t rows) {
    // up to the ring's end, then on from frame 0, as often as the frame needs
    int32_t done = 0;
    while (done < rows) {
        // With size 8, first 6 and rows 12 the runs are 2, 8 and 2 frames, starting at ring frames
        // 6, 0 and 0.
        const int32_t run = rows - done < size - first ? rows - done : size - first;
        cut_run(ring, channels, first, window + done, out + done, run);
        done += run;
        first = 0;
    }
}

void zebex_window_fill(float* window, int32_t rows, int32_t kind) {
    const double two_pi = 6.283185307179586;
    for (int32_t j = 0; j < rows; j++) {
        // Four rows give 0, 0.5, 1, 0.5.
        const double hann = 0.5 - 0.5 * cos(two_pi * j / rows);
        double v = 1.0;
        if (kind == zebex_window_hann)
            v = hann;
        else if (kind == zebex_window_sqrthann)
            v = sqrt(hann);
        window[j] = static_cast<float>(v);
    }
}
