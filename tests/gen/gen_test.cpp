// zeb.gen= through the real plug-in: what each message at each inlet sends
// out and which parameters it changes, the type message, creation
// arguments, and the phase running on over the package time. Each frame is
// compared bit for bit with the plain kernel given the parameters and start
// phase the object should have used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/startup.h"
#include "core/timebase.h"
#include "embed/embed.h"
#include "plugins/gen/accumulate.h"
#include "sim/sim.h"
#include "support/boxes.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int32_t kRate = 800;
constexpr int32_t kProbeRows = 16;

// ---- a box that keeps what reaches it --------------------------------------

struct Caught {
    std::string selector;
    std::vector<t_atom> atoms;
};

std::vector<Caught> caught;
t_class* catch_class;

struct catch_object {
    t_object ob;
};

void* catch_new(t_symbol*, short, t_atom*) {
    auto* x = reinterpret_cast<catch_object*>(sim_object_new(catch_class));
    if (x) {
        sim_object_set_inlets(&x->ob, 1);
        sim_object_set_outlets(&x->ob, 0);
    }
    return x;
}

void catch_message(catch_object*, t_symbol* s, short ac, t_atom* at) {
    caught.push_back({s->s_name, std::vector<t_atom>(at, at + ac)});
}

void catch_int(catch_object*, int32_t n) {
    caught.push_back({"int", {embed::atom_int(n)}});
}

void catch_float(catch_object*, double f) {
    caught.push_back({"float", {embed::atom_float(static_cast<float>(f))}});
}

// ---- expected frames ---------------------------------------------------------

enum Type { kCosine, kSine };

const float* table_of(Type t) {
    return t == kCosine ? hxs_fftab_get_cosine(4096) : hxs_fftab_get_sine(4096);
}

// What the generator should add to a frame: its type, parameters and the
// phase the frame starts at.
struct Want {
    Type type;
    double freq;
    double amp;
    double start;
};

std::vector<float> expected(const Want& w, int32_t rows) {
    std::vector<float> values(static_cast<size_t>(rows), 0.0f);
    fmat m{};
    m.values = values.data();
    m.m = rows;
    m.n = 1;
    zeb_gen_accumulate_plain(&m, table_of(w.type), 12, w.freq, w.amp, w.start);
    return values;
}

std::string describe(const Want& w) {
    return std::string(w.type == kCosine ? "cosine" : "sine") + " freq " + std::to_string(w.freq) +
           " amp " + std::to_string(w.amp) + " start " + std::to_string(w.start);
}

std::vector<float> values_of(const fmat* m) {
    return std::vector<float>(m->values, m->values + static_cast<size_t>(m->m) * m->n);
}

// The package time at 800 Hz moves 0.8 samples per host millisecond.
void advance_samples(double samples) {
    sim_time_advance(samples * 1000.0 / kRate);
}

