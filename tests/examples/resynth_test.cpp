// zebex.resynth~ -> zebex.ola~: a partial held across frames comes out as
// one continuous sinusoid, with no phase jump where frames begin and end,
// offline and in real time (the same samples); random phases, which do not
// run on; the ways partials and settings reach the object, with their
// errors; and a start of signal processing without a reset of the time base
// sends no backlog of frames.
#include "loop_fixture.h"

#include <algorithm>
#include <cmath>

namespace {

using zeb_test::LoopTest;
using zeb_test::send;

constexpr double kPi = 3.141592653589793;

class Resynth : public LoopTest {
  protected:
    static constexpr int32_t kRows = 256, kHop = 64, kVectors = 64, kN = 64;
    static constexpr int64_t kLatency = kVectors * kN + 2048; // beyond the run

    // The object into a line "out" through zebex.ola~'s inlet 1.
    embed::Box* chain(const std::vector<t_atom>& extra = {}) {
        box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(2000)});
        std::vector<t_atom> args = {embed::atom_int(kRows), embed::atom_int(kHop)};
        args.insert(args.end(), extra.begin(), extra.end());
        embed::Box* syn = box("zebex.resynth~", args);
        embed::Box* ola = box("zebex.ola~", {embed::atom_symbol("out"),
                                             embed::atom_int(static_cast<int32_t>(kLatency))});
        connect(syn, 0, ola, 1);
        return syn;
    }
    // Frame k (from 1) is made at package time k hop and lands kLatency - n
    // later: the output of times from where the frames overlap fully.
    static int64_t steady_start() { return kHop + kLatency - kN + (kRows - kHop); }
    static int64_t first_middle() { return kHop + kLatency - kN + kRows / 2; }

    std::vector<float> held_partial(bool realtime, double freq, double amp, double phase) {
        embed::Box* syn = chain({embed::atom_symbol("@width"), embed::atom_int(8)});
        send(syn, 0, "freqs", {embed::atom_float(static_cast<float>(freq))});
        send(syn, 0, "amps", {embed::atom_float(static_cast<float>(amp))});
        send(syn, 0, "phases", {embed::atom_float(static_cast<float>(phase))});
        embed::set_realtime(realtime);
        dsp_on();
        embed::run_vectors(kVectors);
        std::vector<float> out = times(boxes.front(), steady_start(), 2048);
        embed::set_realtime(false);
        TearDown();
        return out;
    }
};

TEST_F(Resynth, AHeldPartialRunsOnAcrossFramesOfflineAndInRealTime) {
    const double freq = 1000.3, amp = 0.5, phase = 0.7;
    const std::vector<float> offline = held_partial(false, freq, amp, phase);
    // the frequency and phase as the object takes them: floats
    const double f = static_cast<float>(freq), p = static_cast<float>(phase);
    double worst = 0.0;
    for (size_t k = 0; k < offline.size(); k++) {
        const double t = static_cast<double>(steady_start() + static_cast<int64_t>(k));
        const double want = amp * std::cos(2 * kPi * f * (t - first_middle()) / 8000.0 + p);
        worst = std::max(worst, std::fabs(offline[k] - want));
    }
    // A phase jump of 0.01 radian at a frame's edge would show as 0.005.
    EXPECT_LT(worst, 0.002) << "largest difference from the continuous sinusoid";
    EXPECT_EQ(held_partial(true, freq, amp, phase), offline);
}

TEST_F(Resynth, RandomPhasesDoNotRunOn) {
    const std::vector<float> running = held_partial(false, 1000.3, 0.5, 0.0);
    embed::Box* syn = chain({embed::atom_symbol("@phase"), embed::atom_symbol("random")});
    send(syn, 0, "freqs", {embed::atom_float(1000.3f)});
    send(syn, 0, "amps", {embed::atom_float(0.5f)});
    dsp_on();
    embed::run_vectors(kVectors);
    const std::vector<float> random = times(boxes.front(), steady_start(), 2048);
    double energy = 0.0, differs = 0.0;
    for (size_t k = 0; k < random.size(); k++) {
        energy += random[k] * random[k];
        differs += std::fabs(random[k] - running[k]);
    }
    EXPECT_GT(energy, 10.0);
    EXPECT_GT(differs, 100.0);
}

