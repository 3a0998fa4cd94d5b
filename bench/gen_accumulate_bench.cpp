// The kernel of zeb.gen= beside its floor and beside a naive oscillator, at
// the frame shapes zeb.gen= sees, run as the object runs it: chosen once,
// with the increment of the frame's frequency kept from frame to frame. The
// floor is the fastest in-place add of one double to every element, rounded
// back to float, that this machine runs (a plain loop or one of two AVX2
// ones, whichever is fastest); the naive oscillator calls std::cos per row.
// A cold-cache pair runs the kernel after a 64 KiB sweep (more than the L1
// data cache) with the double-precision table and with the float table; the
// sweep alone is measured too and taken off. After the runs the ratios of
// the medians are printed: kernel/floor against its target, naive/kernel,
// and the cold times of the two tables. The build aligns loops to 32 bytes
// and keeps branches within 32-byte blocks, so that where the linker puts a
// loop does not move the figures.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "plugins/gen/accumulate.h"

namespace {

constexpr int32_t kBits = 12;
constexpr double kFreq = 440.0 / 44100.0; // no DSP state: cycles per sample
constexpr double kAmp = 0.5;

const float* cosine_table() {
    static std::vector<float> table = [] {
        std::vector<float> t(1u << kBits);
        for (size_t k = 0; k < t.size(); k++)
            t[k] = static_cast<float>(std::cos(2.0 * M_PI * static_cast<double>(k) / 4096.0));
        zeb_gen_accumulate_prepare(t.data(), kBits);
        return t;
    }();
    return table.data();
}

struct Frame {
    std::vector<float> values;
    fmat matrix{};
    Frame(int32_t rows, int32_t cols) : values(static_cast<size_t>(rows) * cols, 1.0f) {
        matrix.values = values.data();
        matrix.m = rows;
        matrix.n = cols;
        matrix.capacity = rows * cols;
    }
};

void floor_plain(float* p, size_t n, double s) {
    for (size_t i = 0; i < n; i++)
        p[i] = static_cast<float>(static_cast<double>(p[i]) + s);
}

#if defined(__x86_64__) || defined(__i386__)
// Four elements per step, and eight: which is faster depends on the machine.
__attribute__((target("avx2"))) void floor_avx2(float* p, size_t n, double s) {
    const __m256d s4 = _mm256_set1_pd(s);
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(p + i,
                      _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + i)), s4)));
    for (; i < n; i++)
        p[i] = static_cast<float>(static_cast<double>(p[i]) + s);
}

__attribute__((target("avx2"))) void floor_avx2_x8(float* p, size_t n, double s) {
    const __m256d s4 = _mm256_set1_pd(s);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256d a = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + i)), s4);
        const __m256d b = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + i + 4)), s4);
        _mm_storeu_ps(p + i, _mm256_cvtpd_ps(a));
        _mm_storeu_ps(p + i + 4, _mm256_cvtpd_ps(b));
    }
    for (; i < n; i++)
        p[i] = static_cast<float>(static_cast<double>(p[i]) + s);
}
#endif

void naive(float* p, int32_t rows, int32_t cols, double freq, double amp, double phase) {
    for (int32_t r = 0; r < rows; r++) {
        const double s = amp * std::cos(2.0 * M_PI * (phase + freq * r));
        for (int32_t j = 0; j < cols; j++)
            p[j] = static_cast<float>(static_cast<double>(p[j]) + s);
        p += cols;
    }
}

// A read of every cache line of 64 KiB, which pushes the table and the frame
// out of the L1 data cache.
std::vector<char>& sweep_buffer() {
    static std::vector<char> buffer(64 * 1024, 1);
    return buffer;
}

void sweep() {
    const std::vector<char>& b = sweep_buffer();
    int sum = 0;
    for (size_t i = 0; i < b.size(); i += 64)
        sum += b[i];
    benchmark::DoNotOptimize(sum);
}