class GenObject : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        embed::console_set_echo(false);
        // before the first box: the package time base takes its rate now
        embed::DspSettings s;
        s.sample_rate = kRate;
        embed::dsp_on(s);
        std::string error;
        EXPECT_TRUE(embed::load_class("zeb.gen=", &error)) << error;
        catch_class =
            sim_class_new_named(gensym("gentest.catch"), reinterpret_cast<t_method>(catch_new),
                                nullptr, static_cast<int32_t>(sizeof(catch_object)));
        addint(reinterpret_cast<t_method>(catch_int));
        addfloat(reinterpret_cast<t_method>(catch_float));
        addmess(reinterpret_cast<t_method>(catch_message), "list", ARG_VARARGS, ARG_END);
        addmess(reinterpret_cast<t_method>(catch_message), kmr_str_obj, ARG_VARARGS, ARG_END);
    }

    void SetUp() override {
        embed::console_take();
        caught.clear();
        frame = embed::matrix_make("frame", kProbeRows, 1);
        probe_matrix = embed::matrix_make("probe", kProbeRows, 1);
        ASSERT_TRUE(frame && probe_matrix);
    }

    // Freed newest first; processing stays on for the whole suite.
    void TearDown() override {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            embed::box_free(*it);
        boxes.clear();
    }

    embed::Box* make_gen(const std::vector<t_atom>& args = {}) {
        embed::Box* g = zeb_test::make("zeb.gen=", args);
        if (!g)
            return nullptr;
        boxes.push_back(g);
        embed::Box* c = zeb_test::make("gentest.catch", {});
        boxes.push_back(c);
        zeb_test::connect(g, 0, c, 0);
        return g;
    }

    void send(embed::Box* g, int inlet, const std::string& selector,
              const std::vector<t_atom>& atoms) {
        zeb_test::send(g, inlet, selector, atoms);
    }

    // Sends a zeroed frame of `rows` rows through; it must come out, itself.
    std::vector<float> probe(embed::Box* g, int32_t rows = kProbeRows) {
        fmat_set_size(probe_matrix, rows, 1);
        std::fill(probe_matrix->values, probe_matrix->values + probe_matrix->m, 0.0f);
        const size_t before = caught.size();
        send(g, 0, "obj", {embed::atom_object(probe_matrix)});
        EXPECT_EQ(caught.size(), before + 1) << "the probe frame did not come out";
        if (caught.size() == before + 1) {
            const Caught& out = caught.back();
            EXPECT_EQ(out.selector, kmr_str_obj);
            EXPECT_EQ(out.atoms.size(), 1u);
            void* object = out.atoms.front().a_w.w_obj; // a packed field: copy it out
            EXPECT_EQ(object, probe_matrix) << "another object came out";
        }
        return values_of(probe_matrix);
    }

    void expect_probe(embed::Box* g, const Want& w) {
        EXPECT_EQ(probe(g), expected(w, kProbeRows)) << "want " << describe(w);
    }

    fmat* frame = nullptr;
    fmat* probe_matrix = nullptr;
    std::vector<embed::Box*> boxes;
};

using zeb_test::f;
using zeb_test::i;
using zeb_test::s;

} // namespace

