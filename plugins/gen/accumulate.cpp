// The waveform kernel of zeb.gen=, in a plain and an AVX2 form that give the
// same bits: s = amp * table[index] in double precision once per row, then
// element + s in double precision, rounded to float on store.
#include "plugins/gen/accumulate.h"

#include <atomic>
#include <stddef.h>

#include "core/dspstate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZEB_GEN_HAVE_X86 1
#else
#define ZEB_GEN_HAVE_X86 0
#endif

namespace {

// The phase accumulator has 31 bits; 2^31 is one period.
constexpr uint32_t zeb_gen_phase_mask = 0x7fffffffu;
constexpr double zeb_gen_period = 2147483648.0;

// Truncation toward zero into the signed 64-bit range. Outside it (and for
// NaN) a plain conversion is undefined; there the result is 0.
int64_t zeb_gen_truncate(double x) {
    if (x >= -0x1p63 && x < 0x1p63)
        return static_cast<int64_t>(x);
    return 0;
}

// Accumulator at row 0.
uint32_t zeb_gen_start_of(double phase) {
    return static_cast<uint32_t>(zeb_gen_truncate(phase * zeb_gen_period)) & zeb_gen_phase_mask;
}

// What the increment depends on besides the frequency: the sample rate, or
// at frequency 0 the frame's length (its nominal duration, else its rows).
double zeb_gen_rate_of(const fmat* matrix, double freq) {
    if (freq == 0.0)
        return matrix->duration > 0.0 ? matrix->duration : static_cast<double>(matrix->m);
    return zeb_dsp_get_sample_rate();
}

// Per row; only its value modulo 2^31 matters.
uint32_t zeb_gen_increment_of(double freq, double rate) {
    // one period over the frame, or freq / rate of one per row
    const double step = freq == 0.0 ? zeb_gen_period / rate : (freq / rate) * zeb_gen_period;
    // the low 32 bits of the 64-bit truncation
    return static_cast<uint32_t>(zeb_gen_truncate(step));
}

void zeb_gen_rows_plain(float* values, int32_t rows, int32_t cols, const float* table,
                        int32_t shift, uint32_t acc, uint32_t inc, double amp) {
    if (cols == 1) {
        for (int32_t r = 0; r < rows; r++) {
            const double s = amp * static_cast<double>(table[acc >> shift]);
            values[r] = static_cast<float>(static_cast<double>(values[r]) + s);
            acc = (acc + inc) & zeb_gen_phase_mask;
        }
        return;
    }
    float* row = values;
    for (int32_t r = 0; r < rows; r++) {
        const double s = amp * static_cast<double>(table[acc >> shift]);
        for (int32_t j = 0; j < cols; j++)
            row[j] = static_cast<float>(static_cast<double>(row[j]) + s);
        row += cols;
        acc = (acc + inc) & zeb_gen_phase_mask;
    }
}

// Double-precision copies of the prepared tables, found by the address of the
// float table. Slots are claimed once and published with a release store, so
// a reader on another thread sees a copy only when it is complete.
struct zeb_gen_wide_table {
    std::atomic<const float*> table;
    const double* values;
    int32_t bits;
};

constexpr int32_t zeb_gen_wide_slots = 8;
zeb_gen_wide_table zeb_gen_wide_tables[zeb_gen_wide_slots];
std::atomic<int32_t> zeb_gen_wide_claimed{0};

const double* zeb_gen_wide_find(const float* table, int32_t bits) {
    for (int32_t i = 0; i < zeb_gen_wide_slots; i++) {
        const float* t = zeb_gen_wide_tables[i].table.load(std::memory_order_acquire);
        if (!t)
            break;
        if (t == table && zeb_gen_wide_tables[i].bits == bits)
            return zeb_gen_wide_tables[i].values;
    }
    return nullptr;
}

#if ZEB_GEN_HAVE_X86

// Per-function target attributes (which both GCC and clang honour) keep
// these out of the code that runs on every processor.
#define ZEB_GEN_AVX2 __attribute__((target("avx2,bmi2")))

// The vector kernels run the accumulator doubled, in all 32 bits: it then
// wraps by itself and the index is its top `bits` bits, a single shift.
// Gathers are slow on many processors (microcode), so table values are
// loaded one by one and put together in registers.

// element + s for four floats
ZEB_GEN_AVX2 inline void zeb_gen_add4_avx2(float* p, __m256d s) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(p));
    _mm_storeu_ps(p, _mm256_cvtpd_ps(_mm256_add_pd(x, s)));
}