// The object's path: a kernel chosen once, fed frames at one frequency.
template <int32_t Form, bool Cold> void BM_kernel_form(benchmark::State& state) {
    Frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    zeb_gen_kernel k;
    if (!zeb_gen_kernel_select_form(&k, cosine_table(), kBits, Form)) {
        state.SkipWithError("this form cannot run here");
        return;
    }
    double phase = 0.0;
    for (auto _ : state) {
        if constexpr (Cold)
            sweep();
        zeb_gen_kernel_run(&k, &f.matrix, kFreq, kAmp, phase);
        phase = phase < 0.5 ? phase + 0.37 : phase - 0.5;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void BM_sweep(benchmark::State& state) {
    for (auto _ : state) {
        sweep();
        benchmark::ClobberMemory();
    }
}

void BM_floor_plain(benchmark::State& state) {
    Frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    double s = 0.25; // opaque, so that the add stays one of doubles
    benchmark::DoNotOptimize(s);
    for (auto _ : state) {
        floor_plain(f.values.data(), f.values.size(), s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

#if defined(__x86_64__) || defined(__i386__)
template <void (*Floor)(float*, size_t, double)> void BM_floor_wide(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    Frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    double s = 0.25;
    benchmark::DoNotOptimize(s);
    for (auto _ : state) {
        Floor(f.values.data(), f.values.size(), s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
#endif

void BM_naive(benchmark::State& state) {
    Frame f(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    double phase = 0.0;
    for (auto _ : state) {
        naive(f.values.data(), f.matrix.m, f.matrix.n, kFreq, kAmp, phase);
        phase = phase < 0.5 ? phase + 0.37 : phase - 0.5;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "cols"});
    for (int rows : {64, 512, 4096})
        for (int cols : {1, 2, 8})
            b->Args({rows, cols});
}

BENCHMARK(BM_kernel_form<zeb_gen_form_avx2, false>)->Name("BM_kernel")->Apply(shapes);
BENCHMARK(BM_kernel_form<zeb_gen_form_avx2_float, false>)->Name("BM_kernel_float")->Apply(shapes);
BENCHMARK(BM_kernel_form<zeb_gen_form_avx2, true>)->Name("BM_cold_double")->Apply(shapes);
BENCHMARK(BM_kernel_form<zeb_gen_form_avx2_float, true>)->Name("BM_cold_float")->Apply(shapes);
BENCHMARK(BM_sweep);
BENCHMARK(BM_floor_plain)->Apply(shapes);
#if defined(__x86_64__) || defined(__i386__)
BENCHMARK(BM_floor_wide<floor_avx2>)->Name("BM_floor_avx2")->Apply(shapes);
BENCHMARK(BM_floor_wide<floor_avx2_x8>)->Name("BM_floor_avx2_x8")->Apply(shapes);
#endif
BENCHMARK(BM_naive)->Apply(shapes);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;

    std::printf("\nkernel: %s\n", zeb_gen_accumulate_has_avx2() ? "AVX2" : "plain");
    std::printf("%6s %5s %10s %10s %13s %7s %11s %13s %11s %11s\n", "rows", "cols", "kernel ns",
                "floor ns", "kernel/floor", "target", "float/floor", "naive/kernel", "cold dbl ns",
                "cold flt ns");
    const double swept = reporter.time_of("BM_sweep");
    bool met = true;
    for (int rows : {64, 512, 4096}) {
        for (int cols : {1, 2, 8}) {
            const std::string args =
                "/rows:" + std::to_string(rows) + "/cols:" + std::to_string(cols);
            const double kernel = reporter.time_of("BM_kernel" + args);
            const double narrow = reporter.time_of("BM_kernel_float" + args);
            double floor = 0.0;
            for (const char* name : {"BM_floor_plain", "BM_floor_avx2", "BM_floor_avx2_x8"}) {
                const double t = reporter.time_of(name + args);
                if (t > 0.0 && (floor <= 0.0 || t < floor))
                    floor = t;
            }
            const double slow = reporter.time_of("BM_naive" + args);
            const double cold_double = reporter.time_of("BM_cold_double" + args) - swept;
            const double cold_float = reporter.time_of("BM_cold_float" + args) - swept;
            if (kernel <= 0.0 || floor <= 0.0)
                continue; // filtered out
            // the per-frame set-up weighs more in short frames
            const double target = cols == 1   ? (rows < 512 ? 3.2 : 2.8)
                                  : cols == 2 ? (rows < 512 ? 2.2 : 1.8)
                                              : 1.1;
            const double ratio = kernel / floor;
            met = met && ratio <= target;
            std::printf("%6d %5d %10.1f %10.1f %13.2f %7.1f %11.2f %13.1f %11.1f %11.1f%s\n", rows,
                        cols, kernel, floor, ratio, target, narrow > 0.0 ? narrow / floor : 0.0,
                        slow > 0.0 ? slow / kernel : 0.0, swept > 0.0 ? cold_double : 0.0,
                        swept > 0.0 ? cold_float : 0.0, ratio <= target ? "" : "  above target");
        }
    }
    std::printf("%s\n", met ? "all kernel/floor ratios within target"
                            : "some kernel/floor ratios above target");
    benchmark::Shutdown();
    return 0;
}