// Every route of both inlets, from one starting state: freq 8, amp 2, fixed
// phase 0.25, and no frame processed yet, so that continuous phase shows as
// a start at 0 and the fixed phase as a start at 0.25.
TEST_F(GenObject, RoutingTable) {
    const t_atom F = embed::atom_object(frame);
    const Want start{kCosine, 8, 2, 0.25};
    const std::string bad0 = "zeb.gen=: inlet 0: invalid KMR object message";
    const std::string bad1 = "zeb.gen=: inlet 1: invalid KMR object message";
    struct Route {
        const char* name;
        int inlet;
        const char* selector;
        std::vector<t_atom> atoms;
        std::optional<Want> frame_out; // the frame sent out and what it holds
        Want after;
        std::string console;
    } routes[] = {
        {"frame at 0", 0, "obj", {F}, start, start, ""},
        {"frame and a frequency at 0",
         0,
         "list",
         {F, i(440)},
         Want{kCosine, 440, 1, 0},
         {kCosine, 440, 1, 0},
         ""},
        {"frame and three parameters at 0",
         0,
         "list",
         {F, i(3), i(4), f(0.75f)},
         Want{kCosine, 3, 4, 0.75},
         {kCosine, 3, 4, 0.75},
         ""},
        {"int at 0 is dropped", 0, "int", {i(5)}, std::nullopt, start, ""},
        {"float at 0 is dropped", 0, "float", {f(2.5f)}, std::nullopt, start, ""},
        {"list 1 2 3 at 0: the rest are parameters",
         0,
         "list",
         {i(1), i(2), i(3)},
         std::nullopt,
         {kCosine, 2, 3, 0},
         ""},
        {"list beginning with a symbol at 0",
         0,
         "list",
         {s("foo"), i(3)},
         std::nullopt,
         {kCosine, 3, 1, 0},
         ""},
        {"object message with a number at 0", 0, "obj", {i(7)}, std::nullopt, start, ""},
        {"empty list at 0", 0, "list", {}, std::nullopt, start, ""},
        {"object message of two atoms at 0", 0, "obj", {F, i(7)}, std::nullopt, start, bad0},
        {"int at 1", 1, "int", {i(5)}, std::nullopt, {kCosine, 5, 1, 0}, ""},
        {"float at 1", 1, "float", {f(2.5f)}, std::nullopt, {kCosine, 2.5, 1, 0}, ""},
        {"two numbers at 1", 1, "list", {i(3), f(4.5f)}, std::nullopt, {kCosine, 3, 4.5, 0}, ""},
        {"three at 1: -0.25 wraps to 0.75",
         1,
         "list",
         {i(3), i(4), f(-0.25f)},
         std::nullopt,
         {kCosine, 3, 4, 0.75},
         ""},
        {"three at 1: 1.5 wraps to 0.5",
         1,
         "list",
         {i(3), i(4), f(1.5f)},
         std::nullopt,
         {kCosine, 3, 4, 0.5},
         ""},
        {"three at 1: an integer phase is 0",
         1,
         "list",
         {i(3), i(4), i(7)},
         std::nullopt,
         {kCosine, 3, 4, 0},
         ""},
        {"a fourth parameter is ignored",
         1,
         "list",
         {i(3), i(4), f(0.5f), i(99)},
         std::nullopt,
         {kCosine, 3, 4, 0.5},
         ""},
        {"a symbol second keeps the amplitude",
         1,
         "list",
         {i(3), s("x"), f(0.5f)},
         std::nullopt,
         {kCosine, 3, 2, 0.5},
         ""},
        {"a symbol third keeps the phase",
         1,
         "list",
         {i(3), i(4), s("x")},
         std::nullopt,
         {kCosine, 3, 4, 0.25},
         ""},
        {"a symbol alone keeps the frequency",
         1,
         "list",
         {s("x")},
         std::nullopt,
         {kCosine, 8, 1, 0},
         ""},
        {"a frame at 1 is one parameter", 1, "obj", {F}, std::nullopt, {kCosine, 8, 1, 0}, ""},
        {"a frame first in a list at 1",
         1,
         "list",
         {F, i(3)},
         std::nullopt,
         {kCosine, 8, 3, 0},
         ""},
        {"object message without atoms at 1", 1, "obj", {}, std::nullopt, start, bad1},
        {"object message of two atoms at 1", 1, "obj", {F, F}, std::nullopt, start, bad1},
        {"set at 0", 0, "set", {s("sine"), i(3), i(4)}, std::nullopt, {kSine, 3, 4, 0}, ""},
        {"set at 1", 1, "set", {s("sine")}, std::nullopt, {kSine, 0, 1, 0}, ""},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.name);
        std::fill(frame->values, frame->values + kProbeRows, 0.0f);
        embed::Box* g = make_gen();
        ASSERT_TRUE(g);
        send(g, 1, "list", {i(8), i(2), f(0.25f)});
        caught.clear();
        embed::console_take();

        send(g, r.inlet, r.selector, r.atoms);
        EXPECT_EQ(embed::console_take(), r.console.empty() ? Lines{} : Lines{r.console});
        if (r.frame_out) {
            ASSERT_EQ(caught.size(), 1u) << "the frame did not come out";
            void* object = caught[0].atoms.at(0).a_w.w_obj;
            EXPECT_EQ(caught[0].selector, kmr_str_obj);
            EXPECT_EQ(object, frame) << "another object came out";
            EXPECT_EQ(values_of(frame), expected(*r.frame_out, kProbeRows));
        } else {
            EXPECT_TRUE(caught.empty()) << "something came out";
            EXPECT_EQ(values_of(frame), std::vector<float>(kProbeRows, 0.0f))
                << "the frame was changed";
        }
        expect_probe(g, r.after);
        TearDown();
    }
}

// A type message changes the generator only when it names a type other
// than the last type message did; every step is checked by a probe.
TEST_F(GenObject, TypeMessage) {
    const std::string unknown_saw = "zeb.gen=: unknown generator type: saw";
    struct Step {
        const char* name;
        std::vector<t_atom> atoms;
        Want after;
        std::string console;
    } steps[] = {
        {"the first type message takes effect, cosine too",
         {s("cosine"), i(440)},
         {kCosine, 440, 1, 0},
         ""},
        {"a repeated type changes nothing", {s("cosine"), i(3), i(4)}, {kCosine, 440, 1, 0}, ""},
        {"an unknown type is reported", {s("saw"), i(5)}, {kCosine, 440, 1, 0}, unknown_saw},
        {"a new type with parameters", {s("sine"), i(5), i(2)}, {kSine, 5, 2, 0}, ""},
        {"the same type again", {s("sine"), i(7)}, {kSine, 5, 2, 0}, ""},
        {"an unknown type", {s("saw")}, {kSine, 5, 2, 0}, unknown_saw},
        {"the unknown type left the last type as it was", {s("sine"), i(9)}, {kSine, 5, 2, 0}, ""},
        {"a number first is ignored", {i(3), i(4)}, {kSine, 5, 2, 0}, ""},
        {"no atoms are ignored", {}, {kSine, 5, 2, 0}, ""},
        {"back to cosine: parameters to their defaults", {s("cosine")}, {kCosine, 0, 1, 0}, ""},
        {"all three parameters", {s("sine"), i(3), i(4), f(0.5f)}, {kSine, 3, 4, 0.5}, ""},
    };
    embed::Box* g = make_gen();
    ASSERT_TRUE(g);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        send(g, 0, "set", step.atoms);
        EXPECT_EQ(embed::console_take(), step.console.empty() ? Lines{} : Lines{step.console});
        expect_probe(g, step.after);
    }
}

