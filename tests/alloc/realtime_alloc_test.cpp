// Perform routines and clock routines allocate nothing: a stand-in for the
// C allocator counts what is allocated inside the host's real-time sections
// while the package's objects run for 10,000 vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/embed.h"
#include "support/boxes.h"

extern "C" int64_t zeb_alloc_probe_count(void);

namespace {

using zeb_test::make;
using zeb_test::send;

class RealtimeAllocations : public ::testing::Test {
  protected:
    void SetUp() override {
        embed::console_set_echo(false);
        embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
        embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    }
    void TearDown() override { zeb_test::free_all(boxes); }
    std::vector<embed::Box*> boxes;
};

} // namespace

TEST_F(RealtimeAllocations, NoneInPerformRoutinesOrClockTasks) {
    // zeb.dline~ records a ramp, zeb.gen= adds to frames that zebex.ola~
    // queues and adds into a second line from its time-base entry (a clock
    // task), and the test fixture records too.
    embed::Box* line = make("zeb.dline~", {embed::atom_symbol("alloc_ramp"), embed::atom_int(250)});
    embed::Box* target =
        make("zeb.dline~", {embed::atom_symbol("alloc_frames"), embed::atom_int(250)});
    embed::Box* ola =
        make("zebex.ola~", {embed::atom_symbol("alloc_frames"), embed::atom_int(100)});
    embed::Box* gen = make("zeb.gen=", {embed::atom_symbol("sine"), embed::atom_int(440)});
    embed::Box* rec = make("zebtest.rec~", {});
    boxes = {line, target, ola, gen, rec};
    ASSERT_TRUE(line && target && ola && gen && rec);
    std::string error;
    ASSERT_TRUE(embed::connect(gen, 0, ola, 0, &error)) << error;
    fmat* recorded = embed::matrix_make("recorded", 4096, 1);
    fmat* frame = embed::matrix_make("frame", 64, 1);
    send(rec, 0, "obj", {embed::atom_object(recorded)});
    auto ramp = [](float* out, int32_t n, int64_t first) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(first + i);
    };
    ASSERT_TRUE(embed::signal_source(line, 0, ramp, &error)) << error;
    ASSERT_TRUE(embed::signal_source(rec, 0, ramp, &error)) << error;
    embed::DspSettings settings;
    settings.sample_rate = 48000;
    embed::dsp_on(settings);

    // Frames queue up on the message side (which may allocate) and are
    // added from the clock task (which must not).
    const int64_t before = zeb_alloc_probe_count();
    for (int i = 0; i < 1000; ++i) {
        send(gen, 0, "obj", {embed::atom_object(frame)});
        if (i % 100 == 50)
            send(line, 0, "freeze", {embed::atom_int(i % 200 == 50 ? 1 : 0)});
        embed::run_vectors(10);
    }
    EXPECT_EQ(zeb_alloc_probe_count() - before, 0);

    // The count is real: a perform routine that allocates is seen.
    send(rec, 0, "allocate", {});
    embed::run_vectors(10);
    EXPECT_GE(zeb_alloc_probe_count() - before, 10);
}
