// Signal processing and the run loop: time per vector, clocks after the
// vector that reaches them, signal sources, the real-time threads.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>

#include "embed/internal.h"
#if defined(_WIN32)
#include <windows.h>
#endif

#include "embed_fixture.h"
#include "support/watchdog.h"

using namespace embed_test;

TEST_F(Embed, TimeMovesByTheSamplesOfEachVector) {
    embed::DspSettings s;
    s.sample_rate = 48000;
    s.vector_size = 64;
    embed::dsp_on(s);
    EXPECT_TRUE(embed::dsp_running());
    auto* state = static_cast<t_dsp_state*>(gensym("dsp")->s_thing);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->sample_rate, 48000);
    EXPECT_EQ(state->override_rec, nullptr);
    double t0 = sim_time_ms();
    int64_t n0 = embed::samples_processed();
    embed::run_vectors(750);
    EXPECT_EQ(sim_time_ms() - t0, 1000.0); // exactly: no rounding piles up
    EXPECT_EQ(embed::samples_processed() - n0, 48000);

    // Stopped, the clock still moves by vectors of the last settings.
    embed::dsp_off();
    EXPECT_TRUE(gensym("dsp")->s_thing);
    embed::run_vectors(75);
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1100.0);
    EXPECT_EQ(embed::samples_processed() - n0, 48000);
    embed::run_ms(10.0); // 7.5 vectors: 8 run
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1100.0 + 8 * 64 / 48.0);
    embed::run_ms(4.0); // exactly 3 vectors
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1104.0 + 8 * 64 / 48.0);

    embed::dsp_none();
    EXPECT_EQ(gensym("dsp")->s_thing, nullptr);

    s.has_override = true;
    s.override_io_vector_size = 256;
    s.override_vector_size = 32;
    s.override_sample_rate = 22050.5;
    embed::dsp_on(s);
    state = static_cast<t_dsp_state*>(gensym("dsp")->s_thing);
    ASSERT_TRUE(state && state->override_rec);
    EXPECT_EQ(state->override_rec->sample_rate, 22050.5);
    EXPECT_EQ(embed::vector_size(), 32);
    EXPECT_EQ(embed::sample_rate(), 22050.5);
    t0 = sim_time_ms();
    embed::run_vectors(1);
    EXPECT_NEAR(sim_time_ms() - t0, 32 * 1000.0 / 22050.5, 1e-9);
}

void count_firing(void* owner) {
    ++*static_cast<std::atomic<int>*>(owner);
}

void record_time(void* owner) {
    static_cast<std::vector<double>*>(owner)->push_back(sim_time_ms());
}

TEST_F(Embed, ClocksRunAfterTheVectorThatReachesThem) {
    embed::dsp_on(embed::DspSettings{}); // 64 samples at 44100 Hz
    std::vector<double> seen;
    t_clock* c = clock_new(&seen, reinterpret_cast<t_method>(record_time));
    double t0 = sim_time_ms();
    clock_fdelay(c, 10.0);
    embed::run_vectors(6); // 8.7 ms
    EXPECT_TRUE(seen.empty());
    embed::run_vectors(1); // 10.2 ms
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NEAR(seen[0] - t0, 7 * 64 * 1000.0 / 44100, 1e-9);
    embed::dsp_off();
    clock_fdelay(c, 1.0);
    embed::run_vectors(1);
    EXPECT_EQ(seen.size(), 2u);
    clock_free(c);
}

// The virtual clock as it was once worked out: a reading set at every
// vector from a sample count since the last set or change of rate. The
// clock counts samples now and works readings out when read; every reading,
// and the vector each clock runs after, must be what this gave.
struct EagerClock {
    double v = 0.0, epoch = 0.0, rate = 0.0, last = 0.0;
    int64_t samples = 0;
    void step(int32_t n, double r) {
        if (v != last || r != rate) {
            epoch = v;
            rate = r;
            samples = 0;
        }
        samples += n;
        v = epoch + static_cast<double>(samples) * 1000.0 / r;
        last = v;
    }
};

uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

struct Readings {
    std::vector<double> at_vector; // the reading each vector's chain saw
    std::vector<size_t> fired;     // the vectors run when the clock ran
};

void read_at_vector(void* ctx, int32_t, int64_t) {
    static_cast<Readings*>(ctx)->at_vector.push_back(sim_time_ms());
}

