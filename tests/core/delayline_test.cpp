// Delay lines against the core: creation arguments, sizing and its refusals,
// writing, adding frames (checked bit for bit against a plain reference of
// the placement), and the client's binding, scope and lifetimes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/delayline.h"
#include "core/delayline_client.h"
#include "core/startup.h"
#include "core/timebase.h"
#include "sim/sim.h"

namespace {

// The access codes, short.
constexpr int32_t none = zeb_delayline_access_none;
constexpr int32_t read = zeb_delayline_access_read;
constexpr int32_t write = zeb_delayline_access_write;

using Lines = std::vector<std::string>;

t_atom i(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_raw = 0;
    a.a_w.w_int = v;
    return a;
}
t_atom f(float v) {
    t_atom a;
    a.a_type = ATOM_FLOAT;
    a.a_w.w_raw = 0;
    a.a_w.w_float = v;
    return a;
}
t_atom s(const char* v) {
    t_atom a;
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_raw = 0;
    a.a_w.w_sym = gensym(v);
    return a;
}
t_atom o(void* v) {
    t_atom a;
    a.a_type = ATOM_OBJECT;
    a.a_w.w_raw = 0;
    a.a_w.w_obj = v;
    return a;
}

Lines console_lines;

class DelaylineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(zeb_package_setup(), nullptr);
        ASSERT_NE(zeb_delayline_class, nullptr);
        sim_console_set_sink(
            [](const sim_console_entry* e, void*) { console_lines.emplace_back(e->text); },
            nullptr);
        console_lines.clear();
        sim_time_set(0.0);
        dsp_state(8000, 64, 64, 0);
        zeb_timebase_reset(zeb_package_timebase, 64, 8000.0);
    }
    void TearDown() override {
        // Each line the test made or held: its hold, if any, is the last.
        for (zeb_delayline* line : lines)
            if (--line->header.refcount <= 0)
                hxs_object_destroy(line);
        sim_memory_fail_above(0);
        sim_dsp_stop();
        sim_dsp_unbind();
        sim_console_set_sink(nullptr, nullptr);
    }

    Lines take() {
        Lines taken;
        taken.swap(console_lines);
        return taken;
    }
    void dsp_state(int32_t sr, int32_t io, int32_t vs, int32_t sync) {
        const sim_dsp_values state{sr, io, vs, sync};
        sim_dsp_bind(&state, nullptr);
    }
    zeb_delayline* make(std::vector<t_atom> args = {}) {
        auto* line = static_cast<zeb_delayline*>(
            hxs_object_create(zeb_delayline_class, static_cast<short>(args.size()),
                              args.empty() ? nullptr : args.data()));
        lines.push_back(line);
        return line;
    }
    // A 100 ms, one-channel line sized at 8 kHz with vector and block 64.
    zeb_delayline* sized() {
        zeb_delayline* line = make();
        zeb_delayline_prepare(line, 64, 8000.0);
        line->line_time = 0.0; // as the owner does after sizing
        return line;
    }
    std::vector<zeb_delayline*> lines;
};

std::vector<float> ramp(int32_t n, float first) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++)
        v[static_cast<size_t>(k)] = first + static_cast<float>(k);
    return v;
}

// ---- creation and sizing ------------------------------------------------------------

TEST_F(DelaylineTest, CreationArguments) {
    struct Case {
        const char* name;
        std::vector<t_atom> args;
        int32_t type;
        double length_ms;
        int32_t channels;
    } cases[] = {
        {"write 250 2", {s("write"), i(250), i(2)}, write, 250, 2},
        {"250 alone", {i(250)}, none, 250, 1},
        {"read 2.5 1.9: the channel count truncated", {s("read"), f(2.5f), f(1.9f)}, read, 2.5, 1},
        {"another symbol alone", {s("both")}, none, 100, 1},
        {"nothing", {}, none, 100, 1},
        {"a symbol length keeps 100", {s("write"), s("long"), i(3)}, write, 100, 3},
        {"a symbol channel count keeps 1", {i(20), s("two")}, none, 20, 1},
        {"a huge channel count is held at the 32-bit limit",
         {i(20), f(1e10f)},
         none,
         20,
         INT32_MAX},
        {"a NaN channel count keeps 1",
         {i(20), f(std::numeric_limits<float>::quiet_NaN())},
         none,
         20,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeb_delayline* line = make(c.args);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->type, c.type);
        EXPECT_EQ(line->length_ms, c.length_ms);
        EXPECT_EQ(line->channels, c.channels);
        EXPECT_EQ(line->sample_rate, 1.0);
        EXPECT_EQ(line->buffer, nullptr);
        EXPECT_EQ(line->write_pos, 0);
        EXPECT_EQ(line->length_samples, 0);
        EXPECT_EQ(line->size, 0);
        EXPECT_EQ(line->capacity, 0);
        EXPECT_EQ(line->vector_size, 0);
        EXPECT_EQ(line->header.refcount, 0);
    }
    EXPECT_EQ(take(), Lines{});
}

