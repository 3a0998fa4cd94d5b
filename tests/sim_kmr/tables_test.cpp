// Function tables: the fft cosine and sine tables, the cubic weights.
#include <gtest/gtest.h>

#include <cmath>

#include "kmr_helpers.h"

namespace {

TEST(KmrTables, FftTablesHoldCosineAndSineBuiltOnce) {
    for (int32_t size : {4096, 64, 3}) {
        float* c = hxs_fftab_get_cosine(size);
        float* s = hxs_fftab_get_sine(size);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(hxs_fftab_get_cosine(size), c);
        EXPECT_EQ(hxs_fftab_get_sine(size), s);
        const double pi = 3.14159265358979323846;
        for (int32_t k = 0; k < size; ++k) {
            // Multiples of pi/2 are checked below: there a platform's libm
            // can be far off (MinGW's x87 one is).
            if (k != 0 && 4 * k % size == 0)
                continue;
            ASSERT_EQ(c[k], (float)std::cos(2 * pi * k / size)) << size << " " << k;
            ASSERT_EQ(s[k], (float)std::sin(2 * pi * k / size)) << size << " " << k;
        }
    }
    // The tiny values at multiples of pi/2, from constants that the compiler
    // folds (correctly rounded) rather than from the libm.
    constexpr double pi = 3.14159265358979323846;
    struct Quarter {
        int32_t size, k;
        float cos, sin;
    } quarters[] = {
        {4096, 1024, (float)std::cos(2 * pi * 1024 / 4096), (float)std::sin(2 * pi * 1024 / 4096)},
        {4096, 2048, (float)std::cos(2 * pi * 2048 / 4096), (float)std::sin(2 * pi * 2048 / 4096)},
        {4096, 3072, (float)std::cos(2 * pi * 3072 / 4096), (float)std::sin(2 * pi * 3072 / 4096)},
        {64, 16, (float)std::cos(2 * pi * 16 / 64), (float)std::sin(2 * pi * 16 / 64)},
        {64, 32, (float)std::cos(2 * pi * 32 / 64), (float)std::sin(2 * pi * 32 / 64)},
        {64, 48, (float)std::cos(2 * pi * 48 / 64), (float)std::sin(2 * pi * 48 / 64)},
    };
    for (const Quarter& q : quarters) {
        EXPECT_EQ(hxs_fftab_get_cosine(q.size)[q.k], q.cos) << q.size << " " << q.k;
        EXPECT_EQ(hxs_fftab_get_sine(q.size)[q.k], q.sin) << q.size << " " << q.k;
    }
    // cos of the double nearest pi/2: the distance between them
    EXPECT_EQ(hxs_fftab_get_cosine(4096)[1024], 0x1.1a6264p-54f);
    EXPECT_NE(hxs_fftab_get_cosine(64), hxs_fftab_get_cosine(128));
    EXPECT_EQ(hxs_fftab_get_cosine(0), nullptr);
    EXPECT_EQ(hxs_fftab_get_sine(-8), nullptr);
}

TEST(KmrTables, CubicRowsAreCatmullRomWeights) {
    const float* row0 = hxs_cubic_table[0];
    EXPECT_EQ(row0[0], 0.0f);
    EXPECT_EQ(row0[1], 1.0f);
    EXPECT_EQ(row0[2], 0.0f);
    EXPECT_EQ(row0[3], 0.0f);
    const float* half = hxs_cubic_table[128];
    EXPECT_FLOAT_EQ(half[0], -0.0625f);
    EXPECT_FLOAT_EQ(half[1], 0.5625f);
    EXPECT_FLOAT_EQ(half[2], 0.5625f);
    EXPECT_FLOAT_EQ(half[3], -0.0625f);
    // Every row sums to 1 and reproduces a straight line: p_i = i gives 1 + f.
    for (int r = 0; r < 256; ++r) {
        const float* w = hxs_cubic_table[r];
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-6) << r;
        EXPECT_NEAR(w[1] + 2 * w[2] + 3 * w[3], 1.0 + r / 256.0, 1e-6) << r;
    }
}

} // namespace
