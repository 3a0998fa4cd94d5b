// The embedding layer: lazy loading of plug-ins and its failures, print and
// atom texts, patchers and messages, host matrices, the run loop's time and
// clocks, signal sources, and the real-time threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host/embed.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The host is global to the process, and this fixture resets only its console and its dsp. Loaded
// classes, named matrices and the clock carry over, so tests use matrix names of their own and
// measure time from a start they read themselves.
class Embed : public ::testing::Test {
  protected:
    // The static's initializer runs once per process, so the plug-in directory joins the path a
    // single time. The console is emptied before each test because tests compare all of its
    // content.
    void SetUp() override {
        static bool once = [] {
            zh::console_set_echo(false);
            zh::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
            return true;
        }();
        (void)once;
        zh::console_take();
    }
    // gtest calls this even after a failed ASSERT, so a test that stops early leaves no dsp
    // running for the next one.
    void TearDown() override { zh::dsp_none(); }

    // ASSERT can't be used in a function that returns a value, so a failure is recorded and null
    // is returned. A test that goes on to use the box has to check it first.
    zh::Box* make(zh::Patcher* p, const std::string& cls, std::vector<t_atom> args = {}) {
        std::string error;
        zh::Box* b = zh::box_new(p, cls, args, &error);
        EXPECT_TRUE(b) << cls << ": " << error;
        return b;
    }
    // Delivers to inlet 0 and expects the message to be accepted. Tests of refused messages call
    // zh::send directly to look at its result and error.
    void send(zh::Box* b, const std::string& sel, std::vector<t_atom> atoms = {}) {
        std::string error;
        EXPECT_TRUE(zh::send(b, 0, sel, atoms, &error)) << error;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first two checks hold only while nothing earlier in the process has loaded these two
// classes.
TEST_F(Embed, LoadsLazilyAndEachPluginKeepsItsOwnGlobals) {
    EXPECT_EQ(sim_class_find(gensym("zebtest.a")), nullptr);
    EXPECT_EQ(sim_class_find(gensym("zebtest.b")), nullptr);
    zh::Box* a1 = make(zh::root(), "zebtest.a");
    EXPECT_NE(sim_class_find(gensym("zebtest.a")), nullptr);
    EXPECT_EQ(sim_class_find(gensym("zebtest.b")), nullptr);
    zh::Box* a2 = make(zh::root(), "zebtest.a");
    zh::Box* b1 = make(zh::root(), "zebtest.b");
    ASSERT_TRUE(a1 && a2 && b1);
    // The counters are plain globals of the plug-in: a1 and a2 share one module and count 1, then
    // 2, while b1 starts again at 1. "main 1" on the second zebtest.a line shows that its second
    // box did not run main again.
    send(a1, "bump");
    send(a2, "bump");
    send(b1, "bump");
    EXPECT_EQ(zh::console_take(),
              (Lines{"zebtest.a main", "zebtest.b main", "zebtest.a bumps 1 main 1",
                     "zebtest.a bumps 2 main 1", "zebtest.b bumps 1 main 1"}));
    zh::box_free(a1);
    zh::box_free(a2);
    zh::box_free(b1);
    // console_take removes what it returns, so only the lines from the three frees are left.
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.a freed", "zebtest.a freed", "zebtest.b freed"}));
}

TEST_F(Embed, LoaderFailuresGiveReasonsAndMainRunsOnce) {
    // The reason is a part to be found in the error, not its whole text. The name with a zero byte
    // is built with its length, 9 characters plus the zero plus the x, because a plain literal
    // would end at the zero and ask for zebtest.a.
    struct Case {
        std::string name;
        const char* reason;
    } cases[] = {
        {"zebtest.none", "no plug-in 'zebtest.none"},
        {"", "empty class name"},
        {"../test-plugins/zebtest.a", "may not begin with '.'"},
        {".zebtest.a", "may not begin with '.'"},
        {"test-plugins/zebtest.a", "may not contain"},
        {"test-plugins\\zebtest.a", "may not contain"},
        {std::string("zebtest.a\0x", 11), "may not contain"},
        {"zebtest.fail", "main returned 0"},
        {"zebtest.noclass", "defines no class 'zebtest.noclass'"},
        {"zebtest.nomain", "no entry routine 'main'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(zh::load_class(c.name, &error)) << c.name;
        EXPECT_TRUE(contains(error, c.reason)) << c.name << ": " << error;
        // Cleared so that the text from load_class can't satisfy the check on box_new, which must
        // give the same reason by itself.
        error.clear();
        EXPECT_EQ(zh::box_new(zh::root(), c.name, {}, &error), nullptr) << c.name;
        EXPECT_TRUE(contains(error, c.reason)) << c.name << ": " << error;
    }
    // Each failing main ran once although each class was asked for twice.
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.fail main", "zebtest.noclass main"}));
}

TEST_F(Embed, SearchesThePathInOrder) {
    // One class in two directories: the first directory of the path wins.
    fs::path fixtures = ZEB_TEST_PLUGIN_DIR;
    zh::clear_plugin_paths();
    zh::add_plugin_path((fixtures / "first").string());
    zh::add_plugin_path((fixtures / "second").string());
    zh::Box* b = make(zh::root(), "zebtest.order");
    // The usual path is restored before the ASSERT, which could otherwise end the test with the
    // two fixture directories still in place for later tests.
    zh::clear_plugin_paths();
    zh::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
    ASSERT_TRUE(b);
    send(b, "bump");
    zh::box_free(b);
    EXPECT_EQ(zh::console_take(), (Lines{"first main", "first bumps 1 main 1", "first freed"}));
}

TEST_F(Embed, AtomTexts) {
    fmat* m = zh::matrix_make("atom-text", 3, 0);
    fvec* v = fvec_create(m, 0, 3, 1);
    // A float is expected as the shortest text that reads back as the same float: a third needs
    // eight digits, 1e+06 is shorter than 1000000, and 16777216 is shorter than its exponent form.
    struct Case {
        t_atom atom;
        std::string text;
    } cases[] = {
        {zh::atom_int(-7), "-7"},
        {zh::atom_int(INT32_MIN), "-2147483648"},
        {zh::atom_float(0.25f), "0.25"},
        {zh::atom_float(0.1f), "0.1"},
        {zh::atom_float(1.0f / 3.0f), "0.33333334"},
        {zh::atom_float(16777216.0f), "16777216"},
        {zh::atom_float(1e6f), "1e+06"},
        {zh::atom_float(100.0f), "100"},
        {zh::atom_float(1e10f), "1e+10"},
        {zh::atom_float(-2.5e-8f), "-2.5e-08"},
        {zh::atom_symbol("two words"), "two words"},
        {zh::atom_object(m), "<fmat 3x0>"},
        {zh::atom_object(v), std::string("<") + hxs_class_get_name(fvec_class)->s_name + ">"},
        {zh::atom_object(nullptr), "<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zh::atom_text(c.atom), c.text);
    // Only the vector is destroyed here; the matrix stays with the host under its name.
    hxs_object_destroy(v);
}

TEST_F(Embed, PrintWritesEachMessageAsOneLine) {
    fmat* m = zh::matrix_make("print-me", 4, 2);
    // The first argument becomes the prefix of each line; without one the prefix is the class
    // name.
    zh::Box* p = make(zh::root(), "print", {zh::atom_symbol("p")});
    zh::Box* unnamed = make(zh::root(), "print");
    ASSERT_TRUE(p && unnamed);
    send(p, "int", {zh::atom_int(5)});
    send(p, "float", {zh::atom_float(0.25f)});
    send(p, "list", {zh::atom_int(1), zh::atom_float(2.5f), zh::atom_symbol("foo")});
    send(p, "obj", {zh::atom_object(m)});
    send(p, "set", {zh::atom_int(1), zh::atom_symbol("x")});
    send(p, "bang");
    send(unnamed, "int", {zh::atom_int(-1)});
    // A single comparison at the end also checks the order and that no message wrote a second
    // line.
    EXPECT_EQ(zh::console_take(),
              (Lines{"p: int 5", "p: float 0.25", "p: list 1 2.5 foo", "p: obj <fmat 4x2>",
                     "p: set 1 x", "p: bang", "print: int -1"}));
    zh::box_free(p);
    zh::box_free(unnamed);
}

TEST_F(Embed, BadInletsAndOutletsAreRefusedUnknownSelectorsReported) {
    zh::Box* p = make(zh::root(), "print");
    zh::Box* a = make(zh::root(), "zebtest.c");
    ASSERT_TRUE(p && a);
    // The print box has one inlet and no outlet, so inlet 1 and outlet 0 are the nearest indices
    // out of range. Inlet -1 checks the lower bound.
    std::string error;
    EXPECT_FALSE(zh::send(p, 1, "int", {zh::atom_int(1)}, &error));
    EXPECT_TRUE(contains(error, "inlet 1 out of range")) << error;
    EXPECT_FALSE(zh::send(p, -1, "int", {zh::atom_int(1)}, &error));
    EXPECT_FALSE(zh::connect(p, 0, a, 0, &error));
    EXPECT_TRUE(contains(error, "outlet 0 out of range")) << error;
    EXPECT_FALSE(zh::connect(a, 0, p, 3, &error));
    EXPECT_TRUE(contains(error, "inlet 3 out of range")) << error;
    EXPECT_TRUE(zh::connect(a, 0, p, 0, &error)) << error;
    // Drops the line that zebtest.c's main posts if this test is the first to load the class.
    zh::console_take();
    // An unknown selector is not a failure of send: it returns true and the complaint goes to the
    // console.
    EXPECT_TRUE(zh::send(a, 0, "nonsense", {}, &error));
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.c: doesn't understand \"nonsense\""}));
    // With "refuse" as its argument the fixture's creation routine returns null, which box_new has
    // to turn into a null box and an error.
    EXPECT_EQ(zh::box_new(zh::root(), "zebtest.c", {zh::atom_symbol("refuse")}, &error), nullptr);
    EXPECT_TRUE(contains(error, "refused")) << error;
    zh::box_free(a);
    zh::box_free(p);
}

TEST_F(Embed, FreeingAPatcherFreesItsBoxesAndSubPatchers) {
    zh::Patcher* outer = zh::patcher_new(nullptr);
    zh::Patcher* inner = zh::patcher_new(outer);
    ASSERT_TRUE(outer && inner);
    make(outer, "zebtest.c");
    make(inner, "zebtest.c");
    // Clears a possible "zebtest.c main" line, so that what follows holds only the frees.
    zh::console_take();
    zh::patcher_free(outer);
    // Both lines read the same, so this proves that two boxes were freed but not which went first.
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.c freed", "zebtest.c freed"}));
}

TEST_F(Embed, HostMatricesAreKeptByName) {
    EXPECT_EQ(zh::matrix("kept"), nullptr);
    fmat* m = zh::matrix_make("kept", 2, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->o.refcount, 1);
    // Index 5 is the last of the 2 x 3 values. With the onset it gives the reset below something
    // to undo.
    m->values[5] = 4.0f;
    m->onset = 3.0;
    EXPECT_EQ(zh::matrix("kept"), m);
    // The pointer must stay the same although the shape changes, so code holding the matrix sees
    // the new size. The reference count must not grow either.
    EXPECT_EQ(zh::matrix_make("kept", 4, 1), m); // reset in place
    EXPECT_EQ(m->m, 4);
    EXPECT_EQ(m->n, 1);
    EXPECT_EQ(m->onset, 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m->values[i], 0.0f);
    EXPECT_EQ(m->o.refcount, 1);
}

TEST_F(Embed, TimeMovesByTheSamplesOfEachVector) {
    zh::DspSettings s;
    s.sample_rate = 48000;
    s.vector_size = 64;
    zh::dsp_on(s);
    EXPECT_TRUE(zh::dsp_running());
    // The running settings are published through the s_thing of the symbol "dsp", where plug-ins
    // can look them up.
    auto* state = static_cast<t_dsp_state*>(gensym("dsp")->s_thing);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->sample_rate, 48000);
    EXPECT_EQ(state->override_rec, nullptr);
    double t0 = sim_time_ms();
    int64_t n0 = zh::samples_processed();
    // 750 vectors of 64 samples are 48000 samples, one second at this rate.
    zh::run_vectors(750);
    EXPECT_EQ(sim_time_ms() - t0, 1000.0); // exactly: no rounding piles up
    EXPECT_EQ(zh::samples_processed() - n0, 48000);

    // Stopped, the clock still moves by vectors of the last settings.
    zh::dsp_off();
    EXPECT_TRUE(gensym("dsp")->s_thing);
    // 75 vectors are 4800 samples, or 100 ms. The clock moves but the count of processed samples
    // stays, since no chain runs.
    zh::run_vectors(75);
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1100.0);
    EXPECT_EQ(zh::samples_processed() - n0, 48000);
    // 10 ms are 480 samples, or 7.5 vectors; run_ms rounds up to whole vectors, so the clock moves
    // by 8 * 64 / 48 = 10.67 ms.
    zh::run_ms(10.0); // 7.5 vectors: 8 run
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1100.0 + 8 * 64 / 48.0);
    zh::run_ms(4.0); // exactly 3 vectors
    EXPECT_DOUBLE_EQ(sim_time_ms() - t0, 1104.0 + 8 * 64 / 48.0);

    // Unlike dsp_off, which leaves the state in place, dsp_none takes it away from the symbol.
    zh::dsp_none();
    EXPECT_EQ(gensym("dsp")->s_thing, nullptr);

    // With the override on, its vector size and rate replace the 64 samples and 48000 Hz still set
    // in s, for the clock too: one vector lasts 32 / 22050.5 s, about 1.45 ms.
    s.has_override = true;
    s.override_io_vector_size = 256;
    s.override_vector_size = 32;
    s.override_sample_rate = 22050.5;
    zh::dsp_on(s);
    state = static_cast<t_dsp_state*>(gensym("dsp")->s_thing);
    ASSERT_TRUE(state && state->override_rec);
    EXPECT_EQ(state->override_rec->sample_rate, 22050.5);
    EXPECT_EQ(zh::vector_size(), 32);
    EXPECT_EQ(zh::sample_rate(), 22050.5);
    t0 = sim_time_ms();
    zh::run_vectors(1);
    EXPECT_NEAR(sim_time_ms() - t0, 32 * 1000.0 / 22050.5, 1e-9);
}

// The counter is atomic because in real time the scheduler thread calls this while the test polls
// it.
void count_firing(void* owner) {
    ++*static_cast<std::atomic<int>*>(owner);
}

// Stores the time at which the clock really ran, which may be later than the time it was set for.
void record_time(void* owner) {
    static_cast<std::vector<double>*>(owner)->push_back(sim_time_ms());
}

TEST_F(Embed, ClocksRunAfterTheVectorThatReachesThem) {
    zh::dsp_on(zh::DspSettings{}); // 64 samples at 44100 Hz
    std::vector<double> seen;
    t_clock* c = clock_new(&seen, reinterpret_cast<t_method>(record_time));
    double t0 = sim_time_ms();
    // Due at 10 ms, between the ends of the sixth and seventh vectors. It runs once the seventh is
    // done and sees that vector's end, 10.16 ms, as the time.
    clock_fdelay(c, 10.0);
    zh::run_vectors(6); // 8.7 ms
    EXPECT_TRUE(seen.empty());
    zh::run_vectors(1); // 10.2 ms
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NEAR(seen[0] - t0, 7 * 64 * 1000.0 / 44100, 1e-9);
    zh::dsp_off();
    // Clocks also run with the dsp off: one vector of the last settings is 1.45 ms, past the delay
    // of 1 ms.
    clock_fdelay(c, 1.0);
    zh::run_vectors(1);
    EXPECT_EQ(seen.size(), 2u);
    clock_free(c);
}

// A signal class of the test: records what reaches its signal inlet.
struct Tap {
    t_object ob;
};
// Created by the first make_tap and kept for the rest of the process, since a class is registered
// only once.
t_class* tap_class;
// Every sample the tap has received since the last make_tap, in order.
std::vector<float> tapped;
int32_t tap_vector_size, tap_connections;
float tap_sample_rate;

// The chain passes a pointer to this routine's own word: w[1] is the object, w[2] the vector size
// and w[3] the input. Returning w + 4 steps over the routine and its three words to the next
// entry.
intptr_t* tap_perform(intptr_t* w) {
    const float* in = reinterpret_cast<const float*>(w[3]);
    tapped.insert(tapped.end(), in, in + w[2]);
    return w + 4;
}

// Called when the chain is built. It notes what the host reports for inlet 0 and adds the perform
// routine with its three words, in the order tap_perform reads them.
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
    // Two inlets but one signal: inlet 1 exists without taking a signal, which the source test
    // needs for its refusal.
    sim_object_set_inlets(x, 2);
    sim_object_set_signals(x, 1, 0);
    return x;
}

zh::Box* make_tap() {
    if (!tap_class) {
        tap_class =
            sim_class_new_named(gensym("embedtest.tap~"), reinterpret_cast<t_method>(tap_new),
                                nullptr, static_cast<int32_t>(sizeof(Tap)));
        sim_class_set_signal(tap_class);
        // addmess names no class, so it has to come after the class is created.
        addmess(reinterpret_cast<t_method>(tap_dsp), "dsp", ARG_PRIVATE, ARG_END);
    }
    tapped.clear();
    // Room for 65536 samples keeps tap_perform from allocating while the chain runs.
    tapped.reserve(1 << 16);
    return zh::box_new(zh::root(), "embedtest.tap~", {}, nullptr);
}

// Each sample's value is its own index, so a lost, repeated or shifted vector shows up as a wrong
// number. Floats hold these integers exactly up to 2^24.
zh::SignalFill ramp = [](float* out, int32_t n, int64_t first) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(first + i);
};

