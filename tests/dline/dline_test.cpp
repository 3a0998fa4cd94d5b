// zeb.dline~ through the real plug-in: the line its name creates and how it
// is sized, written, frozen and cleared; restarts and a chain built again;
// "no delay line defined"; names and scope across sub-patchers; lifetimes
// of a line held elsewhere; and, in real time, messages racing the perform
// routine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/package.h"
#include "embed/embed.h"
#include "plugins/dline/dline.h"
#include "sim/sim.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

using Lines = std::vector<std::string>;

using zeb_test::f;
using zeb_test::i;
using zeb_test::s;

const std::string no_line = "zeb.dline~: no delay line defined";

class DlineObject : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        embed::console_set_echo(false);
        std::string error;
        ASSERT_TRUE(embed::load_class("zeb.dline~", &error)) << error;
    }
    void SetUp() override { embed::console_take(); }
    void TearDown() override {
        embed::set_realtime(false);
        zeb_test::free_all(boxes);
        for (embed::Patcher* p : patchers)
            embed::patcher_free(p);
        patchers.clear();
    }

    embed::Box* make(const std::vector<t_atom>& args, embed::Patcher* p = nullptr) {
        embed::Box* b = zeb_test::make("zeb.dline~", args, p);
        if (b)
            boxes.push_back(b);
        return b;
    }
    void send(embed::Box* b, const std::string& selector, const std::vector<t_atom>& atoms = {}) {
        zeb_test::send(b, 0, selector, atoms);
    }
    void feed_ramp(embed::Box* b) {
        std::string error;
        EXPECT_TRUE(embed::signal_source(
            b, 0,
            [](float* out, int32_t n, int64_t first) {
                for (int32_t k = 0; k < n; k++)
                    out[k] = static_cast<float>(first + k);
            },
            &error))
            << error;
    }
    void dsp_on(int32_t sr = 8000, int32_t vs = 64, int32_t io = 64) {
        embed::DspSettings settings;
        settings.sample_rate = sr;
        settings.vector_size = vs;
        settings.io_vector_size = io;
        embed::dsp_on(settings);
    }
    static zeb_dline* object(embed::Box* b) {
        return reinterpret_cast<zeb_dline*>(embed::box_object(b));
    }
    static zeb_delayline* line_of(embed::Box* b) { return object(b)->client.delay_line; }
    static zeb_delayline* named(const std::string& name, embed::Patcher* from = nullptr) {
        t_atom value;
        if (!embed::name_value(from, name, &value))
            return nullptr;
        void* line = value.a_w.w_obj;
        return value.a_type == ATOM_OBJECT ? static_cast<zeb_delayline*>(line) : nullptr;
    }
    static std::vector<float> ring(const zeb_delayline* line) {
        return std::vector<float>(line->buffer, line->buffer + line->size);
    }

    std::vector<embed::Box*> boxes;
    std::vector<embed::Patcher*> patchers;
};

TEST_F(DlineObject, ANameCreatesAOneChannelLineSizedWhenProcessingStarts) {
    embed::Box* d = make({s("rec")});
    zeb_delayline* line = line_of(d);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(named("rec"), line);
    EXPECT_EQ(line->header.cls, zeb_package_get()->delayline_class);
    EXPECT_EQ(line->type, zeb_delayline_access_read);
    EXPECT_EQ(line->length_ms, 100.0);
    EXPECT_EQ(line->channels, 1);
    EXPECT_EQ(line->header.refcount, 1);
    EXPECT_EQ(line->size, 0);
    EXPECT_EQ(object(d)->frozen, 0);
    embed::Box* e = make({s("other"), f(250.0f)});
    EXPECT_EQ(line_of(e)->length_ms, 250.0);

    sim_time_set(1234.0);
    dsp_on();
    // 100 ms at 8 kHz: ceil(800 + 0.5) = 801 samples, 13 vectors of 64 and a
    // host block of 64 = 896 frames.
    EXPECT_EQ(line->length_samples, 801);
    EXPECT_EQ(line->size, 896);
    EXPECT_EQ(line->line_time, 0.0);
    EXPECT_EQ(line->host_time, 1234.0);
    EXPECT_EQ(line->vector_ms, 8.0);
    EXPECT_EQ(embed::console_take(), Lines{});
}

