// The example objects' per-frame work beside its floor, per frame of N rows:
// the frame tap's cut (N samples of a ring's first channel across its end,
// times a Hann window) beside a copy of N samples (memcpy); the
// resynthesiser's frame (the spectrum cleared, P partials of half-width 8
// added with running phases, the inverse FFT with its copies in and out)
// beside the inverse FFT alone (the same copies and FFTW's execution of the
// same plan). After the runs the ratios of the medians are printed.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/synth.h"
#include "examples/resynth/synthesis.h"
#include "examples/tap/cut.h"

namespace {

// A ring as a 1000 ms line at 44.1 kHz with a vector of 64 sizes it.
constexpr int32_t kRing = 44160;

const std::vector<float>& ring() {
    static const std::vector<float> r = [] {
        std::vector<float> v(kRing);
        for (int32_t f = 0; f < kRing; f++)
            v[f] = static_cast<float>(std::sin(0.001 * f));
        return v;
    }();
    return r;
}

// Frames start a hop of N / 4 apart, so that some reach across the ring's end.
int32_t first_of(int64_t k, int32_t rows) {
    return static_cast<int32_t>((k * (rows / 4)) % kRing);
}

void BM_tap_cut(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    std::vector<float> window(rows), out(rows);
    zebex_window_fill(window.data(), rows, zebex_window_hann);
    int64_t k = 0;
    for (auto _ : state) {
        zebex_tap_cut(ring().data(), 1, kRing, first_of(k++, rows), window.data(), out.data(),
                      rows);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: the same samples copied, in the same one or two runs.
void BM_copy(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    std::vector<float> out(rows);
    int64_t k = 0;
    for (auto _ : state) {
        const int32_t first = first_of(k++, rows);
        const int32_t run = std::min(rows, kRing - first);
        std::memcpy(out.data(), ring().data() + first, sizeof(float) * run);
        std::memcpy(out.data() + run, ring().data(), sizeof(float) * (rows - run));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

bool tables_ready() {
    static const bool ready = [] {
        zeb_package_setup();
        zeb_synth_tables_init();
        return zeb_synth_window != nullptr;
    }();
    return ready;
}

void BM_resynth_frame(benchmark::State& state) {
    if (!tables_ready()) {
        state.SkipWithError("no tables");
        return;
    }
    const int32_t rows = static_cast<int32_t>(state.range(0));
    const int32_t count = static_cast<int32_t>(state.range(1));
    zebex_ifft* fft = zebex_ifft_new(rows);
    fmat* spectrum = fmat_create(rows / 2 + 1, 2);
    std::vector<float> freq(count), amp(count, 0.01f), out(rows);
    std::vector<int32_t> phase(count, 0);
    // spread over the band, off the bins
    for (int32_t p = 0; p < count; p++)
        freq[p] = static_cast<float>(100.0 + p * 19000.0 / count + 3.7);
    const zebex_synthesis s{rows / 44100.0, 0.25, 0.5f, 8, 0};
    const zebex_partials ps{freq.data(), amp.data(), phase.data(), count};
    for (auto _ : state) {
        zebex_synthesis_frame(&s, &ps, spectrum, fft, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    hxs_object_destroy(spectrum);
    zebex_ifft_free(fft);
}

void BM_ifft(benchmark::State& state) {
    const int32_t rows = static_cast<int32_t>(state.range(0));
    zebex_ifft* fft = zebex_ifft_new(rows);
    std::vector<float> spectrum(2 * (rows / 2 + 1), 0.0f), out(rows);
    spectrum[2 * 10] = 0.25f;
    for (auto _ : state) {
        zebex_ifft_run(fft, spectrum.data(), out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    zebex_ifft_free(fft);
}

const int kRows[] = {256, 1024, 4096};
const int kPartials[] = {8, 64};

BENCHMARK(BM_tap_cut)->ArgName("N")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_copy)->ArgName("N")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_resynth_frame)->ArgNames({"N", "P"})->ArgsProduct({{256, 1024, 4096}, {8, 64}});
BENCHMARK(BM_ifft)->ArgName("N")->Arg(256)->Arg(1024)->Arg(4096);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;
    std::printf("\n%6s %14s %14s %11s\n", "N", "tap ns/frame", "copy ns/frame", "tap/copy");
    for (int rows : kRows) {
        const std::string n = "/N:" + std::to_string(rows);
        const double tap = reporter.time_of("BM_tap_cut" + n);
        const double copy = reporter.time_of("BM_copy" + n);
        if (tap > 0 && copy > 0)
            std::printf("%6d %14.1f %14.1f %11.2f\n", rows, tap, copy, tap / copy);
    }
    std::printf("\n%6s %4s %18s %14s %13s\n", "N", "P", "resynth ns/frame", "FFT ns/frame",
                "resynth/FFT");
    for (int rows : kRows)
        for (int count : kPartials) {
            const std::string n = "/N:" + std::to_string(rows);
            const double frame =
                reporter.time_of("BM_resynth_frame" + n + "/P:" + std::to_string(count));
            const double fft = reporter.time_of("BM_ifft" + n);
            if (frame > 0 && fft > 0)
                std::printf("%6d %4d %18.1f %14.1f %13.2f\n", rows, count, frame, fft, frame / fft);
        }
    benchmark::Shutdown();
    return 0;
}