TEST_F(GenObject, CreationArguments) {
    struct Case {
        const char* name;
        std::vector<t_atom> args;
        Want want;
        std::string console;
    } cases[] = {
        {"none: cosine, freq 0, amp 1, continuous", {}, {kCosine, 0, 1, 0}, ""},
        {"sine 440 0.5", {s("sine"), i(440), f(0.5f)}, {kSine, 440, 0.5, 0}, ""},
        {"cosine with all three", {s("cosine"), i(3), i(4), f(0.5f)}, {kCosine, 3, 4, 0.5}, ""},
        {"no type first: ignored", {i(440), i(2)}, {kCosine, 0, 1, 0}, ""},
        {"an unknown type",
         {s("saw"), i(3)},
         {kCosine, 0, 1, 0},
         "zeb.gen=: unknown generator type: saw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        embed::Box* g = make_gen(c.args);
        ASSERT_TRUE(g);
        EXPECT_EQ(embed::console_take(), c.console.empty() ? Lines{} : Lines{c.console});
        expect_probe(g, c.want);
        TearDown();
    }
    // The creation arguments count as the last type message.
    embed::Box* g = make_gen({s("sine"), i(440), f(0.5f)});
    send(g, 1, "set", {s("sine"), i(3)});
    expect_probe(g, {kSine, 440, 0.5, 0});
}

// With no arguments every frame gets one period of the cosine table.
TEST_F(GenObject, DefaultAddsOnePeriodPerFrame) {
    embed::Box* g = make_gen();
    ASSERT_TRUE(g);
    const float* cosine = hxs_fftab_get_cosine(4096);
    for (int pass = 0; pass < 2; pass++) {
        const std::vector<float> out = probe(g, 4096);
        ASSERT_EQ(out, std::vector<float>(cosine, cosine + 4096));
        advance_samples(1000);
    }
}

// The start phase of each frame in continuous mode is that of an oscillator
// running on the package time at the frequency of the previous continuous
// frame.
TEST_F(GenObject, ContinuousPhaseOnThePackageTime) {
    struct Step {
        double advance; // samples before the message
        int inlet;
        const char* selector;
        std::vector<t_atom> atoms; // a frame (probe) is sent when empty
        Want want;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"8 Hz at 800: a period in 100 samples",
         {{0, 1, "int", {i(8)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0}},
          {100, 0, "", {}, {kCosine, 8, 1, 0}},
          {50, 0, "", {}, {kCosine, 8, 1, 0.5}}}},
        {"a new frequency with a frame: the advance to it uses the old one",
         {{0, 1, "int", {i(8)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0}},
          {50, 0, "new", {}, {kCosine, 16, 1, 0.5}},
          {12.5, 0, "", {}, {kCosine, 16, 1, 0.75}}}},
        {"back from a fixed phase: from it, advanced since the last continuous frame",
         {{0, 1, "int", {i(8)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0}},
          {25, 1, "list", {i(8), i(1), f(0.25f)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0.25}},
          {25, 0, "", {}, {kCosine, 8, 1, 0.25}},
          {0, 1, "list", {i(8), i(1)}, {}},
          {12.5, 0, "", {}, {kCosine, 8, 1, 0.875}}}},
        {"a change of type keeps the running phase",
         {{0, 1, "int", {i(8)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0}},
          {25, 0, "set", {s("sine"), i(8)}, {}},
          {0, 0, "", {}, {kSine, 8, 1, 0.25}}}},
        {"frequency 0 does not advance",
         {{0, 0, "", {}, {kCosine, 0, 1, 0}},
          {30, 0, "", {}, {kCosine, 0, 1, 0}},
          {0, 1, "int", {i(8)}, {}},
          {30, 0, "", {}, {kCosine, 8, 1, 0}},
          {30, 0, "", {}, {kCosine, 8, 1, 0.3}}}},
        // A NaN frequency would leave the running phase NaN for good; the
        // frame after it starts at 0 instead and the phase runs on.
        {"a NaN frequency does not stop the phase for good",
         {{0, 1, "float", {f(std::numeric_limits<float>::quiet_NaN())}, {}},
          {0, 0, "", {}, {kCosine, std::numeric_limits<double>::quiet_NaN(), 1, 0}},
          {25, 1, "int", {i(8)}, {}},
          {0, 0, "", {}, {kCosine, 8, 1, 0}},
          {25, 0, "", {}, {kCosine, 8, 1, 0.25}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        embed::Box* g = make_gen();
        ASSERT_TRUE(g);
        int n = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            advance_samples(step.advance);
            if (std::string(step.selector) == "new") {
                // the frame with the new frequency after it, in one list
                std::fill(frame->values, frame->values + kProbeRows, 0.0f);
                send(g, 0, "list", {embed::atom_object(frame), i(16)});
                EXPECT_EQ(values_of(frame), expected(step.want, kProbeRows))
                    << "want " << describe(step.want);
            } else if (std::string(step.selector).empty()) {
                expect_probe(g, step.want);
            } else {
                send(g, step.inlet, step.selector, step.atoms);
            }
        }
        EXPECT_EQ(embed::console_take(), Lines{});
        TearDown();
    }
}

// Once the clock task has run an entry, kmrlib's time stays at the tick end
// it advanced to; the generator's phase must still follow the package time
// as the ticks move on. This program's own copy of the core takes part in
// the shared time base as a client that ticks it vector by vector.
TEST_F(GenObject, ContinuousPhaseAfterAClockTaskRan) {
    ASSERT_NE(zeb_package_setup(), nullptr);
    struct Client {
        zeb_timebase_client_object object{};
        int calls = 0;
    } client;
    zeb_timebase_client_init(
        &client, [](void* object, double) { static_cast<Client*>(object)->calls += 1; }, 0.0);
    constexpr int32_t n = 64;
    zeb_timebase_client_reset(&client, n, kRate);
    zeb_timebase_client_advance(&client); // the tick [0, 64] starts now
    double at = 0.0;                      // samples since the reset
    // Moves the host clock on, ticking at every vector boundary on the way.
    auto move = [&](double samples) {
        const double target = at + samples;
        for (double next = (std::floor(at / n) + 1) * n; next <= target; next += n) {
            advance_samples(next - at);
            at = next;
            zeb_timebase_client_advance(&client);
        }
        advance_samples(target - at);
        at = target;
    };
    zeb_timebase_client_schedule(&client, 10.0);
    sim_scheduler_run_due();
    ASSERT_EQ(client.calls, 1);
    move(10 * n);

    embed::Box* g = make_gen();
    ASSERT_TRUE(g);
    send(g, 1, "int", {i(8)});
    expect_probe(g, {kCosine, 8, 1, 0});
    move(100);
    expect_probe(g, {kCosine, 8, 1, 0});
    move(50);
    expect_probe(g, {kCosine, 8, 1, 0.5});
    zeb_timebase_client_remove(&client);
}

// The object keeps its kernel's increment from frame to frame: a change of
// frequency or of the host's sample rate between frames must show in the
// next frame (fixed phase 0, so each frame's start is known).
TEST_F(GenObject, FrameAfterAChangeOfFrequencyOrRate) {
    struct Step {
        const char* name;
        int32_t rate;
        int32_t freq;
    } steps[] = {
        {"first frame", kRate, 100},          {"same frequency and rate", kRate, 100},
        {"the frequency changed", kRate, 50}, {"the sample rate changed", 2 * kRate, 50},
        {"both changed", kRate, 100},         {"frequency 0", kRate, 0},
    };
    embed::Box* g = make_gen({s("cosine"), i(100), i(1), i(0)});
    ASSERT_TRUE(g);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        embed::DspSettings settings;
        settings.sample_rate = step.rate;
        embed::dsp_on(settings);
        send(g, 1, "list", {i(step.freq), i(1), i(0)});
        expect_probe(g, {kCosine, static_cast<double>(step.freq), 1, 0});
    }
    embed::DspSettings settings;
    settings.sample_rate = kRate;
    embed::dsp_on(settings);
}
