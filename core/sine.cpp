#include "core/sine.h"

#include <cstdint>
#include <limits>

namespace {

// pi/2 in three parts. The first two have 33 significant bits, so that n
// times either is exact for n < 2^20; the three together are pi/2 to 1e-37.
constexpr double pio2_1 = 0x1.921fb544p+0;
constexpr double pio2_2 = 0x1.0b4611a6p-34;
constexpr double pio2_3 = 0x1.3198a2e037073p-69;
constexpr double two_over_pi = 0x1.45f306dc9c883p-1;
constexpr double largest = 0x1p20 * 1.5707963267948966;

// A double-double: hi + lo, |lo| at most half an ulp of hi.
struct split_sum {
    double hi, lo;
};

// a + b and the rounding error of the sum, exactly.
split_sum two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a * b and its rounding error, exactly (Dekker's product: no fused
// multiply-add, which not every target has).
split_sum two_product(double a, double b) {
    constexpr double splitter = 134217729.0; // 2^27 + 1
    const double ca = splitter * a, cb = splitter * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// sin(z + dz) and cos(z + dz) for |z| up to a little over pi/4 and dz below
// an ulp of z. Taylor series: the first term left out is below 2^-70 of the
// result. The leading terms (z - z^3/6, 1 - z^2/2) are summed in two parts,
// so that the result is the exact value's rounding but for a few hundredths
// of an ulp.
double sin_kernel(double z, double dz) {
    const split_sum u = two_product(z, z);
    const split_sum z3 = two_product(z, u.hi);
    const double z3_lo = z3.lo + z * u.lo;
    const double sixth = z3.hi / 6.0;
    const split_sum back = two_product(sixth, 6.0);
    const double sixth_lo = (((z3.hi - back.hi) - back.lo) + z3_lo) / 6.0; // what the quotient left
    const double v = u.hi;
    const double r =
        1.0 / 120.0 +
        v * (-1.0 / 5040.0 +
             v * (1.0 / 362880.0 +
                  v * (-1.0 / 39916800.0 +
                       v * (1.0 / 6227020800.0 + v * (-1.0 / 1307674368000.0 +
                                                      v * (1.0 / 355687428096000.0 +
                                                           v * (-1.0 / 121645100408832000.0)))))));
    const double tail = z3.hi * v * r - sixth_lo + dz * (1.0 - 0.5 * v);
    const split_sum s = two_sum(z, -sixth);
    return s.hi + (s.lo + tail);
}

double cos_kernel(double z, double dz) {
    const split_sum u = two_product(z, z);
    const double half = 0.5 * u.hi; // exact
    const double w = 1.0 - half;
    const double w_lo = ((1.0 - w) - half) - 0.5 * u.lo; // exact but for u.lo's own rounding
    const double v = u.hi;
    const double q =
        1.0 / 24.0 +
        v * (-1.0 / 720.0 +
             v * (1.0 / 40320.0 + v * (-1.0 / 3628800.0 +
                                       v * (1.0 / 479001600.0 +
                                            v * (-1.0 / 87178291200.0 +
                                                 v * (1.0 / 20922789888000.0 +
                                                      v * (-1.0 / 6402373705728000.0 +
                                                           v * (1.0 / 2432902008176640000.0))))))));
    return w + (w_lo + (v * v * q - dz * z));
}

} // namespace

double zeb_sine(double x) {
    const double a = x < 0.0 ? -x : x;
    if (!(a < largest)) // NaN, infinite, or beyond an exact reduction
        return std::numeric_limits<double>::quiet_NaN();
    // x = n pi/2 + r, |r| <= pi/4, with r as a double-double.
    const double fn = x * two_over_pi;
    const int32_t n = static_cast<int32_t>(fn < 0.0 ? fn - 0.5 : fn + 0.5);
    const double dn = n;
    const double r1 = x - dn * pio2_1; // exact
    const split_sum r2 = two_sum(r1, -(dn * pio2_2));
    const split_sum r = two_sum(r2.hi, r2.lo - dn * pio2_3);
    switch (n & 3) {
    case 0:
        return sin_kernel(r.hi, r.lo);
    case 1:
        return cos_kernel(r.hi, r.lo);
    case 2:
        return -sin_kernel(r.hi, r.lo);
    default:
        return -cos_kernel(r.hi, r.lo);
    }
}