// A matrix of rows (frequency, amplitude, phase) sets them all; the spectrum
// of the first frame (made at the end of the first vector) shows each
// partial on its bin: bin k of a partial on it at phase 0 holds
// (-1)^k a 2 hop / rows / 4 (8 kHz, 256 rows: 31.25 Hz a bin).
TEST_F(Resynth, PartialsFromAMatrixAndTheSpectrumOfAFrame) {
    embed::Box* syn = chain();
    fmat* partials = embed::matrix_make("partials", 2, 3);
    const float rows[2][3] = {{312.5f, 0.8f, 0.0f}, {625.0f, 0.4f, 0.0f}}; // bins 10 and 20
    std::copy(&rows[0][0], &rows[0][0] + 6, partials->values);
    send(syn, 0, "obj", {embed::atom_object(partials)});
    // Before the first frame the spectrum is silence.
    fmat* spectrum = embed::matrix_make("spectrum", 1, 1);
    send(syn, 0, "spectrum", {embed::atom_object(spectrum)});
    ASSERT_EQ(spectrum->m, kRows / 2 + 1);
    for (int32_t v = 0; v < 2 * spectrum->m; v++)
        ASSERT_EQ(spectrum->values[v], 0.0f) << v;
    dsp_on();
    embed::run_vectors(1);
    send(syn, 0, "spectrum", {embed::atom_object(spectrum)});
    ASSERT_EQ(spectrum->m, kRows / 2 + 1);
    ASSERT_EQ(spectrum->n, 2);
    const double scale = 2.0 * kHop / kRows;
    EXPECT_NEAR(spectrum->values[2 * 10], 0.8 * scale / 4, 1e-6);
    EXPECT_NEAR(spectrum->values[2 * 20], 0.4 * scale / 4, 1e-6);
    EXPECT_NEAR(spectrum->values[2 * 15], 0.0, 1e-6);
    // "clear" leaves silence from the next frame on
    send(syn, 0, "clear", {});
    embed::run_vectors(2);
    send(syn, 0, "spectrum", {embed::atom_object(spectrum)});
    for (int32_t v = 0; v < 2 * spectrum->m; v++)
        ASSERT_EQ(spectrum->values[v], 0.0f) << v;
}

TEST_F(Resynth, BadArgumentsAndMessagesAreReported) {
    struct Case {
        std::vector<t_atom> args;
        const char* error;
    };
    const Case cases[] = {
        {{embed::atom_int(255), embed::atom_int(64)},
         "zebex.resynth~: rows must be even, 4 to 65536"},
        {{embed::atom_int(256), embed::atom_int(0)}, "zebex.resynth~: hop must be 1 to rows (256)"},
        {{embed::atom_int(256), embed::atom_int(64), embed::atom_int(0)},
         "zebex.resynth~: partials at most: 1 to 16384"},
        {{embed::atom_symbol("x")},
         "zebex.resynth~: arguments: rows, hop, partials at most (whole numbers)"},
    };
    for (const Case& c : cases) {
        embed::Box* b = box("zebex.resynth~", c.args);
        EXPECT_EQ(embed::console_take(), std::vector<std::string>{c.error});
        // without frames every message says why it does nothing
        send(b, 0, "freqs", {embed::atom_int(440)});
        EXPECT_EQ(embed::console_take(),
                  std::vector<std::string>{
                      "zebex.resynth~: no frames: the arguments did not give rows and hop"});
    }
    embed::Box* syn = box("zebex.resynth~", {embed::atom_int(256), embed::atom_int(64)});
    fmat* one_column = embed::matrix_make("one", 4, 1);
    send(syn, 0, "obj", {embed::atom_object(one_column)});
    send(syn, 0, "list", {embed::atom_int(1), embed::atom_int(2)});
    send(syn, 0, "width", {embed::atom_int(33)});
    send(syn, 0, "phase", {embed::atom_symbol("wild")});
    send(syn, 0, "spectrum", {});
    EXPECT_EQ(embed::console_take(),
              (std::vector<std::string>{
                  "zebex.resynth~: a matrix of 2 or 3 columns expected (frequency, amplitude[, "
                  "phase])",
                  "zebex.resynth~: a matrix of partials expected (frequency, amplitude[, phase] "
                  "rows)",
                  "zebex.resynth~: width: a whole number of bins, 1 to 32",
                  "zebex.resynth~: phase must be 'running' or 'random'",
                  "zebex.resynth~: spectrum: a matrix to copy into expected"}));
}