TEST_F(DelaylineTest, SizingGrowsTheBlockAndReusesIt) {
    // 100 ms at 8 kHz, vectors and host blocks of 64: ceil(8000 * 100 *
    // 0.001 + 0.5) = 801 samples; ceil(801 / 64) = 13 vectors (832 frames)
    // plus one block of 64 = 896 frames.
    zeb_delayline* line = sized();
    ASSERT_NE(line->buffer, nullptr);
    EXPECT_EQ(line->length_samples, 801);
    EXPECT_EQ(line->size, 896);
    EXPECT_EQ(line->capacity, 896);
    EXPECT_EQ(line->guard, 2);
    EXPECT_EQ(line->sample_rate, 8000.0);
    EXPECT_EQ(line->vector_size, 64);
    EXPECT_EQ(line->block_size, 64);
    EXPECT_EQ(line->vector_ms, 8.0);
    for (int32_t k = 0; k < 896; k++)
        ASSERT_EQ(line->buffer[k], 0.0f) << k;

    // The same values again: nothing changes.
    line->buffer[5] = 1.5f;
    line->write_pos = 128;
    float* block = line->buffer;
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->buffer, block);
    EXPECT_EQ(line->buffer[5], 1.5f);
    EXPECT_EQ(line->write_pos, 128);

    // A host block of 128: 832 + 128 = 960 frames, a block of 960 + 4 guard
    // frames = 964 samples, cleared.
    dsp_state(8000, 128, 64, 0);
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->size, 960);
    EXPECT_EQ(line->capacity, 960);
    EXPECT_EQ(line->block_size, 128);
    EXPECT_EQ(line->write_pos, 0);
    EXPECT_EQ(line->buffer[5], 0.0f);
    // Both guard frames at each end belong to the block.
    line->buffer[-2] = line->buffer[-1] = 7.0f;
    line->buffer[960] = line->buffer[961] = 7.0f;

    // Back to 64: the block is reused, capacity kept, the ring cleared, the
    // guard frames untouched.
    line->buffer[5] = 1.5f;
    block = line->buffer;
    dsp_state(8000, 64, 64, 0);
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->buffer, block);
    EXPECT_EQ(line->capacity, 960);
    EXPECT_EQ(line->size, 896);
    EXPECT_EQ(line->buffer[5], 0.0f);
    EXPECT_EQ(line->buffer[-2], 7.0f);
    EXPECT_EQ(line->buffer[961], 7.0f);

    // 0 ms gives one sample and a ring of one vector plus one block.
    zeb_delayline* zero = make({i(0)});
    zeb_delayline_prepare(zero, 64, 8000.0);
    EXPECT_EQ(zero->length_samples, 1);
    EXPECT_EQ(zero->size, 128);
    EXPECT_EQ(take(), Lines{});
}

TEST_F(DelaylineTest, TwoChannelsInterleaveFrameByFrame) {
    // 30 ms at 8 kHz: 241 samples, four vectors and a block, S = 320.
    zeb_delayline* line = make({i(30), i(2)});
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->size, 320);
    EXPECT_EQ(line->guard, 4);
    // The block holds 648 samples, 4 before buffer and 644 from it on.
    float* block = line->buffer - line->guard;
    for (int32_t k = 0; k < 648; k++)
        block[k] = -1.0f;
    zeb_delayline_clear(line);
    for (int32_t k = 0; k < 648; k++)
        EXPECT_EQ(block[k], k >= 4 && k < 644 ? 0.0f : -1.0f) << k;
    // Sample (frame 3, channel 1) is buffer[2 * 3 + 1].
    line->write_pos = 0;
    std::vector<float> source = {10.0f, 20.0f};
    sim_dsp_start();
    line->line_time = zeb_time_get_now();                     // E = 0
    zeb_delayline_add(line, source.data(), 2, 1, 67.0, 1, 0); // frames 67 and 68
    EXPECT_EQ(line->buffer[2 * 67 + 1], 10.0f);
    EXPECT_EQ(line->buffer[2 * 68 + 1], 20.0f);
    EXPECT_EQ(line->buffer[2 * 67], 0.0f);
}

TEST_F(DelaylineTest, NeverSizedLinesDeleteAndClearNothing) {
    zeb_delayline* line = make();
    zeb_delayline_clear(line);
    EXPECT_EQ(line->write_pos, 0);
    EXPECT_EQ(line->buffer, nullptr);
    hxs_object_destroy(line); // nothing to free: the sanitizer build would see it
    lines.clear();
}

