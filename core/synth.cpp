#include "core/synth.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/atoms.h"
#include "core/package.h"
#include "core/sine.h"

float* zeb_synth_cosine = nullptr;
float* zeb_synth_sine = nullptr;
float* zeb_synth_window = nullptr;
uint32_t zeb_synth_seed = 0;

namespace {

constexpr int32_t table_size = 4096;
constexpr int32_t window_half = 4096; // entries on each side of the middle
constexpr int32_t window_per_bin = 128;
constexpr int32_t max_half_width = window_half / window_per_bin; // 32 bins

int32_t table_index(int32_t phase) {
    return (phase >> 19) & (table_size - 1);
}

zeb_synth_cos_sin table_cos_sin(int32_t index) {
    if (!zeb_synth_cosine || !zeb_synth_sine)
        return {0.0f, 0.0f};
    return {zeb_synth_cosine[index], zeb_synth_sine[index]};
}

// A spectrum the partial routines may write: re, im pairs, 2 bins at least.
// The fields are read directly: this is on every partial's path.
float* spectrum_bins(const fmat* spectrum) {
    if (!spectrum || spectrum->n != 2 || spectrum->m < 2)
        return nullptr;
    return spectrum->values;
}

float add(float x, double v) {
    return static_cast<float>(static_cast<double>(x) + v);
}

// add_pair: bins 0 and 1 from `bin` gain even * (re, im) and odd * -(re, im),
// where (re, im) is the turned amplitude (a cos, a sin) with the bin's sign.
// The sign goes on the amplitude (exact), so each product is rounded once,
// as (-1)^b * a * entry * cos is; each sum is rounded to float. add_one: one
// bin, entry * (re, im).
#if defined(__SSE2__)
// A bin's re and im in the two lanes of one register.
inline __m128d turned(float entry, double re, double im) {
    return _mm_mul_pd(_mm_set1_pd(entry), _mm_set_pd(im, re));
}

// Bins as doubles plus their terms, rounded back to float: two bins, or one.
inline __m128 sum_pair(__m128 x, __m128d even, __m128d odd) {
    const __m128d x0 = _mm_add_pd(_mm_cvtps_pd(x), even);
    const __m128d x1 = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), odd);
    return _mm_movelh_ps(_mm_cvtpd_ps(x0), _mm_cvtpd_ps(x1));
}

inline __m128 sum_one(__m128 x, __m128d term) {
    return _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(x), term));
}

inline __m128 load_one(const float* bin) {
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(bin));
}

inline void store_one(float* bin, __m128 x) {
    _mm_storel_pi(reinterpret_cast<__m64*>(bin), x);
}

inline void add_pair(float* bin, float even, float odd, double re, double im) {
    _mm_storeu_ps(bin, sum_pair(_mm_loadu_ps(bin), turned(even, re, im), turned(odd, -re, -im)));
}

inline void add_one(float* bin, float entry, double re, double im) {
    store_one(bin, sum_one(load_one(bin), turned(entry, re, im)));
}
#else
inline void add_pair(float* bin, float even, float odd, double re, double im) {
    bin[0] = add(bin[0], even * re);
    bin[1] = add(bin[1], even * im);
    bin[2] = add(bin[2], -(odd * re));
    bin[3] = add(bin[3], -(odd * im));
}

inline void add_one(float* bin, float entry, double re, double im) {
    bin[0] = add(bin[0], entry * re);
    bin[1] = add(bin[1], entry * im);
}
#endif

// A run of bins and where its table entries are: table[start + stride * i]
// for the i-th bin, whose sign is + for even i.
struct bin_run {
    int32_t start;
    int32_t stride;
    double re;
    double im;
};

// The run `r` over `count` bins from `bin`.
[[gnu::always_inline]] inline void add_bins(float* bin, const float* table, const bin_run& r,
                                            int32_t count) {
    int32_t i = 0;
    for (; i + 1 < count; i += 2)
        add_pair(bin + 2 * i, table[r.start + r.stride * i], table[r.start + r.stride * (i + 1)],
                 r.re, r.im);
    if (i < count)
        add_one(bin + 2 * i, table[r.start + r.stride * i], r.re, r.im);
}

