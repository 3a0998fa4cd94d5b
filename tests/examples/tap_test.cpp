// zebex.tap~ -> zebex.ola~: frames cut out of one line and added into
// another come back as the input times the window's overlap sum, delayed by
// the latency given to zebex.ola~, within float rounding; offline and in
// real time, where the frames are cut and added on the scheduler thread.
// Also the tap's refused arguments and settings, and zebex.ola~'s inlet 1
// refusing frames that come from no time-base entry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

#include "core/package.h"
#include "core/timebase.h"
#include "loop_fixture.h"
#include "support/watchdog.h"

namespace {

using zeb_test::LoopTest;
using zeb_test::test_signal;

struct Identity {
    const char* window;
    int32_t rows, hop;
    float overlap_sum;
    int32_t delay; // 0: the default (rows)
};

// The onset (-delay) puts a frame back where it came from however far
// behind the write position it was cut; a delay under rows is rows.
const Identity identities[] = {
    {"rect", 256, 256, 1.0f, 0},   {"hann", 256, 128, 1.0f, 0}, {"hann", 256, 64, 2.0f, 0},
    {"hann", 256, 64, 2.0f, 1000}, {"rect", 100, 100, 1.0f, 3},
};

class TapIdentity : public LoopTest {
  protected:
    // 64 vectors of the test signal at 8 kHz into "in", frames of `rows`
    // added into "out" `latency` samples later; the output of package times
    // latency ... latency + compared - 1 against the input of 0 ... compared -
    // 1, and the 256 samples before it, which must be silent.
    void run(const Identity& c, bool realtime) {
        SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.rows) + "/" +
                     std::to_string(c.hop) + " delay " + std::to_string(c.delay) +
                     (realtime ? ", real time" : ", offline"));
        const int32_t vectors = 64, n = 64;
        // beyond the run: the writer gets there only if the test is held up
        // for over a hundred vectors before it stops the chain
        const int64_t latency = vectors * n + 8192;
        embed::Box* in = box("zeb.dline~", {embed::atom_symbol("in"), embed::atom_int(1000)});
        embed::Box* out = box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(2000)});
        embed::Box* tap = box("zebex.tap~", {embed::atom_symbol("in"), embed::atom_int(c.rows),
                                             embed::atom_int(c.hop), embed::atom_symbol("@window"),
                                             embed::atom_symbol(c.window)});
        embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out"),
                                             embed::atom_int(static_cast<int32_t>(latency))});
        connect(tap, 0, ola, 1);
        std::string error;
        // how many samples the source has given: the audio thread runs vectors
        // of its own accord, so a run may be followed by more before the next
        // call stops the chain
        auto given = std::make_shared<std::atomic<int64_t>>(0);
        ASSERT_TRUE(embed::signal_source(
            in, 0,
            [given](float* o, int32_t count, int64_t first) {
                for (int32_t i = 0; i < count; i++)
                    o[i] = test_signal(first + i);
                given->store(first + count);
            },
            &error))
            << error;
        struct Cleanup {
            TapIdentity* t;
            ~Cleanup() { t->TearDown(); }
        } cleanup{this};
        embed::set_realtime(realtime);
        // A first run leaves the input's ring full: after the restart, what
        // it holds from before the new start must not reach a frame.
        dsp_on();
        embed::run_vectors(vectors);
        embed::dsp_off(); // the source is called no more: its count is where the restart starts
        const int64_t first = given->load();
        zeb_test::send(out, 0, "clear", {});
        dsp_on();
        embed::run_vectors(vectors);
        embed::dsp_off(); // and "out" is written no more
        // Every frame that covers the samples compared has been cut by then.
        const int64_t compared = vectors * n - 2 * c.rows - n - 512 - c.delay;
        const std::vector<float> got = times(out, latency - 256, compared + 256);
        double reached = 0;
        embed::inspect([&] { reached = line_of(out)->line_time; });
        embed::set_realtime(false);
        ASSERT_LE(reached, latency - 256)
            << "the writer of 'out' came round to the frames: the test was held up too long";
        for (int64_t k = 0; k < 256; k++)
            ASSERT_EQ(got[static_cast<size_t>(k)], 0.0f) << "before the input, at " << k - 256;
        // the source went on counting its samples through the restart
        ASSERT_GE(first, int64_t(vectors) * n);
        for (int64_t k = 0; k < compared; k++) {
            const float want = c.overlap_sum * test_signal(first + k);
            ASSERT_NEAR(got[static_cast<size_t>(k + 256)], want, 4e-7f * c.overlap_sum)
                << "input sample " << k;
        }
    }
};