// A ring that cannot hold one vector, or could not be had, is left unsized
// and said so; the writer and the adders then leave it alone.
TEST_F(DelaylineTest, RefusedSizingsLeaveTheLineUnsized) {
    struct Case {
        const char* name;
        std::vector<t_atom> args;
        int32_t n;
        bool dsp_state;
        std::string message;
    } cases[] = {
        {"a negative length",
         {i(-50)},
         64,
         true,
         "delayline: a length of -50 ms gives a ring of -320 frames, less than one vector of 64 "
         "(the line stays unsized)"},
        {"a tiny negative length without a host block",
         {i(-5)},
         64,
         false,
         "delayline: a length of -5 ms gives a ring of 0 frames, less than one vector of 64 (the "
         "line stays unsized)"},
        {"no channels",
         {i(100), i(0)},
         64,
         true,
         "delayline: 0 channels: a delay line needs at least one (the line stays unsized)"},
        {"a negative channel count",
         {i(100), i(-3)},
         64,
         true,
         "delayline: -3 channels: a delay line needs at least one (the line stays unsized)"},
        {"a huge length",
         {f(1e9f)},
         64,
         true,
         "delayline: a length of 1e+09 ms at 8000 Hz is out of range (the line stays unsized)"},
        {"too many channels",
         {i(100), i(1 << 24)},
         64,
         true,
         "delayline: a ring of 896 frames of 16777216 channels is too large (the line stays "
         "unsized)"},
        {"no vector",
         {i(100)},
         0,
         true,
         "delayline: cannot size for a vector of 0 samples (the line stays unsized)"},
    };
    std::vector<float> source = ramp(64, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dsp_state)
            dsp_state(8000, 64, 64, 0);
        else
            sim_dsp_unbind();
        zeb_delayline* line = make(c.args);
        zeb_delayline_prepare(line, c.n, 8000.0);
        EXPECT_EQ(take(), Lines{c.message});
        EXPECT_EQ(line->size, 0);
        EXPECT_EQ(line->length_samples, 0);
        EXPECT_EQ(line->buffer, nullptr);
        zeb_delayline_write(line, 64, source.data(), 0);
        sim_dsp_start();
        zeb_delayline_add(line, source.data(), 64, 1, 64.0, 0, 1);
        sim_dsp_stop();
        zeb_delayline_clear(line);
        EXPECT_EQ(line->write_pos, 0);
    }

    // A line sized once and then refused keeps its block for the next sizing.
    dsp_state(8000, 64, 64, 0);
    zeb_delayline* line = sized();
    float* block = line->buffer;
    zeb_delayline_prepare(line, 0, 8000.0);
    take();
    EXPECT_EQ(line->size, 0);
    EXPECT_EQ(line->buffer, block);
    zeb_delayline_write(line, 64, source.data(), 0);
    EXPECT_EQ(line->write_pos, 0);
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->size, 896);
    EXPECT_EQ(line->buffer, block);
}

TEST_F(DelaylineTest, AFailedAllocationLeavesTheLineUnsized) {
    sim_memory_fail_above(1024);
    zeb_delayline* line = make();
    zeb_delayline_prepare(line, 64, 8000.0); // 900 samples: 3600 bytes
    EXPECT_EQ(take(), Lines{"delayline: no memory for a ring of 896 frames of 1 channels (the "
                            "line stays unsized)"});
    EXPECT_EQ(line->buffer, nullptr);
    EXPECT_EQ(line->size, 0);
    EXPECT_EQ(line->capacity, 0);

    // A failed growth keeps the old block, which delete still frees.
    sim_memory_fail_above(0);
    zeb_delayline_prepare(line, 64, 8000.0);
    float* block = line->buffer;
    ASSERT_NE(block, nullptr);
    sim_memory_fail_above(3600);
    dsp_state(8000, 128, 64, 0);
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(take(), Lines{"delayline: no memory for a ring of 960 frames of 1 channels (the "
                            "line stays unsized)"});
    EXPECT_EQ(line->buffer, block);
    EXPECT_EQ(line->capacity, 896);
    EXPECT_EQ(line->size, 0);
    sim_memory_fail_above(0);
    zeb_delayline_prepare(line, 64, 8000.0);
    EXPECT_EQ(line->size, 960);
    EXPECT_EQ(take(), Lines{});
}

// ---- writing ---------------------------------------------------------------------------

TEST_F(DelaylineTest, WritesGoOneVectorOnAndBackToFrameZero) {
    zeb_delayline* line = sized();
    line->line_time = 0.0;
    std::vector<int32_t> positions;
    for (int32_t k = 0; k < 15; k++) {
        std::vector<float> v = ramp(64, static_cast<float>(k * 64));
        sim_time_set(k * 8.0);
        zeb_delayline_write(line, 64, v.data(), 0);
        positions.push_back(line->write_pos);
        ASSERT_EQ(std::memcmp(line->buffer + line->write_pos, v.data(), sizeof(float) * 64), 0);
        EXPECT_EQ(line->host_time, k * 8.0);
    }
    std::vector<int32_t> expected;
    for (int32_t p = 64; p <= 832; p += 64)
        expected.push_back(p);
    expected.push_back(0);
    expected.push_back(64);
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(line->line_time, 15 * 64.0);

    // Frozen: ten calls move only the time.
    std::vector<float> before(line->buffer, line->buffer + 896);
    std::vector<float> other = ramp(64, -100.0f);
    for (int32_t k = 0; k < 10; k++)
        zeb_delayline_write(line, 64, other.data(), 1);
    EXPECT_EQ(line->line_time, 25 * 64.0);
    EXPECT_EQ(line->write_pos, 64);
    EXPECT_EQ(std::vector<float>(line->buffer, line->buffer + 896), before);
    zeb_delayline_write(line, 64, other.data(), 0);
    EXPECT_EQ(line->write_pos, 128);
    EXPECT_EQ(line->buffer[128], -100.0f);
}