TEST_F(Embed, SignalSourcesRunOnTheirSampleIndex) {
    zh::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    std::string error;
    EXPECT_FALSE(zh::signal_source(tap, 1, ramp, &error));
    EXPECT_TRUE(contains(error, "not a signal inlet")) << error;
    ASSERT_TRUE(zh::signal_source(tap, 0, ramp, &error)) << error;
    zh::DspSettings s;
    s.sample_rate = 32000;
    s.vector_size = 16;
    zh::dsp_on(s);
    EXPECT_EQ(tap_vector_size, 16);
    EXPECT_EQ(tap_sample_rate, 32000.0f);
    EXPECT_EQ(tap_connections, 1);
    zh::run_vectors(3);
    ASSERT_EQ(tapped.size(), 48u);
    for (size_t i = 0; i < tapped.size(); ++i)
        EXPECT_EQ(tapped[i], static_cast<float>(i));

    // A new source starts at its own sample 0; without one the inlet is silent.
    ASSERT_TRUE(zh::signal_source(tap, 0, ramp, &error));
    // The tap's samples 48 to 63 now hold 0 to 15 instead of continuing the count.
    zh::run_vectors(1);
    EXPECT_EQ(tapped[48], 0.0f);
    EXPECT_EQ(tapped[63], 15.0f);
    ASSERT_TRUE(zh::signal_source(tap, 0, nullptr, &error));
    zh::run_vectors(1);
    EXPECT_EQ(tapped[79], 0.0f);

    // Freed while running, the box leaves the chain.
    zh::box_free(tap);
    zh::run_vectors(1);
    // Five vectors of 16 reached the tap; the sixth ran without it.
    EXPECT_EQ(tapped.size(), 80u);
}