// A table value widened to double: exact from either table, so both give
// the same bits; the float table is half the size, the double one needs no
// conversion.
ZEB_GEN_AVX2 inline double zeb_gen_value(const double* t, uint32_t i) {
    return t[i];
}
ZEB_GEN_AVX2 inline double zeb_gen_value(const float* t, uint32_t i) {
    return static_cast<double>(t[i]);
}

// Table values of four rows, one per lane.
ZEB_GEN_AVX2 inline __m256d zeb_gen_row_values4_avx2(const double* wide, uint32_t shift, uint32_t a,
                                                     uint32_t inc) {
    const uint32_t a1 = a + inc;
    const uint32_t a2 = a1 + inc;
    const uint32_t a3 = a2 + inc;
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(wide + (a >> shift)), wide + (a1 >> shift));
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(wide + (a2 >> shift)), wide + (a3 >> shift));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
}

ZEB_GEN_AVX2 inline __m256d zeb_gen_row_values4_avx2(const float* table, uint32_t shift, uint32_t a,
                                                     uint32_t inc) {
    const uint32_t a1 = a + inc;
    const uint32_t a2 = a1 + inc;
    const uint32_t a3 = a2 + inc;
    const __m128 v =
        _mm_setr_ps(table[a >> shift], table[a1 >> shift], table[a2 >> shift], table[a3 >> shift]);
    return _mm256_cvtps_pd(v);
}

// One column: the rows are contiguous, four of them per vector.
template <typename T>
ZEB_GEN_AVX2 void zeb_gen_column_avx2(float* p, int32_t rows, const T* table, uint32_t shift,
                                      uint32_t a, uint32_t inc, double amp) {
    const __m256d amp4 = _mm256_set1_pd(amp);
    int32_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        const __m256d t0 = zeb_gen_row_values4_avx2(table, shift, a, inc);
        const __m256d t1 = zeb_gen_row_values4_avx2(table, shift, a + 4u * inc, inc);
        zeb_gen_add4_avx2(p + r, _mm256_mul_pd(t0, amp4));
        zeb_gen_add4_avx2(p + r + 4, _mm256_mul_pd(t1, amp4));
        a += 8u * inc;
    }
    for (; r < rows; r++) {
        const double s = amp * zeb_gen_value(table, a >> shift);
        p[r] = static_cast<float>(static_cast<double>(p[r]) + s);
        a += inc;
    }
}

// G rows of N columns are G * N / 4 vectors of four floats; lane l of
// vector V belongs to row (4V + l) / N of the group. With N >= 2 a vector
// spans at most two rows: its values are a blend of two rows' broadcasts.
template <int N, int V> ZEB_GEN_AVX2 inline __m256d zeb_gen_lanes_avx2(const __m256d* t) {
    constexpr int first = 4 * V / N;
    constexpr int last = (4 * V + 3) / N;
    if constexpr (first == last) {
        return t[first];
    } else {
        constexpr int blend = (((4 * V + 0) / N == last) ? 1 : 0) |
                              (((4 * V + 1) / N == last) ? 2 : 0) |
                              (((4 * V + 2) / N == last) ? 4 : 0) | 8;
        return _mm256_blend_pd(t[first], t[last], blend);
    }
}

template <int N, int V, int Count>
ZEB_GEN_AVX2 inline void zeb_gen_add_group_avx2(float* p, const __m256d* t, __m256d amp4) {
    if constexpr (V < Count) {
        // with fewer than four columns there are fewer vectors than rows:
        // amp is applied per vector, else per row (the same product either way)
        const __m256d lanes = zeb_gen_lanes_avx2<N, V>(t);
        zeb_gen_add4_avx2(p + 4 * V, N < 4 ? _mm256_mul_pd(lanes, amp4) : lanes);
        zeb_gen_add_group_avx2<N, V + 1, Count>(p, t, amp4);
    }
}

ZEB_GEN_AVX2 inline __m256d zeb_gen_broadcast_avx2(const double* t, uint32_t i) {
    return _mm256_broadcast_sd(t + i);
}
ZEB_GEN_AVX2 inline __m256d zeb_gen_broadcast_avx2(const float* t, uint32_t i) {
    return _mm256_set1_pd(static_cast<double>(t[i]));
}