// The run from its `skip`-th bin on.
bin_run advance(const bin_run& r, int32_t skip) {
    const double sign = (skip & 1) ? -1.0 : 1.0;
    return {r.start + r.stride * skip, r.stride, sign * r.re, sign * r.im};
}

// Run `r` over `nr` bins and run `s` over `ns` bins from `bin`; a bin in
// both takes r's sum first, rounded to float, then s's, as two passes would.
[[gnu::always_inline]] inline void add_bins_twice(float* bin, const float* table, const bin_run& r,
                                                  int32_t nr, const bin_run& s, int32_t ns) {
    const int32_t both = std::min(nr, ns);
#if defined(__SSE2__)
    // One pass, each bin held in a register between its two sums: a shorter
    // chain than a store and a load between them.
    int32_t i = 0;
    for (; i + 1 < both; i += 2) {
        const float* re = table + r.start + r.stride * i;
        const float* se = table + s.start + s.stride * i;
        __m128 x = _mm_loadu_ps(bin + 2 * i);
        x = sum_pair(x, turned(re[0], r.re, r.im), turned(re[r.stride], -r.re, -r.im));
        x = sum_pair(x, turned(se[0], s.re, s.im), turned(se[s.stride], -s.re, -s.im));
        _mm_storeu_ps(bin + 2 * i, x);
    }
    if (i < both) {
        __m128 x = load_one(bin + 2 * i);
        x = sum_one(x, turned(table[r.start + r.stride * i], r.re, r.im));
        x = sum_one(x, turned(table[s.start + s.stride * i], s.re, s.im));
        store_one(bin + 2 * i, x);
        i += 1;
    }
#else
    // Two passes: in one, GCC 12's vectoriser drops the rounding between a
    // bin's two sums.
    const int32_t i = both;
    add_bins(bin, table, r, both);
    add_bins(bin, table, s, both);
#endif
    if (nr > i)
        add_bins(bin + 2 * i, table, advance(r, i), nr - i);
    if (ns > i)
        add_bins(bin + 2 * i, table, advance(s, i), ns - i);
}

} // namespace

void zeb_synth_tables_init() {
    zeb_package* p = zeb_package_get();
    if (!p)
        return;
    if (!p->synth_tables) {
        // The record is published only once all three tables exist, so no
        // caller ever finds it half built.
        auto* t = reinterpret_cast<zeb_synth_tables*>(sysmem_newptr(sizeof(zeb_synth_tables)));
        float* cosine = hxs_fftab_get_cosine(table_size);
        float* sine = hxs_fftab_get_sine(table_size);
        float* window = t ? zeb_synth_window_table_new() : nullptr;
        if (!t || !cosine || !sine || !window) {
            if (window)
                sysmem_freeptr(window - window_half);
            if (t)
                sysmem_freeptr(t);
            post("zeb: no memory for the synthesis tables");
            return;
        }
        t->cosine = cosine;
        t->sine = sine;
        t->window = window;
        p->synth_tables = t;
    }
    zeb_synth_cosine = p->synth_tables->cosine;
    zeb_synth_sine = p->synth_tables->sine;
    zeb_synth_window = p->synth_tables->window;
}

