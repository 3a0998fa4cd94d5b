// Delay lines: the kmrlib class `delayline` (a ring of interleaved samples
// with guard frames, sized at every start of signal processing), writing a
// signal vector into a line, and adding frames into one at a time position.
// Objects bind a line by name through core/delayline_client.h.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

// Access type codes: what the creation argument "read" or "write" gives a
// line, and what a client requires of the line it binds. zeb.dline~, which
// writes, requires the code that "read" gives (see zeb_dline_client_bind,
// core/delayline_client.h).
constexpr int32_t zeb_delayline_access_none = -1;
constexpr int32_t zeb_delayline_access_read = 0;
constexpr int32_t zeb_delayline_access_write = 1;

// Frames of the sample block before and after the ring: the block holds
// capacity + 2 * zeb_delayline_guard_frames frames, and buffer starts
// zeb_delayline_guard_frames frames into it.
constexpr int32_t zeb_delayline_guard_frames = 2;

// Rows of kmrlib's cubic weight table: one per 1/256 of a sample.
constexpr int32_t zeb_delayline_cubic_rows =
    static_cast<int32_t>(sizeof hxs_cubic_table / sizeof hxs_cubic_table[0]);
static_assert((zeb_delayline_cubic_rows & (zeb_delayline_cubic_rows - 1)) == 0,
              "the row is masked, so the row count is a power of two");

// The record of a `delayline` object.
struct zeb_delayline {
    hxs_object header;
    int32_t type;           // access type code (zeb_delayline_access_*)
    float* buffer;          // frame 0 of the ring, guard frames into the block
    int32_t length_samples; // of the last sizing
    int32_t size;           // ring frames; 0 while unsized
    int32_t guard;          // samples from the block's start to buffer
    int32_t capacity;       // ring frames the block holds; only grows
    double length_ms;
    int32_t channels;
    int32_t write_pos;   // frame where the most recent vector begins
    double line_time;    // samples: package time at the end of the most recent vector
    double host_time;    // ms, host time of the last write or start of processing
    double sample_rate;  // of the last sizing
    int32_t vector_size; // of the last sizing
    double vector_ms;    // one vector's duration
    int32_t block_size;  // host block size at the last sizing
};

// This plug-in's copy of the installed class (the package record's).
extern hxs_class* zeb_delayline_class;

// Installs the class once per process, by the first plug-in that starts up.
void zeb_delayline_install();
int32_t zeb_delayline_class_init(hxs_class* cls);
// kmrlib's init and delete methods: creation arguments [read|write] [ms] [channels].
int32_t zeb_delayline_init(void* object, t_symbol* s, short count, t_atom* atoms);
int32_t zeb_delayline_delete(void* object, t_symbol* s, short count, t_atom* atoms);

// Zeroes the ring (not the guard frames) and sets write_pos to 0.
void zeb_delayline_clear(zeb_delayline* line);
// Sizes the ring for vector size n and sample rate sr. A line that cannot
// hold one vector, or whose block cannot be had, is left unsized (size 0)
// with a console error.
void zeb_delayline_prepare(zeb_delayline* line, int32_t n, double sr);

// One vector from the owner's perform routine, inside the critical region.
// Frozen: only the time bookkeeping moves. A line of several channels gets
// the signal in its first channel.
void zeb_delayline_write(zeb_delayline* line, int32_t n, const float* source, int32_t frozen);

// Adds count samples (data[i * stride]) into one channel of the ring at time
// d from the line's most recent vector; cubic > 0 places them with the cubic
// weights, else at the nearest frame. Nothing is added while signal
// processing is stopped, into an unsized line or outside its channels.
void zeb_delayline_add(zeb_delayline* line, const float* data, int32_t count, int32_t stride,
                       double d, int32_t channel, int32_t cubic);
void zeb_delayline_add_fvec(zeb_delayline* line, fvec* vector, double d, int32_t channel,
                            int32_t cubic);
// The matrix's first column, one row per frame, at d plus the matrix's onset.
void zeb_delayline_add_fmat(zeb_delayline* line, fmat* matrix, double d, int32_t channel,
                            int32_t cubic);

// The inner loops. ring is buffer + channel: frame f is ring[f * channels].
// Frames wrap at size; the cubic loop's first frame t may be -1, the guard
// frame before frame 0.
void zeb_delayline_add_nearest(float* ring, int32_t channels, int32_t size, int32_t r,
                               const float* data, int32_t stride, int32_t count);
void zeb_delayline_add_cubic(float* ring, int32_t channels, int32_t size, int32_t t,
                             const float* weights, const float* data, int32_t stride,
                             int32_t count);