// With a host block that is no multiple of the vector, the ring is no whole
// number of vectors: the writes wrap frame by frame, so the ring always
// holds the latest size frames in order.
TEST_F(DelaylineTest, WritesWrapFrameByFrameInARingOfPartVectors) {
    dsp_state(8000, 100, 64, 0);
    zeb_delayline* line = sized();
    ASSERT_EQ(line->size, 932); // 13 vectors of 64 (832) and a block of 100
    const int32_t size = line->size;
    int32_t written = 0;
    for (int32_t k = 0; k < 40; k++, written += 64) {
        std::vector<float> v = ramp(64, static_cast<float>(written));
        zeb_delayline_write(line, 64, v.data(), 0);
        ASSERT_LT(line->write_pos, size);
    }
    // Oldest first, from the frame after the latest vector.
    for (int32_t j = 0; j < size; j++) {
        const int32_t frame = (line->write_pos + 64 + j) % size;
        ASSERT_EQ(line->buffer[frame], static_cast<float>(written - size + j)) << j;
    }
}

TEST_F(DelaylineTest, AVectorTheRingCannotHoldIsNotWritten) {
    zeb_delayline* line = sized();
    std::vector<float> big = ramp(1000, 1.0f);
    zeb_delayline_write(line, 1000, big.data(), 0); // more than the ring
    EXPECT_EQ(line->write_pos, 0);
    EXPECT_EQ(line->line_time, 64.0); // the line's own vector size
    for (int32_t k = 0; k < 896; k++)
        ASSERT_EQ(line->buffer[k], 0.0f);
    // Another vector size than the sizing's still wraps inside the ring.
    for (int32_t k = 0; k < 9; k++)
        zeb_delayline_write(line, 100, big.data(), 0);
    EXPECT_EQ(line->write_pos, 900 - 896);
    EXPECT_EQ(line->buffer[895], 96.0f); // the eighth vector ran across the end
    EXPECT_EQ(line->buffer[0], 97.0f);
    EXPECT_EQ(line->buffer[3], 100.0f);
    EXPECT_EQ(line->buffer[4], 1.0f); // and the ninth followed on
}

// Vectors that end just before, at and just after the ring's end, against
// the plain copy frame by frame (modulo the size), bit for bit: the whole
// block, guard frames included, is what the plain copy leaves.
TEST_F(DelaylineTest, WritesNearTheRingsEndMatchTheFrameByFrameCopy) {
    struct Case {
        int32_t channels;
        int32_t n;
        int32_t room; // frames from the vector's start to the ring's end
    } cases[] = {{1, 64, 65}, {1, 64, 64}, {1, 64, 63}, {1, 64, 1}, {1, 8, 7},
                 {1, 3, 2},   {2, 64, 64}, {2, 64, 63}, {3, 5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.channels << " channels, n " << c.n << ", room " << c.room);
        zeb_delayline* line = make({i(100), i(c.channels)});
        zeb_delayline_prepare(line, 64, 8000.0);
        const int32_t size = line->size;
        float* start = line->buffer - line->guard;
        const size_t samples = static_cast<size_t>(line->capacity + 4) * c.channels;
        for (size_t k = 0; k < samples; k++)
            start[k] = -static_cast<float>(k % 89);
        line->write_pos = size - c.room - c.n;
        std::vector<float> want(start, start + samples);
        const std::vector<float> v = ramp(c.n, 0.5f);
        const int32_t at = size - c.room;
        for (int32_t k = 0; k < c.n; k++)
            want[static_cast<size_t>(line->guard + ((at + k) % size) * c.channels)] =
                v[static_cast<size_t>(k)];
        zeb_delayline_write(line, c.n, v.data(), 0);
        EXPECT_EQ(line->write_pos, at);
        EXPECT_EQ(std::vector<float>(start, start + samples), want);
    }
}

// A line of several channels (only reachable as an existing line) gets the
// signal in its first channel.
TEST_F(DelaylineTest, ASignalGoesIntoTheFirstChannel) {
    zeb_delayline* line = make({i(30), i(3)});
    zeb_delayline_prepare(line, 64, 8000.0);
    std::vector<float> v = ramp(64, 1.0f);
    for (int32_t k = 0; k < 5; k++)
        zeb_delayline_write(line, 64, v.data(), 0);
    EXPECT_EQ(line->write_pos, 0); // 64, 128, 192, 256, then 0 of 320
    for (int32_t frame = 0; frame < 320; frame++) {
        ASSERT_EQ(line->buffer[frame * 3], static_cast<float>(frame % 64 + 1)) << frame;
        ASSERT_EQ(line->buffer[frame * 3 + 1], 0.0f);
        ASSERT_EQ(line->buffer[frame * 3 + 2], 0.0f);
    }
}

// Several channels in a ring of part vectors: the vector that runs across the
// end continues in frame 0 of the first channel, and the other channels are
// never written.
TEST_F(DelaylineTest, SeveralChannelsWrapFrameByFrameInARingOfPartVectors) {
    dsp_state(8000, 100, 64, 0);
    zeb_delayline* line = make({i(30), i(3)});
    zeb_delayline_prepare(line, 64, 8000.0);
    // 241 samples: four vectors (256 frames) and a block of 100.
    ASSERT_EQ(line->size, 356);
    const int32_t size = line->size;
    int32_t written = 0;
    for (int32_t k = 0; k < 13; k++, written += 64) {
        std::vector<float> v = ramp(64, static_cast<float>(written));
        zeb_delayline_write(line, 64, v.data(), 0);
    }
    for (int32_t j = 0; j < size; j++) {
        const int32_t frame = (line->write_pos + 64 + j) % size;
        ASSERT_EQ(line->buffer[frame * 3], static_cast<float>(written - size + j)) << j;
        ASSERT_EQ(line->buffer[frame * 3 + 1], 0.0f) << j;
        ASSERT_EQ(line->buffer[frame * 3 + 2], 0.0f) << j;
    }
}