float* zeb_synth_window_table_new() {
    auto* block = reinterpret_cast<float*>(sysmem_newptr(2 * window_half * sizeof(float)));
    if (!block)
        return nullptr;
    float* middle = block + window_half;
    const double pi = 3.141592653589793;
    // Our own sine, not the C library's: MinGW's (the x87 fsin) differs in
    // its last bits between processor makers, and the table must not.
    for (int32_t i = 1; i < window_half; i++) {
        const double t = i * 0.02454369260617026; // pi / 128 per entry
        const double v = 0.25 * (zeb_sine(t) / t + 0.5 * zeb_sine(t + pi) / (t + pi) +
                                 0.5 * zeb_sine(t - pi) / (t - pi));
        middle[i] = static_cast<float>(v);
        middle[-i] = static_cast<float>(v);
    }
    // 0 / 0 in the formula at 0 and one bin; -4096 is beyond the loop.
    middle[0] = 0.25f;
    middle[window_per_bin] = 0.125f;
    middle[-window_per_bin] = 0.125f;
    middle[-window_half] = 0.0f;
    // W is 0 at every other whole bin. The formula leaves a residue of about
    // 1e-17 there (t + pi and t - pi are rounded): those entries are set to
    // their value.
    for (int32_t i = 2 * window_per_bin; i < window_half; i += window_per_bin) {
        middle[i] = 0.0f;
        middle[-i] = 0.0f;
    }
    return middle;
}

zeb_synth_cos_sin zeb_synth_random_phase() {
    zeb_synth_seed = (zeb_synth_seed * 1366u + 150889u) % 714025u;
    return table_cos_sin(static_cast<int32_t>(zeb_synth_seed & (table_size - 1)));
}

zeb_synth_cos_sin zeb_synth_phase_cos_sin(int32_t phase) {
    return table_cos_sin(table_index(phase));
}

void zeb_spectrum_add_partial(fmat* spectrum, double x, float a, int32_t phase, int32_t w) {
    float* bins = spectrum_bins(spectrum);
    if (!bins || !zeb_synth_window || !zeb_synth_cosine || w < 1 || w > max_half_width)
        return;
    const int32_t m = spectrum->m;
    // Also keeps NaN and infinities out; at m or above nothing would be added.
    if (!(x > -1.0 && x < static_cast<double>(m)))
        return;
    // ceil(x) as an integer: the truncation, one up when x lies above it
    int32_t c0 = static_cast<int32_t>(x);
    if (c0 < x)
        c0 += 1;
    int32_t d = static_cast<int32_t>(128.0 * (c0 - x)); // 0 ... 127
    if (d == window_per_bin) {
        // 1 - x rounded up to 1 for a tiny positive x: that partial sits on bin c0 - 1
        c0 -= 1;
        d = 0;
    }
    const zeb_synth_cos_sin cs = zeb_synth_phase_cos_sin(phase);
    // a * cos and a * sin are exact in double, so table * (a * cos) is the
    // product a * table * cos rounded once, whichever way it is grouped.
    const double ac = static_cast<double>(a) * cs.cos;
    const double as = static_cast<double>(a) * cs.sin;
    // The table entry for bin b is 128 * (b - c0) + d: a stride of 128 per bin.
    const float* const table = zeb_synth_window;

    if (c0 > w) {
        if (c0 >= m - w)
            return;
        const int32_t first = c0 - w;
        const double sign = (first & 1) ? -1.0 : 1.0; // (-1)^b from the first bin
        add_bins(bins + 2 * first, table,
                 {d - window_per_bin * w, window_per_bin, sign * ac, sign * as}, 2 * w);
        return;
    }

    // Near bin 0: the bins that would fall below it fold back conjugated.
    // Each bin takes its folded sum before its own, as two passes would.
    if (m < 2 * w)
        return;
    const int32_t at_zero = d - window_per_bin * c0; // entry for bin 0
    // bins -1, -2 ... onto 1, 2 ..., imaginary parts negated; bins 1, 2 ...
    // themselves; bin 1 is odd
    const bin_run folded{at_zero - window_per_bin, -window_per_bin, -ac, as};
    const bin_run own{at_zero + window_per_bin, window_per_bin, -ac, -as};
    add_bins_twice(bins + 2, table, folded, w - c0, own, c0 + w - 1);
    bins[0] = add(bins[0], 2.0 * (static_cast<double>(table[at_zero]) * ac));
}

