#include "core/delayline.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "core/atoms.h"
#include "core/dspstate.h"
#include "core/package.h"
#include "core/timebase.h"

hxs_class* zeb_delayline_class = nullptr;

namespace {

// Sample indices are 32-bit, and the block's byte count must fit the address
// space of a 32-bit host.
constexpr int64_t zeb_delayline_max_samples =
    static_cast<int64_t>(SIZE_MAX / sizeof(float)) < INT32_MAX
        ? static_cast<int64_t>(SIZE_MAX / sizeof(float))
        : INT32_MAX;

// A sizing that cannot give a ring of at least one vector leaves no ring for
// the writer and the adders to touch; the block, if any, stays for reuse.
void zeb_delayline_unsize(zeb_delayline* line) {
    line->length_samples = 0;
    line->size = 0;
    line->write_pos = 0;
}

} // namespace

// ---- the class ----------------------------------------------------------------

void zeb_delayline_install() {
    zeb_package* p = zeb_package_get();
    if (!p->delayline_class)
        p->delayline_class =
            hxs_class_install_private(gensym("delayline"), zeb_delayline_class_init);
    zeb_delayline_class = p->delayline_class;
}

int32_t zeb_delayline_class_init(hxs_class* cls) {
    return hxs_class_init(cls, sizeof(zeb_delayline), zeb_delayline_init, zeb_delayline_delete,
                          nullptr);
}

int32_t zeb_delayline_init(void* object, t_symbol*, short count, t_atom* atoms) {
    zeb_delayline* line = static_cast<zeb_delayline*>(object);
    int32_t type = zeb_delayline_access_none;
    double length_ms = 100.0;
    int32_t channels = 1;
    if (count > 0 && atoms && atoms[0].a_type == ATOM_SYMBOL) {
        t_symbol* access = atoms[0].a_w.w_sym;
        if (access == hxs_s_read)
            type = zeb_delayline_access_read;
        else if (access == hxs_s_write)
            type = zeb_delayline_access_write;
        atoms++;
        count--;
    }
    double x;
    if (count > 0 && atoms && zeb_atom_number(&atoms[0], &x))
        length_ms = x;
    if (count > 1 && atoms) {
        if (atoms[1].a_type == ATOM_INT)
            channels = atoms[1].a_w.w_int;
        else if (atoms[1].a_type == ATOM_FLOAT && !isnan(atoms[1].a_w.w_float))
            channels = zeb_clamp_int32(static_cast<double>(atoms[1].a_w.w_float));
    }
    line->type = type;
    line->length_ms = length_ms;
    line->channels = channels;
    line->sample_rate = 1.0;
    line->buffer = nullptr;
    line->write_pos = 0;
    line->length_samples = 0;
    line->size = 0;
    line->capacity = 0;
    line->vector_size = 0;
    return 0;
}

int32_t zeb_delayline_delete(void* object, t_symbol*, short, t_atom*) {
    zeb_delayline* line = static_cast<zeb_delayline*>(object);
    if (line->buffer)
        sysmem_freeptr(line->buffer - line->guard);
    line->buffer = nullptr;
    return 0;
}

void zeb_delayline_clear(zeb_delayline* line) {
    if (line->buffer && line->size > 0 && line->channels > 0)
        memset(line->buffer, 0,
               sizeof(float) * static_cast<size_t>(line->size) *
                   static_cast<size_t>(line->channels));
    line->write_pos = 0;
}

void zeb_delayline_prepare(zeb_delayline* line, int32_t n, double sr) {
    const int32_t channels = line->channels;
    if (n < 1) {
        kmrext_error(line, "cannot size for a vector of %d samples (the line stays unsized)",
                     static_cast<int>(n));
        zeb_delayline_unsize(line);
        return;
    }
    if (channels < 1) {
        kmrext_error(line, "%d channels: a delay line needs at least one (the line stays unsized)",
                     static_cast<int>(channels));
        zeb_delayline_unsize(line);
        return;
    }
    // Multiply, multiply, add, then round up: a whole number L of samples gives L + 1.
    const double length = ceil(sr * line->length_ms * 0.001 + 0.5);
    if (!(length >= -2147483648.0 && length <= 2147483647.0)) {
        kmrext_error(line, "a length of %g ms at %g Hz is out of range (the line stays unsized)",
                     line->length_ms, sr);
        zeb_delayline_unsize(line);
        return;
    }
    const int32_t length_samples = static_cast<int32_t>(length);
    const int32_t block = zeb_dsp_get_block_size();
    const int64_t vectors = static_cast<int64_t>(ceil(static_cast<double>(length_samples) / n));
    const int64_t frames = vectors * n + block;
    if (frames < n) {
        kmrext_error(line,
                     "a length of %g ms gives a ring of %lld frames, less than one vector of %d "
                     "(the line stays unsized)",
                     line->length_ms, static_cast<long long>(frames), static_cast<int>(n));
        zeb_delayline_unsize(line);
        return;
    }
    const int64_t block_frames = frames + 2 * zeb_delayline_guard_frames;
    if (block_frames > zeb_delayline_max_samples / channels) {
        kmrext_error(line,
                     "a ring of %lld frames of %d channels is too large (the line stays unsized)",
                     static_cast<long long>(frames), static_cast<int>(channels));
        zeb_delayline_unsize(line);
        return;
    }
    const int32_t ring = static_cast<int32_t>(frames);
    if (ring > line->capacity) {
        const size_t bytes =
            sizeof(float) * static_cast<size_t>(block_frames) * static_cast<size_t>(channels);
        // On failure the old block (if any) is kept as it was, still ours to free.
        float* block_start =
            line->buffer
                ? reinterpret_cast<float*>(sysmem_resizeptr(line->buffer - line->guard, bytes))
                : reinterpret_cast<float*>(sysmem_newptr(bytes));
        if (!block_start) {
            kmrext_error(line,
                         "no memory for a ring of %d frames of %d channels (the line stays "
                         "unsized)",
                         static_cast<int>(ring), static_cast<int>(channels));
            zeb_delayline_unsize(line);
            return;
        }
        line->guard = zeb_delayline_guard_frames * channels;
        line->buffer = block_start + line->guard;
        line->capacity = ring;
    }
    line->length_samples = length_samples;
    if (ring != line->size) {
        line->size = ring;
        zeb_delayline_clear(line);
    }
    line->sample_rate = sr;
    line->vector_size = n;
    line->block_size = block;
    line->vector_ms = n / (sr * 0.001);
}