// The longest line at a low rate asks for a block that a 32-bit host cannot
// give (8.6 GB at 999 Hz; 2.4 GB at 280 Hz, which a 32-bit build can count):
// the host refuses it, the line says so and stays unsized, and the run goes
// on writing nothing.
TEST_F(DlineObject, ALineTooLargeForTheHostsMemoryStaysUnsized) {
    for (int32_t sr : {999, 280}) {
        SCOPED_TRACE(sr);
        embed::Box* d = make({s("huge"), i(2147483647)});
        feed_ramp(d);
        dsp_on(sr);
        zeb_delayline* line = line_of(d);
        EXPECT_EQ(line->buffer, nullptr);
        EXPECT_EQ(line->capacity, 0);
        EXPECT_EQ(line->size, 0);
        const Lines lines = embed::console_take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("(the line stays unsized)"), std::string::npos) << lines[0];
        embed::run_vectors(4);
        EXPECT_EQ(line->write_pos, 0);
        embed::dsp_off();
        zeb_test::free_all(boxes);
    }
}

TEST_F(DlineObject, WritesEachVectorOneVectorOn) {
    embed::Box* d = make({s("rec")});
    feed_ramp(d);
    dsp_on();
    zeb_delayline* line = line_of(d);
    std::vector<int32_t> positions;
    for (int32_t k = 0; k < 15; k++) {
        embed::run_vectors(1);
        positions.push_back(line->write_pos);
        EXPECT_EQ(line->buffer[line->write_pos], static_cast<float>(64 * k));
        EXPECT_EQ(line->buffer[line->write_pos + 63], static_cast<float>(64 * k + 63));
        EXPECT_EQ(line->line_time, 64.0 * (k + 1));
    }
    std::vector<int32_t> expected;
    for (int32_t p = 64; p <= 832; p += 64)
        expected.push_back(p);
    expected.push_back(0);
    expected.push_back(64);
    EXPECT_EQ(positions, expected);
}

// Every start of processing sets the line's time to 0 with the package's,
// so that adders find the line's newest vector at the package time.
TEST_F(DlineObject, ARestartSetsTheLineTimeBackToZero) {
    embed::Box* d = make({s("rec")});
    dsp_on();
    zeb_delayline* line = line_of(d);
    embed::run_vectors(5);
    EXPECT_EQ(line->line_time, 5 * 64.0);
    embed::dsp_off();
    embed::run_vectors(2); // stopped: no write
    EXPECT_EQ(line->line_time, 5 * 64.0);
    sim_time_set(5000.0);
    dsp_on();
    EXPECT_EQ(line->line_time, 0.0);
    EXPECT_EQ(line->host_time, 5000.0);
    zeb_timebase* package_time = &zeb_package_get()->timebase;
    EXPECT_EQ(zeb_timebase_get_time(package_time), 0.0);
    embed::run_vectors(1);
    EXPECT_EQ(line->line_time, 64.0);
    EXPECT_EQ(zeb_timebase_get_time(package_time), line->line_time);
}

