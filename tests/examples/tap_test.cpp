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
};

const Identity identities[] = {
    {"rect", 256, 256, 1.0f},
    {"hann", 256, 128, 1.0f},
    {"hann", 256, 64, 2.0f},
};

class TapIdentity : public LoopTest {
  protected:
    // 64 vectors of the test signal at 8 kHz into "in", frames of `rows`
    // added into "out" `latency` samples later; the output of package times
    // latency ... latency + compared - 1 against the input of 0 ... compared -
    // 1, and the 256 samples before it, which must be silent.
    void run(const Identity& c, bool realtime) {
        SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.rows) + "/" +
                     std::to_string(c.hop) + (realtime ? ", real time" : ", offline"));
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
        dsp_on();
        zh::run_vectors(vectors);
        // Every frame that covers the samples compared has been cut by then.
        const int64_t compared = vectors * n - 2 * c.rows - n - 512;
        const std::vector<float> got = times(out, latency - 256, compared + 256);
        zh::set_realtime(false);
        for (int64_t k = 0; k < 256; k++)
            ASSERT_EQ(got[static_cast<size_t>(k)], 0.0f) << "before the input, at " << k - 256;
        for (int64_t k = 0; k < compared; k++) {
            const float want = c.overlap_sum * test_signal(k);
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

} // namespace