void note_firing(void* owner) {
    auto* r = static_cast<Readings*>(owner);
    r->fired.push_back(r->at_vector.size());
}

TEST_F(Embed, CountedClockReadsAsTheEagerOneDid) {
    const double rates[] = {8000,  11025, 22050, 22050.5, 32000,  44100,
                            48000, 88200, 96000, 192000,  33333.3};
    const int32_t sizes[] = {1, 3, 16, 48, 64, 100, 128, 1024, 4096};
    const double starts[] = {0.0, 0.37, 12345.678};
    const int64_t runs[] = {1, 2, 5, 31, 250, 7};
    for (double rate : rates)
        for (int32_t size : sizes)
            for (double start : starts) {
                SCOPED_TRACE(::testing::Message()
                             << rate << " Hz, " << size << " samples, from " << start << " ms");
                embed::dsp_none();
                sim_time_set(start);
                EagerClock old;
                old.v = start;
                embed::DspSettings s;
                s.has_override = true;
                s.override_sample_rate = rate;
                s.override_vector_size = size;
                s.override_io_vector_size = 4096;
                embed::dsp_on(s);
                int32_t n = embed::vector_size();
                double r = embed::sample_rate();
                if (n <= 0 || !(r > 0.0)) {
                    n = 64;
                    r = 44100.0;
                }
                old.v = std::ceil(old.v);
                old.last = std::nan("");
                ASSERT_EQ(bits(sim_time_ms()), bits(old.v));
                Readings seen;
                const int id = embed::add_vector_listener(read_at_vector, &seen);
                t_clock* c = clock_new(&seen, reinterpret_cast<t_method>(note_firing));
                std::vector<double> expected;
                std::vector<size_t> expected_fired;
                double due = HUGE_VAL;
                int round = 0;
                for (int64_t count : runs)
                    for (int again = 0; again < 3; ++again, ++round) {
                        embed::run_vectors(count);
                        for (int64_t k = 0; k < count; ++k) {
                            expected.push_back(old.v);
                            old.step(n, r);
                            if (old.v >= due) {
                                expected_fired.push_back(expected.size());
                                due = HUGE_VAL;
                            }
                        }
                        ASSERT_EQ(bits(sim_time_ms()), bits(old.v)) << "round " << round;
                        // between runs: clocks set, the clock set, moved or
                        // set to the time it reads
                        if (round % 3 == 0) {
                            const double delay = 0.7 * round + 1.3;
                            clock_fdelay(c, delay);
                            due = old.v + delay;
                        } else if (round % 5 == 1) {
                            sim_time_advance(0.25);
                            old.v += 0.25;
                        } else if (round % 5 == 2) {
                            sim_time_set(sim_time_ms());
                        } else if (round == 13) {
                            sim_time_set(old.v + 3.5);
                            old.v += 3.5;
                        }
                    }
                clock_free(c);
                embed::remove_vector_listener(id);
                ASSERT_EQ(seen.at_vector.size(), expected.size());
                for (size_t k = 0; k < expected.size(); ++k)
                    ASSERT_EQ(bits(seen.at_vector[k]), bits(expected[k])) << "vector " << k;
                EXPECT_EQ(seen.fired, expected_fired);
            }
    // A long run piles nothing up: the last reading is the eager one's.
    embed::dsp_none();
    embed::DspSettings s;
    s.has_override = true;
    s.override_sample_rate = 44100;
    s.override_vector_size = 64;
    s.override_io_vector_size = 512;
    embed::dsp_on(s);
    EagerClock old;
    old.v = sim_time_ms();
    old.last = std::nan("");
    embed::run_vectors(2000000);
    for (int k = 0; k < 2000000; ++k)
        old.step(64, 44100.0);
    EXPECT_EQ(bits(sim_time_ms()), bits(old.v));
}

// A signal class of the test: records what reaches its signal inlet.
struct Tap {
    t_object ob;
};
t_class* tap_class;
std::vector<float> tapped;
int32_t tap_vector_size, tap_connections;
float tap_sample_rate;

// When tap_clock is set, every vector sets it too, as a time-base client
// does, and tells it which vector that was.
std::atomic<t_clock*> tap_clock{nullptr};
std::atomic<int64_t> tap_vectors{0}, tap_clock_saw{0};
std::atomic<bool> tap_clock_pending{false};

// When tap_region is set, every vector enters and leaves it, as a
// time-base client does its time base's.
std::atomic<t_critical> tap_region{nullptr};

