// zebex.tap~ -> zebex.ola~: frames cut out of one line and added into
// another come back as the input times the window's overlap sum, delayed by
// the latency given to zebex.ola~, within float rounding; offline and in
// real time, where the frames are cut and added on the scheduler thread.
#include "loop_fixture.h"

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
        const int64_t latency = vectors * n + 2048; // beyond the run: the writer never gets there
        zh::Box* in = box("zeb.dline~", {zh::atom_symbol("in"), zh::atom_int(1000)});
        zh::Box* out = box("zeb.dline~", {zh::atom_symbol("out"), zh::atom_int(2000)});
        zh::Box* tap =
            box("zebex.tap~", {zh::atom_symbol("in"), zh::atom_int(c.rows), zh::atom_int(c.hop),
                               zh::atom_symbol("@window"), zh::atom_symbol(c.window)});
        zh::Box* ola = box("zebex.ola~",
                           {zh::atom_symbol("out"), zh::atom_int(static_cast<int32_t>(latency))});
        connect(tap, 0, ola, 1);
        std::string error;
        ASSERT_TRUE(zh::signal_source(
            in, 0,
            [](float* o, int32_t count, int64_t first) {
                for (int32_t i = 0; i < count; i++)
                    o[i] = test_signal(first + i);
            },
            &error))
            << error;
        struct Cleanup {
            TapIdentity* t;
            ~Cleanup() { t->TearDown(); }
        } cleanup{this};
        zh::set_realtime(realtime);
        // A first run leaves the input's ring full: after the restart, what
        // it holds from before the new start must not reach a frame.
        dsp_on();
        zh::run_vectors(vectors);
        zeb_test::send(out, 0, "clear", {});
        dsp_on();
        zh::run_vectors(vectors);
        // Every frame that covers the samples compared has been cut by then.
        const int64_t compared = vectors * n - 2 * c.rows - n - 512 - c.delay;
        const std::vector<float> got = times(out, latency - 256, compared + 256);
        zh::set_realtime(false);
        for (int64_t k = 0; k < 256; k++)
            ASSERT_EQ(got[static_cast<size_t>(k)], 0.0f) << "before the input, at " << k - 256;
        // the source went on counting its samples through the restart
        const int64_t first = int64_t(vectors) * n;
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

TEST_F(LoopTest, TapArgumentsAndSettingsAreChecked) {
    struct Case {
        std::vector<t_atom> args;
        const char* error;
    };
    const Case cases[] = {
        {{zh::atom_symbol("in"), zh::atom_int(0), zh::atom_int(64)},
         "zebex.tap~: rows and hop must be 1 to 65536"},
        {{zh::atom_symbol("in"), zh::atom_int(64), zh::atom_int(-1)},
         "zebex.tap~: rows and hop must be 1 to 65536"},
        {{zh::atom_symbol("in"), zh::atom_float(64.5f), zh::atom_int(64)},
         "zebex.tap~: arguments: delay-line name, rows, hop (whole numbers)"},
        {{zh::atom_int(3)}, "zebex.tap~: arguments: delay-line name, rows, hop (whole numbers)"},
        {{zh::atom_symbol("in"), zh::atom_int(64), zh::atom_int(64), zh::atom_symbol("@window"),
          zh::atom_symbol("kaiser")},
         "zebex.tap~: window must be 'rect', 'hann' or 'sqrthann'"},
        {{zh::atom_symbol("in"), zh::atom_int(64), zh::atom_int(64), zh::atom_symbol("@delay"),
          zh::atom_int(-5)},
         "zebex.tap~: delay must be 0 to 2147483647 samples"},
        {{zh::atom_symbol("in"), zh::atom_int(64), zh::atom_int(64), zh::atom_symbol("@delay"),
          zh::atom_symbol("far")},
         "zebex.tap~: delay: one number of samples expected"},
    };
    for (const Case& c : cases) {
        zh::box_free(zeb_test::make("zebex.tap~", c.args));
        EXPECT_EQ(zh::console_take(), std::vector<std::string>{c.error});
    }
    // At the start of signal processing: a line that is missing or too short.
    box("zebex.tap~", {zh::atom_symbol("nowhere"), zh::atom_int(64), zh::atom_int(64)});
    box("zeb.dline~", {zh::atom_symbol("short"), zh::atom_int(10)});
    box("zebex.tap~", {zh::atom_symbol("short"), zh::atom_int(100), zh::atom_int(64)});
    dsp_on();
    EXPECT_EQ(
        zh::console_take(),
        (std::vector<std::string>{
            "zebex.tap~: no delay line 'nowhere'",
            "zebex.tap~: a frame of 100 rows is longer than delay line 'short' (81 samples)"}));
    zh::run_vectors(8); // and nothing is cut
}

// Inlet 1 of zebex.ola~ is for frames sent from a time-base entry: one from
// the message thread is refused.
TEST_F(LoopTest, OlaInletOneTakesFramesFromEntriesOnly) {
    box("zeb.dline~", {zh::atom_symbol("out"), zh::atom_int(100)});
    zh::Box* ola = box("zebex.ola~", {zh::atom_symbol("out")});
    dsp_on();
    fmat* frame = zh::matrix_make("frame", 8, 1);
    zeb_test::send(ola, 1, "obj", {zh::atom_object(frame)});
    EXPECT_EQ(zh::console_take(), std::vector<std::string>{"zebex.ola~: inlet 1 takes frames sent "
                                                           "from a time-base entry only"});
}

} // namespace
