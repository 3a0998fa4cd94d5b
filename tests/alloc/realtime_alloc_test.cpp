// Perform routines and clock routines allocate nothing: a stand-in for the
// C allocator counts what is allocated inside the host's real-time sections
// while the package's objects run for 10,000 vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/embed.h"

extern "C" int64_t zeb_alloc_probe_count(void);

namespace {

zh::Box* make(const std::string& class_name, const std::vector<t_atom>& args) {
    std::string error;
    zh::Box* b = zh::box_new(zh::root(), class_name, args, &error);
    EXPECT_TRUE(b) << error;
    return b;
}

void send(zh::Box* b, int inlet, const std::string& selector, const std::vector<t_atom>& atoms) {
    std::string error;
    EXPECT_TRUE(zh::send(b, inlet, selector, atoms, &error)) << error;
}

class RealtimeAllocations : public ::testing::Test {
  protected:
    void SetUp() override {
        zh::console_set_echo(false);
        zh::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
    }
    void TearDown() override {
        zh::dsp_none();
        for (zh::Box* b : boxes)
            zh::box_free(b);
    }
    std::vector<zh::Box*> boxes;
};

} // namespace

TEST_F(RealtimeAllocations, NoneInPerformRoutinesOrClockTasks) {
    zh::Box* rec = make("zebtest.rec~", {});
    boxes.push_back(rec);
    zh::Box* gen = make("zeb.gen=", {zh::atom_symbol("sine"), zh::atom_int(440)});
    boxes.push_back(gen);
    fmat* target = zh::matrix_make("recorded", 4096, 1);
    fmat* frame = zh::matrix_make("frame", 64, 2);
    send(rec, 0, "obj", {zh::atom_object(target)});
    ASSERT_TRUE(zh::signal_source(
        rec, 0,
        [](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(first + i);
        },
        nullptr));
    zh::DspSettings settings;
    settings.sample_rate = 48000;
    zh::dsp_on(settings);

    const int64_t before = zeb_alloc_probe_count();
    for (int i = 0; i < 100; ++i) {
        send(gen, 0, "obj", {zh::atom_object(frame)}); // message side: not counted
        zh::run_vectors(100);
    }
    EXPECT_EQ(zeb_alloc_probe_count() - before, 0);

    // The count is real: a perform routine that allocates is seen.
    send(rec, 0, "allocate", {});
    zh::run_vectors(10);
    EXPECT_GE(zeb_alloc_probe_count() - before, 10);
}
