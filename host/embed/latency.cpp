// Durations of the real-time threads' work, counted into fixed buckets: 64
// to each power of two of nanoseconds, so that a quantile read back is
// within 1.6 % of the duration it stands for, with no allocation to add one.
#include <algorithm>
#include <cmath>

#include "internal.h"

namespace embed::detail {
namespace {

constexpr int sub_bits = 6;
constexpr uint64_t sub = uint64_t(1) << sub_bits;
constexpr uint64_t most_ns = (uint64_t(1) << 48) - 1; // about 78 hours

size_t bucket_of(uint64_t ns) {
    if (ns < 2 * sub)
        return static_cast<size_t>(ns);
    int top = 63;
    while (!(ns >> top))
        --top;
    const int shift = top - sub_bits;
    return static_cast<size_t>((static_cast<uint64_t>(shift) + 1) * sub + ((ns >> shift) - sub));
}

// The middle of the bucket's durations, in ms.
double bucket_ms(size_t index) {
    if (index < 2 * sub)
        return static_cast<double>(index) * 1e-6;
    const uint64_t shift = index / sub - 1;
    const uint64_t low = (sub + index % sub) << shift;
    return (static_cast<double>(low) + static_cast<double>(uint64_t(1) << shift) / 2) * 1e-6;
}

} // namespace

static_assert(DurationHistogram::buckets > (49 - sub_bits) * (uint64_t(1) << sub_bits) - 1,
              "every duration up to the most has a bucket");

void DurationHistogram::add(double ms) {
    const double ns = std::max(0.0, ms * 1e6);
    const uint64_t whole =
        ns >= static_cast<double>(most_ns) ? most_ns : static_cast<uint64_t>(ns + 0.5);
    ++counts_[bucket_of(whole)];
    ++count_;
    max_ms_ = std::max(max_ms_, ms);
}

// The duration at or below which a fraction q of them lie (the bucket's
// middle, never above the largest).
double DurationHistogram::quantile_ms(double q) const {
    if (count_ == 0)
        return 0.0;
    const int64_t rank = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(q * count_)));
    int64_t seen = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen >= rank)
            return std::min(bucket_ms(i), max_ms_);
    }
    return max_ms_;
}

Durations DurationHistogram::figures() const {
    Durations d;
    d.count = count_;
    d.median_ms = quantile_ms(0.5);
    d.p999_ms = quantile_ms(0.999);
    d.max_ms = max_ms_;
    return d;
}

} // namespace embed::detail
