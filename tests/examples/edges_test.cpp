// The edges of the example objects: zebex.tap~'s delay at and beyond the
// line's length, fractional, and the largest rows; zebex.resynth~'s partial
// count from the shorter of its lists and its phases at creation;
// zebex.ola~'s placing of a frame by its onset and TIME, its queue emptied
// by a new start and given back when the box goes.
#include "loop_fixture.h"

#include <cmath>
#include <functional>

#include "examples/ola/ola.h"
#include "examples/tap/tap.h"
#include "sim/sim.h"

namespace {

using zeb_test::free_all;
using zeb_test::LoopTest;
using zeb_test::send;

// The ramp 1, 2, 3 ... by sample index, so that 0 means silence.
void ramp_from_one(float* out, int32_t count, int64_t first) {
    for (int32_t k = 0; k < count; k++)
        out[k] = static_cast<float>(first + k + 1);
}

struct TapCase {
    const char* what;
    int32_t rows, hop;
    std::vector<t_atom> delay; // the @delay value, or none
    int32_t want_delay;        // the delay the frames are cut at
};

// A line of 801 samples (100 ms at 8 kHz; a ring of 896), the ramp written
// into it, frames of rect windows: every vector, the latest frame holds the
// ramp's samples of package times t - 64 - D + j, and 0 for the times before
// the start or older than the ring holds.
TEST_F(LoopTest, TapFramesAtTheLimitsOfTheLine) {
    const TapCase cases[] = {
        {"the default delay, rows", 64, 100, {}, 64},
        {"a delay equal to the length", 64, 100, {embed::atom_int(801)}, 801},
        {"a delay longer than the line: its length", 64, 100, {embed::atom_int(5000)}, 801},
        {"a fractional delay, rounded down", 64, 100, {embed::atom_float(100.7f)}, 100},
        {"a delay under rows: rows", 64, 100, {embed::atom_float(10.0f)}, 64},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.what);
        embed::Box* in = box("zeb.dline~", {embed::atom_symbol("in"), embed::atom_int(100)});
        std::vector<t_atom> args = {embed::atom_symbol("in"), embed::atom_int(c.rows),
                                    embed::atom_int(c.hop)};
        if (!c.delay.empty()) {
            args.push_back(embed::atom_symbol("@delay"));
            args.push_back(c.delay.front());
        }
        embed::Box* tap = box("zebex.tap~", args);
        std::string error;
        ASSERT_TRUE(embed::signal_source(in, 0, ramp_from_one, &error)) << error;
        dsp_on();
        const auto* o = reinterpret_cast<const zebex_tap*>(embed::box_object(tap));
        const zeb_delayline* line = line_of(in);
        ASSERT_EQ(line->length_samples, 801);
        ASSERT_EQ(line->size, 896);
        for (int32_t v = 0; v < 40; v++) {
            embed::run_vectors(1);
            const int64_t now = static_cast<int64_t>(line->line_time);
            const int64_t t = now / c.hop * c.hop; // the latest frame's time
            if (t < c.hop)
                continue;
            ASSERT_EQ(o->frame->onset, -c.want_delay) << "at " << t;
            // cut at the end of the vector that holds t
            const int64_t from = std::max<int64_t>(0, (t + 63) / 64 * 64 - line->size);
            for (int32_t j = 0; j < c.rows; j++) {
                const int64_t x = t - 64 - c.want_delay + j;
                const float want = x >= from ? static_cast<float>(x + 1) : 0.0f;
                ASSERT_EQ(o->frame->values[j], want) << "frame at " << t << ", row " << j;
            }
        }
        free_all(boxes);
    }
}

TEST_F(LoopTest, TapTakesTheLargestRowsAndHop) {
    embed::Box* tap = box(
        "zebex.tap~", {embed::atom_symbol("in"), embed::atom_int(65536), embed::atom_int(65536)});
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    const auto* o = reinterpret_cast<const zebex_tap*>(embed::box_object(tap));
    EXPECT_EQ(o->rows, 65536);
    EXPECT_EQ(o->frame->m, 65536);
    embed::box_free(zeb_test::make(
        "zebex.tap~", {embed::atom_symbol("in"), embed::atom_int(65537), embed::atom_int(64)}));
    EXPECT_EQ(embed::console_take(),
              std::vector<std::string>{"zebex.tap~: rows and hop must be 1 to 65536"});
}

