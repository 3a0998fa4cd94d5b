// The overlap-add path end to end through the real plug-ins and the example
// object: zeb.gen= -> zebex.ola~ -> a line that zeb.dline~ writes. Offline
// the frames come back as one continuous signal, bit for bit what adding
// them at 64-sample hops gives; every frame lands at the time it was stamped
// with, also at 0 and at the tick's end; in real time the frames land where
// they do offline, and under load each lands once at its own stamp (the
// thread-sanitizer build watches the three threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "embed/embed.h"
#include "examples/ola/ola.h"
#include "plugins/dline/dline.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

constexpr int32_t kHop = 64;
constexpr int32_t kRows = 128;

// A frame as the example object took it, with its stamp: the samples the
// chain had processed since signal processing started.
struct Sent {
    int64_t stamp;
    std::vector<float> x;
};

void sleep_a_little() {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A clock of the test's own: arm() sets it, the scheduler runs `task`.
struct TestClock {
    explicit TestClock(void (*task)(TestClock*))
        : task(task), clock(clock_new(this, reinterpret_cast<t_method>(run))) {}
    ~TestClock() { clock_free(clock); }
    void arm() { clock_fdelay(clock, 0.0); }
    static void run(TestClock* c) { c->task(c); }

    void (*task)(TestClock*);
    t_clock* clock;
    std::atomic<int> state{0};
    void* context = nullptr;
};

// Keeps the scheduler thread in a clock routine until released: the clock
// tasks that fall due meanwhile wait, as on a late scheduler.
class SchedulerStall {
  public:
    void hold() {
        clock_.state = 1;
        clock_.arm();
        while (clock_.state.load() != 2)
            sleep_a_little();
    }
    // Returns once the routine has returned.
    void release() {
        if (clock_.state.load() != 2)
            return;
        clock_.state = 3;
        while (clock_.state.load() != 0)
            std::this_thread::yield();
    }
    ~SchedulerStall() { release(); }

  private:
    static void stall(TestClock* c) {
        c->state = 2;
        while (c->state.load() == 2)
            std::this_thread::yield();
        c->state = 0;
    }
    TestClock clock_{stall};
};

// Set after the clocks due before it have run.
struct Mark {
    void arm_and_wait() {
        clock.state = 0;
        clock.arm();
        while (clock.state.load() == 0)
            sleep_a_little();
    }
    TestClock clock{[](TestClock* c) { c->state = 1; }};
};

class OlaExample : public ::testing::Test {
  public: // a clock routine of a test sends through it too
    static void SetUpTestSuite() {
        embed::console_set_echo(false);
        embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
        for (const char* name : {"zeb.dline~", "zebex.ola~", "zeb.gen="}) {
            std::string error;
            ASSERT_TRUE(embed::load_class(name, &error)) << error;
        }
    }
    void SetUp() override { embed::console_take(); }
    void TearDown() override {
        embed::set_realtime(false);
        zeb_test::free_all(boxes);
        EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    }

    embed::Box* make(const std::string& cls, const std::vector<t_atom>& args) {
        embed::Box* b = zeb_test::make(cls, args);
        if (b)
            boxes.push_back(b);
        return b;
    }
    void send_frame(embed::Box* to, fmat* m) {
        zeb_test::send(to, 0, "obj", {embed::atom_object(m)});
    }
    void dsp_on(int32_t sample_rate = 8000, int32_t io_vector_size = 64) {
        embed::DspSettings settings;
        settings.sample_rate = sample_rate;
        settings.vector_size = kHop;
        settings.io_vector_size = io_vector_size;
        embed::ChainHold hold;
        start = embed::samples_processed();
        embed::dsp_on(settings);
    }
    // Sent while no vector runs, so that its stamp is known; the frame as the
    // receiver copied it (through a generator: with its waveform added).
    Sent send_stamped(embed::Box* to, fmat* m) {
        embed::ChainHold hold;
        Sent sent{embed::samples_processed() - start, {}};
        send_frame(to, m);
        sent.x.assign(m->values, m->values + m->m);
        return sent;
    }
    void wait_for_samples(int64_t count) {
        while (embed::samples_processed() - start < count)
            sleep_a_little();
    }
    static zeb_delayline* line_of(embed::Box* d) {
        return reinterpret_cast<zeb_dline*>(embed::box_object(d))->client.delay_line;
    }
    // The ring oldest frame first: from the frame the next vector overwrites.
    static std::vector<float> oldest_first(const zeb_delayline* line) {
        std::vector<float> out(static_cast<size_t>(line->size));
        for (int32_t j = 0; j < line->size; j++)
            out[static_cast<size_t>(j)] =
                line->buffer[(line->write_pos + line->vector_size + j) % line->size];
        return out;
    }

    // The ring oldest frame first as it is once every frame is added TIME
    // samples after the start of the vector before its stamp: nearest for a
    // whole TIME, cubic (weight row 128) for one half a sample above.
    static std::vector<float> placed(const std::vector<Sent>& sent, const zeb_delayline* line,
                                     double time) {
        std::vector<float> want(static_cast<size_t>(line->size), 0.0f);
        const bool cubic = time != std::floor(time);
        const float* w = hxs_cubic_table[128];
        const int64_t end = static_cast<int64_t>(line->line_time);
        for (const Sent& f : sent) {
            const int64_t at = f.stamp + static_cast<int64_t>(std::floor(time)) - kHop - end;
            const int64_t rows = static_cast<int64_t>(f.x.size());
            if (at < 0 || at + rows > line->size) {
                ADD_FAILURE() << "a frame stamped " << f.stamp << " is outside the ring";
                continue;
            }
            auto x = [&](int64_t n) -> double {
                return n >= 0 && n < rows ? f.x[static_cast<size_t>(n)] : 0.0;
            };
            for (int64_t j = 0; j < rows; j++) {
                float& out = want[static_cast<size_t>(at + j)];
                out = cubic ? static_cast<float>(out + (w[0] * x(j - 1) + w[1] * x(j) +
                                                        w[2] * x(j + 1) + w[3] * x(j + 2)))
                            : out + f.x[static_cast<size_t>(j)];
            }
        }
        return want;
    }
    // Where two rings differ, as runs of samples: index, got, wanted.
    static std::string differences(const std::vector<float>& got, const std::vector<float>& want) {
        std::string out;
        int shown = 0;
        for (size_t j = 0; j < got.size() && j < want.size() && shown < 12; j++) {
            if (got[j] == want[j])
                continue;
            size_t end = j;
            while (end + 1 < got.size() && got[end + 1] != want[end + 1] && end - j < 4096)
                end++;
            out += " [" + std::to_string(j) + ", " + std::to_string(end) +
                   "]: " + std::to_string(got[j]) + " for " + std::to_string(want[j]);
            j = end;
            shown++;
        }
        return out.empty() ? " none" : out;
    }
    static fmat* filled(const std::string& name, float value) {
        fmat* m = embed::matrix_make(name, kRows, 1);
        std::fill(m->values, m->values + kRows, value);
        return m;
    }

    std::vector<embed::Box*> boxes;
    int64_t start = 0; // samples processed when signal processing started
};

TEST_F(OlaExample, FramesComeBackAsAContinuousSignal) {
    for (bool cubic : {false, true}) {
        SCOPED_TRACE(cubic ? "cubic, half a sample later" : "nearest");
        embed::Box* d = make("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(1000)});
        embed::Box* ola = make(
            "zebex.ola~",
            {embed::atom_symbol("out"), cubic ? embed::atom_float(2048.5f) : embed::atom_int(2048),
             embed::atom_symbol("@interp"), embed::atom_symbol(cubic ? "cubic" : "nearest")});
        embed::Box* tone = make("zeb.gen=", {embed::atom_symbol("sine"), embed::atom_int(440),
                                             embed::atom_float(0.5f)});
        std::string error;
        ASSERT_TRUE(embed::connect(tone, 0, ola, 0, &error)) << error;
        dsp_on();
        embed::run_vectors(1);
        std::vector<std::vector<float>> frames;
        for (int32_t k = 0; k < 16; k++) {
            fmat* m = embed::matrix_make("frame", kRows, 1);
            send_frame(tone, m);
            frames.emplace_back(m->values, m->values + kRows);
            embed::run_vectors(1);
        }
        embed::dsp_off();

        // Frame k starts 2048 - 64 samples after the vector it arrived in:
        // 960 + 64 k, oldest first, once the run has ended 1088 samples on.
        const zeb_delayline* line = line_of(d);
        std::vector<float> want(static_cast<size_t>(line->size), 0.0f);
        const float* w = hxs_cubic_table[128];
        for (int32_t k = 0; k < 16; k++) {
            const std::vector<float>& x = frames[static_cast<size_t>(k)];
            auto at = [&](int32_t n) -> double { return n >= 0 && n < kRows ? x[n] : 0.0; };
            for (int32_t j = 0; j < kRows; j++) {
                float& out = want[static_cast<size_t>(960 + kHop * k + j)];
                out = cubic ? static_cast<float>(out + (w[0] * at(j - 1) + w[1] * at(j) +
                                                        w[2] * at(j + 1) + w[3] * at(j + 2)))
                            : out + x[static_cast<size_t>(j)];
            }
        }
        EXPECT_EQ(oldest_first(line), want);
        // Where two frames overlap, their halves make the whole tone.
        if (!cubic) {
            for (int32_t j = 960 + kHop; j < 960 + 16 * kHop; j++)
                ASSERT_NEAR(want[static_cast<size_t>(j)],
                            std::sin(6.283185307179586 * 440.0 * (j - 960) / 8000.0), 2e-3)
                    << j;
        }
        TearDown();
    }
}

TEST_F(OlaExample, InRealTimeEveryFrameArrives) {
    zeb_test::Watchdog watchdog(30, "InRealTimeEveryFrameArrives");
    embed::Box* d = make("zeb.dline~", {embed::atom_symbol("rt"), embed::atom_int(1000)});
    embed::Box* ola = make("zebex.ola~", {embed::atom_symbol("rt"), embed::atom_int(4096)});
    fmat* ones = embed::matrix_make("ones", kRows, 1);
    std::fill(ones->values, ones->values + kRows, 1.0f);
    embed::set_realtime(true);
    dsp_on();
    embed::run_vectors(2);
    const int32_t count = 12;
    for (int32_t k = 0; k < count; k++) {
        send_frame(ola, ones);
        embed::run_vectors(1);
    }
    // The frames are consumed by the scheduler thread, in its own time; the
    // line's writer, frozen, does not overwrite them meanwhile, however late
    // that is.
    zeb_test::send(d, 0, "freeze", {embed::atom_int(1)});
    const zebex_ola* o = reinterpret_cast<const zebex_ola*>(embed::box_object(ola));
    for (bool pending = true; pending;) {
        embed::inspect([&] { pending = o->queue.current != o->queue.tail; });
        if (pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    double sum = 0.0;
    embed::inspect([&] {
        const zeb_delayline* line = line_of(d);
        for (int32_t f = 0; f < line->size; f++)
            sum += line->buffer[f];
    });
    EXPECT_EQ(sum, double(count * kRows));

    // Freed with frames still waiting, while the threads run.
    for (int32_t k = 0; k < 4; k++)
        send_frame(ola, ones);
    embed::box_free(ola);
    boxes.erase(boxes.begin() + 1);
    embed::run_vectors(4);
}

// An entry sees its own time: a frame sent before the first vector (stamp 0)
// and one whose entry falls due exactly at the tick's end (sent between a
// vector and its clock tasks, with a horizon that lets the first frame's
// entry schedule it at once) land at their stamps. Offline the second is
// sent by a clock that runs before the time base's clock task; in real time
// the scheduler is held while a vector passes, and the chain while the clock
// task runs, so that the tick's end is the second frame's stamp.
TEST_F(OlaExample, FramesDueAtZeroAndAtTheTickEndLandAtTheirStamps) {
    for (bool realtime : {false, true}) {
        for (bool at_tick_end : {false, true}) {
            SCOPED_TRACE(std::string(realtime ? "real time, " : "offline, ") +
                         (at_tick_end ? "due at the tick's end" : "stamped 0"));
            zeb_test::Watchdog watchdog(30, "FramesDueAtZeroAndAtTheTickEndLandAtTheirStamps");
            embed::set_realtime(realtime);
            embed::Box* d = make("zeb.dline~", {embed::atom_symbol("edge"), embed::atom_int(1000)});
            embed::Box* ola =
                make("zebex.ola~", {embed::atom_symbol("edge"), embed::atom_int(2048)});
            fmat* first = filled("first", 1.0f);
            fmat* second = filled("second", 2.0f);
            std::vector<Sent> sent;
            SchedulerStall stall;
            if (!at_tick_end) {
                if (realtime)
                    stall.hold();
                {
                    embed::ChainHold hold;
                    dsp_on(8000, 512);
                    sent.push_back(send_stamped(ola, first));
                }
                EXPECT_EQ(sent[0].stamp, 0);
                if (realtime) {
                    wait_for_samples(2 * kHop); // the extrapolated time is a vector on
                    stall.release();
                }
            } else {
                dsp_on(8000, 512);
                embed::run_vectors(1);
                if (!realtime) {
                    sent.push_back(send_stamped(ola, first));
                    struct Sender {
                        OlaExample* test;
                        embed::Box* to;
                        fmat* frame;
                        Sent sent;
                    } sender{this, ola, second, {}};
                    TestClock clock([](TestClock* c) {
                        auto* s = static_cast<Sender*>(c->context);
                        s->sent = s->test->send_stamped(s->to, s->frame);
                    });
                    clock.context = &sender;
                    clock.arm(); // before the vector sets the time base's clock
                    embed::run_vectors(1);
                    sent.push_back(sender.sent);
                    EXPECT_EQ(sent[1].stamp, sent[0].stamp + kHop);
                } else {
                    stall.hold();
                    sent.push_back(send_stamped(ola, first));
                    wait_for_samples(sent[0].stamp + kHop);
                    embed::ChainHold hold;
                    sent.push_back(send_stamped(ola, second));
                    stall.release();
                    Mark().arm_and_wait();
                    EXPECT_GT(sent[1].stamp, sent[0].stamp);
                }
            }
            embed::run_vectors(2);
            embed::dsp_off();
            embed::inspect([&] {
                const zeb_delayline* line = line_of(d);
                EXPECT_EQ(oldest_first(line), placed(sent, line, 2048));
            });
            TearDown();
        }
    }
}

// Frames of 128 ones every 128 samples, and the example's sixteen frames of
// a tone 64 samples apart into two lines (nearest, and cubic half a sample
// later), at 4 kHz: offline, then in real time. With the script on time, the
// frames get the offline stamps and the lines hold the offline samples where
// the frames land; the tone's frames hold what the generator added at the
// package time of their message, which in real time follows the wall clock,
// so the check there is that each frame lands at its stamp. A loaded machine
// may make the script late (later stamps): then the run is tried again.
TEST_F(OlaExample, InRealTimeFramesLandWhereTheyDoOffline) {
    // The lines oldest frame first (with what they should hold), and the
    // samples of the package times the frames land on: the audio thread may
    // run a vector more before "dsp off" in real time, which moves the ring's
    // oldest frame but no frame.
    struct Render {
        std::vector<int64_t> stamps;
        std::vector<std::vector<float>> lines, want, landed;
    };
    auto render = [&](bool realtime, bool tone) {
        zeb_test::Watchdog watchdog(30, "InRealTimeFramesLandWhereTheyDoOffline");
        embed::set_realtime(realtime);
        const double times[2] = {2048, 2048.5};
        std::vector<embed::Box*> lines, olas;
        for (int32_t k = 0; k < (tone ? 2 : 1); k++) {
            const std::string name = k ? "cubic" : "nearest";
            lines.push_back(make("zeb.dline~", {embed::atom_symbol(name), embed::atom_int(1000)}));
            olas.push_back(
                make("zebex.ola~",
                     {embed::atom_symbol(name), embed::atom_float(static_cast<float>(times[k])),
                      embed::atom_symbol("@interp"), embed::atom_symbol(name)}));
        }
        embed::Box* gen = nullptr;
        if (tone) {
            gen = make("zeb.gen=",
                       {embed::atom_symbol("sine"), embed::atom_int(440), embed::atom_float(0.5f)});
            std::string error;
            for (embed::Box* o : olas)
                EXPECT_TRUE(embed::connect(gen, 0, o, 0, &error)) << error;
        }
        Render r;
        std::vector<Sent> sent;
        dsp_on(4000); // vectors of 16 ms: the script has that long to be on time
        embed::run_vectors(1);
        for (int32_t k = 0; k < (tone ? 16 : 12); k++) {
            fmat* m = tone ? embed::matrix_make("frame", kRows, 1) : filled("ones", 1.0f);
            sent.push_back(send_stamped(tone ? gen : olas[0], m));
            r.stamps.push_back(sent.back().stamp);
            embed::run_vectors(tone ? 1 : 2);
        }
        embed::dsp_off();
        embed::inspect([&] {
            for (size_t k = 0; k < lines.size(); k++) {
                const zeb_delayline* line = line_of(lines[k]);
                r.lines.push_back(oldest_first(line));
                r.want.push_back(placed(sent, line, times[k]));
                // From the landing of a frame stamped 0 to past the last one.
                const int64_t from = 2048 - kHop, end = static_cast<int64_t>(line->line_time);
                r.landed.emplace_back();
                if (from < end) {
                    ADD_FAILURE() << "the line's writer came round to the frames";
                    continue;
                }
                const auto first = r.lines.back().begin() + (from - end);
                r.landed.back().assign(first, first + 2048);
            }
        });
        TearDown();
        return r;
    };
    for (bool tone : {false, true}) {
        SCOPED_TRACE(tone ? "the example's tone" : "ones every 128 samples");
        const Render offline = render(false, tone);
        EXPECT_EQ(offline.lines, offline.want);
        bool on_time = false;
        for (int attempt = 1; attempt <= 3 && !on_time; attempt++) {
            const Render live = render(true, tone);
            for (size_t k = 0; k < live.lines.size(); k++)
                EXPECT_TRUE(live.lines[k] == live.want[k])
                    << "line " << k << ", differences:" << differences(live.lines[k], live.want[k])
                    << "; stamps" << testing::PrintToString(live.stamps);
            on_time = live.stamps == offline.stamps;
            if (on_time && !tone) {
                EXPECT_EQ(live.landed, offline.landed);
            }
            if (!on_time)
                std::printf("attempt %d: the script was late (stamps differ from offline)\n",
                            attempt);
        }
        EXPECT_TRUE(on_time) << "three real-time runs, none with the offline stamps";
    }
}

// Under load: every thread of the test on one processor with a busy thread
// beside them (on Linux), the script late by up to 3 ms at random, the
// scheduler held up to 4 ms at random. Stamps then come late and clock tasks
// lag several vectors behind, but every frame lands once, at its stamp.
TEST_F(OlaExample, UnderLoadEveryFrameLandsOnceAtItsStamp) {
    zeb_test::Watchdog watchdog(60, "UnderLoadEveryFrameLandsOnceAtItsStamp");
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
#if defined(__linux__)
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0); // the threads made from now on too
#endif
    std::atomic<bool> busy{true};
    std::thread hog([&] {
        volatile double x = 0.0;
        while (busy.load(std::memory_order_relaxed))
            x = x + 1.0;
    });
    std::atomic<int> jam_us{0};
    TestClock jam([](TestClock* c) {
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::microseconds(static_cast<std::atomic<int>*>(c->context)->load());
        while (std::chrono::steady_clock::now() < until)
            ;
    });
    jam.context = &jam_us;

    embed::set_realtime(true);
    embed::Box* d = make("zeb.dline~", {embed::atom_symbol("load"), embed::atom_int(4000)});
    embed::Box* ola = make("zebex.ola~", {embed::atom_symbol("load"), embed::atom_int(150000)});
    fmat* m = embed::matrix_make("frame", kRows, 1);
    std::vector<Sent> sent;
    dsp_on(44100, 512);
    embed::run_vectors(1);
    for (int32_t k = 0; k < 60; k++) {
        std::fill(m->values, m->values + kRows, static_cast<float>(1 + k % 7));
        sent.push_back(send_stamped(ola, m));
        if (random() % 10 < 3)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        if (random() % 10 < 2) {
            jam_us = static_cast<int>(random() % 4000);
            jam.arm();
        }
        embed::run_vectors(1 + k % 2);
    }
    embed::dsp_off();
    embed::set_realtime(false); // no clock routine of this test runs any more
    busy = false;
    hog.join();
#if defined(__linux__)
    sched_setaffinity(0, sizeof all, &all);
#endif
    embed::inspect([&] {
        const zeb_delayline* line = line_of(d);
        ASSERT_LT(line->line_time, sent[0].stamp + 150000 - kHop)
            << "the line's writer came round to the frames: too slow a machine for this test";
        const std::vector<float> got = oldest_first(line), want = placed(sent, line, 150000);
        EXPECT_TRUE(got == want) << "differences:" << differences(got, want) << "; line time "
                                 << line->line_time;
        if (got != want)
            for (const Sent& f : sent)
                std::printf("stamp %lld value %g at %lld\n", static_cast<long long>(f.stamp),
                            f.x[0],
                            static_cast<long long>(f.stamp + 150000 - kHop - line->line_time));
    });
}

} // namespace
