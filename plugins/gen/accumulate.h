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
