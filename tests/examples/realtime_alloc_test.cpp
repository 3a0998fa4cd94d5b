// The frame tap's and the resynthesiser's entries, which cut or make a frame
// and send it through zeb.gen= into zebex.ola~ inside the clock task, and
// their perform routines allocate nothing: the allocation probe counts what
// is allocated in the host's real-time sections over 10,000 vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/embed.h"
#include "support/boxes.h"

extern "C" int64_t zeb_alloc_probe_count(void);

namespace {

using zeb_test::make;
using zeb_test::send;

TEST(ExampleAllocations, NoneInTheEntriesOrPerformRoutines) {
    embed::console_set_echo(false);
    embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    std::vector<embed::Box*> boxes = {
        make("zeb.dline~", {embed::atom_symbol("alloc_in"), embed::atom_int(250)}),
        make("zeb.dline~", {embed::atom_symbol("alloc_out"), embed::atom_int(250)}),
        make("zebex.tap~",
             {embed::atom_symbol("alloc_in"), embed::atom_int(512), embed::atom_int(128),
              embed::atom_symbol("@window"), embed::atom_symbol("hann")}),
        make("zeb.gen=",
             {embed::atom_symbol("sine"), embed::atom_int(440), embed::atom_float(0.1f)}),
        make("zebex.ola~", {embed::atom_symbol("alloc_out"), embed::atom_int(2048)}),
        make("zebex.resynth~", {embed::atom_int(1024), embed::atom_int(256)}),
    };
    for (embed::Box* b : boxes)
        ASSERT_TRUE(b);
    embed::console_take(); // the banner
    std::string error;
    ASSERT_TRUE(embed::connect(boxes[2], 0, boxes[3], 0, &error)) << error;
    ASSERT_TRUE(embed::connect(boxes[3], 0, boxes[4], 1, &error)) << error;
    ASSERT_TRUE(embed::connect(boxes[5], 0, boxes[4], 1, &error)) << error;
    send(boxes[5], 0, "freqs", {embed::atom_int(220), embed::atom_int(330), embed::atom_int(440)});
    send(boxes[5], 0, "amps",
         {embed::atom_float(0.1f), embed::atom_float(0.1f), embed::atom_float(0.1f)});
    ASSERT_TRUE(embed::signal_source(
        boxes[0], 0,
        [](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>((first + i) % 100) * 0.01f;
        },
        &error))
        << error;
    embed::DspSettings settings;
    settings.sample_rate = 48000;
    embed::dsp_on(settings);
    embed::run_vectors(100);
    const int64_t before = zeb_alloc_probe_count();
    for (int i = 0; i < 100; ++i) {
        // settings change on the message side meanwhile (which may allocate)
        send(boxes[5], 0, "phases", {embed::atom_float(0.1f * i)});
        send(boxes[2], 0, "window", {embed::atom_symbol(i % 2 ? "hann" : "sqrthann")});
        embed::run_vectors(100);
    }
    EXPECT_EQ(zeb_alloc_probe_count() - before, 0);
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{});
    zeb_test::free_all(boxes);
}

} // namespace