TEST_F(Embed, RealTimeThreadsRunTheChainAndTheClocks) {
    zh::Box* tap = make_tap();
    ASSERT_TRUE(tap);
    ASSERT_TRUE(zh::signal_source(tap, 0, ramp, nullptr));
    // Set before dsp_on, so that the dsp starts on the real-time threads.
    zh::set_realtime(true);
    zh::dsp_on(zh::DspSettings{});
    std::atomic<int> fired{0};
    t_clock* c = clock_new(&fired, reinterpret_cast<t_method>(count_firing));
    clock_fdelay(c, 2.0);
    auto start = std::chrono::steady_clock::now();
    // A default vector lasts 1.45 ms, so 20 ms take 14 vectors, the least number checked below.
    zh::run_ms(20.0);
    double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // the scheduler thread polls; on a loaded machine it may come a little late
    for (int i = 0; i < 2000 && fired.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped before tapped is read, because the vector has no lock against the thread that
    // appends to it.
    zh::dsp_off();
    zh::set_realtime(false);
    EXPECT_GE(waited, 15.0); // run_ms waits for the wall time of the vectors
    EXPECT_EQ(fired.load(), 1);
    ASSERT_GE(tapped.size(), 64u * 14);
    for (size_t i = 0; i < tapped.size(); ++i)
        ASSERT_EQ(tapped[i], static_cast<float>(i));
    // Freed while fired is still in scope, since the clock holds a pointer to it.
    clock_free(c);
    zh::box_free(tap);
}

} // namespace