intptr_t* tap_perform(intptr_t* w) {
    const float* in = reinterpret_cast<const float*>(w[3]);
    tapped.insert(tapped.end(), in, in + w[2]);
    if (t_critical r = tap_region.load()) {
        critical_enter(r);
        critical_exit(r);
    }
    tap_vectors.store(tap_vectors.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (t_clock* c = tap_clock.load())
        if (!tap_clock_pending.exchange(true))
            clock_fdelay(c, 0.0);
    return w + 4;
}

// Set only when not set already, as a time base sets its clock: setting a
// clock that is due again moves it later, past the pass a run waits for.
void tap_clock_task(void*) {
    tap_clock_pending = false;
    tap_clock_saw.store(tap_vectors.load());
}

void tap_dsp(void* x, t_signal** signals, short* connections) {
    tap_vector_size = signals[0]->s_n;
    tap_sample_rate = signals[0]->s_sr;
    tap_connections = connections[0];
    intptr_t words[3] = {reinterpret_cast<intptr_t>(x), signals[0]->s_n,
                         reinterpret_cast<intptr_t>(signals[0]->s_vec)};
    dsp_addv(tap_perform, 3, words);
}

void* tap_new(t_symbol*, short, t_atom*) {
    t_object* x = sim_object_new(tap_class);
    sim_object_set_inlets(x, 2);
    sim_object_set_signals(x, 1, 0);
    return x;
}

embed::Box* make_tap() {
    if (!tap_class) {
        tap_class =
            sim_class_new_named(gensym("embedtest.tap~"), reinterpret_cast<t_method>(tap_new),
                                nullptr, static_cast<int32_t>(sizeof(Tap)));
        sim_class_set_signal(tap_class);
        addmess(reinterpret_cast<t_method>(tap_dsp), "dsp", ARG_PRIVATE, ARG_END);
    }
    tapped.clear();
    tapped.reserve(1 << 16);
    return embed::box_new(embed::root(), "embedtest.tap~", {}, nullptr);
}

embed::SignalFill ramp = [](float* out, int32_t n, int64_t first) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(first + i);
};

TEST_F(Embed, SignalSourcesRunOnTheirSampleIndex) {
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    std::string error;
    EXPECT_FALSE(embed::signal_source(tap, 1, ramp, &error));
    EXPECT_TRUE(contains(error, "not a signal inlet")) << error;
    ASSERT_TRUE(embed::signal_source(tap, 0, ramp, &error)) << error;
    embed::DspSettings s;
    s.sample_rate = 32000;
    s.vector_size = 16;
    embed::dsp_on(s);
    EXPECT_EQ(tap_vector_size, 16);
    EXPECT_EQ(tap_sample_rate, 32000.0f);
    EXPECT_EQ(tap_connections, 1);
    embed::run_vectors(3);
    ASSERT_EQ(tapped.size(), 48u);
    for (size_t i = 0; i < tapped.size(); ++i)
        EXPECT_EQ(tapped[i], static_cast<float>(i));

    // A new source starts at its own sample 0; without one the inlet is silent.
    ASSERT_TRUE(embed::signal_source(tap, 0, ramp, &error));
    embed::run_vectors(1);
    EXPECT_EQ(tapped[48], 0.0f);
    EXPECT_EQ(tapped[63], 15.0f);
    ASSERT_TRUE(embed::signal_source(tap, 0, nullptr, &error));
    embed::run_vectors(1);
    EXPECT_EQ(tapped[79], 0.0f);

    // Freed while running, the box leaves the chain.
    embed::box_free(tap);
    embed::run_vectors(1);
    EXPECT_EQ(tapped.size(), 80u);
}