TEST_F(TapIdentity, OfflineGivesBackTheInputTimesTheOverlapSum) {
    for (const Identity& c : identities)
        run(c, false);
}

TEST_F(TapIdentity, InRealTimeTheSame) {
    for (const Identity& c : identities)
        run(c, true);
}

// The loop's least latency, from when the entries run: the frame cut at
// package time t is added in the clock task after the vector that holds t
// (the line then at the end of that vector, ceil(t / n) n), and must land
// after it; and zebex.ola~'s TIME plus the onset is held at a block at
// least. L - D >= max(block, 2n - gcd(HOP, n)).
int64_t least_latency(int32_t hop, int32_t n, int32_t block, int32_t delay) {
    const int32_t g = std::gcd(hop, n);
    return delay + std::max(block, 2 * n - g);
}

struct AtTheLeast {
    const char* window;
    int32_t rows, hop, n, io, delay; // delay 0: rows
    float overlap_sum;
};

class LeastLatency : public LoopTest {
  protected:
    // The output of "out" as zebhost's output recording takes it (each
    // vector just before the writer overwrites it) against the input times
    // the overlap sum; returns the console's lines, the box freed.
    std::vector<std::string> run(const AtTheLeast& c, int64_t latency, bool compare) {
        const int32_t delay = c.delay > 0 ? c.delay : c.rows;
        embed::Box* in = box("zeb.dline~", {embed::atom_symbol("in"), embed::atom_int(1000)});
        embed::Box* out = box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(1000)});
        embed::Box* tap = box("zebex.tap~", {embed::atom_symbol("in"), embed::atom_int(c.rows),
                                             embed::atom_int(c.hop), embed::atom_symbol("@window"),
                                             embed::atom_symbol(c.window),
                                             embed::atom_symbol("@delay"), embed::atom_int(delay)});
        embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out"),
                                             embed::atom_int(static_cast<int32_t>(latency))});
        connect(tap, 0, ola, 1);
        std::string error;
        // a source counts its samples from its first vector: package time 0
        EXPECT_TRUE(embed::signal_source(
            in, 0,
            [](float* o, int32_t count, int64_t first) {
                for (int32_t i = 0; i < count; i++)
                    o[i] = test_signal(first + i);
            },
            &error))
            << error;
        dsp_on(8000, c.n, c.io);
        // every place a frame can take in a vector: t mod n repeats every lcm(HOP, n)
        const int64_t total = 2 * std::lcm(c.hop, c.n) + latency + c.rows + delay + 2000;
        std::vector<float> got(static_cast<size_t>(total + 2 * c.n), 0.0f);
        for (int64_t v = 0; (v + 2) * c.n <= total; v++) {
            embed::run_vectors(1);
            const std::vector<float> next = times(out, (v + 1) * c.n, c.n);
            std::copy(next.begin(), next.end(), got.begin() + (v + 1) * c.n);
        }
        zeb_test::free_all(boxes);
        boxes.clear();
        if (compare) {
            // input samples every frame over which has been added by then
            const int64_t last = total - latency - c.rows - delay - 2 * c.n;
            EXPECT_GT(last, 2 * std::lcm(c.hop, c.n));
            // a rectangular window at a hop of its rows adds each sample once: exactly
            const float tolerance = std::string(c.window) == "rect" ? 0.0f : 4e-7f * c.overlap_sum;
            int64_t wrong = 0, first_wrong = -1;
            for (int64_t i = c.hop; i < last; i++) {
                const float want = c.overlap_sum * test_signal(i);
                if (!(std::fabs(got[static_cast<size_t>(i + latency)] - want) <= tolerance) &&
                    wrong++ == 0)
                    first_wrong = i;
            }
            EXPECT_EQ(wrong, 0) << "the first at input sample " << first_wrong;
        }
        return embed::console_take();
    }
};

// At exactly the least latency the input comes back; a sample below it, the
// box says what would have held.
TEST_F(LeastLatency, TheLeastGivesTheInputBackAndOneBelowIsSaid) {
    const AtTheLeast cases[] = {
        {"rect", 48, 48, 256, 256, 100, 1.0f},   // 2n - gcd 496
        {"rect", 100, 100, 64, 64, 0, 1.0f},     // 124
        {"rect", 100, 100, 16, 16, 0, 1.0f},     // 28
        {"rect", 128, 128, 256, 256, 0, 1.0f},   // 384: HOP half a vector
        {"hann", 600, 300, 256, 256, 700, 1.0f}, // 508, Hann at 2x
        {"hann", 600, 150, 256, 256, 700, 2.0f}, // 510, Hann at 4x
        {"hann", 256, 64, 64, 512, 0, 2.0f},     // the block, 512
        {"hann", 512, 128, 64, 64, 0, 2.0f},     // a vector: HOP a multiple of n
    };
    for (const AtTheLeast& c : cases) {
        const int64_t least = least_latency(c.hop, c.n, c.io, c.delay > 0 ? c.delay : c.rows);
        SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.rows) + "/" +
                     std::to_string(c.hop) + " n " + std::to_string(c.n) + " io " +
                     std::to_string(c.io) + ", least latency " + std::to_string(least));
        EXPECT_EQ(run(c, least, true), std::vector<std::string>{});
        const std::vector<std::string> below = run(c, least - 1, false);
        ASSERT_EQ(below.size(), 1u);
        EXPECT_NE(below[0].find(std::to_string(least)), std::string::npos) << below[0];
    }
}