class ResynthEdges : public LoopTest {
  protected:
    // The spectrum of the first frame (256 rows, hop 64, 8 kHz: 31.25 Hz a
    // bin) after the messages; a delay line's writer resets the package time
    // base as signal processing starts.
    std::vector<float> first_spectrum(const std::function<void(embed::Box*)>& messages) {
        box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(100)});
        embed::Box* syn = box("zebex.resynth~", {embed::atom_int(256), embed::atom_int(64)});
        messages(syn);
        dsp_on();
        embed::run_vectors(1);
        fmat* spectrum = embed::matrix_make("spectrum", 1, 1);
        send(syn, 0, "spectrum", {embed::atom_object(spectrum)});
        std::vector<float> out(spectrum->values, spectrum->values + 2 * spectrum->m);
        free_all(boxes);
        return out;
    }
    static std::vector<t_atom> floats(std::initializer_list<float> v) {
        std::vector<t_atom> out;
        for (float x : v)
            out.push_back(embed::atom_float(x));
        return out;
    }
};

// Bins 10, 20 and 30; as many partials sound as the shorter list gives.
TEST_F(ResynthEdges, ThePartialsAreTheShorterOfTheTwoLists) {
    const std::vector<float> one = first_spectrum([](embed::Box* syn) {
        send(syn, 0, "freqs", floats({312.5f}));
        send(syn, 0, "amps", floats({0.8f}));
    });
    const double bin = 0.8 * 2.0 * 64 / 256 / 4; // a partial on its bin at phase 0
    ASSERT_NEAR(one[2 * 10], bin, 1e-6);
    ASSERT_EQ(one[2 * 20], 0.0f);
    // Three of each, then one list shortened: the values past its end are
    // still held, and must not sound.
    for (const char* shortened : {"amps", "freqs"}) {
        SCOPED_TRACE(shortened);
        const std::vector<float> got = first_spectrum([&](embed::Box* syn) {
            send(syn, 0, "freqs", floats({312.5f, 625.0f, 937.5f}));
            send(syn, 0, "amps", floats({0.8f, 0.4f, 0.2f}));
            send(syn, 0, shortened, floats({std::string(shortened) == "amps" ? 0.8f : 312.5f}));
        });
        EXPECT_EQ(got, one);
    }
}

// Without a "phases" message every partial starts at phase 0: on its bin
// the first frame's spectrum is real and positive (the host's fresh memory
// is not zeroed, so a phase left unset shows).
TEST_F(ResynthEdges, PhasesStartAtZero) {
    const std::vector<float> s = first_spectrum([](embed::Box* syn) {
        send(syn, 0, "freqs", floats({312.5f, 625.0f}));
        send(syn, 0, "amps", floats({0.8f, 0.4f}));
    });
    EXPECT_NEAR(s[2 * 10], 0.8 * 2.0 * 64 / 256 / 4, 1e-6);
    EXPECT_NEAR(s[2 * 10 + 1], 0.0, 1e-6);
    EXPECT_NEAR(s[2 * 20], 0.4 * 2.0 * 64 / 256 / 4, 1e-6);
    EXPECT_NEAR(s[2 * 20 + 1], 0.0, 1e-6);
}

class OlaEdges : public LoopTest {
  protected:
    embed::Box* ola_into_out(const std::vector<t_atom>& more = {}) {
        box("zeb.dline~", {embed::atom_symbol("out"), embed::atom_int(2000)});
        std::vector<t_atom> args = {embed::atom_symbol("out")};
        args.insert(args.end(), more.begin(), more.end());
        return box("zebex.ola~", args);
    }
    static fmat* frame_1234(double onset) {
        fmat* m = embed::matrix_make("frame", 4, 1);
        for (int32_t j = 0; j < 4; j++)
            m->values[j] = static_cast<float>(j + 1);
        m->onset = onset;
        return m;
    }
    // Package times 0 ... 999 of the line "out" (the first box).
    std::vector<float> out_times() { return times(boxes.front(), 0, 1000); }
};