// Two to eight columns: groups of rows (eight for two columns, else four)
// as one run of floats.
template <int N, typename T>
ZEB_GEN_AVX2 void zeb_gen_columns_avx2(float* p, int32_t rows, const T* table, uint32_t shift,
                                       uint32_t a, uint32_t inc, double amp) {
    constexpr int group = N == 2 ? 8 : 4;
    const __m256d amp4 = _mm256_set1_pd(amp);
    int32_t r = 0;
    for (; r + group <= rows; r += group) {
        __m256d t[group];
        for (int k = 0; k < group; k++) {
            t[k] = zeb_gen_broadcast_avx2(table, a >> shift);
            if constexpr (N >= 4)
                t[k] = _mm256_mul_pd(t[k], amp4);
            a += inc;
        }
        zeb_gen_add_group_avx2<N, 0, group * N / 4>(p, t, amp4);
        p += group * N;
    }
    for (; r < rows; r++) {
        const double s = amp * zeb_gen_value(table, a >> shift);
        for (int j = 0; j < N; j++)
            p[j] = static_cast<float>(static_cast<double>(p[j]) + s);
        p += N;
        a += inc;
    }
}

// More than eight columns: each row is one broadcast over its columns.
template <typename T>
ZEB_GEN_AVX2 void zeb_gen_wide_rows_avx2(float* p, int32_t rows, int32_t cols, const T* table,
                                         uint32_t shift, uint32_t a, uint32_t inc, double amp) {
    const __m256d amp4 = _mm256_set1_pd(amp);
    for (int32_t r = 0; r < rows; r++) {
        const __m256d s4 = _mm256_mul_pd(zeb_gen_broadcast_avx2(table, a >> shift), amp4);
        int32_t j = 0;
        for (; j + 8 <= cols; j += 8) {
            zeb_gen_add4_avx2(p + j, s4);
            zeb_gen_add4_avx2(p + j + 4, s4);
        }
        if (j + 4 <= cols) {
            zeb_gen_add4_avx2(p + j, s4);
            j += 4;
        }
        const double s = _mm256_cvtsd_f64(s4);
        for (; j < cols; j++)
            p[j] = static_cast<float>(static_cast<double>(p[j]) + s);
        p += cols;
        a += inc;
    }
}

// 32-bit Windows keeps the stack only 4-byte aligned, and these kernels
// spill 32-byte registers: their entry realigns it.
#if defined(__i386__)
#define ZEB_GEN_REALIGN __attribute__((force_align_arg_pointer))
#else
#define ZEB_GEN_REALIGN
#endif

// `acc` and `inc` as the plain kernel has them; bits from 1 to 24.
template <typename T>
ZEB_GEN_AVX2 ZEB_GEN_REALIGN void zeb_gen_rows_avx2(float* values, int32_t rows, int32_t cols,
                                                    const T* table, int32_t bits, uint32_t acc,
                                                    uint32_t inc, double amp) {
    const uint32_t shift = 32u - static_cast<uint32_t>(bits);
    const uint32_t a = acc << 1;
    const uint32_t inc2 = inc << 1;
    switch (cols) {
    case 1:
        zeb_gen_column_avx2(values, rows, table, shift, a, inc2, amp);
        break;
    case 2:
        zeb_gen_columns_avx2<2>(values, rows, table, shift, a, inc2, amp);
        break;
    case 3:
        zeb_gen_columns_avx2<3>(values, rows, table, shift, a, inc2, amp);
        break;
    case 4:
        zeb_gen_columns_avx2<4>(values, rows, table, shift, a, inc2, amp);
        break;
    case 5:
        zeb_gen_columns_avx2<5>(values, rows, table, shift, a, inc2, amp);
        break;
    case 6:
        zeb_gen_columns_avx2<6>(values, rows, table, shift, a, inc2, amp);
        break;
    case 7:
        zeb_gen_columns_avx2<7>(values, rows, table, shift, a, inc2, amp);
        break;
    case 8:
        zeb_gen_columns_avx2<8>(values, rows, table, shift, a, inc2, amp);
        break;
    default:
        zeb_gen_wide_rows_avx2(values, rows, cols, table, shift, a, inc2, amp);
        break;
    }
}

#endif

} // namespace

