// The frame tap's inner loop and its windows (examples/tap/cut.h): samples
// of a ring's first channel across its end, times the window, against the
// plain loop; the windows' overlap sums.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "examples/tap/cut.h"

namespace {

TEST(TapCut, FirstChannelAcrossTheRingsEndTimesTheWindow) {
    struct Case {
        int32_t size, channels, first, rows;
    };
    const Case cases[] = {
        {64, 1, 0, 64},      {64, 1, 60, 10},
        {64, 2, 63, 5},      {10, 3, 7, 25}, // more rows than the ring: round it more than once
        {1000, 1, 999, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " frames x " << c.channels << " from "
                                          << c.first << ", " << c.rows << " rows");
        std::vector<float> ring(static_cast<size_t>(c.size * c.channels)), window(c.rows),
            out(c.rows, -1.0f);
        for (size_t i = 0; i < ring.size(); i++)
            ring[i] = static_cast<float>(i) * 0.5f - 3.0f;
        for (int32_t j = 0; j < c.rows; j++)
            window[j] = 1.0f / static_cast<float>(j + 2);
        zebex_tap_cut(ring.data(), c.channels, c.size, c.first, window.data(), out.data(), c.rows);
        for (int32_t j = 0; j < c.rows; j++) {
            const int32_t frame = (c.first + j) % c.size;
            ASSERT_EQ(out[j], ring[static_cast<size_t>(frame * c.channels)] * window[j]) << j;
        }
    }
}

// Periodic Hann windows add up to 1 at half their length apart and to 2 at a
// quarter; square-root Hann windows squared (analysis and synthesis) to 1.
TEST(TapCut, WindowsAddUpAtTheirHops) {
    const int32_t rows = 512;
    std::vector<float> rect(rows), hann(rows), root(rows);
    zebex_window_fill(rect.data(), rows, zebex_window_rect);
    zebex_window_fill(hann.data(), rows, zebex_window_hann);
    zebex_window_fill(root.data(), rows, zebex_window_sqrthann);
    EXPECT_EQ(hann[0], 0.0f);
    EXPECT_EQ(hann[rows / 2], 1.0f);
    // each value is rounded to a float: the sums (in double) are exact to that
    auto at = [](const std::vector<float>& w, int32_t j) { return static_cast<double>(w[j]); };
    for (int32_t j = 0; j < rows / 4; j++) {
        const int32_t q = rows / 4;
        EXPECT_EQ(rect[j], 1.0f);
        EXPECT_NEAR(at(hann, j) + at(hann, j + 2 * q), 1.0, 1e-7) << j;
        EXPECT_NEAR(at(hann, j) + at(hann, j + q) + at(hann, j + 2 * q) + at(hann, j + 3 * q), 2.0,
                    2e-7)
            << j;
        EXPECT_NEAR(at(root, j) * at(root, j) + at(root, j + 2 * q) * at(root, j + 2 * q), 1.0,
                    2e-7)
            << j;
    }
}

} // namespace
