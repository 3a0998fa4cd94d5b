// The noise source: a pure function of the sample index, the same however a
// run is cut into vectors, on both sides of the 2^32nd sample, in [-1, 1).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sources.h"

namespace {

TEST(NoiseSource, FillsAreThePerSampleValuesHoweverCut) {
    struct Case {
        const char* what;
        int64_t first;
        int32_t n;
        double amp;
    } cases[] = {
        {"the start", 0, 64, 1.0},
        {"an odd cut", 37, 29, 1.0},
        {"a scaled run", 1000, 100, 0.25},
        {"across the 2^32nd sample", (int64_t(1) << 32) - 20, 64, 1.0},
        {"across it, scaled", (int64_t(1) << 32) - 3, 8, -2.0},
        {"far on", int64_t(1) << 40, 17, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> out(static_cast<size_t>(c.n), 99.0f);
        zebhost::noise_fill(out.data(), c.n, c.first, c.amp);
        for (int32_t i = 0; i < c.n; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)],
                      static_cast<float>(c.amp * zebhost::noise_at(c.first + i)))
                << "sample " << c.first + i;
    }
}

TEST(NoiseSource, ValuesLieInRangeAndVary) {
    double sum = 0.0;
    int32_t repeats = 0;
    float previous = 2.0f;
    const int64_t starts[] = {0, int64_t(1) << 32};
    for (int64_t start : starts)
        for (int64_t i = start; i < start + 100000; ++i) {
            const float v = zebhost::noise_at(i);
            ASSERT_GE(v, -1.0f);
            ASSERT_LT(v, 1.0f);
            sum += v;
            repeats += v == previous;
            previous = v;
        }
    EXPECT_LT(std::fabs(sum / 200000.0), 0.01);
    EXPECT_LT(repeats, 5);
    // the high word of the index counts
    EXPECT_NE(zebhost::noise_at(5), zebhost::noise_at((int64_t(1) << 32) + 5));
}

} // namespace
