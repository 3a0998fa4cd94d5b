// Real time under load: the audio thread runs the chain, the scheduler
// thread runs the clock task whose time-base entries add frames into a line
// (zebex.ola~), and this thread, the message thread, sends parameters and
// frames through a generator, freezes and clears a line, changes scopes,
// makes and frees boxes while their perform routines run, and restarts
// signal processing. Meant for the thread sanitizer (0 reports); the checks
// hold in every build. ZEB_STRESS_SECONDS sets the duration (default 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/delayline.h"
#include "embed/embed.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

using zeb_test::make;
using zeb_test::send;

using Clock = std::chrono::steady_clock;

double stress_seconds() {
    const char* text = std::getenv("ZEB_STRESS_SECONDS");
    const double s = text ? std::atof(text) : 5.0;
    return s > 0.0 ? s : 5.0;
}

const zeb_delayline* line_named(const std::string& name) {
    t_atom value;
    if (!embed::name_value(embed::root(), name, &value))
        return nullptr;
    void* object = value.a_w.w_obj; // a packed field: copied out
    return static_cast<const zeb_delayline*>(object);
}

void ramp(float* out, int32_t n, int64_t first) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(first + i);
}

class RealtimeStress : public ::testing::Test {
  protected:
    void TearDown() override {
        embed::set_realtime(false);
        zeb_test::free_all(boxes);
    }
    std::vector<embed::Box*> boxes;
};

} // namespace

