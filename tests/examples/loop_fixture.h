// What the tests of the example objects share: the classes loaded from the
// build's example plug-ins, boxes made in the root patcher and freed after
// each test, and the samples a delay line holds for a package time.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/delayline.h"
#include "embed/embed.h"
#include "plugins/dline/dline.h"
#include "support/boxes.h"

namespace zeb_test {

class LoopTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        embed::console_set_echo(false);
        embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
        for (const char* name :
             {"zeb.dline~", "zeb.gen=", "zebex.ola~", "zebex.tap~", "zebex.resynth~"}) {
            std::string error;
            ASSERT_TRUE(embed::load_class(name, &error)) << error;
        }
    }
    void SetUp() override { embed::console_take(); }
    void TearDown() override {
        embed::set_realtime(false);
        free_all(boxes);
        EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    }

    embed::Box* box(const std::string& cls, const std::vector<t_atom>& args) {
        embed::Box* b = make(cls, args);
        if (b)
            boxes.push_back(b);
        return b;
    }
    void connect(embed::Box* from, int outlet, embed::Box* to, int inlet) {
        std::string error;
        ASSERT_TRUE(embed::connect(from, outlet, to, inlet, &error)) << error;
    }
    static void dsp_on(int32_t sr = 8000, int32_t vs = 64, int32_t io = 64) {
        embed::DspSettings settings;
        settings.sample_rate = sr;
        settings.vector_size = vs;
        settings.io_vector_size = io;
        embed::dsp_on(settings);
    }
    static zeb_delayline* line_of(embed::Box* d) {
        return reinterpret_cast<zeb_dline*>(embed::box_object(d))->client.delay_line;
    }
    // The ring frame that the line's writer writes (or wrote) at package time
    // X: write_pos is the start of the vector that ended at line_time.
    static float at_time(const zeb_delayline* line, int64_t x) {
        const int64_t start = static_cast<int64_t>(line->line_time) - line->vector_size;
        int64_t f = (line->write_pos + (x - start)) % line->size;
        if (f < 0)
            f += line->size;
        return line->buffer[f * line->channels];
    }
    // Samples of package times first ... first + count - 1, read while no
    // other thread works on the line.
    static std::vector<float> times(embed::Box* d, int64_t first, int64_t count) {
        std::vector<float> out(static_cast<size_t>(count));
        embed::inspect([&] {
            const zeb_delayline* line = line_of(d);
            for (int64_t k = 0; k < count; k++)
                out[static_cast<size_t>(k)] = at_time(line, first + k);
        });
        return out;
    }

    std::vector<embed::Box*> boxes;
};

// A test signal as a pure function of the sample index, in [-1, 1): any
// misplaced sample shows.
inline float test_signal(int64_t i) {
    uint32_t z = static_cast<uint32_t>(i) * 2654435761u + 0x9e3779b9u;
    z ^= z >> 15;
    z *= 0x2c1b3c6du;
    z ^= z >> 12;
    return static_cast<float>(static_cast<int32_t>(z >> 8)) / 8388608.0f - 1.0f;
}

} // namespace zeb_test