void zeb_spectrum_add_partial_running(fmat* spectrum, double x, float a, double r, int32_t w,
                                      int32_t* phase) {
    if (!phase)
        return;
    zeb_spectrum_add_partial(spectrum, x, a, *phase, w);
    const double y = x * r;
    const double f = y - std::floor(y); // 0 ... 1 (1 when a tiny negative y rounds)
    if (!(f >= 0.0 && f <= 1.0))
        return;
    // The sum wraps modulo 2^32.
    *phase = static_cast<int32_t>(static_cast<uint32_t>(*phase) +
                                  static_cast<uint32_t>(f * 2147483648.0));
}

void zeb_spectrum_add_partial_random(fmat* spectrum, double x, float a, int32_t w) {
    const int32_t phase = static_cast<int32_t>(hxs_random());
    zeb_spectrum_add_partial(spectrum, x, a, phase, w);
}

void zeb_spectrum_add_bin_partial(fmat* spectrum, int32_t k, float a) {
    const zeb_synth_cos_sin cs = zeb_synth_random_phase();
    float* bins = spectrum_bins(spectrum);
    if (!bins || !zeb_synth_cosine)
        return;
    const int32_t m = spectrum->m;
    const double re = 0.25 * static_cast<double>(a) * cs.cos; // exact
    const double im = 0.25 * static_cast<double>(a) * cs.sin;
    if (k <= 0) {
        bins[0] = add(bins[0], 2.0 * re);
        bins[2] = add(bins[2], -(2.0 * re));
        return;
    }
    if (k >= m - 1)
        return;
    float* bin = bins + 2 * k;
    bin[-2] = add(bin[-2], -re);
    bin[-1] = add(bin[-1], -im);
    bin[0] = add(bin[0], 2.0 * re);
    bin[1] = add(bin[1], 2.0 * im);
    bin[2] = add(bin[2], -re);
    bin[3] = add(bin[3], -im);
}

int32_t zeb_phase_from_radians(double radians) {
    const double p = radians * zeb_phase_per_radian;
    if (!(p >= -0x1p63 && p < 0x1p63))
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(p)));
}

namespace {

// min(count, max), and 0 for anything negative.
int32_t clamp_count(int32_t count, int32_t max) {
    return std::max(0, std::min(count, max));
}

// Sets the vector's row count to n and gives how many of its first n values
// may be written: fewer when it has no columns or the resize failed.
int32_t vector_resize(fmat* vector, int32_t n) {
    if (!vector)
        return 0;
    fmat_set_m(vector, n);
    const int64_t held = static_cast<int64_t>(fmat_get_m(vector)) * fmat_get_n(vector);
    return static_cast<int32_t>(std::min<int64_t>(n, held));
}

} // namespace

void zeb_param_fmat_from_atoms(fmat* vector, int32_t max, int32_t count, const t_atom* atoms) {
    const int32_t n = atoms ? clamp_count(count, max) : 0;
    const int32_t held = vector_resize(vector, n);
    float* values = fmat_get_ptr(vector);
    for (int32_t i = 0; i < held; i++) {
        if (atoms[i].a_type == ATOM_INT)
            values[i] = static_cast<float>(atoms[i].a_w.w_int);
        else if (atoms[i].a_type == ATOM_FLOAT)
            values[i] = atoms[i].a_w.w_float;
    }
}

int32_t zeb_param_split_indexed(fmat* matrix, int32_t max, fmat* first, fmat* second) {
    if (!matrix || fmat_get_n(matrix) < 3) {
        vector_resize(first, 0);
        vector_resize(second, 0);
        return -1;
    }
    int32_t n = clamp_count(fmat_get_m(matrix), max);
    const int32_t slots = static_cast<int32_t>(
        std::min<int64_t>(2 * static_cast<int64_t>(std::max(max, 0)), INT32_MAX));
    const int32_t first_held = vector_resize(first, slots);
    const int32_t second_held = vector_resize(second, slots);
    float* f = fmat_get_ptr(first);
    float* s = fmat_get_ptr(second);
    std::fill(s, s + second_held, 0.0f);
    // Read after the resizes: the matrix may be one of the outputs.
    const int32_t cols = fmat_get_n(matrix);
    const float* rows = fmat_get_ptr(matrix);
    n = std::min(n, fmat_get_m(matrix));
    int32_t top = -1;
    for (int32_t r = 0; r < n; r++) {
        const float* row = rows + static_cast<int64_t>(r) * cols;
        const double v = static_cast<double>(row[0]) + 0.5;
        // truncation toward zero: indices 0 ... slots - 1 come from (-1, slots)
        if (!(v > -1.0 && v < static_cast<double>(slots)))
            continue;
        const int32_t idx = static_cast<int32_t>(v);
        top = std::max(top, idx);
        if (idx < first_held)
            f[idx] = row[1];
        if (idx < second_held)
            s[idx] = row[2];
    }
    vector_resize(first, top + 1);
    vector_resize(second, top + 1);
    return n;
}

