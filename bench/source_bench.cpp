// Signal sources as the host fills them, one vector of 16 fed inlets per
// iteration: a constant filled by the host itself (signal_constant) beside
// the same constant through a SignalFill closure, as zebhost's const source
// was made before, and beside their floor, the same chain with its inlets
// unfed and the same samples stored by a plain fill. After the runs the
// medians are printed beside the floor.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "sim/sim.h"

namespace {

constexpr int inlets = 16;
constexpr int32_t vector = 64;

struct Sink {
    t_object ob;
};

volatile float heard; // what the sinks read, so that no read is dropped

intptr_t* sink_perform(intptr_t* w) {
    const float* in = reinterpret_cast<const float*>(w[2]);
    heard = in[0] + in[vector - 1];
    return w + 3;
}

void sink_dsp(void*, t_signal** signals, short*) {
    intptr_t words[2] = {signals[0]->s_n, reinterpret_cast<intptr_t>(signals[0]->s_vec)};
    dsp_addv(sink_perform, 2, words);
}

void* sink_new(t_symbol* s, short, t_atom*) {
    t_object* x = sim_object_new(sim_class_find(s));
    sim_object_set_inlets(x, 1);
    sim_object_set_signals(x, 1, 0);
    return x;
}

enum class Feed { none, closure, constant };

// A patcher of sinks fed as asked, with signal processing on; freed after.
struct Chain {
    embed::Patcher* patcher = nullptr;

    explicit Chain(Feed feed) {
        static const bool made = [] {
            t_class* c =
                sim_class_new_named(gensym("bench.sink~"), reinterpret_cast<t_method>(sink_new),
                                    nullptr, static_cast<int32_t>(sizeof(Sink)));
            sim_class_set_signal(c);
            addmess(reinterpret_cast<t_method>(sink_dsp), "dsp", ARG_PRIVATE, ARG_END);
            return true;
        }();
        (void)made;
        embed::dsp_off();
        patcher = embed::patcher_new(nullptr);
        for (int i = 0; i < inlets; ++i) {
            embed::Box* b = embed::box_new(patcher, "bench.sink~", {}, nullptr);
            if (feed == Feed::closure) {
                const float v = 0.5f;
                embed::signal_source(
                    b, 0, [v](float* out, int32_t n, int64_t) { std::fill(out, out + n, v); },
                    nullptr);
            } else if (feed == Feed::constant) {
                embed::signal_constant(b, 0, 0.5f, nullptr);
            }
        }
        embed::DspSettings s;
        s.sample_rate = 48000;
        s.vector_size = vector;
        embed::dsp_on(s);
    }
    ~Chain() {
        embed::dsp_off();
        embed::patcher_free(patcher);
    }
};

void BM_source_closure(benchmark::State& state) {
    Chain chain(Feed::closure);
    for (auto _ : state)
        embed::run_vectors(1);
    state.SetItemsProcessed(state.iterations() * inlets * vector);
}

void BM_source_constant(benchmark::State& state) {
    Chain chain(Feed::constant);
    for (auto _ : state)
        embed::run_vectors(1);
    state.SetItemsProcessed(state.iterations() * inlets * vector);
}

// The floor: the unfed chain, and the samples the sources store.
void BM_floor_unfed_fill(benchmark::State& state) {
    Chain chain(Feed::none);
    std::vector<float> vectors(inlets * vector);
    for (auto _ : state) {
        embed::run_vectors(1);
        for (int i = 0; i < inlets; ++i)
            std::fill(vectors.data() + i * vector, vectors.data() + (i + 1) * vector, 0.5f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * inlets * vector);
}

BENCHMARK(BM_source_closure);
BENCHMARK(BM_source_constant);
BENCHMARK(BM_floor_unfed_fill);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;
    const double floor = reporter.time_of("BM_floor_unfed_fill");
    std::printf("\n%-28s %11s %11s %7s\n", "16 fed inlets, one vector", "figure ns", "floor ns",
                "ratio");
    for (const char* name : {"BM_source_closure", "BM_source_constant"}) {
        const double figure = reporter.time_of(name);
        if (figure > 0.0 && floor > 0.0)
            std::printf("%-28s %11.1f %11.1f %7.2f\n", name, figure, floor, figure / floor);
    }
    benchmark::Shutdown();
    return 0;
}
