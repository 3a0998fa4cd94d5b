// Every class at every sample rate, vector size and kind of host block: ten
// seconds of audio each, under the sanitizers, with the delay line's content
// and the generator's phase checked against what they must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/delayline.h"
#include "embed/embed.h"
#include "plugins/gen/accumulate.h"
#include "support/boxes.h"
#include "support/watchdog.h"

namespace {

using zeb_test::make;

struct Point {
    int32_t sample_rate;
    int32_t vector_size;
    int32_t io_vector_size; // the host block
};

std::vector<Point> points() {
    std::vector<Point> all;
    for (int32_t sr : {8000, 22050, 44100, 48000, 96000, 192000})
        for (int32_t vs : {1, 2, 16, 64, 512, 4096})
            for (int32_t io : {vs, 2 * vs, vs + vs / 2 + 1})  // equal, twice, not a multiple
                if (io == vs || io == 2 * vs || io % vs != 0) // (of 1, every block is one)
                    if (all.empty() || all.back().io_vector_size != io ||
                        all.back().vector_size != vs)
                        all.push_back({sr, vs, io});
    return all;
}

std::string name_of(const testing::TestParamInfo<Point>& info) {
    const Point& p = info.param;
    return "sr" + std::to_string(p.sample_rate) + "_vs" + std::to_string(p.vector_size) + "_io" +
           std::to_string(p.io_vector_size);
}

const zeb_delayline* line_named(const std::string& name) {
    t_atom value;
    if (!embed::name_value(embed::root(), name, &value))
        return nullptr;
    void* object = value.a_w.w_obj; // a packed field: copied out
    return static_cast<const zeb_delayline*>(object);
}

class Sweep : public testing::TestWithParam<Point> {
  protected:
    void TearDown() override { zeb_test::free_all(boxes); }
    std::vector<embed::Box*> boxes;
};

} // namespace