TEST_F(DlineObject, FreezeByEveryArgumentKind) {
    embed::Box* d = make({s("rec")});
    feed_ramp(d);
    dsp_on();
    zeb_delayline* line = line_of(d);
    embed::run_vectors(1);
    struct Step {
        const char* name;
        std::vector<t_atom> atoms;
        bool frozen;
    } steps[] = {
        {"no argument freezes", {}, true},
        {"0 unfreezes", {i(0)}, false},
        {"3 freezes", {i(3)}, true},
        {"0.7 unfreezes", {f(0.7f)}, false},
        {"-2 freezes", {i(-2)}, true},
        {"-0.5 unfreezes", {f(-0.5f)}, false},
        {"2.5 freezes", {f(2.5f)}, true},
        {"a symbol changes nothing (frozen)", {s("on")}, true},
        {"0.0 unfreezes", {f(0.0f)}, false},
        {"a symbol changes nothing (writing)", {s("off")}, false},
        {"1e10 freezes (held in 32 bits)", {f(1e10f)}, true},
        {"NaN changes nothing (frozen)", {f(std::numeric_limits<float>::quiet_NaN())}, true},
        {"-1e10 freezes", {f(-1e10f)}, true},
        {"0 unfreezes again", {i(0)}, false},
        {"NaN changes nothing (writing)", {f(std::numeric_limits<float>::quiet_NaN())}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        send(d, "freeze", step.atoms);
        const int32_t pos = line->write_pos;
        const double time = line->line_time;
        const std::vector<float> before = ring(line);
        embed::run_vectors(3);
        EXPECT_EQ(line->line_time, time + 3 * 64.0);
        if (step.frozen) {
            EXPECT_EQ(line->write_pos, pos);
            EXPECT_EQ(ring(line), before);
        } else {
            EXPECT_EQ(line->write_pos, (pos + 3 * 64) % 896);
            EXPECT_NE(ring(line), before);
        }
    }
    EXPECT_EQ(embed::console_take(), Lines{});
}

TEST_F(DlineObject, ClearZeroesTheRingAndStartsAgain) {
    embed::Box* d = make({s("rec")});
    feed_ramp(d);
    dsp_on();
    zeb_delayline* line = line_of(d);
    embed::run_vectors(5);
    const double time = line->line_time;
    send(d, "clear");
    EXPECT_EQ(ring(line), std::vector<float>(896, 0.0f));
    EXPECT_EQ(line->write_pos, 0);
    EXPECT_EQ(line->line_time, time);
    embed::run_vectors(1);
    EXPECT_EQ(line->write_pos, 64);
    EXPECT_EQ(line->buffer[64], 320.0f);

    // Without a line there is nothing to clear. (Made while processing runs,
    // the box joins a chain built anew, and says it has no line.)
    embed::Box* none = make({});
    EXPECT_EQ(embed::console_take(), Lines{no_line});
    send(none, "clear");
    EXPECT_EQ(embed::console_take(), Lines{});
}

// A box made or freed while processing runs builds the chain again, as the
// host does: the new one writes from the next vector, and every line's "dsp"
// method runs again, so the package time starts again at 0.
TEST_F(DlineObject, ABoxMadeOrFreedWhileProcessingRunsBuildsTheChainAgain) {
    embed::Box* a = make({s("first")});
    dsp_on();
    embed::run_vectors(3);
    EXPECT_EQ(line_of(a)->line_time, 3 * 64.0);
    embed::Box* b = make({s("second")});
    feed_ramp(b);
    ASSERT_NE(line_of(b)->buffer, nullptr);
    embed::run_vectors(2);
    EXPECT_EQ(line_of(a)->line_time, 2 * 64.0);
    EXPECT_EQ(line_of(b)->line_time, 2 * 64.0);
    EXPECT_EQ(line_of(b)->buffer[64], 0.0f);
    EXPECT_EQ(line_of(b)->buffer[191], 127.0f);
    embed::box_free(b);
    boxes.pop_back();
    embed::run_vectors(1);
    EXPECT_EQ(line_of(a)->line_time, 64.0);
    EXPECT_EQ(zeb_package_get()->timebase.tick_end, 64.0);
}

// Reported at every start of signal processing and at no other time; the
// perform routine runs all the same and keeps the package time moving.
TEST_F(DlineObject, NoLineIsReportedAtEveryStartOnly) {
    embed::Box* d = make({});
    EXPECT_EQ(embed::console_take(), Lines{});
    feed_ramp(d);
    dsp_on();
    EXPECT_EQ(embed::console_take(), Lines{no_line});
    zeb_timebase* tb = &zeb_package_get()->timebase;
    EXPECT_EQ(tb->tick_end, 0.0);
    embed::run_vectors(5);
    EXPECT_EQ(tb->tick_end, 5 * 64.0);
    EXPECT_EQ(object(d)->client.timebase_client.local_time, 5 * 64.0);
    send(d, "freeze");
    send(d, "clear");
    EXPECT_EQ(embed::console_take(), Lines{});
    dsp_on();
    EXPECT_EQ(embed::console_take(), Lines{no_line});
    embed::dsp_off();
    embed::run_vectors(2);
    EXPECT_EQ(embed::console_take(), Lines{});
    // An object with a line says nothing.
    make({s("rec")});
    dsp_on();
    EXPECT_EQ(embed::console_take(), Lines{no_line});
}

TEST_F(DlineObject, TwoObjectsOfOneName) {
    embed::Box* first = make({s("x")});
    embed::Box* second = make({s("x")});
    EXPECT_EQ(embed::console_take(), Lines{"zeb.dline~: name 'x' is already in use"});
    zeb_delayline* mine = line_of(second);
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, line_of(first));
    EXPECT_EQ(named("x"), line_of(first));
    // The second writes into its own line, which no name shows.
    feed_ramp(second);
    dsp_on();
    embed::run_vectors(2);
    EXPECT_EQ(mine->write_pos, 128);
    EXPECT_EQ(mine->buffer[128], 64.0f);
    EXPECT_EQ(line_of(first)->buffer[128], 0.0f);
}