void zeb_gen_accumulate_prepare(const float* table, int32_t bits) {
    if (!table || bits < 1 || bits > 24 || zeb_gen_wide_find(table, bits))
        return;
    const int32_t size = int32_t{1} << bits;
    double* values = reinterpret_cast<double*>(sysmem_newptr(sizeof(double) * size));
    if (!values)
        return;
    for (int32_t k = 0; k < size; k++)
        values[k] = static_cast<double>(table[k]);
    const int32_t slot = zeb_gen_wide_claimed.fetch_add(1);
    if (slot >= zeb_gen_wide_slots) {
        sysmem_freeptr(values);
        return;
    }
    zeb_gen_wide_tables[slot].values = values;
    zeb_gen_wide_tables[slot].bits = bits;
    zeb_gen_wide_tables[slot].table.store(table, std::memory_order_release);
}

int32_t zeb_gen_accumulate_has_avx2() {
#if ZEB_GEN_HAVE_X86
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") ? 1 : 0;
#else
    return 0;
#endif
}

void zeb_gen_accumulate_plain(fmat* matrix, const float* table, int32_t bits, double freq,
                              double amp, double phase) {
    const int32_t rows = matrix->m;
    const int32_t cols = matrix->n;
    if (rows <= 0 || cols <= 0)
        return;
    zeb_gen_rows_plain(matrix->values, rows, cols, table, 31 - bits, zeb_gen_start_of(phase),
                       zeb_gen_increment_of(freq, zeb_gen_rate_of(matrix, freq)), amp);
}

int32_t zeb_gen_kernel_select_form(zeb_gen_kernel* k, const float* table, int32_t bits,
                                   int32_t form) {
    const double* wide = nullptr;
    if (form != zeb_gen_form_plain) {
        if (!zeb_gen_accumulate_has_avx2() || !table || bits < 1 || bits > 24)
            return 0;
        if (form == zeb_gen_form_avx2) {
            wide = zeb_gen_wide_find(table, bits);
            if (!wide)
                return 0;
        } else if (form != zeb_gen_form_avx2_float) {
            return 0;
        }
    }
    k->table = table;
    k->wide = wide;
    k->bits = bits;
    k->form = form;
    k->cached = 0;
    return 1;
}

void zeb_gen_kernel_select(zeb_gen_kernel* k, const float* table, int32_t bits) {
    if (!zeb_gen_kernel_select_form(k, table, bits, zeb_gen_form_avx2))
        zeb_gen_kernel_select_form(k, table, bits, zeb_gen_form_plain);
}

void zeb_gen_kernel_run(zeb_gen_kernel* k, fmat* matrix, double freq, double amp, double phase) {
    const int32_t rows = matrix->m;
    const int32_t cols = matrix->n;
    if (rows <= 0 || cols <= 0)
        return;
    // The increment depends on the frequency and on the rate (or, at
    // frequency 0, the frame's length): computed anew only when one changed.
    const double rate = zeb_gen_rate_of(matrix, freq);
    if (!k->cached || freq != k->freq || rate != k->rate) {
        k->increment = zeb_gen_increment_of(freq, rate);
        k->freq = freq;
        k->rate = rate;
        k->cached = 1;
    }
    const uint32_t start = zeb_gen_start_of(phase);
#if ZEB_GEN_HAVE_X86
    if (k->form == zeb_gen_form_avx2) {
        zeb_gen_rows_avx2(matrix->values, rows, cols, k->wide, k->bits, start, k->increment, amp);
        return;
    }
    if (k->form == zeb_gen_form_avx2_float) {
        zeb_gen_rows_avx2(matrix->values, rows, cols, k->table, k->bits, start, k->increment, amp);
        return;
    }
#endif
    zeb_gen_rows_plain(matrix->values, rows, cols, k->table, 31 - k->bits, start, k->increment,
                       amp);
}

void zeb_gen_accumulate_avx2(fmat* matrix, const float* table, int32_t bits, double freq,
                             double amp, double phase) {
    zeb_gen_kernel k;
    zeb_gen_kernel_select(&k, table, bits);
    zeb_gen_kernel_run(&k, matrix, freq, amp, phase);
}

void zeb_gen_accumulate(fmat* matrix, const float* table, int32_t bits, double freq, double amp,
                        double phase) {
    zeb_gen_accumulate_avx2(matrix, table, bits, freq, amp, phase);
}
