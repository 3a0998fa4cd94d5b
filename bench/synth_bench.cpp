// zeb_spectrum_add_partial beside its floor, at half-widths 4, 8 and 32, for
// partials clear of bin 0 (case A) and partials that fold around it (case
// B). Each iteration adds eight partials at different positions into one
// spectrum, as a synthesis frame does; a single partial added again and
// again into the same bins would time mostly the chain from each call's
// stores to the next call's loads, and whether the call's return address
// happens to alias those bins in the low 12 address bits.
// The floor is a bare complex multiply-add of a table entry into each of the
// same 2w bins per partial, walking the same window table from the same
// entry with the same stride of 128 entries, in double precision rounded to
// float on store, as the kernel does. Times are per covered bin. The two
// phase routines are timed per call. After the runs the ratios of the
// medians are printed (target: kernel/floor at most 1.5).
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/synth.h"

namespace {

constexpr int32_t kBins = 1024;
constexpr int kPartials = 8;

bool tables_ready() {
    static const bool ready = [] {
        zeb_package_setup();
        zeb_synth_tables_init();
        return zeb_synth_window != nullptr;
    }();
    return ready;
}

// One spectrum for the kernel and the floor alike, so that both see the same
// addresses, cleared for each run so that no run inherits another's values.
fmat* the_spectrum() {
    static fmat* spectrum = fmat_create(kBins, 2);
    std::fill(spectrum->values, spectrum->values + 2 * kBins, 0.0f);
    return spectrum;
}

// Partial k of an iteration. Case A: apart from one another, at varying
// fractions of a bin. Case B: ceil(x) from 0 to 4, so at or below w.
double position(int64_t near_zero, int32_t w, int k) {
    return near_zero ? -0.7 + 0.6 * k : 40.3 + k * (2 * w + 1.37);
}

// The bare loop: count bins from `bins`, table entries 128 apart from `entry`.
__attribute__((noinline)) void floor_cmadd(float* bins, const float* entry, int32_t count, double c,
                                           double s) {
    for (int32_t i = 0; i < count; i++) {
        const double t = entry[128 * i];
        bins[2 * i] = static_cast<float>(static_cast<double>(bins[2 * i]) + t * c);
        bins[2 * i + 1] = static_cast<float>(static_cast<double>(bins[2 * i + 1]) + t * s);
    }
}

void BM_partial(benchmark::State& state) {
    if (!tables_ready()) {
        state.SkipWithError("no tables");
        return;
    }
    const int32_t w = static_cast<int32_t>(state.range(0));
    double x[kPartials];
    for (int k = 0; k < kPartials; k++)
        x[k] = position(state.range(1), w, k);
    fmat* spectrum = the_spectrum();
    float a = 0.001f;
    uint32_t phase = 0; // wraps
    for (auto _ : state) {
        for (int k = 0; k < kPartials; k++) {
            zeb_spectrum_add_partial(spectrum, x[k], a, static_cast<int32_t>(phase), w);
            phase += 0x3c6ef35fu;
        }
        a = -a; // keeps the sums bounded
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPartials * 2 * w);
}

void BM_floor(benchmark::State& state) {
    if (!tables_ready()) {
        state.SkipWithError("no tables");
        return;
    }
    const int32_t w = static_cast<int32_t>(state.range(0));
    fmat* spectrum = the_spectrum();
    // each partial's first bin and first table entry, as the kernel finds them
    float* bins[kPartials];
    const float* entry[kPartials];
    for (int k = 0; k < kPartials; k++) {
        const double x = position(state.range(1), w, k);
        int32_t c0 = static_cast<int32_t>(x);
        if (c0 < x)
            c0 += 1;
        const int32_t d = static_cast<int32_t>(128.0 * (c0 - x));
        bins[k] = spectrum->values + 2 * (state.range(1) ? 0 : c0 - w);
        entry[k] = zeb_synth_window + d - 128 * w;
    }
    double c = 0.001 * 0.7071067690849304, s = 0.001 * 0.7071067690849304;
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(s);
    for (auto _ : state) {
        for (int k = 0; k < kPartials; k++)
            floor_cmadd(bins[k], entry[k], 2 * w, c, s);
        c = -c;
        s = -s;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPartials * 2 * w);
}

void BM_phase_cos_sin(benchmark::State& state) {
    if (!tables_ready()) {
        state.SkipWithError("no tables");
        return;
    }
    uint32_t phase = 0; // wraps
    for (auto _ : state) {
        benchmark::DoNotOptimize(zeb_synth_phase_cos_sin(static_cast<int32_t>(phase)));
        phase += 0x3c6ef35fu;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_random_phase(benchmark::State& state) {
    if (!tables_ready()) {
        state.SkipWithError("no tables");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(zeb_synth_random_phase());
    state.SetItemsProcessed(state.iterations());
}

const int kHalfWidths[] = {4, 8, 32};

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "near0"});
    for (int w : kHalfWidths)
        for (int near_zero : {0, 1})
            b->Args({w, near_zero});
}

BENCHMARK(BM_partial)->Apply(shapes);
BENCHMARK(BM_floor)->Apply(shapes);
BENCHMARK(BM_phase_cos_sin);
BENCHMARK(BM_random_phase);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;

    std::printf("\n%4s %5s %15s %14s %13s %7s\n", "w", "case", "kernel ns/bin", "floor ns/bin",
                "kernel/floor", "target");
    bool met = true;
    for (int w : kHalfWidths) {
        for (int near_zero : {0, 1}) {
            const std::string args =
                "/w:" + std::to_string(w) + "/near0:" + std::to_string(near_zero);
            const double kernel = reporter.time_of("BM_partial" + args) / (kPartials * 2 * w);
            const double floor = reporter.time_of("BM_floor" + args) / (kPartials * 2 * w);
            if (kernel <= 0.0 || floor <= 0.0)
                continue; // filtered out
            const double target = 1.5;
            const double ratio = kernel / floor;
            met = met && ratio <= target;
            std::printf("%4d %5s %15.3f %14.3f %13.2f %7.1f%s\n", w, near_zero ? "B" : "A", kernel,
                        floor, ratio, target, ratio <= target ? "" : "  above target");
        }
    }
    const double cos_sin = reporter.time_of("BM_phase_cos_sin");
    const double random = reporter.time_of("BM_random_phase");
    if (cos_sin > 0.0)
        std::printf("zeb_synth_phase_cos_sin: %.2f ns per call\n", cos_sin);
    if (random > 0.0)
        std::printf("zeb_synth_random_phase:  %.2f ns per call\n", random);
    std::printf("%s\n", met ? "all kernel/floor ratios within target"
                            : "some kernel/floor ratios above target");
    benchmark::Shutdown();
    return 0;
}
