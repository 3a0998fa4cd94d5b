// The overlap-add path end to end through the real plug-ins and the example
// object: zeb.gen= -> zebex.ola~ -> a line that zeb.dline~ writes. Offline
// the frames come back as one continuous signal, bit for bit what adding
// them at 64-sample hops gives; in real time every frame arrives while the
// three threads run (the thread-sanitizer build watches them).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "examples/ola/ola.h"
#include "host/embed.h"
#include "plugins/dline/dline.h"

namespace {

constexpr int32_t kHop = 64;
constexpr int32_t kRows = 128;

class OlaExample : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        zh::console_set_echo(false);
        zh::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
        for (const char* name : {"zeb.dline~", "zebex.ola~", "zeb.gen="}) {
            std::string error;
            ASSERT_TRUE(zh::load_class(name, &error)) << error;
        }
    }
    void SetUp() override { zh::console_take(); }
    void TearDown() override {
        zh::set_realtime(false);
        zh::dsp_none();
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            zh::box_free(*it);
        boxes.clear();
        EXPECT_EQ(zh::console_take(), std::vector<std::string>{});
    }

    zh::Box* make(const std::string& cls, const std::vector<t_atom>& args) {
        std::string error;
        zh::Box* b = zh::box_new(zh::root(), cls, args, &error);
        EXPECT_TRUE(b) << error;
        if (b)
            boxes.push_back(b);
        return b;
    }
    void send_frame(zh::Box* to, fmat* m) {
        std::string error;
        EXPECT_TRUE(zh::send(to, 0, "obj", {zh::atom_object(m)}, &error)) << error;
    }
    static void dsp_on() {
        zh::DspSettings settings;
        settings.sample_rate = 8000;
        settings.vector_size = 64;
        settings.io_vector_size = 64;
        zh::dsp_on(settings);
    }
    static zeb_delayline* line_of(zh::Box* d) {
        return reinterpret_cast<zeb_dline*>(zh::box_object(d))->client.delay_line;
    }
    // The ring oldest frame first: from the frame the next vector overwrites.
    static std::vector<float> oldest_first(const zeb_delayline* line) {
        std::vector<float> out(static_cast<size_t>(line->size));
        for (int32_t j = 0; j < line->size; j++)
            out[static_cast<size_t>(j)] =
                line->buffer[(line->write_pos + line->vector_size + j) % line->size];
        return out;
    }

    std::vector<zh::Box*> boxes;
};

TEST_F(OlaExample, FramesComeBackAsAContinuousSignal) {
    for (bool cubic : {false, true}) {
        SCOPED_TRACE(cubic ? "cubic, half a sample later" : "nearest");
        zh::Box* d = make("zeb.dline~", {zh::atom_symbol("out"), zh::atom_int(1000)});
        zh::Box* ola =
            make("zebex.ola~",
                 {zh::atom_symbol("out"), cubic ? zh::atom_float(2048.5f) : zh::atom_int(2048),
                  zh::atom_symbol("@interp"), zh::atom_symbol(cubic ? "cubic" : "nearest")});
        zh::Box* tone =
            make("zeb.gen=", {zh::atom_symbol("sine"), zh::atom_int(440), zh::atom_float(0.5f)});
        std::string error;
        ASSERT_TRUE(zh::connect(tone, 0, ola, 0, &error)) << error;
        dsp_on();
        zh::run_vectors(1);
        std::vector<std::vector<float>> frames;
        for (int32_t k = 0; k < 16; k++) {
            fmat* m = zh::matrix_make("frame", kRows, 1);
            send_frame(tone, m);
            frames.emplace_back(m->values, m->values + kRows);
            zh::run_vectors(1);
        }
        zh::dsp_off();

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
    zh::Box* d = make("zeb.dline~", {zh::atom_symbol("rt"), zh::atom_int(1000)});
    zh::Box* ola = make("zebex.ola~", {zh::atom_symbol("rt"), zh::atom_int(4096)});
    fmat* ones = zh::matrix_make("ones", kRows, 1);
    std::fill(ones->values, ones->values + kRows, 1.0f);
    zh::set_realtime(true);
    dsp_on();
    zh::run_vectors(2);
    const int32_t count = 12;
    for (int32_t k = 0; k < count; k++) {
        send_frame(ola, ones);
        zh::run_vectors(1);
    }
    // The frames are consumed by the scheduler thread, in its own time.
    const zebex_ola* o = reinterpret_cast<const zebex_ola*>(zh::box_object(ola));
    bool pending = true;
    for (int32_t tries = 0; pending && tries < 2000; tries++) {
        zh::inspect([&] { pending = o->queue.current != o->queue.tail; });
        if (pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(pending) << "frames still waiting after 10 s";
    double sum = 0.0;
    zh::inspect([&] {
        const zeb_delayline* line = line_of(d);
        for (int32_t f = 0; f < line->size; f++)
            sum += line->buffer[f];
    });
    EXPECT_EQ(sum, double(count * kRows));

    // Freed with frames still waiting, while the threads run.
    for (int32_t k = 0; k < 4; k++)
        send_frame(ola, ones);
    zh::box_free(ola);
    boxes.erase(boxes.begin() + 1);
    zh::run_vectors(4);
}

} // namespace
