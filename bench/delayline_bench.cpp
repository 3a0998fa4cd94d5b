// Delay-line writes and frame adds beside their floors, in one run:
// zeb_delayline_write beside memcpy of the same vector into a ring of the
// same size (target: at most 1.2 times), zeb_delayline_add at the nearest
// frame beside a bare add loop (at most 1.5 times) and with cubic weights
// beside a bare 4-tap multiply-add loop in the same precision (at most 3
// times), each of the same length and the loops into the frames the adds
// touch. After the runs the ratios of the medians are printed.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/delayline.h"
#include "core/startup.h"
#include "embed/embed.h"

namespace {

// A one-channel line of 1000 ms at 8 kHz, sized for vectors of n.
zeb_delayline* make_line(int32_t n) {
    static bool started = [] {
        zeb_package_setup();
        embed::DspSettings state;
        state.sample_rate = 8000;
        state.vector_size = 64;
        state.io_vector_size = 64;
        embed::dsp_on(state); // frames are only added while signal processing runs
        return true;
    }();
    (void)started;
    t_atom length;
    length.a_type = ATOM_INT;
    length.a_w.w_raw = 0;
    length.a_w.w_int = 1000;
    auto* line = static_cast<zeb_delayline*>(hxs_object_create(zeb_delayline_class, 1, &length));
    zeb_delayline_prepare(line, n, 8000.0);
    return line;
}

std::vector<float> source(int32_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++)
        v[static_cast<size_t>(k)] = 1e-3f * static_cast<float>(k % 17);
    return v;
}

void BM_write(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    zeb_delayline* line = make_line(n);
    const std::vector<float> in = source(n);
    for (auto _ : state) {
        zeb_delayline_write(line, n, in.data(), 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * static_cast<int64_t>(sizeof(float)));
    hxs_object_destroy(line);
}

// The same vector into a ring of the same size and alignment (frame 0 two
// guard frames into its block), one vector on each time.
void BM_memcpy(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    zeb_delayline* line = make_line(n);
    const int32_t size = line->size;
    hxs_object_destroy(line);
    std::vector<float> block(static_cast<size_t>(size) + 4);
    float* ring = block.data() + 2;
    const std::vector<float> in = source(n);
    int32_t pos = 0;
    for (auto _ : state) {
        pos = pos + 2 * n > size ? 0 : pos + n;
        std::memcpy(ring + pos, in.data(), sizeof(float) * static_cast<size_t>(n));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * static_cast<int64_t>(sizeof(float)));
}

// The adds and their floors work on the same memory: one line and one source
// per length, the frame placed at the same ring frames every time (a frame
// of 1024 runs across the ring's end), so that where the buffers happen to
// lie (their alignment, or a source 4 KiB from the frames it is added to)
// moves a figure and its floor alike.
struct AddSetup {
    zeb_delayline* line;
    std::vector<float> in;
    int32_t first; // the ring frame the nearest placement starts at
};

AddSetup& add_setup(int32_t n) {
    static std::map<int32_t, AddSetup> setups;
    auto it = setups.find(n);
    if (it == setups.end()) {
        zeb_delayline* line = make_line(64);
        line->write_pos = 5000;
        it = setups.emplace(n, AddSetup{line, source(n), (5000 + 3000) % line->size}).first;
    }
    it->second.line->line_time = zeb_time_get_now();
    return it->second;
}

template <int32_t Cubic> void BM_add(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    AddSetup& a = add_setup(n);
    const double d = Cubic ? 3000.25 : 3000.0;
    for (auto _ : state) {
        zeb_delayline_add(a.line, a.in.data(), n, 1, d, 0, Cubic);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The plain loops the adds come down to, without placement or wrapping, into
// the frames the adds touch; a frame that runs across the ring's end goes
// into the ring's last n frames instead (896 frames back from 8000: the same
// alignment to the cache lines).
float* floor_frames(AddSetup& a, int32_t n) {
    return a.line->buffer + std::min(a.first, a.line->size - n);
}

void BM_floor_add(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    AddSetup& a = add_setup(n);
    float* o = floor_frames(a, n);
    const float* x = a.in.data();
    for (auto _ : state) {
        for (int32_t k = 0; k < n; k++)
            o[k] += x[k];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_floor_madd4(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    AddSetup& a = add_setup(n);
    float* o = floor_frames(a, n);
    std::vector<float> padded(static_cast<size_t>(n) + 3, 0.0f); // x[-1] and x[n], x[n+1] are 0
    std::copy(a.in.begin(), a.in.end(), padded.begin() + 1);
    const float* w = hxs_cubic_table[64];
    double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    benchmark::DoNotOptimize(w0);
    const float* x = padded.data() + 1;
    for (auto _ : state) {
        for (int32_t j = 0; j < n; j++)
            o[j] = static_cast<float>(o[j] +
                                      (w0 * x[j - 1] + w1 * x[j] + w2 * x[j + 1] + w3 * x[j + 2]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_write)->ArgName("n")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_memcpy)->ArgName("n")->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_add<0>)->Name("BM_add_nearest")->ArgName("n")->Arg(64)->Arg(1024);
BENCHMARK(BM_floor_add)->ArgName("n")->Arg(64)->Arg(1024);
BENCHMARK(BM_add<1>)->Name("BM_add_cubic")->ArgName("n")->Arg(64)->Arg(1024);
BENCHMARK(BM_floor_madd4)->ArgName("n")->Arg(64)->Arg(1024);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;

    struct Pair {
        const char* what;
        const char* figure;
        const char* floor;
        int n;
        double target;
    } pairs[] = {
        {"write / memcpy", "BM_write", "BM_memcpy", 64, 1.2},
        {"write / memcpy", "BM_write", "BM_memcpy", 256, 1.2},
        {"write / memcpy", "BM_write", "BM_memcpy", 1024, 1.2},
        {"nearest / add loop", "BM_add_nearest", "BM_floor_add", 64, 1.5},
        {"nearest / add loop", "BM_add_nearest", "BM_floor_add", 1024, 1.5},
        {"cubic / 4-tap loop", "BM_add_cubic", "BM_floor_madd4", 64, 3.0},
        {"cubic / 4-tap loop", "BM_add_cubic", "BM_floor_madd4", 1024, 3.0},
    };
    std::printf("\n%-20s %6s %11s %11s %7s %7s\n", "figure / floor", "n", "figure ns", "floor ns",
                "ratio", "target");
    bool met = true;
    for (const Pair& p : pairs) {
        const std::string arg = "/n:" + std::to_string(p.n);
        const double figure = reporter.time_of(p.figure + arg);
        const double floor = reporter.time_of(p.floor + arg);
        if (figure <= 0.0 || floor <= 0.0)
            continue; // filtered out
        const double ratio = figure / floor;
        met = met && ratio <= p.target;
        std::printf("%-20s %6d %11.1f %11.1f %7.2f %7.1f%s\n", p.what, p.n, figure, floor, ratio,
                    p.target, ratio <= p.target ? "" : "  above target");
    }
    std::printf("%s\n", met ? "all ratios within target" : "some ratios above target");
    benchmark::Shutdown();
    return 0;
}