TEST_P(Sweep, TenSecondsOfEveryClass) {
    // A hang fails in seconds: every vector is progress.
    zeb_test::Watchdog watchdog(30, "the sweep point");
    const Point p = GetParam();
    embed::console_set_echo(false);
    embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    const int faults = embed::host_fault_count();
    embed::console_take();

    embed::Box* recorder =
        make("zeb.dline~", {embed::atom_symbol("sweep_ramp"), embed::atom_int(100)});
    embed::Box* silent =
        make("zeb.dline~", {embed::atom_symbol("sweep_frames"), embed::atom_int(100)});
    embed::Box* ola = make("zebex.ola~", {embed::atom_symbol("sweep_frames")});
    embed::Box* gen = make("zeb.gen=", {embed::atom_symbol("cosine"), embed::atom_int(1000)});
    embed::Box* print = make("print", {embed::atom_symbol("sweep")});
    boxes = {recorder, silent, ola, gen, print};
    ASSERT_TRUE(recorder && silent && ola && gen && print);
    std::string error;
    ASSERT_TRUE(embed::connect(gen, 0, ola, 0, &error)) << error;
    ASSERT_TRUE(embed::connect(gen, 0, print, 0, &error)) << error;
    ASSERT_TRUE(embed::signal_source(
        recorder, 0,
        [](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(first + i);
        },
        &error))
        << error;

    embed::DspSettings settings;
    settings.sample_rate = p.sample_rate;
    settings.vector_size = p.vector_size;
    settings.io_vector_size = p.io_vector_size;
    embed::dsp_on(settings);

    // A frame about every quarter second; the generator's phase runs on at
    // 1000 Hz from the first one, over the samples processed.
    const int64_t vectors = (10 * int64_t(p.sample_rate) + p.vector_size - 1) / p.vector_size;
    const int64_t every = std::max<int64_t>(1, p.sample_rate / 4 / p.vector_size);
    fmat* frame = embed::matrix_make("sweep_frame", 64, 1);
    const float* cosine = hxs_fftab_get_cosine(4096);
    int64_t first_frame_at = -1;
    int frames = 0;
    for (int64_t v = 0; v < vectors; ++v) {
        if (v % every == 0 || v == vectors - 1) {
            const int64_t at = v * p.vector_size; // samples processed
            if (first_frame_at < 0)
                first_frame_at = at;
            fmat_set_size(frame, 64, 1);
            std::fill(frame->values, frame->values + 64, 0.0f);
            ASSERT_TRUE(embed::send(gen, 0, "obj", {embed::atom_object(frame)}, &error)) << error;
            double phase = static_cast<double>(at - first_frame_at) * 1000.0 / p.sample_rate;
            phase -= std::floor(phase);
            std::vector<float> want(64, 0.0f);
            fmat expected{};
            expected.values = want.data();
            expected.m = 64;
            expected.n = 1;
            zeb_gen_accumulate_plain(&expected, cosine, 12, 1000.0, 1.0,
                                     phase > 1.0 - 1e-9 ? 0.0 : phase);
            // The package time is extrapolated from the host clock between
            // ticks: a phase off by an ulp may read the next table entry.
            for (int r = 0; r < 64; ++r)
                ASSERT_NEAR(frame->values[r], want[r], 2e-3) << "frame " << frames << " row " << r;
            ++frames;
        }
        embed::run_vectors(1);
        watchdog.progress();
    }
    // The last frame's entry ran after the last vector: its frame lies in
    // the ring ahead of the writer, which has not come round to it.
    embed::dsp_off();

    // The recording: the ring holds the last `size` samples of the ramp,
    // oldest first from the frame the next vector would overwrite.
    const int64_t total = vectors * p.vector_size;
    bool checked = false;
    bool late = false;
    embed::inspect([&] {
        const zeb_delayline* line = line_named("sweep_ramp");
        ASSERT_NE(line, nullptr);
        ASSERT_GT(line->size, 0);
        ASSERT_GE(total, line->size);
        const int32_t size = line->size;
        const int32_t oldest =
            static_cast<int32_t>((int64_t(line->write_pos) + p.vector_size) % size);
        int mismatches = 0;
        for (int32_t i = 0; i < size; ++i)
            if (line->buffer[(oldest + i) % size] != static_cast<float>(total - size + i))
                ++mismatches;
        EXPECT_EQ(mismatches, 0) << "size " << size << " write_pos " << line->write_pos;
        // The frames added into the other line are finite and there.
        const zeb_delayline* added = line_named("sweep_frames");
        ASSERT_NE(added, nullptr);
        int sounding = 0, broken = 0;
        for (int32_t i = 0; i < added->size; ++i) {
            sounding += added->buffer[i] != 0.0f;
            broken += !std::isfinite(added->buffer[i]);
        }
        // The entry runs one vector after its frame's time, so the frame
        // lands a host block (TIME 0 raised to it) less one vector after the
        // latest vector's start, at most the line's length; within that
        // vector it is late and not added (zebex.ola~ says so), and a block
        // that leaves no room up to the line's length adds nothing.
        const int32_t length = added->length_samples;
        const int32_t at = std::max(0, std::min(p.io_vector_size - p.vector_size, length));
        late = at < p.vector_size;
        const bool room = at < length - 1;
        EXPECT_EQ(sounding > 0, room && !late) << sounding << " sounding samples";
        EXPECT_EQ(broken, 0);
        checked = true;
    });
    EXPECT_TRUE(checked);
    for (const embed::ConsoleLine& line : embed::console_take_lines()) {
        if (!late || line.text.find(" too late for line 'sweep_frames'") == std::string::npos) {
            EXPECT_EQ(line.kind, embed::ConsoleLine::Post) << line.text;
        }
    }
    EXPECT_EQ(embed::host_fault_count(), faults);
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, Sweep, testing::ValuesIn(points()), name_of);
