// The spectral resynthesiser's frame: sinusoidal partials added to a
// spectrum with the core's kernel (core/synth.h), turned into samples by an
// inverse real FFT (FFTW, single precision). A library of its own so that the
// tests and the benchmark can call it.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

// An inverse real FFT of `rows` points (even): its plan and the plan's own
// arrays, made outside real time. Opaque.
struct zebex_ifft;

// Null when rows is not even and 2 or more, or without memory. Planning is
// FFTW's estimate, so that the same spectrum always gives the same samples.
zebex_ifft* zebex_ifft_new(int32_t rows);
void zebex_ifft_free(zebex_ifft* fft);
int32_t zebex_ifft_rows(const zebex_ifft* fft);
// rows / 2 + 1 bins of (re, im) in, rows samples out: out[j] is the sum over
// every bin b of the full (Hermitian) spectrum of X[b] e^(2 pi i b j / rows),
// unscaled. Runs the plan on its own arrays; allocates nothing.
void zebex_ifft_run(zebex_ifft* fft, const float* spectrum, float* out);

// One frame's partials: frequencies in bins, amplitudes as they enter the
// spectrum, and one running fixed-point phase each (the phase at the frame's
// middle row), which advances by the partial's turns over one hop.
struct zebex_partials {
    const float* freq; // Hz
    const float* amp;
    int32_t* phase; // advanced for the next frame (not with random phases)
    int32_t count;
};

struct zebex_synthesis {
    double bins_per_hz; // rows / sample rate
    double hop_bins;    // hop / rows: turns per bin of frequency over one hop
    float amp_scale;    // times each amplitude (the window's overlap sum, inverted)
    int32_t width;      // half-width of every partial, 1 ... 32
    int32_t random;     // 1: a random phase for every partial and frame
};

// The frame: the spectrum (bins x 2) is cleared and the partials added to
// it, then the inverse FFT writes rows samples into out. Every partial comes
// out as amp * scale * hann(j) * cos(2 pi x (j - rows / 2) / rows + phase),
// up to the kernel's truncation to 2 w bins. Allocates nothing.
void zebex_synthesis_frame(const zebex_synthesis* s, const zebex_partials* p, fmat* spectrum,
                           zebex_ifft* fft, float* out);