TEST_F(RealtimeStress, ThreeThreadsWithBothPluginsAndTheExampleObject) {
    // A hang (a region never let go, a run that never returns) fails in
    // seconds, however long the stress runs.
    zeb_test::Watchdog watchdog(30, "the real-time stress");
    embed::console_set_echo(false);
    embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    const int faults = embed::host_fault_count();
    embed::console_take();

    // st_ramp records a ramp and is left alone; st_toggled records one too
    // and is frozen, cleared and rescoped; st_frames takes the frames.
    embed::Box* recorder =
        make("zeb.dline~", {embed::atom_symbol("st_ramp"), embed::atom_int(200)});
    embed::Box* toggled =
        make("zeb.dline~", {embed::atom_symbol("st_toggled"), embed::atom_int(50)});
    embed::Box* target =
        make("zeb.dline~", {embed::atom_symbol("st_frames"), embed::atom_int(500)});
    embed::Box* ola = make("zebex.ola~", {embed::atom_symbol("st_frames"), embed::atom_int(256)});
    embed::Box* gen = make("zeb.gen=", {embed::atom_symbol("sine"), embed::atom_int(440)});
    boxes = {recorder, toggled, target, ola, gen};
    ASSERT_TRUE(recorder && toggled && target && ola && gen);
    std::string error;
    ASSERT_TRUE(embed::connect(gen, 0, ola, 0, &error)) << error;
    ASSERT_TRUE(embed::signal_source(recorder, 0, ramp, &error)) << error;
    ASSERT_TRUE(embed::signal_source(toggled, 0, ramp, &error)) << error;

    embed::DspSettings settings;
    settings.sample_rate = 48000;
    settings.vector_size = 64;
    settings.io_vector_size = 256;
    embed::set_realtime(true);
    embed::dsp_on(settings);
    embed::run_vectors(2);

    const uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    fmat* frame = embed::matrix_make("st_frame", 64, 1);
    std::vector<embed::Box*> temporary;
    int expected_errors = 0;
    double frames_seen = 0.0; // largest sum of |samples| of st_frames seen
    const auto end = Clock::now() + std::chrono::duration<double>(stress_seconds());
    int64_t iterations = 0;
    int restarts = 0;
    int made = 0;
    while (Clock::now() < end) {
        watchdog.progress();
        ++iterations;
        switch (random() % 16) {
        case 0:
        case 1:
        case 2:
        case 3: // a frame through the generator into the frame queue
            fmat_set_size(frame, 64, 1);
            std::fill(frame->values, frame->values + 64, 0.0f);
            send(gen, 0, "obj", {embed::atom_object(frame)});
            break;
        case 4:
            send(gen, 1, "float", {embed::atom_float(static_cast<float>(random() % 2000))});
            break;
        case 5:
            send(gen, 1, "list",
                 {embed::atom_int(static_cast<int32_t>(random() % 1000)), embed::atom_float(0.5f),
                  embed::atom_float(0.25f)});
            break;
        case 6:
            send(gen, 0, "set", {embed::atom_symbol(random() % 2 ? "sine" : "cosine")});
            break;
        case 7:
            send(toggled, 0, "freeze", {embed::atom_int(static_cast<int32_t>(random() % 2))});
            break;
        case 8:
            send(toggled, 0, "clear", {});
            break;
        case 9:
            send(toggled, 0, "scope", {embed::atom_symbol(random() % 2 ? "local" : "global")});
            break;
        case 10: // boxes made while the chain runs, freed later while it runs
        case 11:
            if (temporary.size() < 6) {
                const int kind = static_cast<int>(random() % 4);
                if (kind == 0) {
                    temporary.push_back(
                        make("zeb.dline~", {embed::atom_symbol("st_tmp" + std::to_string(made)),
                                            embed::atom_int(20)}));
                } else if (kind == 1) {
                    // The name is taken: an expected error, and a line of its own.
                    temporary.push_back(make("zeb.dline~", {embed::atom_symbol("st_ramp")}));
                    ++expected_errors;
                } else if (kind == 2) {
                    embed::Box* o =
                        make("zebex.ola~", {embed::atom_symbol("st_frames"), embed::atom_int(128)});
                    temporary.push_back(o);
                    ASSERT_TRUE(embed::connect(gen, 0, o, 0, &error)) << error;
                } else {
                    temporary.push_back(make("zeb.gen=", {embed::atom_symbol("cosine")}));
                }
                ++made;
            }
            break;
        case 12:
            if (!temporary.empty()) {
                const size_t k = random() % temporary.size();
                embed::box_free(temporary[k]); // perhaps while its perform routine runs
                temporary.erase(temporary.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
        case 13: // the new signal boxes join the chain; the time base restarts
            if (random() % 8 == 0) {
                embed::dsp_on(settings);
                ++restarts;
            }
            break;
        case 14:
            embed::run_vectors(1);
            break;
        default:
            embed::inspect([&] {
                const zeb_delayline* line = line_named("st_frames");
                double sum = 0.0;
                for (int32_t f = 0; line && f < line->size; ++f)
                    sum += std::fabs(line->buffer[f]);
                frames_seen = std::max(frames_seen, sum);
            });
            break;
        }
        // About one message per 50 us: the frames overlap a few deep.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    for (embed::Box* b : temporary)
        embed::box_free(b);
    watchdog.progress();
    embed::run_vectors(8);
    // One frame more into the line, frozen now so that its writer does not
    // overwrite what the frame adds: whatever the loop happened to see, a
    // frame reaches the line. It lands a quarter of a second ahead, so that
    // however late the threads run on a loaded machine it is not late.
    send(target, 0, "freeze", {embed::atom_int(1)});
    fmat_set_size(frame, 64, 1);
    std::fill(frame->values, frame->values + 64, 1.0f);
    send(ola, 0, "list", {embed::atom_object(frame), embed::atom_int(12000)});
    embed::run_vectors(12000 / 64 + 8);
    std::printf("%lld iterations, %d boxes made, %d restarts of dsp\n",
                static_cast<long long>(iterations), made, restarts);

    // The untouched line holds the ramp without a gap, oldest frame first
    // from the frame after its most recent vector.
    embed::inspect([&] {
        const zeb_delayline* line = line_named("st_ramp");
        ASSERT_NE(line, nullptr);
        ASSERT_GT(line->size, 0);
        const int32_t n = line->vector_size;
        const float newest = line->buffer[line->write_pos];
        for (int32_t i = 0; i < line->size; ++i) {
            const float want = newest + static_cast<float>(n - line->size + i);
            ASSERT_EQ(line->buffer[(line->write_pos + n + i) % line->size], want) << i;
        }
        // The toggled line holds ramp values or zeros; the frame line finite,
        // bounded values.
        const zeb_delayline* t = line_named("st_toggled");
        ASSERT_NE(t, nullptr);
        for (int32_t i = 0; i < t->size; ++i) {
            const float v = t->buffer[i];
            ASSERT_TRUE(v == std::floor(v) && v >= 0.0f && v <= newest + n) << v;
        }
        const zeb_delayline* f = line_named("st_frames");
        ASSERT_NE(f, nullptr);
        for (int32_t i = 0; i < f->size; ++i)
            ASSERT_TRUE(std::isfinite(f->buffer[i]) && std::fabs(f->buffer[i]) < 1e4f)
                << f->buffer[i];
    });
    double frames_now = 0.0;
    embed::inspect([&] {
        const zeb_delayline* line = line_named("st_frames");
        for (int32_t f = 0; line && f < line->size; ++f)
            frames_now += std::fabs(line->buffer[f]);
    });
    EXPECT_GT(frames_now, 0.0) << "no frame reached the line";
    std::printf("largest sum of the frame line seen: %g\n", frames_seen);

    embed::set_realtime(false);
    int errors = 0;
    for (const embed::ConsoleLine& line : embed::console_take_lines()) {
        if (line.kind == embed::ConsoleLine::Post)
            continue;
        // zebex.ola~ says what it could not place: a TIME under the block,
        // frames that came too late for the line under load
        if (line.text.starts_with("zebex.ola~: TIME ") ||
            line.text.find(" too late for line ") != std::string::npos)
            continue;
        ++errors;
        EXPECT_EQ(line.text, "zeb.dline~: name 'st_ramp' is already in use");
    }
    EXPECT_EQ(errors, expected_errors);
    EXPECT_EQ(embed::host_fault_count(), faults);
}