TEST_F(LoopTest, TapArgumentsAndSettingsAreChecked) {
    struct Case {
        std::vector<t_atom> args;
        const char* error;
    };
    const Case cases[] = {
        {{embed::atom_symbol("in"), embed::atom_int(0), embed::atom_int(64)},
         "zebex.tap~: rows and hop must be 1 to 65536"},
        {{embed::atom_symbol("in"), embed::atom_int(64), embed::atom_int(-1)},
         "zebex.tap~: rows and hop must be 1 to 65536"},
        {{embed::atom_symbol("in"), embed::atom_float(64.5f), embed::atom_int(64)},
         "zebex.tap~: arguments: delay-line name, rows, hop (whole numbers)"},
        {{embed::atom_int(3)}, "zebex.tap~: arguments: delay-line name, rows, hop (whole numbers)"},
        {{embed::atom_symbol("in"), embed::atom_int(64), embed::atom_int(64),
          embed::atom_symbol("@window"), embed::atom_symbol("kaiser")},
         "zebex.tap~: window must be 'rect', 'hann' or 'sqrthann'"},
        {{embed::atom_symbol("in"), embed::atom_int(64), embed::atom_int(64),
          embed::atom_symbol("@delay"), embed::atom_int(-5)},
         "zebex.tap~: delay must be 0 to 2147483647 samples"},
        {{embed::atom_symbol("in"), embed::atom_int(64), embed::atom_int(64),
          embed::atom_symbol("@delay"), embed::atom_symbol("far")},
         "zebex.tap~: delay: one number of samples expected"},
    };
    for (const Case& c : cases) {
        embed::box_free(zeb_test::make("zebex.tap~", c.args));
        EXPECT_EQ(embed::console_take(), std::vector<std::string>{c.error});
    }
    // At the start of signal processing: a line that is missing or too short.
    box("zebex.tap~", {embed::atom_symbol("nowhere"), embed::atom_int(64), embed::atom_int(64)});
    box("zeb.dline~", {embed::atom_symbol("short"), embed::atom_int(10)});
    box("zebex.tap~", {embed::atom_symbol("short"), embed::atom_int(100), embed::atom_int(64)});
    dsp_on();
    EXPECT_EQ(
        embed::console_take(),
        (std::vector<std::string>{
            "zebex.tap~: no delay line 'nowhere'",
            "zebex.tap~: a frame of 100 rows is longer than delay line 'short' (81 samples)"}));
    embed::run_vectors(8); // and nothing is cut
}

// A frame at inlet 0 is added from zebex.ola~'s entry a vector after it was
// stamped: at TIME 0 (raised to a block, here one vector) it would land in
// the vector the writer has just written. Nothing of such a frame is added;
// the box says how many there were and the least TIME that would have held,
// the first time at once, then at most once a second of host time, and what
// is left when it goes.
TEST_F(LoopTest, OlaLateFramesAreLeftOutCountedAndSaid) {
    embed::Box* out = box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(100)});
    embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out")});
    dsp_on(8000, 64, 64);
    fmat* frame = embed::matrix_make("frame", 32, 1);
    for (int32_t i = 0; i < 32; i++)
        frame->values[i] = 1.0f;
    const auto send_frames = [&](int count) {
        for (int k = 0; k < count; k++) {
            zeb_test::send(ola, 0, "obj", {embed::atom_object(frame)});
            embed::run_vectors(2);
        }
    };
    const auto said = [](int frames) {
        return std::vector<std::string>{
            "zebex.ola~: " + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
            " too late for line 'out', not added (at or behind its write position): TIME 128 "
            "or more would have held"};
    };
    // said from the message side: at the next frame sent
    send_frames(1);
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    send_frames(3);
    EXPECT_EQ(embed::console_take(), said(1));
    embed::run_ms(500);
    send_frames(1); // within a second of host time: nothing said
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    embed::run_ms(600);
    send_frames(1);
    EXPECT_EQ(embed::console_take(), said(4));
    embed::inspect([&] {
        const zeb_delayline* line = line_of(out);
        for (int32_t f = 0; f < line->size; f++)
            ASSERT_EQ(line->buffer[f], 0.0f) << "frame " << f;
    });
    embed::box_free(ola);
    boxes.pop_back();
    EXPECT_EQ(embed::console_take(), said(1));
}