int32_t zeb_param_split_pairs(fmat* matrix, int32_t max, fmat* first, fmat* second) {
    if (!matrix || fmat_get_n(matrix) < 2) {
        vector_resize(first, 0);
        vector_resize(second, 0);
        return -1;
    }
    int32_t n = clamp_count(fmat_get_m(matrix), max);
    const int32_t first_held = vector_resize(first, n);
    const int32_t second_held = vector_resize(second, n);
    float* f = fmat_get_ptr(first);
    float* s = fmat_get_ptr(second);
    const int32_t cols = fmat_get_n(matrix);
    const float* rows = fmat_get_ptr(matrix); // after the resizes, as above
    n = std::min(n, fmat_get_m(matrix));
    for (int32_t r = 0; r < n; r++) {
        const float* row = rows + static_cast<int64_t>(r) * cols;
        if (r < first_held)
            f[r] = row[0];
        if (r < second_held)
            s[r] = row[1];
    }
    return n;
}

int32_t zeb_param_fmat_from_vector(fmat* vector, int32_t max, void* object) {
    float* values = nullptr;
    int32_t size = 0;
    int32_t stride = 0;
    if (!fmat_or_slice_vector(object, &values, &size, &stride)) {
        vector_resize(vector, 0);
        return -1;
    }
    const int32_t held = vector_resize(vector, clamp_count(size, max));
    // The object may be the vector itself or a view of it, moved by the resize.
    fmat_or_slice_vector(object, &values, &size, &stride);
    const int32_t n = std::min(held, size);
    float* out = fmat_get_ptr(vector);
    for (int32_t i = 0; i < n; i++)
        out[i] = values[static_cast<int64_t>(i) * stride];
    return n;
}

void zeb_phase_vector_from_list(int32_t* phases, int32_t max, int32_t count, const t_atom* atoms) {
    if (!phases || !atoms)
        return;
    const int32_t n = clamp_count(count, max);
    double value;
    for (int32_t i = 0; i < n; i++)
        if (zeb_atom_number(&atoms[i], &value))
            phases[i] = zeb_phase_from_radians(value);
}

void zeb_phase_vector_fill(int32_t* phases, int32_t n, double value) {
    if (!phases || n <= 0)
        return;
    std::fill(phases, phases + n, zeb_phase_from_radians(value));
}

void zeb_phase_vector_from_vector(int32_t* phases, int32_t max, void* object) {
    float* values = nullptr;
    int32_t size = 0;
    int32_t stride = 0;
    if (!phases || !fmat_or_slice_vector(object, &values, &size, &stride))
        return;
    const int32_t n = clamp_count(size, max);
    for (int32_t i = 0; i < n; i++)
        phases[i] = zeb_phase_from_radians(values[static_cast<int64_t>(i) * stride]);
}

void zeb_phase_vector_set(int32_t* phases, int32_t max, int32_t count, const t_atom* atoms) {
    if (count != 1) {
        zeb_phase_vector_from_list(phases, max, count, atoms);
        return;
    }
    if (!atoms)
        return;
    double value;
    if (atoms[0].a_type == ATOM_OBJECT)
        zeb_phase_vector_from_vector(phases, max, atoms[0].a_w.w_obj);
    else if (zeb_atom_number(&atoms[0], &value))
        zeb_phase_vector_fill(phases, max, value);
}