// ---- adding frames ---------------------------------------------------------------------

// The placement as plainly as it can be written, on a copy of the whole
// block (guard frames included), with the mended cases: a channel outside
// the line and a time that is no number.
struct Placement {
    int64_t first = -2; // r or t; -2 when nothing is added
    int32_t row = -1;
};

Placement reference_add(std::vector<float>& block, const zeb_delayline& line, const float* data,
                        int32_t count, int32_t stride, double d, double now, int32_t channel,
                        int32_t cubic, bool running) {
    Placement placed;
    const int32_t ch = line.channels;
    auto at = [&](int64_t frame) -> float& {
        return block[static_cast<size_t>(line.guard + frame * ch + channel)];
    };
    if (count <= 0 || !running || channel < 0 || channel >= ch)
        return placed;
    const double L = line.length_samples;
    const double E = now - line.line_time;
    d = d < line.block_size ? line.block_size : std::min(d, L);
    double D = d + E;
    if (D < 0 || std::isnan(D))
        D = 0;
    if (D >= L)
        D = L;
    const int32_t k = static_cast<int32_t>(D);
    if (count >= L - k)
        count = static_cast<int32_t>(L) - k - 1;
    if (count <= 0)
        return placed;
    const double P = line.write_pos + D;
    auto x = [&](int32_t idx) -> double {
        return idx >= 0 && idx < count ? data[idx * stride] : 0.0;
    };
    if (cubic <= 0) {
        int64_t r = static_cast<int64_t>(P + 0.5);
        if (r >= line.size)
            r -= line.size;
        placed.first = r;
        for (int32_t n = 0; n < count; n++)
            at((r + n) % line.size) += data[n * stride];
    } else {
        const double c = std::ceil(P);
        int64_t t = static_cast<int64_t>(c) - 1;
        placed.row = static_cast<int32_t>((c - P) * 256) & 255;
        if (t >= line.size)
            t -= line.size;
        placed.first = t;
        const float* w = hxs_cubic_table[placed.row];
        for (int32_t j = 0; j < count; j++) {
            int64_t frame = t + j;
            if (frame >= line.size)
                frame -= line.size;
            float& out = at(frame);
            out = static_cast<float>(
                out + (w[0] * x(j - 1) + w[1] * x(j) + w[2] * x(j + 1) + w[3] * x(j + 2)));
        }
    }
    return placed;
}

// The ring is cleared by the sizing; the guard frames are not.
void zero_guards(zeb_delayline* line) {
    const size_t guard = static_cast<size_t>(line->guard);
    std::fill(line->buffer - guard, line->buffer, 0.0f);
    float* end = line->buffer + static_cast<size_t>(line->size) * line->channels;
    std::fill(end, end + guard, 0.0f);
}

std::vector<float> block_of(const zeb_delayline* line) {
    const float* start = line->buffer - line->guard;
    return std::vector<float>(start,
                              start + static_cast<size_t>(line->capacity + 4) * line->channels);
}

