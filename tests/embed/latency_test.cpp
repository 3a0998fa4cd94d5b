// The histogram the real-time figures are counted in: quantiles within
// 1.6 % of the durations they stand for, the largest exact.
#include <gtest/gtest.h>

#include "embed/internal.h"

namespace {

TEST(DurationHistogram, QuantilesWithinTheirBucket) {
    struct Case {
        const char* what;
        double first_ms, step_ms;
        int count;
        double median_ms, p999_ms;
    };
    const Case cases[] = {
        {"1 to 1000 us", 0.001, 0.001, 1000, 0.500, 0.999},
        {"one of 2.5 ms", 2.5, 0.0, 1, 2.5, 2.5},
        {"ns, exact below 128", 50e-6, 0.0, 10, 50e-6, 50e-6},
        {"1 s to 100 s", 1000.0, 1000.0, 100, 50000.0, 100000.0},
    };
    for (const Case& c : cases) {
        embed::detail::DurationHistogram h;
        for (int i = 0; i < c.count; ++i)
            h.add(c.first_ms + i * c.step_ms);
        const embed::Durations d = h.figures();
        EXPECT_EQ(d.count, c.count) << c.what;
        EXPECT_NEAR(d.median_ms, c.median_ms, c.median_ms * 0.016) << c.what;
        EXPECT_NEAR(d.p999_ms, c.p999_ms, c.p999_ms * 0.016) << c.what;
        EXPECT_EQ(d.max_ms, c.first_ms + (c.count - 1) * c.step_ms) << c.what;
    }
    const embed::Durations none = embed::detail::DurationHistogram().figures();
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.max_ms, 0.0);
}

} // namespace