// A constant source fills the inlet with its value, bit for bit, and is
// replaced and removed like any other source.
TEST_F(Embed, ConstantSourcesFillTheirValue) {
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    std::string error;
    EXPECT_FALSE(embed::signal_constant(tap, 1, 0.5f, &error));
    EXPECT_TRUE(contains(error, "not a signal inlet")) << error;
    EXPECT_FALSE(embed::signal_constant(nullptr, 0, 0.5f, &error));
    const float value = 0.1f; // not a sum of few powers of two
    ASSERT_TRUE(embed::signal_constant(tap, 0, value, &error)) << error;
    embed::DspSettings s;
    s.vector_size = 16;
    embed::dsp_on(s);
    embed::run_vectors(2);
    ASSERT_EQ(tapped.size(), 32u);
    for (float v : tapped)
        EXPECT_EQ(v, value);
    ASSERT_TRUE(embed::signal_source(tap, 0, ramp, &error));
    embed::run_vectors(1);
    EXPECT_EQ(tapped[47], 15.0f);
    ASSERT_TRUE(embed::signal_constant(tap, 0, -2.0f, &error));
    embed::run_vectors(1);
    EXPECT_EQ(tapped[48], -2.0f);
    ASSERT_TRUE(embed::signal_source(tap, 0, nullptr, &error));
    embed::run_vectors(1);
    EXPECT_EQ(tapped[79], 0.0f);
    embed::box_free(tap);
}

// Freeing sourced boxes drops their sources alone, in steps of the box's own
// sources, not of every source held: freeing N sourced boxes looks at about
// 2N entries of the map, where a scan per box would look at N * N / 2.
TEST_F(Embed, FreeingSourcedBoxesIsLinear) {
    embed::Box* first = make_tap();
    ASSERT_TRUE(first);
    embed::Patcher* p = embed::patcher_new(nullptr);
    ASSERT_TRUE(p);
    constexpr int n = 4096;
    std::vector<embed::Box*> boxes;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(embed::box_new(p, "embedtest.tap~", {}, nullptr));
        ASSERT_TRUE(boxes.back());
        ASSERT_TRUE(embed::signal_source(boxes.back(), 0, ramp, nullptr));
    }
    ASSERT_TRUE(embed::signal_source(first, 0, ramp, nullptr));
    const size_t held = embed::detail::sources_held();
    ASSERT_GE(held, size_t(n) + 1);

    // One at a time from the middle out, then the rest with their patcher.
    int64_t visits = embed::detail::source_visits();
    for (int i = n / 4; i < 3 * n / 4; ++i)
        embed::box_free(boxes[i]);
    EXPECT_LE(embed::detail::source_visits() - visits, 2 * (n / 2));
    EXPECT_EQ(embed::detail::sources_held(), held - n / 2);
    visits = embed::detail::source_visits();
    embed::patcher_free(p);
    EXPECT_LE(embed::detail::source_visits() - visits, 2 * (n / 2));
    EXPECT_EQ(embed::detail::sources_held(), held - n);

    // The box outside the patcher keeps its source.
    embed::DspSettings s;
    s.vector_size = 16;
    embed::dsp_on(s);
    embed::run_vectors(2);
    ASSERT_EQ(tapped.size(), 32u);
    EXPECT_EQ(tapped[31], 31.0f);
    embed::box_free(first);
    EXPECT_EQ(embed::detail::sources_held(), held - n - 1);
}

// A listener sees each vector the chain ran, after the chain and on its
// thread: the tap's newest samples are the vector's, and `first` counts the
// samples before it; a listener before the chain sees none of the vector. Offline and in real time
// alike; a removed listener is not called again, and the slots are bounded.
struct Heard {
    int64_t vectors = 0;
    int64_t wrong = 0; // vectors whose first sample or tap did not match
};

void listen(void* ctx, int32_t n, int64_t first) {
    auto* h = static_cast<Heard*>(ctx);
    const size_t end = tapped.size();
    if (end != static_cast<size_t>(first + n) ||
        tapped[end - 1] != static_cast<float>(first + n - 1))
        ++h->wrong;
    ++h->vectors;
}