TEST_F(DelaylineTest, PlacementMatchesTheReference) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t write_pos;
        double E; // package time minus line time
        double d;
        int32_t count;
        int32_t stride;
        int32_t channel;
        int32_t cubic;
        bool running;
        std::optional<Placement> want; // where it must land, when the case says
        int32_t touched;               // frames that must change; -1: don't count
    } cases[] = {
        {"d 10 is held at the block: D 64", 1, 0, 0, 10, 16, 1, 0, 0, true, Placement{64, -1}, 16},
        {"d 900 lands at 801: nothing is left to add", 1, 0, 0, 900, 16, 1, 0, 0, true, {}, 0},
        {"D 300: 600 samples are cut to 500", 1, 0, 0, 300, 600, 1, 0, 0, true, Placement{300, -1},
         500},
        {"P 895.6 wraps to frame 0", 1, 800, 0, 95.6, 5, 1, 0, 0, true, Placement{0, -1}, 5},
        {"P 886.2 with 20 samples: 886 .. 895, 0 .. 9", 1, 800, 0, 86.2, 20, 1, 0, 0, true,
         Placement{886, -1}, 20},
        {"10 samples from 886 end at the ring's end", 1, 800, 0, 86.0, 10, 1, 0, 0, true,
         Placement{886, -1}, 10},
        {"11 samples from 886: the last goes to frame 0", 1, 800, 0, 86.0, 11, 1, 0, 0, true,
         Placement{886, -1}, 11},
        {"cubic at 100.25: t 100, row 192", 1, 0, 0, 100.25, 16, 1, 0, 1, true, Placement{100, 192},
         16},
        {"cubic at 100.0: t 99, row 0", 1, 0, 0, 100.0, 16, 1, 0, 1, true, Placement{99, 0}, 16},
        {"cubic at 0: t -1 is the guard frame", 1, 0, -64, 64, 8, 1, 0, 1, true, Placement{-1, 0},
         -1},
        {"cubic of one sample touches one frame", 1, 0, 0, 100.3, 1, 1, 0, 1, true, {}, 1},
        {"cubic of two samples touches two frames", 1, 0, 0, 100.3, 2, 1, 0, 1, true, {}, 2},
        {"cubic of three samples", 1, 0, 0, 100.3, 3, 1, 0, 1, true, {}, 3},
        {"cubic across the ring's end", 1, 800, 0, 90.7, 20, 1, 0, 1, true, {}, 20},
        {"a negative elapsed time is held at 0", 1, 100, -200, 64, 10, 1, 0, 0, true,
         Placement{100, -1}, 10},
        {"far past the line time: held at the length", 1, 0, 5000, 64, 10, 1, 0, 0, true, {}, 0},
        {"a strided source into channel 1 of 2", 2, 64, 0, 70.5, 12, 3, 1, 1, true, {}, 12},
        {"nearest, strided, channel 0 of 2", 2, 64, 0, 70.5, 12, 3, 0, 0, true, {}, 12},
        {"channel 2 of 2 adds nothing", 2, 0, 0, 64, 10, 1, 2, 0, true, {}, 0},
        {"channel -1 adds nothing", 1, 0, 0, 64, 10, 1, -1, 1, true, {}, 0},
        {"no samples", 1, 0, 0, 64, 0, 1, 0, 0, true, {}, 0},
        {"signal processing stopped", 1, 0, 0, 64, 10, 1, 0, 1, false, {}, 0},
        {"a time that is no number lands at the front", 1, 0, 0,
         std::numeric_limits<double>::quiet_NaN(), 10, 1, 0, 0, true, Placement{0, -1}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeb_delayline* line = make({i(100), i(c.channels)});
        zeb_delayline_prepare(line, 64, 8000.0);
        ASSERT_EQ(line->size, 896);
        // A ring and guard frames of distinct values, so that every add shows.
        float* start = line->buffer - line->guard;
        for (int32_t k = 0; k < (line->capacity + 4) * c.channels; k++)
            start[k] = static_cast<float>(k % 97) * 0.125f;
        line->write_pos = c.write_pos;
        const double now = zeb_time_get_now();
        line->line_time = now - c.E;
        std::vector<float> source(static_cast<size_t>(std::max(c.count, 1) * c.stride));
        for (size_t k = 0; k < source.size(); k++)
            source[k] = 1.0f + static_cast<float>(k) * 0.75f;

        std::vector<float> want = block_of(line);
        const std::vector<float> before = want;
        Placement placed = reference_add(want, *line, source.data(), c.count, c.stride, c.d, now,
                                         c.channel, c.cubic, c.running);
        if (c.running)
            sim_dsp_start();
        zeb_delayline_add(line, source.data(), c.count, c.stride, c.d, c.channel, c.cubic);
        sim_dsp_stop();
        const std::vector<float> got = block_of(line);
        EXPECT_EQ(got, want);
        if (c.want) {
            EXPECT_EQ(placed.first, c.want->first);
            EXPECT_EQ(placed.row, c.want->row);
        }
        if (c.touched >= 0) {
            int32_t changed = 0;
            for (size_t k = 0; k < got.size(); k++)
                changed += got[k] != before[k];
            EXPECT_EQ(changed, c.touched);
        }
        if (c.want && c.want->first == -1) { // the guard frame got the first share
            const size_t guard = static_cast<size_t>(line->guard - 1);
            EXPECT_NE(got[guard], before[guard]);
        }
    }
}

TEST_F(DelaylineTest, VectorsAndMatricesAddTheirFirstColumn) {
    fmat* m = fmat_create(8, 3);
    m->o.refcount += 1;
    for (int32_t k = 0; k < 24; k++)
        m->values[k] = static_cast<float>(k + 1);
    m->onset = 10.5;
    fvec* v = fvec_create(m, 1, 8, 3); // the second column
    v->o.refcount += 1;
    sim_dsp_start();
    for (int32_t cubic : {0, 1}) {
        SCOPED_TRACE(cubic ? "cubic" : "nearest");
        zeb_delayline* a = sized();
        zeb_delayline* b = sized();
        zero_guards(a);
        zero_guards(b);
        a->line_time = b->line_time = zeb_time_get_now();
        zeb_delayline_add_fmat(a, m, 100.0, 0, cubic);
        zeb_delayline_add(b, m->values, 8, 3, 110.5, 0, cubic);
        EXPECT_EQ(block_of(a), block_of(b));
        zeb_delayline_add_fvec(a, v, 200.0, 0, cubic);
        zeb_delayline_add(b, m->values + 1, 8, 3, 200.0, 0, cubic);
        EXPECT_EQ(block_of(a), block_of(b));
    }
    // A matrix without columns has nothing to add.
    zeb_delayline* line = sized();
    zero_guards(line);
    line->line_time = zeb_time_get_now();
    fmat* empty = fmat_create(8, 0);
    const std::vector<float> before = block_of(line);
    zeb_delayline_add_fmat(line, empty, 100.0, 0, 0);
    EXPECT_EQ(block_of(line), before);
    hxs_object_destroy(empty);
    if (--v->o.refcount <= 0)
        hxs_object_destroy(v);
    if (--m->o.refcount <= 0)
        hxs_object_destroy(m);
}

