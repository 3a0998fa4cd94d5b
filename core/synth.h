// The spectral-synthesis kernel: cosine, sine and window-transform tables
// kept once per process in the package record; sinusoidal partials added to
// a spectrum; parameter and phase vectors from messages and matrices.
//
// Phases are signed 32-bit fixed point with 2^31 per turn; table lookups use
// bits 19 to 30, so bit 31 plays no part.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

struct zeb_synth_tables {
    float* cosine; // 4096 entries, cos(2 pi k / 4096)
    float* sine;   // 4096 entries, sin(2 pi k / 4096)
    float* window; // middle of 8192 entries: index i holds W(i / 128 bins), -4096 ... 4095
};

struct zeb_synth_cos_sin {
    float cos;
    float sin;
};

// This plug-in's copies of the shared table pointers; null until
// zeb_synth_tables_init has run here (and stay null if the tables could not
// be built).
extern float* zeb_synth_cosine;
extern float* zeb_synth_sine;
extern float* zeb_synth_window;
// This plug-in's phase generator state; 0 at load, never reseeded.
extern uint32_t zeb_synth_seed;

// Builds the tables on the first call in the process and copies their
// pointers into this plug-in's globals. The record only ever points at
// complete tables: without memory it stays null, the globals stay null, a
// console line says so, and a later call tries again.
void zeb_synth_tables_init();
// A newly built window-transform table: a pointer to its middle entry, or
// null without memory.
float* zeb_synth_window_table_new();
// (cos, sin) of a random table phase; advances zeb_synth_seed. (0, 0)
// without tables.
zeb_synth_cos_sin zeb_synth_random_phase();
// (cos, sin) of a fixed-point phase; (0, 0) without tables.
zeb_synth_cos_sin zeb_synth_phase_cos_sin(int32_t phase);

// Spectra are fmat matrices of m bins by 2 columns (re, im). The partial
// routines add into them and never clear. A partial at x bins (fractional)
// with half-width w covers bins ceil(x) - w ... ceil(x) + w - 1; whatever
// lies below bin 0 folds back as the complex conjugate.
//
// Nothing is added (but random draws still happen) for: no tables, a
// spectrum that is null, not of 2 columns or of fewer than 2 bins; w outside
// 1 ... 32; x not above -1 or not below m (NaN and infinities included); a
// partial whose bins reach m - 1 or beyond when it lies clear of bin 0; a
// partial that folds around bin 0 in a spectrum of fewer than 2w bins.
void zeb_spectrum_add_partial(fmat* spectrum, double x, float a, int32_t phase, int32_t w);
// As above with the accumulator's phase, which then advances by the
// fraction of x * r turns (r in turns per bin). A NaN or infinite x * r
// leaves it as it is; a null accumulator adds nothing.
void zeb_spectrum_add_partial_running(fmat* spectrum, double x, float a, double r, int32_t w,
                                      int32_t* phase);
// As zeb_spectrum_add_partial with a phase from hxs_random, drawn in every case.
void zeb_spectrum_add_partial_random(fmat* spectrum, double x, float a, int32_t w);
// A partial on bin k with a phase from this plug-in's generator (which
// advances in every case): (-1/4, 1/2, -1/4) * a turned by the phase over
// bins k - 1 ... k + 1; at k <= 0 the real parts of bins 0 and 1 only;
// nothing at k >= m - 1.
void zeb_spectrum_add_bin_partial(fmat* spectrum, int32_t k, float a);

// Fixed-point phase per radian, about 2^31 / 2 pi. Kept exactly as written
// (a hair below the exact quotient) so that phases come out bit for bit.
constexpr double zeb_phase_per_radian = 341782637.7882157;

// Radians to fixed point: the low 32 bits of the product truncated toward
// zero to 64 bits. 0 for NaN and for products outside the 64-bit range.
int32_t zeb_phase_from_radians(double radians);

// Float parameter vectors are one-column fmat matrices, at most max
// elements. A null vector or atom list, a negative count and a max of 0 or
// less give an empty result; writes never go beyond what the vector holds.

// Numbers of the list (int or float atoms) become elements; any other atom
// leaves its element as the resize left it.
void zeb_param_fmat_from_atoms(fmat* vector, int32_t max, int32_t count, const t_atom* atoms);
// Rows (index, value, value): the row's first value goes to element
// round(index) of first, its second to that of second. second is cleared
// first, first is not. Both end one past the highest index placed. Rows
// whose index falls outside 0 ... 2 max - 1 are skipped. Returns the rows
// read, or -1 (both emptied) for fewer than 3 columns or no matrix.
int32_t zeb_param_split_indexed(fmat* matrix, int32_t max, fmat* first, fmat* second);
// Columns 0 and 1 into first and second. Returns the rows copied, or -1
// (both emptied) for fewer than 2 columns or no matrix.
int32_t zeb_param_split_pairs(fmat* matrix, int32_t max, fmat* first, fmat* second);
// A matrix (first column, or its one row) or a vector view, copied. Returns
// the elements copied (min(size, max) unless the vector cannot hold them),
// or -1 (vector emptied) for any other object.
int32_t zeb_param_fmat_from_vector(fmat* vector, int32_t max, void* object);

// Phase vectors are caller-owned arrays with room for max entries; values
// arrive in radians. Null arrays and counts of 0 or less change nothing.

// Number atoms set their entry; other atoms and entries from min(count, max)
// on stay as they are.
void zeb_phase_vector_from_list(int32_t* phases, int32_t max, int32_t count, const t_atom* atoms);
void zeb_phase_vector_fill(int32_t* phases, int32_t n, double value);
// Nothing changes when the object is not a matrix or vector view.
void zeb_phase_vector_from_vector(int32_t* phases, int32_t max, void* object);
// One object atom: from that vector; one number: all max phases; one other
// atom: nothing; any other count: from the list.
void zeb_phase_vector_set(int32_t* phases, int32_t max, int32_t count, const t_atom* atoms);