// A TIME under the line's block is raised to it by the core: said once a
// run, with both numbers; the default TIME 0 (at the earliest) is not.
TEST_F(LoopTest, OlaTimeBelowTheBlockIsSaidOnce) {
    box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(200)});
    embed::Box* given = box("zebex.ola~", {embed::atom_symbol("out"), embed::atom_int(600)});
    embed::Box* earliest = box("zebex.ola~", {embed::atom_symbol("out")});
    dsp_on(8000, 64, 1024);
    fmat* frame = embed::matrix_make("frame", 16, 1);
    for (embed::Box* b : {given, given, earliest}) {
        zeb_test::send(b, 0, "obj", {embed::atom_object(frame)});
        embed::run_vectors(2);
    }
    zeb_test::send(given, 0, "obj", {embed::atom_object(frame)}); // the message side says it
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{
                  "zebex.ola~: TIME 600 is below the least line 'out' can use, 1024: frames land "
                  "there"});
}

// A frame tap connected to inlet 0 sends from its entry, inside the clock
// task: inlet 0 refuses those frames (queueing them would enter the
// region again, a host fault) and says so, naming inlet 1.
TEST_F(LoopTest, OlaInletZeroRefusesFramesFromEntries) {
    box("zeb.dline~", {embed::atom_symbol("in"), embed::atom_int(100)});
    box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(100)});
    embed::Box* tap =
        box("zebex.tap~", {embed::atom_symbol("in"), embed::atom_int(64), embed::atom_int(64)});
    embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out"), embed::atom_int(512)});
    connect(tap, 0, ola, 0);
    const int faults = embed::host_fault_count();
    dsp_on();
    embed::run_vectors(10); // a frame every vector
    EXPECT_EQ(embed::host_fault_count(), faults);
    embed::box_free(ola);
    boxes.pop_back();
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{"zebex.ola~: 10 frames at inlet 0 came from a time-base "
                                       "entry and were refused: send such frames to inlet 1"});
}

// Inlet 1 of zebex.ola~ is for frames sent from a time-base entry: one from
// the message thread is refused.
TEST_F(LoopTest, OlaInletOneTakesFramesFromEntriesOnly) {
    box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(100)});
    embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out")});
    dsp_on();
    fmat* frame = embed::matrix_make("frame", 8, 1);
    zeb_test::send(ola, 1, "obj", {embed::atom_object(frame)});
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{"zebex.ola~: inlet 1 takes frames sent "
                                       "from a time-base entry only"});
}

// In real time a frame sent to inlet 1 from this thread while the scheduler
// thread's clock task runs entries is refused: the check is the calling
// thread's own. An entry of the test's holds the clock task until the frame
// has been sent.
TEST_F(LoopTest, OlaInletOneRefusesFramesFromAnotherThreadWhileEntriesRun) {
    zeb_test::Watchdog watchdog(30, "OlaInletOneRefusesFramesFromAnotherThreadWhileEntriesRun");
    box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(100)});
    embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out"), embed::atom_int(256)});
    fmat* frame = embed::matrix_make("frame", 16, 1);
    struct Hold {
        std::atomic<int> state{0}; // 1: the entry runs; 2: the frame has been sent
        hxs_timebase_entry entry{};
    } hold;
    zeb_timebase* tb = &zeb_package_get()->timebase;
    hxs_timebase_entry_init(
        &tb->base, &hold.entry, &hold,
        [](void* object, double) {
            auto* h = static_cast<Hold*>(object);
            h->state = 1;
            while (h->state.load() != 2)
                std::this_thread::yield();
        },
        0.0);
    embed::set_realtime(true);
    dsp_on();
    critical_enter(tb->critical);
    hxs_timebase_entry_schedule(&tb->base, &hold.entry, 1.0);
    critical_exit(tb->critical);
    // the clock task runs it once the first vector has ticked past it (the
    // kick's words are atomic: outside the region, which the entry holds)
    while (hold.state.load() != 1) {
        zeb_timebase_kick(tb);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    zeb_test::send(ola, 1, "obj", {embed::atom_object(frame)});
    hold.state = 2;
    embed::set_realtime(false);
    hxs_timebase_remove_listener(&tb->base, &hold);
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{
                  "zebex.ola~: inlet 1 takes frames sent from a time-base entry only"});
}

} // namespace