// A frame sent after two vectors (package time 128) lands at the start of
// the line's latest vector (64) plus TIME plus its onset, read back two
// vectors later, before the line's writer has come to it (a frame that
// would land behind the writer is late: the late-frame tests).
TEST_F(OlaEdges, AFrameLandsByItsOnsetAndTime) {
    struct Case {
        const char* what;
        std::vector<t_atom> ola_args;
        double onset;
        std::vector<t_atom> list_time; // "list <frame> TIME", or "obj <frame>"
        int64_t at;
    };
    const Case cases[] = {
        {"TIME of three vectors", {embed::atom_int(192)}, 0.0, {}, 256},
        {"the frame's onset", {}, 300.0, {}, 364},
        {"the object's TIME", {embed::atom_int(200)}, 0.0, {}, 264},
        {"TIME and onset", {embed::atom_int(200)}, 30.0, {}, 294},
        {"the list's TIME", {}, 0.0, {embed::atom_int(500)}, 564},
        {"the list's TIME over the object's",
         {embed::atom_int(200)},
         7.0,
         {embed::atom_int(500)},
         571},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        embed::Box* ola = ola_into_out(c.ola_args);
        dsp_on();
        embed::run_vectors(2);
        fmat* frame = frame_1234(c.onset);
        if (c.list_time.empty())
            send(ola, 0, "obj", {embed::atom_object(frame)});
        else
            send(ola, 0, "list", {embed::atom_object(frame), c.list_time.front()});
        embed::run_vectors(2);
        std::vector<float> want(1000, 0.0f);
        for (int32_t j = 0; j < 4; j++)
            want[static_cast<size_t>(c.at + j)] = static_cast<float>(j + 1);
        EXPECT_EQ(out_times(), want);
        free_all(boxes);
    }
}

// Frames that wait when signal processing starts again belong to the old
// time axis: none of them lands.
TEST_F(OlaEdges, ANewStartDropsTheFramesWaiting) {
    embed::Box* ola = ola_into_out({embed::atom_int(200)});
    dsp_on();
    embed::run_vectors(2);
    for (int k = 0; k < 3; k++)
        send(ola, 0, "obj", {embed::atom_object(frame_1234(0.0))});
    dsp_on();
    embed::run_vectors(4);
    EXPECT_EQ(out_times(), std::vector<float>(1000, 0.0f));
    // and the queue works on after it
    send(ola, 0, "obj", {embed::atom_object(frame_1234(0.0))});
    embed::run_vectors(2);
    const std::vector<float> after = out_times();
    EXPECT_EQ(after[192 + 200], 1.0f);
}

// The queue's cells and their matrices go with the box, frames waiting or
// not.
TEST_F(OlaEdges, FreeingTheBoxGivesBackItsQueue) {
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "frames waiting" : "frames all landed");
        embed::matrices_clear();
        const int32_t matrices = kmrsim_live_objects(fmat_class);
        embed::Box* ola = ola_into_out({embed::atom_int(200)});
        fmat* frame = embed::matrix_make("frame", 4, 1);
        dsp_on();
        for (int k = 0; k < 5; k++)
            send(ola, 0, "obj", {embed::atom_object(frame)});
        embed::run_vectors(1);
        for (int k = 0; k < 3; k++)
            send(ola, 0, "obj", {embed::atom_object(frame)});
        if (!waiting)
            embed::run_vectors(2);
        EXPECT_GT(kmrsim_live_objects(fmat_class), matrices + 1);
        free_all(boxes);
        embed::matrices_clear();
        EXPECT_EQ(kmrsim_live_objects(fmat_class), matrices);
    }
}

} // namespace