// ---- writing --------------------------------------------------------------------

namespace {

// The vector from frame `at` on, wrapping at the ring's end; for the
// channels of a line of several, the first.
__attribute__((noinline)) void zeb_delayline_write_wrapping(zeb_delayline* line, int32_t n,
                                                            const float* source, int32_t at) {
    const int32_t first = std::min(n, line->size - at);
    const int32_t channels = line->channels;
    float* ring = line->buffer;
    if (channels == 1) {
        memcpy(ring + at, source, sizeof(float) * static_cast<size_t>(first));
        memcpy(ring, source + first, sizeof(float) * static_cast<size_t>(n - first));
        return;
    }
    for (int32_t i = 0; i < first; i++)
        ring[static_cast<ptrdiff_t>(at + i) * channels] = source[i];
    for (int32_t i = first; i < n; i++)
        ring[static_cast<ptrdiff_t>(i - first) * channels] = source[i];
}

} // namespace

void zeb_delayline_write(zeb_delayline* line, int32_t n, const float* source, int32_t frozen) {
    line->host_time = kmrrte_get_time();
    line->line_time = line->line_time + static_cast<double>(line->vector_size);
    if (frozen)
        return;
    const int32_t size = line->size;
    // An unsized ring, or one too small for this vector, is not written.
    if (n < 1 || n > size || !line->buffer)
        return;
    // The position wraps frame by frame: with a ring of whole vectors this
    // is "back to frame 0"; with any other size no frame is skipped.
    int64_t p = static_cast<int64_t>(line->write_pos) + n;
    if (p >= size)
        p -= size;
    const int32_t at = static_cast<int32_t>(p);
    line->write_pos = at;
    // The common case, one channel and the vector inside the ring, is one
    // straight copy and the last thing done.
    if (line->channels == 1 && n <= size - at) {
        memcpy(line->buffer + at, source, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    zeb_delayline_write_wrapping(line, n, source, at);
}

// ---- adding frames ----------------------------------------------------------------

void zeb_delayline_add_nearest(float* ring, int32_t channels, int32_t size, int32_t r,
                               const float* data, int32_t stride, int32_t count) {
    if (size < 1 || count < 1)
        return;
    int32_t f = r >= 0 && r < size ? r : (r % size + size) % size;
    while (count > 0) {
        const int32_t run = std::min(count, size - f);
        if (channels == 1 && stride == 1) {
            float* out = ring + f;
            for (int32_t i = 0; i < run; i++)
                out[i] += data[i];
        } else {
            float* out = ring + static_cast<ptrdiff_t>(f) * channels;
            for (int32_t i = 0; i < run; i++)
                out[static_cast<ptrdiff_t>(i) * channels] +=
                    data[static_cast<ptrdiff_t>(i) * stride];
        }
        data += static_cast<ptrdiff_t>(run) * stride;
        count -= run;
        f = 0;
    }
}

namespace {

// One frame's share of four source samples with the cubic weights, summed
// left to right: every loop below goes through here, so that all give the
// same bits.
inline double zeb_cubic_tap(const double* w, double x0, double x1, double x2, double x3) {
    return w[0] * x0 + w[1] * x1 + w[2] * x2 + w[3] * x3;
}

// The share of frame j near the source's ends: a source index outside
// 0 .. count - 1 counts as 0.
inline double zeb_cubic_tap_edge(const double* w, const float* data, int32_t stride, int32_t count,
                                 int32_t j) {
    double x[4];
    for (int32_t k = 0; k < 4; k++) {
        const int32_t i = j - 1 + k;
        x[k] = i >= 0 && i < count ? data[static_cast<ptrdiff_t>(i) * stride] : 0.0;
    }
    return zeb_cubic_tap(w, x[0], x[1], x[2], x[3]);
}

} // namespace

void zeb_delayline_add_cubic(float* ring, int32_t channels, int32_t size, int32_t t,
                             const float* weights, const float* data, int32_t stride,
                             int32_t count) {
    if (size < 1 || count < 1)
        return;
    const double w[4] = {weights[0], weights[1], weights[2], weights[3]};
    // t is -1 (the guard frame before frame 0, for the first frame only) or
    // a frame of the ring.
    int32_t f = t == -1 || (t >= 0 && t < size) ? t : (t % size + size) % size;
    int32_t j = 0;
    while (j < count) {
        const int32_t run = f < 0 ? 1 : std::min(count - j, size - f);
        float* out = ring + static_cast<ptrdiff_t>(f) * channels;
        const int32_t first = j;
        const int32_t end = j + run;
        // All four taps lie in the source for 1 <= j <= count - 3.
        const int32_t lo = std::min(std::max(j, 1), end);
        const int32_t hi = std::max(std::min(end, count - 2), lo);
        for (; j < lo; j++) {
            float& o = out[static_cast<ptrdiff_t>(j - first) * channels];
            o = static_cast<float>(o + zeb_cubic_tap_edge(w, data, stride, count, j));
        }
        if (channels == 1 && stride == 1) {
            const float* x = data + j;
            float* o = out + (j - first);
            for (int32_t i = 0; i < hi - j; i++)
                o[i] =
                    static_cast<float>(o[i] + zeb_cubic_tap(w, x[i - 1], x[i], x[i + 1], x[i + 2]));
            j = hi;
        } else {
            for (; j < hi; j++) {
                const float* x = data + static_cast<ptrdiff_t>(j - 1) * stride;
                float& o = out[static_cast<ptrdiff_t>(j - first) * channels];
                o = static_cast<float>(
                    o + zeb_cubic_tap(w, x[0], x[stride], x[2 * stride], x[3 * stride]));
            }
        }
        for (; j < end; j++) {
            float& o = out[static_cast<ptrdiff_t>(j - first) * channels];
            o = static_cast<float>(o + zeb_cubic_tap_edge(w, data, stride, count, j));
        }
        f = f + run >= size ? 0 : f + run;
    }
}

void zeb_delayline_add(zeb_delayline* line, const float* data, int32_t count, int32_t stride,
                       double d, int32_t channel, int32_t cubic) {
    if (count <= 0 || !sys_getdspstate() || !line->buffer)
        return;
    const int32_t size = line->size;
    const int32_t length = line->length_samples;
    if (size < 1 || length < 1 || channel < 0 || channel >= line->channels)
        return;
    const double elapsed = zeb_time_get_now() - line->line_time;
    // Held between the block size and the length as plain selections, which
    // keep the value in a register; a time that is no number stays one here.
    const double block = line->block_size;
    const double L = length;
    d = d < block ? block : (L < d ? L : d);
    double D = d + elapsed;
    D = D >= 0.0 ? D : 0.0; // a time that is no number lands at the front too
    D = D >= L ? L : D;
    const int32_t k = static_cast<int32_t>(D);
    // One fewer than the frames left up to the length.
    if (count >= length - k)
        count = length - k - 1;
    if (count <= 0)
        return;
    const double P = line->write_pos + D;
    float* ring = line->buffer + channel;
    if (cubic <= 0) {
        int64_t r = static_cast<int64_t>(P + 0.5);
        if (r >= size)
            r %= size;
        // One channel, a contiguous source and no wrap: the loop itself, here.
        if (line->channels == 1 && stride == 1 && count <= size - r) {
            float* out = ring + r;
            for (int32_t i = 0; i < count; i++)
                out[i] += data[i];
            return;
        }
        zeb_delayline_add_nearest(ring, line->channels, size, static_cast<int32_t>(r), data, stride,
                                  count);
    } else {
        const double c = ceil(P);
        int64_t t = static_cast<int64_t>(c) - 1;
        const int32_t row = static_cast<int32_t>((c - P) * zeb_delayline_cubic_rows) &
                            (zeb_delayline_cubic_rows - 1);
        if (t >= size)
            t %= size;
        zeb_delayline_add_cubic(ring, line->channels, size, static_cast<int32_t>(t),
                                hxs_cubic_table[row], data, stride, count);
    }
}

void zeb_delayline_add_fvec(zeb_delayline* line, fvec* vector, double d, int32_t channel,
                            int32_t cubic) {
    if (!vector)
        return;
    float* data = nullptr;
    int32_t count = 0;
    int32_t stride = 0;
    fvec_vector(vector, &data, &count, &stride);
    if (data)
        zeb_delayline_add(line, data, count, stride, d, channel, cubic);
}

void zeb_delayline_add_fmat(zeb_delayline* line, fmat* matrix, double d, int32_t channel,
                            int32_t cubic) {
    // A matrix without columns has no first column to add.
    if (!matrix || matrix->n < 1 || !matrix->values)
        return;
    zeb_delayline_add(line, matrix->values, matrix->m, matrix->n, d + matrix->onset, channel,
                      cubic);
}