// ---- clients ------------------------------------------------------------------------------

struct ClientObject {
    zeb_dline_client_object object{};
};

class DlineClientTest : public DelaylineTest {
  protected:
    void SetUp() override {
        DelaylineTest::SetUp();
        patcher = sim_patcher_new(nullptr);
        space = kmrsim_patcher_space(patcher);
    }
    void TearDown() override {
        for (ClientObject* c : clients) {
            zeb_dline_client_free(c);
            delete c;
        }
        sim_patcher_free(patcher);
        DelaylineTest::TearDown();
    }
    ClientObject* client(hxs_namespace* in) {
        auto* c = new ClientObject;
        c->object.header.space = in;
        zeb_dline_client_init(c);
        clients.push_back(c);
        return c;
    }
    void free_client(ClientObject* c) {
        zeb_dline_client_free(c);
        clients.erase(std::find(clients.begin(), clients.end(), c));
        delete c;
    }
    static zeb_dline_client& of(ClientObject* c) { return c->object.client; }
    zeb_delayline* named(const char* name, hxs_namespace* from = nullptr) {
        const t_atom* a = hxs_name_get_value(from ? from : space, gensym(name));
        if (!a || kmrrte_atom_get_class(a) != zeb_delayline_class)
            return nullptr;
        t_atom copy = *a;
        return static_cast<zeb_delayline*>(copy.a_w.w_obj);
    }
    void bind(ClientObject* c, std::vector<t_atom> args, int32_t type) {
        zeb_dline_client_bind(c, static_cast<short>(args.size()), args.data(), type);
    }

    sim_patcher* patcher = nullptr;
    hxs_namespace* space = nullptr;
    std::vector<ClientObject*> clients;
};

