// Function tables: fft cosine/sine tables per size and the cubic weights.
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "kmrlib_internal.h"

// The cubic weights stand in for the table the host's own kmrlib exports,
// which the delay lines read in place: changing them changes only the
// stand-in's results, not what the plug-ins compute in the host.
extern "C" {
KMRAPI float hxs_cubic_table[256][4];
}

namespace {

struct table_set {
    std::mutex lock;
    std::map<int32_t, float*> cosine;
    std::map<int32_t, float*> sine;
};

table_set& tables() {
    static table_set* t = new table_set;
    return *t;
}

// The table angle x (0 <= x <= 2 pi) less its nearest multiple n of pi/2,
// and n mod 4. The libm then sees only angles within pi/4 of 0: MinGW's
// (x87 fsin/fcos) reduces with a 66-bit pi and is far off near multiples of
// pi/2, where the values are tiny (cos of the double nearest pi/2 is
// 6.12323e-17, not its 6.12303e-17). pi/2 in three parts of which the first
// two have 33 bits, so that n times either is exact.
double reduce_angle(double x, int* quadrant) {
    const double pio2_1 = 0x1.921fb544p+0;
    const double pio2_2 = 0x1.0b4611a6p-34;
    const double pio2_3 = 0x1.3198a2e037073p-69;
    const double two_over_pi = 0x1.45f306dc9c883p-1;
    const int n = static_cast<int>(x * two_over_pi + 0.5);
    *quadrant = n & 3;
    return ((x - n * pio2_1) - n * pio2_2) - n * pio2_3;
}

double table_cos(double x) {
    int q;
    const double r = reduce_angle(x, &q);
    return q == 0 ? std::cos(r) : q == 1 ? -std::sin(r) : q == 2 ? -std::cos(r) : std::sin(r);
}

double table_sin(double x) {
    int q;
    const double r = reduce_angle(x, &q);
    return q == 0 ? std::sin(r) : q == 1 ? std::cos(r) : q == 2 ? -std::sin(r) : -std::cos(r);
}

float* get_table(std::map<int32_t, float*>& built, int32_t size, double (*fn)(double),
                 const char* what) {
    if (size <= 0) {
        kmrext_error(nullptr, "%s table of size %d", what, (int)size);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(tables().lock);
    auto it = built.find(size);
    if (it != built.end())
        return it->second;
    float* t = new (std::nothrow) float[size];
    if (!t) {
        kmrext_error(nullptr, "no memory for a %s table of size %d", what, (int)size);
        return nullptr;
    }
    const double pi = 3.14159265358979323846;
    for (int32_t k = 0; k < size; ++k)
        t[k] = (float)fn(2 * pi * k / size);
    built[size] = t; // kept for the life of the process
    return t;
}

} // namespace

namespace kmr {

// Row r holds the Catmull-Rom weights (w0..w3) of the points p0..p3 for
// interpolating at fraction f = r / 256 between p1 and p2; row 0 is 0,1,0,0.
void cubic_table_fill() {
    for (int r = 0; r < 256; ++r) {
        double f = r / 256.0;
        double f2 = f * f;
        double f3 = f2 * f;
        hxs_cubic_table[r][0] = (float)(0.5 * (-f3 + 2.0 * f2 - f));
        hxs_cubic_table[r][1] = (float)(0.5 * (3.0 * f3 - 5.0 * f2 + 2.0));
        hxs_cubic_table[r][2] = (float)(0.5 * (-3.0 * f3 + 4.0 * f2 + f));
        hxs_cubic_table[r][3] = (float)(0.5 * (f3 - f2));
    }
}

} // namespace kmr

extern "C" {

KMRAPI float* hxs_fftab_get_cosine(int32_t size) {
    return get_table(tables().cosine, size, table_cos, "cosine");
}

KMRAPI float* hxs_fftab_get_sine(int32_t size) {
    return get_table(tables().sine, size, table_sin, "sine");
}

} // extern "C"
