// The time base's bookkeeping at scale. Listeners: N objects each initialise
// an entry on one time base, then go oldest first (the order in which a patch
// frees the boxes it made), as many zeb.dline~ do at creation and freeing.
// Schedule: N entries scheduled one after another in time order (as N
// overlap-add objects schedule their frames), then run by one advance. Times
// are per object. Set-up and tear-down are linear when the time per
// object at 16,000 objects stays near that at 1,000 (target: at most 2 times,
// for the caches' share; a walk of every listener per object gives about 16);
// the whole of 16,000 is printed beside the 0.2 s budget of making, running
// and freeing that many zeb.dline~.
// Empty vector: an empty chain run offline, a vector at a time with the
// virtual clock moved on and the due clocks checked (what an empty patch
// costs), beside the stand-in's vector loop alone with nothing between the
// vectors (its floor). Times are per vector.
// Region: a thread holds the critical region for 1 us of every 2 (as the
// scheduler thread's clock tasks hold the time base's), while this thread
// enters and leaves it as fast as it can (as the audio thread does every
// vector); the median of this thread's waits (the host's wait observer) is
// printed beside the hold, its floor.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "embed/embed.h"
#include "host/kmr.h"
#include "sim/sim.h"

namespace {

struct listener {
    hxs_object header;
    hxs_timebase_entry entry;
};

void BM_listeners(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    hxs_timebase tb;
    hxs_timebase_init(&tb);
    std::vector<listener> objects(n);
    std::memset(objects.data(), 0x5a, sizeof(listener) * n); // as fresh host memory may be
    for (auto _ : state) {
        for (listener& l : objects)
            hxs_timebase_entry_init(&tb, &l.entry, &l, nullptr, 0.0);
        for (listener& l : objects)
            hxs_timebase_remove_listener(&tb, &l);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.counters["ns_per_object"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_schedule(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    hxs_timebase tb;
    hxs_timebase_init(&tb);
    std::vector<listener> objects(n);
    std::memset(objects.data(), 0x5a, sizeof(listener) * n);
    for (listener& l : objects)
        hxs_timebase_entry_init(&tb, &l.entry, &l, nullptr, 0.0);
    double time = 0.0;
    for (auto _ : state) {
        for (listener& l : objects)
            hxs_timebase_entry_schedule(&tb, &l.entry, time += 0.25);
        hxs_timebase_advance(&tb, time);
        benchmark::ClobberMemory();
    }
    for (listener& l : objects)
        hxs_timebase_remove_listener(&tb, &l);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

constexpr int64_t kVectors = 4096;

void start_empty_chain() {
    static bool started = [] {
        embed::DspSettings state;
        state.sample_rate = 44100;
        state.vector_size = 64;
        state.io_vector_size = 64;
        embed::dsp_on(state);
        return true;
    }();
    (void)started;
}

void BM_empty_vector(benchmark::State& state) {
    start_empty_chain();
    for (auto _ : state)
        embed::run_vectors(kVectors);
    state.SetItemsProcessed(state.iterations() * kVectors);
}

void BM_vector_loop(benchmark::State& state) {
    start_empty_chain();
    for (auto _ : state)
        sim_dsp_run_vectors(kVectors, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * kVectors);
}

void busy_for(std::chrono::nanoseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
        ;
}

constexpr auto kHold = std::chrono::microseconds(1);

void note_wait(void* ctx, double ms) {
    auto* waits = static_cast<std::vector<double>*>(ctx);
    if (waits->size() < waits->capacity())
        waits->push_back(ms);
}

void BM_region_wait(benchmark::State& state) {
    t_critical region = nullptr;
    critical_new(&region);
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            critical_enter(region);
            busy_for(kHold);
            critical_exit(region);
            busy_for(kHold);
        }
    });
    std::vector<double> waits;
    waits.reserve(1 << 20);
    sim_critical_set_wait_observer(note_wait, &waits);
    for (auto _ : state) {
        critical_enter(region);
        critical_exit(region);
    }
    sim_critical_set_wait_observer(nullptr, nullptr);
    stop = true;
    holder.join();
    critical_free(region);
    double median_us = 0.0;
    if (!waits.empty()) {
        std::nth_element(waits.begin(), waits.begin() + waits.size() / 2, waits.end());
        median_us = waits[waits.size() / 2] * 1e3;
    }
    state.counters["median_wait_us"] = median_us;
    state.counters["waits"] = static_cast<double>(waits.size());
}

void BM_region_hold(benchmark::State& state) {
    for (auto _ : state)
        busy_for(kHold);
}

// An entry and exit of a free region, as each zeb.dline~ makes them every
// vector: by the word (no thread biased yet: the benchmarks before the
// first run of vectors), and on the thread that runs the vectors (biased by
// its first run), which takes it with plain stores.
void BM_region_enter_exit(benchmark::State& state) {
    if (state.range(0))
        sim_critical_bias_here();
    t_critical region = nullptr;
    critical_new(&region);
    for (auto _ : state) {
        critical_enter(region);
        critical_exit(region);
    }
    critical_free(region);
}

// Registered in the order they run: the word's before the first run of vectors.
BENCHMARK(BM_region_wait)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_region_hold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_region_enter_exit)->Name("BM_region_by_word")->Arg(0);
BENCHMARK(BM_empty_vector)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vector_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_region_enter_exit)->Name("BM_region_biased")->Arg(1);
BENCHMARK(BM_listeners)->ArgName("objects")->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_schedule)->ArgName("objects")->Arg(1000)->Arg(16000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    zeb_bench::RatioReporter reporter;
    if (!zeb_bench::run(argc, argv, &reporter))
        return 1;
    // The reporter keeps times in the benchmark's unit (microseconds).
    auto per_object = [&](const char* name, int objects) {
        return reporter.time_of(std::string(name) + "/objects:" + std::to_string(objects)) * 1e3 /
               objects;
    };
    std::printf("\n%-36s %10s %10s %7s %7s\n", "figure / floor", "figure", "floor", "ratio",
                "target");
    for (const char* name : {"BM_listeners", "BM_schedule"}) {
        const double small = per_object(name, 1000);
        const double large = per_object(name, 16000);
        if (small <= 0.0 || large <= 0.0)
            continue; // filtered out
        const double ratio = large / small;
        std::printf("%-36s %10.1f %10.1f %7.2f %7.1f%s\n",
                    (std::string(name + 3) + ": ns per object, 16,000 / 1,000").c_str(), large,
                    small, ratio, 2.0, ratio <= 2.0 ? "" : "  above target");
        if (std::string(name) == "BM_listeners") {
            const double whole_ms = large * 16000.0 * 1e-6;
            std::printf("%-36s %10.3f %10.1f %7.4f\n", "listeners: ms for 16,000 / 0.2 s", whole_ms,
                        200.0, whole_ms / 200.0);
        }
    }
    const double empty = reporter.time_of("BM_empty_vector") * 1e3 / kVectors;
    const double loop = reporter.time_of("BM_vector_loop") * 1e3 / kVectors;
    if (empty > 0.0 && loop > 0.0)
        std::printf("%-36s %10.2f %10.2f %7.2f\n", "empty vector: ns, clocked / loop alone", empty,
                    loop, empty / loop);
    const double biased = reporter.time_of("BM_region_biased/1");
    const double word = reporter.time_of("BM_region_by_word/0");
    if (biased > 0.0 && word > 0.0)
        std::printf("%-36s %10.2f %10.2f %7.2f\n", "region: ns, biased / by the word", biased, word,
                    biased / word);
    benchmark::Shutdown();
    return 0;
}