// A name is made global at once; "@scope local" or the scope message keeps
// it to its patcher and those inside it.
TEST_F(DlineObject, ScopeAcrossSubPatchers) {
    embed::Patcher* top = embed::patcher_new(nullptr);
    patchers.push_back(top);
    embed::Patcher* a = embed::patcher_new(top);
    embed::Patcher* inner = embed::patcher_new(a);
    embed::Patcher* b = embed::patcher_new(top);
    embed::Box* local = make({s("x"), s("@scope"), s("local")}, a);
    embed::Box* global = make({s("y")}, b);
    auto sees = [](embed::Patcher* p, const char* name) { return named(name, p) != nullptr; };
    EXPECT_TRUE(sees(a, "x"));
    EXPECT_TRUE(sees(inner, "x"));
    EXPECT_FALSE(sees(top, "x"));
    EXPECT_FALSE(sees(b, "x"));
    EXPECT_TRUE(sees(top, "y") && sees(a, "y") && sees(inner, "y") && sees(b, "y"));
    send(local, "scope", {s("global")});
    EXPECT_TRUE(sees(top, "x") && sees(b, "x"));
    send(local, "scope", {s("local")});
    EXPECT_FALSE(sees(top, "x"));
    send(global, "scope", {s("local")});
    EXPECT_FALSE(sees(top, "y"));
    EXPECT_TRUE(sees(b, "y"));
    EXPECT_EQ(embed::console_take(), Lines{});

    // Another patcher's object takes x globally; the first one's name then
    // cannot be made global, each time it is asked.
    embed::Box* other = make({s("x")}, b);
    EXPECT_EQ(embed::console_take(), Lines{});
    EXPECT_EQ(named("x", top), line_of(other));
    EXPECT_EQ(named("x", inner), line_of(local));
    const std::string refused = "zeb.dline~: name 'x' already defined with global scope (set to "
                                "local)";
    send(local, "scope", {s("global")});
    send(local, "scope", {s("global")});
    EXPECT_EQ(embed::console_take(), (Lines{refused, refused}));
    EXPECT_EQ(named("x", top), line_of(other));

    // A scope of another name is refused, with a name or without.
    send(local, "scope", {s("both")});
    embed::Box* nameless = make({s("@scope"), s("far")});
    send(nameless, "scope", {s("near")});
    send(nameless, "scope", {s("global")});
    const std::string invalid = "zeb.dline~: invalid argument for scope";
    EXPECT_EQ(embed::console_take(), (Lines{invalid, invalid, invalid}));
    EXPECT_EQ(line_of(nameless), nullptr);
}

// Freeing the creator of a line that something else holds clears the name
// and leaves the line; the last holder's release destroys it (the sanitizer
// build sees a leak or a use after free).
TEST_F(DlineObject, AHeldLineOutlivesItsCreator) {
    embed::Box* d = make({s("kept")});
    feed_ramp(d);
    dsp_on();
    embed::run_vectors(2);
    zeb_delayline* line = line_of(d);
    line->header.refcount += 1; // another holder
    embed::dsp_off();
    embed::box_free(d);
    boxes.clear();
    EXPECT_EQ(named("kept"), nullptr);
    EXPECT_EQ(line->header.refcount, 1);
    EXPECT_EQ(line->write_pos, 128);
    EXPECT_EQ(line->buffer[128], 64.0f);
    if (--line->header.refcount <= 0)
        hxs_object_destroy(line);

    // A box that is the only holder takes its line along.
    hxs_class* lines = zeb_package_get()->delayline_class;
    const int32_t before = kmrsim_live_objects(lines);
    embed::Box* gone = make({s("gone")});
    EXPECT_EQ(kmrsim_live_objects(lines), before + 1);
    embed::box_free(gone);
    boxes.clear();
    EXPECT_EQ(named("gone"), nullptr);
    EXPECT_EQ(kmrsim_live_objects(lines), before);
    // The name is free again.
    make({s("gone")});
    EXPECT_EQ(embed::console_take(), Lines{});
}