// A partial whose amplitude is no finite number would make every sample NaN:
// it is silent, said on the box, and the others sound as they would alone.
TEST_F(Resynth, PartialsOfNoFiniteAmplitudeAreSilentAndSaid) {
    const auto render = [&](float first_amp, bool matrix) {
        embed::Box* syn = chain();
        if (matrix) {
            fmat* partials = embed::matrix_make("partials", 2, 2);
            const float rows[4] = {500.0f, first_amp, 1250.0f, 0.25f};
            std::copy(rows, rows + 4, partials->values);
            send(syn, 0, "obj", {embed::atom_object(partials)});
        } else {
            send(syn, 0, "freqs", {embed::atom_int(500), embed::atom_int(1250)});
            send(syn, 0, "amps", {embed::atom_float(first_amp), embed::atom_float(0.25f)});
        }
        dsp_on();
        embed::run_vectors(kVectors);
        std::vector<float> out = times(boxes.front(), steady_start(), 2048);
        zeb_test::free_all(boxes);
        boxes.clear();
        return out;
    };
    const std::vector<float> alone = render(0.0f, false);
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    ASSERT_GT(std::fabs(*std::max_element(alone.begin(), alone.end())), 0.2f);
    for (const bool matrix : {false, true}) {
        for (const float bad : {INFINITY, -INFINITY, NAN}) {
            EXPECT_EQ(render(bad, matrix), alone);
            const std::vector<std::string> said = embed::console_take();
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].rfind("zebex.resynth~: partial 1: amplitude ", 0), 0u) << said[0];
            EXPECT_NE(said[0].find("is not a finite number: the partial is silent"),
                      std::string::npos)
                << said[0];
        }
    }
}

// What the object cannot hold or use is said: matrices of other than 2 or
// 3 columns, partials beyond MOST, creation arguments beyond three, and a
// width wider than a spectrum of ROWS / 2 + 1 bins can take (its partials
// would add nothing).
TEST_F(Resynth, WhatCannotBeHeldOrUsedIsSaid) {
    embed::Box* syn =
        box("zebex.resynth~", {embed::atom_int(256), embed::atom_int(64), embed::atom_int(2)});
    fmat* four = embed::matrix_make("four", 2, 4);
    send(syn, 0, "obj", {embed::atom_object(four)});
    send(syn, 0, "freqs", {embed::atom_int(100), embed::atom_int(200), embed::atom_int(300)});
    send(syn, 0, "amps",
         {embed::atom_int(1), embed::atom_int(1), embed::atom_int(1), embed::atom_int(1)});
    fmat* three = embed::matrix_make("three", 3, 2);
    send(syn, 0, "obj", {embed::atom_object(three)});
    EXPECT_EQ(embed::console_take(),
              (std::vector<std::string>{
                  "zebex.resynth~: a matrix of 2 or 3 columns expected (frequency, amplitude[, "
                  "phase])",
                  "zebex.resynth~: 3 frequencies given, 2 at most: the rest are ignored",
                  "zebex.resynth~: 4 amplitudes given, 2 at most: the rest are ignored",
                  "zebex.resynth~: 3 partials given, 2 at most: the rest are ignored"}));
    box("zebex.resynth~", {embed::atom_int(256), embed::atom_int(64), embed::atom_int(8),
                           embed::atom_int(9), embed::atom_symbol("x")});
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{"zebex.resynth~: arguments after rows, hop and partials at "
                                       "most are ignored (2)"});
    // 16 rows: 9 bins, partials of half-width 4 at most
    box("zebex.resynth~", {embed::atom_int(16), embed::atom_int(4), embed::atom_symbol("@width"),
                           embed::atom_int(4)});
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    embed::Box* wide = box("zebex.resynth~", {embed::atom_int(16), embed::atom_int(4),
                                              embed::atom_symbol("@width"), embed::atom_int(5)});
    send(wide, 0, "width", {embed::atom_int(32)});
    EXPECT_EQ(embed::console_take(),
              (std::vector<std::string>{"zebex.resynth~: width 5 is more than a spectrum of 9 "
                                        "bins can use (4 at most): the partials add nothing",
                                        "zebex.resynth~: width 32 is more than a spectrum of 9 "
                                        "bins can use (4 at most): the partials add nothing"}));
}

// Without a delay-line writer nothing resets the package time base at the
// start of signal processing, and it runs on from where it was: the frames
// start from there, not with a backlog from time 0 in one clock task.
TEST_F(Resynth, AStartWithoutAResetHasNoBacklog) {
    embed::Box* writer = box("zeb.dline~", {embed::atom_symbol("any"), embed::atom_int(100)});
    dsp_on();
    embed::run_vectors(100); // the time base at 6400
    embed::box_free(writer);
    boxes.clear();
    embed::Box* syn = box("zebex.resynth~", {embed::atom_int(256), embed::atom_int(64)});
    embed::Box* p = box("print", {embed::atom_symbol("p")});
    connect(syn, 0, p, 0);
    embed::console_take();
    dsp_on();
    embed::run_vectors(1);
    EXPECT_LE(embed::console_take().size(), 1u);
}

} // namespace