TEST_F(Embed, VectorListenersHearEachVectorAfterItsChain) {
    zeb_test::Watchdog watchdog(30, "VectorListenersHearEachVectorAfterItsChain");
    for (bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real time" : "offline");
        embed::Box* tap = make_tap();
        ASSERT_TRUE(tap);
        ASSERT_TRUE(embed::signal_source(tap, 0, ramp, nullptr));
        embed::set_realtime(realtime);
        const int64_t before = embed::samples_processed();
        Heard heard;
        // the ramp and the tap count from this box's first vector
        auto offset_listen = [](void* ctx, int32_t n, int64_t first) {
            auto* h = static_cast<std::pair<Heard*, int64_t>*>(ctx);
            listen(h->first, n, first - h->second);
        };
        std::pair<Heard*, int64_t> ctx{&heard, before};
        const int id = embed::add_vector_listener(offset_listen, &ctx);
        ASSERT_GE(id, 0);
        // before the chain, the tap has not heard the vector yet
        Heard early;
        auto early_listen = [](void* ctx, int32_t, int64_t first) {
            auto* h = static_cast<std::pair<Heard*, int64_t>*>(ctx);
            h->first->wrong += tapped.size() != static_cast<size_t>(first - h->second);
            ++h->first->vectors;
        };
        std::pair<Heard*, int64_t> early_ctx{&early, before};
        const int early_id = embed::add_vector_listener(early_listen, &early_ctx,
                                                        embed::ListenerPhase::before_chain);
        ASSERT_GE(early_id, 0);
        embed::dsp_on(embed::DspSettings{});
        embed::run_vectors(5);
        embed::dsp_off();
        embed::remove_vector_listener(id);
        embed::remove_vector_listener(early_id);
        EXPECT_EQ(early.wrong, 0);
        EXPECT_GE(early.vectors, 5);
        int64_t heard_then = 0;
        embed::inspect([&] { heard_then = heard.vectors; });
        EXPECT_GE(heard_then, 5);
        EXPECT_EQ(heard.wrong, 0);
        embed::dsp_on(embed::DspSettings{});
        embed::run_vectors(2);
        embed::dsp_off();
        embed::set_realtime(false);
        EXPECT_EQ(heard.vectors, heard_then);
        embed::box_free(tap);
    }
    std::vector<int> ids;
    for (int i = 0; i < embed::max_vector_listeners; ++i)
        ids.push_back(embed::add_vector_listener(listen, nullptr));
    EXPECT_EQ(embed::add_vector_listener(listen, nullptr), -1);
    for (int id : ids) {
        EXPECT_GE(id, 0);
        embed::remove_vector_listener(id);
    }
}

