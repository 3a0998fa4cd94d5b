// The waveform kernel of zeb.gen=: adds a table-driven waveform to a frame,
// one table step per row, the same value to every column of a row.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

// Adds amp * table[index] to each element of every row, the index running
// from `phase` (a fraction of a period, in [0, 1]) in steps of freq / sample
// rate; freq 0 makes one period over the frame's duration field (rows when
// that is 0 or less). `table` holds 2^bits values over one period. Products
// and sums are formed in double precision and rounded to float on store.
void zeb_gen_accumulate(fmat* matrix, const float* table, int32_t bits, double freq, double amp,
                        double phase);

// Lets the vectorised kernel serve `table`: builds its double-precision copy,
// once per table. Call outside any time-critical path (it allocates); a table
// that was never prepared is served by the plain kernel.
void zeb_gen_accumulate_prepare(const float* table, int32_t bits);

// The two kernels behind zeb_gen_accumulate, for tests and benchmarks. The
// plain one is the reference; the AVX2 one (which also needs BMI2) gives the
// same bits, and runs the plain one when the processor lacks either or the
// table was not prepared.
void zeb_gen_accumulate_plain(fmat* matrix, const float* table, int32_t bits, double freq,
                              double amp, double phase);
void zeb_gen_accumulate_avx2(fmat* matrix, const float* table, int32_t bits, double freq,
                             double amp, double phase);
// 1 when the AVX2 kernel can run on this processor.
int32_t zeb_gen_accumulate_has_avx2();

// A kernel chosen once for a table, as an object chooses it when its type is
// set, and the increment of the last frequency and rate it ran with: a frame
// at the same frequency and rate (or frame length, at frequency 0) pays no
// division. The results are those of zeb_gen_accumulate, bit for bit.
enum {
    zeb_gen_form_plain = 0,
    zeb_gen_form_avx2 = 1,      // the prepared double-precision copy of the table
    zeb_gen_form_avx2_float = 2 // the table itself (half the cache lines)
};

struct zeb_gen_kernel {
    const float* table;
    const double* wide; // form avx2: the prepared copy
    int32_t bits;
    int32_t form;
    int32_t cached; // 0 until the first frame
    uint32_t increment;
    double freq; // of the cached increment
    double rate; // sample rate, or frame length at frequency 0, of it
};

// The fastest form this processor and table allow.
void zeb_gen_kernel_select(zeb_gen_kernel* k, const float* table, int32_t bits);
// A given form; 0 (and `k` unchanged) when it cannot run here.
int32_t zeb_gen_kernel_select_form(zeb_gen_kernel* k, const float* table, int32_t bits,
                                   int32_t form);
// zeb_gen_accumulate with the chosen kernel.
void zeb_gen_kernel_run(zeb_gen_kernel* k, fmat* matrix, double freq, double amp, double phase);
