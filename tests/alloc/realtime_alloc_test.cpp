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
        zh::console_set_echo(false);
        zh::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
        zh::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    }
    void TearDown() override { zeb_test::free_all(boxes); }
    std::vector<zh::Box*> boxes;
};

} // namespace

TEST_F(RealtimeAllocations, NoneInPerformRoutinesOrClockTasks) {
    // zeb.dline~ records a ramp, zeb.gen= adds to frames that zebex.ola~
    // queues and adds into a second line from its time-base entry (a clock
    // task), and the test fixture records too.
    zh::Box* line = make("zeb.dline~", {zh::atom_symbol("alloc_ramp"), zh::atom_int(250)});
    zh::Box* target = make("zeb.dline~", {zh::atom_symbol("alloc_frames"), zh::atom_int(250)});
    zh::Box* ola = make("zebex.ola~", {zh::atom_symbol("alloc_frames"), zh::atom_int(100)});
    zh::Box* gen = make("zeb.gen=", {zh::atom_symbol("sine"), zh::atom_int(440)});
    zh::Box* rec = make("zebtest.rec~", {});
    boxes = {line, target, ola, gen, rec};
    ASSERT_TRUE(line && target && ola && gen && rec);
    std::string error;
    ASSERT_TRUE(zh::connect(gen, 0, ola, 0, &error)) << error;
    fmat* recorded = zh::matrix_make("recorded", 4096, 1);
    fmat* frame = zh::matrix_make("frame", 64, 1);
    send(rec, 0, "obj", {zh::atom_object(recorded)});
    auto ramp = [](float* out, int32_t n, int64_t first) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(first + i);
    };
    ASSERT_TRUE(zh::signal_source(line, 0, ramp, &error)) << error;
    ASSERT_TRUE(zh::signal_source(rec, 0, ramp, &error)) << error;
    zh::DspSettings settings;
    settings.sample_rate = 48000;
    zh::dsp_on(settings);

    // Frames queue up on the message side (which may allocate) and are
    // added from the clock task (which must not).
    const int64_t before = zeb_alloc_probe_count();
    for (int i = 0; i < 1000; ++i) {
        send(gen, 0, "obj", {zh::atom_object(frame)});
        if (i % 100 == 50)
            send(line, 0, "freeze", {zh::atom_int(i % 200 == 50 ? 1 : 0)});
        zh::run_vectors(10);
    }
    EXPECT_EQ(zeb_alloc_probe_count() - before, 0);

    // The count is real: a perform routine that allocates is seen.
    send(rec, 0, "allocate", {});
    zh::run_vectors(10);
    EXPECT_GE(zeb_alloc_probe_count() - before, 10);
}