TEST_F(DlineClientTest, ANameCreatesAGlobalLineOfTheRequiredType) {
    struct Case {
        const char* name;
        std::vector<t_atom> args;
        int32_t type;
        double length_ms;
    } cases[] = {
        {"name alone", {s("a")}, read, 100},
        {"an integer length", {s("b"), i(250)}, read, 250},
        {"a float length", {s("c"), f(250.0f)}, write, 250},
        {"a symbol length keeps 100", {s("d"), s("long")}, none, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientObject* x = client(space);
        bind(x, c.args, c.type);
        zeb_delayline* line = of(x).delay_line;
        ASSERT_NE(line, nullptr);
        t_symbol* name = c.args[0].a_w.w_sym; // a packed field: copied out
        EXPECT_EQ(of(x).name, name);
        EXPECT_EQ(named(name->s_name), line);
        EXPECT_EQ(hxs_name_is_global(space, of(x).name), 1);
        EXPECT_EQ(line->header.refcount, 1);
        EXPECT_EQ(line->type, c.type);
        EXPECT_EQ(line->length_ms, c.length_ms);
        EXPECT_EQ(line->channels, 1);
    }
    // Nothing happens without arguments or with a number first.
    ClientObject* x = client(space);
    bind(x, {}, read);
    bind(x, {i(3)}, read);
    bind(x, {o(of(clients[0]).delay_line)}, read); // with a name space the first atom is a name
    EXPECT_EQ(of(x).delay_line, nullptr);
    EXPECT_EQ(take(), Lines{});
}

TEST_F(DlineClientTest, ATakenNameLeavesTheClientAnUnnamedLine) {
    ClientObject* a = client(space);
    ClientObject* b = client(space);
    bind(a, {s("x")}, read);
    bind(b, {s("x")}, read);
    EXPECT_EQ(take(), Lines{"kmrlib: name 'x' is already in use"});
    ASSERT_NE(of(b).delay_line, nullptr);
    EXPECT_NE(of(b).delay_line, of(a).delay_line);
    EXPECT_EQ(of(b).name, nullptr);
    EXPECT_EQ(named("x"), of(a).delay_line);
}

// Without a name space only an atom holding a delayline object binds, and
// only to a line of the required type.
TEST_F(DlineClientTest, AnExistingLineIsTakenFromItsAtom) {
    zeb_delayline* read_line = make({s("read")});
    zeb_delayline* write_line = make({s("write")});
    read_line->header.refcount = 1; // the test's own holds
    write_line->header.refcount = 1;
    fmat* m = fmat_create(1, 1);
    struct Case {
        const char* name;
        t_atom atom;
        int32_t type;
        zeb_delayline* bound;
        std::string message;
    } cases[] = {
        {"required read, a line of read", o(read_line), read, read_line, ""},
        {"required write, a line of write", o(write_line), write, write_line, ""},
        // Each reported under the other's name: what the requiring client does.
        {"required read, a line of write", o(write_line), read, nullptr,
         "kmrlib: delay line of type 'write' required"},
        {"required write, a line of read", o(read_line), write, nullptr,
         "kmrlib: delay line of type 'read' required"},
        {"required none, a line of read: no message", o(read_line), none, nullptr, ""},
        {"a symbol is no line", s("x"), read, nullptr, ""},
        {"a matrix is no line", o(m), read, nullptr, ""},
        {"a number is no line", i(5), read, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientObject* x = client(nullptr);
        bind(x, {c.atom}, c.type);
        EXPECT_EQ(of(x).delay_line, c.bound);
        EXPECT_EQ(of(x).name, nullptr);
        EXPECT_EQ(take(), c.message.empty() ? Lines{} : Lines{c.message});
        if (c.bound) {
            EXPECT_EQ(c.bound->header.refcount, 2);
        }
        free_client(x);
    }
    EXPECT_EQ(read_line->header.refcount, 1);
    EXPECT_EQ(write_line->header.refcount, 1);
    hxs_object_destroy(m);
}

TEST_F(DlineClientTest, BindingAgainLetsTheFirstLineAndNameGo) {
    ClientObject* x = client(space);
    bind(x, {s("first")}, read);
    zeb_delayline* first = of(x).delay_line;
    first->header.refcount += 1; // watch it
    bind(x, {s("second")}, read);
    EXPECT_EQ(first->header.refcount, 1);
    EXPECT_EQ(named("first"), nullptr);
    EXPECT_EQ(named("second"), of(x).delay_line);
    // The same name again is no name in use: it was let go first.
    bind(x, {s("second"), i(50)}, read);
    EXPECT_EQ(take(), Lines{});
    EXPECT_EQ(named("second"), of(x).delay_line);
    EXPECT_EQ(of(x).delay_line->length_ms, 50.0);
    lines.push_back(first); // the test's hold, destroyed at the end

    // The same line through its atom twice holds it once.
    ClientObject* y = client(nullptr);
    zeb_delayline* line = of(x).delay_line;
    bind(y, {o(line)}, read);
    bind(y, {o(line)}, read);
    EXPECT_EQ(line->header.refcount, 2);
}

// The creator's going clears the name but leaves the line to its other
// holder, whose going destroys it (the sanitizer build sees any leak or use
// after free).
TEST_F(DlineClientTest, TheLastHolderDestroysTheLine) {
    const int32_t lines = kmrsim_live_objects(zeb_delayline_class);
    ClientObject* creator = client(space);
    bind(creator, {s("shared")}, read);
    zeb_delayline* line = of(creator).delay_line;
    ClientObject* holder = client(nullptr);
    bind(holder, {o(line)}, read);
    EXPECT_EQ(line->header.refcount, 2);
    free_client(creator);
    EXPECT_EQ(named("shared"), nullptr);
    EXPECT_EQ(line->header.refcount, 1);
    zeb_delayline_prepare(line, 64, 8000.0); // still a working line
    EXPECT_EQ(line->size, 896);
    EXPECT_EQ(kmrsim_live_objects(zeb_delayline_class), lines + 1);
    free_client(holder);
    EXPECT_EQ(kmrsim_live_objects(zeb_delayline_class), lines);
}

TEST_F(DlineClientTest, ScopeLocalGlobalAndTheGlobalCheck) {
    sim_patcher* other_patcher = sim_patcher_new(nullptr);
    hxs_namespace* other = kmrsim_patcher_space(other_patcher);
    ClientObject* a = client(space);
    bind(a, {s("x")}, read);
    zeb_dline_client_set_scope(a, hxs_s_local);
    EXPECT_EQ(hxs_name_is_global(space, gensym("x")), 0);
    EXPECT_EQ(named("x", other), nullptr);
    // Another patcher's object can now make the name global itself.
    ClientObject* b = client(other);
    bind(b, {s("x")}, read);
    EXPECT_EQ(take(), Lines{});
    EXPECT_EQ(hxs_name_is_global(other, gensym("x")), 1);
    // Every try to make the first one global again is reported.
    const std::string refused = "kmrlib: name 'x' already defined with global scope (set to local)";
    zeb_dline_client_set_scope(a, hxs_s_global);
    zeb_dline_client_set_scope(a, hxs_s_global);
    EXPECT_EQ(take(), (Lines{refused, refused}));
    EXPECT_EQ(named("x"), of(a).delay_line); // its own space still sees its own

    // A scope symbol of another kind is refused, with or without a name.
    ClientObject* nameless = client(nullptr);
    zeb_dline_client_set_scope(a, gensym("both"));
    zeb_dline_client_set_scope(nameless, gensym("nowhere"));
    zeb_dline_client_set_scope(nameless, hxs_s_global); // no name: nothing
    EXPECT_EQ(take(),
              (Lines{"kmrlib: invalid argument for scope", "kmrlib: invalid argument for scope"}));
    free_client(b);
    free_client(a);
    sim_patcher_free(other_patcher);
}

TEST_F(DlineClientTest, DspPreparationReportsAMissingLineAndResetsTheTime) {
    ClientObject* x = client(space);
    zeb_timebase* tb = zeb_package_timebase;
    of(x).timebase_client.local_time = 640.0;
    tb->tick_end = 640.0;
    zeb_dline_client_dsp(x, 32, 16000.0);
    EXPECT_EQ(take(), Lines{"kmrlib: no delay line defined"});
    EXPECT_EQ(of(x).timebase_client.local_time, 0.0);
    EXPECT_EQ(tb->tick_end, 0.0);
    EXPECT_EQ(tb->vector_size, 32.0);
    EXPECT_EQ(tb->samples_per_ms, 16.0);
    bind(x, {s("y")}, read);
    zeb_dline_client_dsp(x, 64, 8000.0);
    EXPECT_EQ(take(), Lines{});
}

} // namespace