// A run counts from the previous run's target, so that a script that comes
// late does not push the later runs back (but waits for one vector, so that
// what it sent has been processed); a start of signal processing counts
// from its first vector. Vectors of 16 ms, so that a loaded machine
// does not make the audio thread run past the checks.
TEST_F(Embed, RealTimeRunsKeepARunningTarget) {
    zeb_test::Watchdog watchdog(30, "RealTimeRunsKeepARunningTarget");
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    embed::DspSettings s;
    s.sample_rate = 4000;
    s.vector_size = 64;
    embed::set_realtime(true);
    embed::dsp_on(s);
    auto vectors = [] {
        size_t n = 0;
        embed::inspect([&] { n = tapped.size() / 64; });
        return n;
    };
    embed::run_vectors(1);
    EXPECT_GE(vectors(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // six vectors late
    const size_t late = vectors();
    embed::run_vectors(4); // due long ago: after the next vector, for what was sent before it
    EXPECT_GT(vectors(), late);
    EXPECT_LT(vectors(), 11u);
    embed::run_vectors(10);
    EXPECT_GE(vectors(), 15u);

    embed::dsp_off();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t before = vectors();
    embed::dsp_on(s);
    embed::run_vectors(1);
    EXPECT_GE(vectors(), before + 1);
    embed::dsp_off();
    embed::set_realtime(false);
    embed::box_free(tap);
}

// A run returns once the scheduler has run the clocks that its vectors set:
// every vector of the tap sets a clock, which notes the vector it saw.
TEST_F(Embed, RealTimeRunReturnsAfterTheClocksOfItsVectors) {
    zeb_test::Watchdog watchdog(30, "RealTimeRunReturnsAfterTheClocksOfItsVectors");
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    tap_vectors = 0;
    tap_clock_saw = 0;
    tap_clock_pending = false;
    tap_clock = clock_new(nullptr, reinterpret_cast<t_method>(tap_clock_task));
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    for (int64_t k = 1; k <= 20; ++k) {
        embed::run_vectors(1);
        ASSERT_GE(tap_clock_saw.load(), k);
    }
    embed::dsp_off();
    embed::set_realtime(false);
    clock_free(tap_clock.exchange(nullptr));
    embed::box_free(tap);
}

TEST_F(Embed, RealTimeThreadsRunTheChainAndTheClocks) {
    zeb_test::Watchdog watchdog(30, "RealTimeThreadsRunTheChainAndTheClocks");
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    ASSERT_TRUE(embed::signal_source(tap, 0, ramp, nullptr));
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    std::atomic<int> fired{0};
    t_clock* c = clock_new(&fired, reinterpret_cast<t_method>(count_firing));
    clock_fdelay(c, 2.0);
    auto start = std::chrono::steady_clock::now();
    embed::run_ms(20.0);
    double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // the scheduler thread polls; on a loaded machine it may come late
    while (fired.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    embed::dsp_off();
    embed::set_realtime(false);
    EXPECT_GE(waited, 15.0); // run_ms waits for the wall time of the vectors
    EXPECT_EQ(fired.load(), 1);
    ASSERT_GE(tapped.size(), 64u * 14);
    for (size_t i = 0; i < tapped.size(); ++i)
        ASSERT_EQ(tapped[i], static_cast<float>(i));
    clock_free(c);
    embed::box_free(tap);
}

// The real-time figures: every vector's chain time; the audio thread's wait
// for a region that a clock task holds for 10 ms, and the clock task's hold.
// The hold lasts until the audio thread waits, however late either thread
// comes, so that a wait is always recorded.
void hold_region_10_ms(void*) {
    const t_critical region = tap_region.load();
    critical_enter(region);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim_critical_waiters(region) == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    critical_exit(region);
}

TEST_F(Embed, RealTimeFiguresOfTheChainAndTheRegion) {
    zeb_test::Watchdog watchdog(30, "RealTimeFiguresOfTheChainAndTheRegion");
    EXPECT_EQ(embed::latency_figures().chain.count, 0); // nothing recorded
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    t_critical region = nullptr;
    critical_new(&region);
    tap_region = region;
    t_clock* holder = clock_new(nullptr, reinterpret_cast<t_method>(hold_region_10_ms));
    embed::latency_record(true);
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    embed::run_vectors(4);
    clock_fdelay(holder, 0.0);
    embed::run_vectors(30);
    embed::dsp_off();
    embed::set_realtime(false);
    const embed::LatencyFigures f = embed::latency_figures();
    embed::latency_record(false);
    tap_region = nullptr;
    clock_free(holder);
    critical_free(region);
    embed::box_free(tap);

    EXPECT_NEAR(f.vector_ms, 64 * 1000.0 / 44100, 1e-9);
    EXPECT_GE(f.chain.count, 34);
    EXPECT_LE(f.chain.median_ms, f.chain.p999_ms);
    EXPECT_LE(f.chain.p999_ms, f.chain.max_ms);
    ASSERT_GE(f.waits.count, 1); // the vectors come every 1.45 ms
    EXPECT_GT(f.waits.max_ms, 1.0);
    EXPECT_GE(f.chain.max_ms, f.waits.max_ms); // the wait is part of its vector
    ASSERT_EQ(f.clock_holds.count, 1);
    EXPECT_GE(f.clock_holds.max_ms, 9.9);
    EXPECT_GE(f.over, 1); // that vector took longer than a vector lasts
}

// The calling thread, by the system's own word on Windows: a test program
// there must not bring the thread library's routines beside the embedding
// library's.
uint64_t this_thread() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
#endif
}

// What a host program hands to the scheduler thread runs there, between its
// passes (outside every clock task), while the caller waits; a call made on
// that thread runs at once. Offline, and once the real-time threads have
// stopped, it runs on the caller's thread.
struct HandedCall {
    uint64_t ran_on = 0;
    int32_t section = -1;
    HandedCall* inner = nullptr; // handed on from inside the call
};

void note_thread(void* ctx) {
    auto* call = static_cast<HandedCall*>(ctx);
    call->ran_on = this_thread();
    call->section = sim_realtime_section();
    if (call->inner)
        embed::on_scheduler_thread(note_thread, call->inner);
}

std::atomic<uint64_t> clock_thread{0};

void note_clock_thread(void*) {
    clock_thread = this_thread();
}

TEST_F(Embed, CallsHandedToTheSchedulerThreadRunThereWhileTheCallerWaits) {
    zeb_test::Watchdog watchdog(30, "CallsHandedToTheSchedulerThreadRunThereWhileTheCallerWaits");
    const uint64_t self = this_thread();
    HandedCall offline;
    embed::on_scheduler_thread(note_thread, &offline);
    EXPECT_EQ(offline.ran_on, self);

    t_clock* c = clock_new(nullptr, reinterpret_cast<t_method>(note_clock_thread));
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    clock_fdelay(c, 0.0);
    embed::run_vectors(2);
    const uint64_t scheduler = clock_thread.load();
    ASSERT_NE(scheduler, 0u);
    ASSERT_NE(scheduler, self);
    for (int k = 0; k < 50; ++k) {
        HandedCall inner;
        HandedCall call;
        call.inner = &inner;
        embed::on_scheduler_thread(note_thread, &call);
        ASSERT_EQ(call.ran_on, scheduler) << k;
        ASSERT_EQ(call.section, 0) << k; // not inside a clock task
        ASSERT_EQ(inner.ran_on, scheduler) << k;
    }
    embed::dsp_off();
    embed::set_realtime(false);
    HandedCall after;
    embed::on_scheduler_thread(note_thread, &after);
    EXPECT_EQ(after.ran_on, self);
    clock_free(c);
}

// In real time the audio thread goes on through vectors while processing is
// off: they are no samples processed.
TEST_F(Embed, RealTimeCountsNoSamplesWhileOff) {
    zeb_test::Watchdog watchdog(30, "RealTimeCountsNoSamplesWhileOff");
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    embed::run_vectors(2);
    embed::dsp_off();
    const int64_t at = embed::samples_processed();
    embed::run_vectors(5); // five vectors of the audio thread, none processed
    EXPECT_EQ(embed::samples_processed(), at);
    embed::set_realtime(false);
    embed::box_free(tap);
}

// A run after a restart counts the new chain's vectors from its start, however
// many vectors went by idle before it.
TEST_F(Embed, RealTimeRunAfterAnIdleRestartRunsItsVectors) {
    zeb_test::Watchdog watchdog(30, "RealTimeRunAfterAnIdleRestartRunsItsVectors");
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    embed::run_vectors(2);
    embed::dsp_off();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // some 70 idle vectors
    const int64_t at = embed::samples_processed();
    embed::dsp_on(embed::DspSettings{});
    embed::run_vectors(3);
    EXPECT_GE(embed::samples_processed() - at, 3 * 64);
    embed::set_realtime(false);
    embed::box_free(tap);
}

// A box made while the real-time threads run is made holding the chain: no
// vector runs during its creation routine, which waits for one.
t_class* waiter_class = nullptr;
std::atomic<int> vectors_during_creation{-1};

void* waiter_new(t_symbol*, short, t_atom*) {
    t_object* x = sim_object_new(waiter_class);
    const int64_t before = tap_vectors.load();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (tap_vectors.load() == before && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vectors_during_creation = static_cast<int>(tap_vectors.load() - before);
    return x;
}

TEST_F(Embed, ABoxMadeWhileRealTimeRunsHoldsTheChain) {
    zeb_test::Watchdog watchdog(30, "ABoxMadeWhileRealTimeRunsHoldsTheChain");
    if (!waiter_class)
        waiter_class =
            sim_class_new_named(gensym("embedtest.waiter"), reinterpret_cast<t_method>(waiter_new),
                                nullptr, static_cast<int32_t>(sizeof(t_object)));
    embed::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    embed::set_realtime(true);
    embed::dsp_on(embed::DspSettings{});
    embed::run_vectors(2);
    embed::Box* waiter = make(embed::root(), "embedtest.waiter");
    EXPECT_EQ(vectors_during_creation.load(), 0);
    const int64_t after = tap_vectors.load();
    embed::run_vectors(2);
    EXPECT_GT(tap_vectors.load(), after); // and the vectors run on
    embed::set_realtime(false);
    embed::box_free(waiter);
    embed::box_free(tap);
}

// A freed box's signal sources go with it, freed directly or with its
// patcher: what a source's routine holds is let go then, not at exit.
TEST_F(Embed, AFreedBoxLetsGoOfItsSources) {
    for (bool with_patcher : {false, true}) {
        SCOPED_TRACE(with_patcher ? "with its patcher" : "on its own");
        embed::Patcher* p = embed::patcher_new(embed::root());
        embed::box_free(make_tap()); // the class declared
        embed::Box* tap = make(p, "embedtest.tap~");
        ASSERT_TRUE(tap);
        auto held = std::make_shared<int>(0);
        ASSERT_TRUE(embed::signal_source(
            tap, 0, [held](float* out, int32_t n, int64_t) { std::fill(out, out + n, 0.0f); },
            nullptr));
        EXPECT_EQ(held.use_count(), 2);
        if (!with_patcher)
            embed::box_free(tap);
        embed::patcher_free(p);
        EXPECT_EQ(held.use_count(), 1);
    }
}
