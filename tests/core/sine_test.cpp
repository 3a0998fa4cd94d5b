// The package's own sine: the correctly rounded value in every build (the
// references come from a 200-bit computation), near multiples of pi too,
// where the x87 instruction behind MinGW's sin is far off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sine.h"

namespace {

TEST(Sine, CorrectlyRoundedOnEveryQuadrantAndNearMultiplesOfPi) {
    const struct {
        double x, sin;
    } cases[] = {
        {0x1p-1, 0x1.eaee8744b05f0p-2},
        {-0x1p-1, -0x1.eaee8744b05f0p-2},
        {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1}, // pi/4
        {0x1p+0, 0x1.aed548f090ceep-1},
        {0x1.921fb54442d18p+0, 0x1p+0}, // pi/2
        {0x1p+1, 0x1.d18f6ead1b446p-1},
        {0x1p+2, -0x1.837b9dddc1eaep-1},
        {0x1.2d97c7f3321d2p+2, -0x1p+0},                 // 3 pi/2
        {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},   // pi
        {-0x1.921fb54442d18p+1, -0x1.1a62633145c07p-53}, // -pi
        {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52},  // 2 pi
        {0x1.921fb54442d18p+6, -0x1.1a62633145c07p-48},  // 32 pi: a window-table whole bin
        {0x1.3a28c59d5433bp+8, 0x1.1b19140c0c0d5p-49},   // 100 pi
        {0x1.4p+3, -0x1.1689ef5f34f52p-1},
        {-0x1.4p+3, 0x1.1689ef5f34f52p-1},
        {0x1.9p+6, -0x1.03425b78c4db8p-1},
        {0x1.92069348ee8d5p+6, -0x1.92155f7a36dcfp-6}, // the window table's last t
        {0x1.9e9790f310a3ep+6, 0x1.92155f7a369f2p-6},  // and t + pi
        {0x1.4f8b588e368f1p-17, 0x1.4f8b588e1e8a2p-17},
        {0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997},
        {0x1.e848p+19, -0x1.6664b2568d867p-2},  // 1e6
        {-0x1.6e36p+20, -0x1.05a19f9bf8b6cp-1}, // -1.5e6
        {0.0, 0.0},
        // Where a shorter series, a division's remainder left out, the low
        // part of the reduced argument or the rounding of 1 - z^2/2 left
        // out would round the other way.
        {0x1.4d0272e22ee59p-1, 0x1.3605b1e0efa62p-1},
        {0x1.997af703ada3cp-1, 0x1.6f33f3884d46bp-1},
        {0x1.386f917208646p-1, 0x1.25672ecf7c2efp-1},
        {0x1.1828a65799412p+5, -0x1.c8bd2a1e26c0ap-2},
        {0x1.42d83d5b9b7b5p+0, 0x1.e7a4e23de0c7cp-1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeb_sine(c.x), c.sin) << std::hexfloat << c.x;
}

TEST(Sine, NoNumberBeyondItsRange) {
    for (double x : {2e6, -2e6, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
        EXPECT_TRUE(std::isnan(zeb_sine(x))) << x;
}

} // namespace