// In real time "clear", "freeze" and the scope run in this thread while the
// audio thread writes: the thread-sanitizer build sees any unguarded access.
TEST_F(DlineObject, MessagesRaceThePerformRoutineSafely) {
    embed::Box* d = make({s("rt")});
    feed_ramp(d);
    embed::set_realtime(true);
    dsp_on(8000, 16, 16);
    for (int32_t k = 0; k < 40; k++) {
        send(d, "clear");
        send(d, "freeze", {i(k % 2)});
        send(d, "scope", {s(k % 3 ? "global" : "local")});
        embed::run_vectors(1);
    }
    send(d, "freeze", {i(0)});
    // A run that comes late waits for the next vector to end, which may have
    // started before the message: the second run's vectors start after it.
    embed::run_vectors(4);
    embed::run_vectors(4);
    embed::set_realtime(false);
    zeb_delayline* line = line_of(d);
    EXPECT_GT(line->line_time, 40 * 16.0);
    EXPECT_NE(ring(line), std::vector<float>(static_cast<size_t>(line->size), 0.0f));
}

// A reader of the line in the time base's critical region on the scheduler
// thread, as a clock task's entry is (zebex.tap~ cutting a frame): it holds
// the region until "clear" waits for it or has run, and notes whether the
// ring changed under it.
struct RegionReader {
    t_critical region = nullptr;
    const zeb_delayline* line = nullptr;
    std::atomic<int> state{0}; // 1 inside, 2 done
    std::atomic<bool> cleared{false};
    bool changed_inside = false;
    bool clear_waited = false;

    static void task(RegionReader* r) {
        critical_enter(r->region);
        const std::vector<float> before(r->line->buffer, r->line->buffer + r->line->size);
        r->state = 1;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sim_critical_waiters(r->region) == 0 && !r->cleared.load() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        r->clear_waited = sim_critical_waiters(r->region) > 0;
        r->changed_inside =
            std::vector<float>(r->line->buffer, r->line->buffer + r->line->size) != before;
        critical_exit(r->region);
        r->state = 2;
    }
};

// "clear" takes the time base's region: a reader inside it never sees the
// ring change under it; the clear waits, then runs.
TEST_F(DlineObject, ClearWaitsForAReaderInTheRegion) {
    zeb_test::Watchdog watchdog(30, "ClearWaitsForAReaderInTheRegion");
    embed::Box* d = make({s("held")});
    feed_ramp(d);
    embed::set_realtime(true);
    dsp_on(8000, 16, 16);
    embed::run_vectors(4);
    embed::dsp_off(); // no vector enters the region from now on
    RegionReader reader;
    reader.region = object(d)->client.timebase_client.timebase->critical;
    reader.line = line_of(d);
    ASSERT_NE(ring(reader.line), std::vector<float>(static_cast<size_t>(reader.line->size), 0.0f));
    t_clock* c = clock_new(&reader, reinterpret_cast<t_method>(RegionReader::task));
    clock_fdelay(c, 0.0);
    while (reader.state.load() != 1)
        std::this_thread::yield();
    send(d, "clear");
    reader.cleared = true;
    while (reader.state.load() != 2)
        std::this_thread::yield();
    embed::set_realtime(false);
    clock_free(c);
    EXPECT_TRUE(reader.clear_waited);
    EXPECT_FALSE(reader.changed_inside);
    EXPECT_EQ(ring(line_of(d)), std::vector<float>(static_cast<size_t>(line_of(d)->size), 0.0f));
}

} // namespace
