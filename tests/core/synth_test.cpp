// The spectral-synthesis kernel: its tables once per process (shared with the
// fixture plug-ins' copies of the core), phases, partials checked bit for bit
// against a readable form of the algorithm, and parameter and phase vectors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/package.h"
#include "core/startup.h"
#include "core/synth.h"
#include "embed/embed.h"
#include "fixture_plugin.h"
#include "sim/sim.h"

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// A loaded fixture plug-in with the routines it exports. The pointers stay null when a symbol is
// not found, and the methods call through them unchecked, so a test asserts them before it uses
// view() or random_phase().
struct Plugin {
    bool loaded = false;
    std::string error;
    zebcoretest_view_routine view_routine = nullptr;
    zebcoretest_synth_init_routine tables_init = nullptr;
    zebcoretest_random_phase_routine random_phase_routine = nullptr;

    zebcoretest_view view() const {
        zebcoretest_view v{};
        view_routine(&v);
        return v;
    }
    // Draws from the plug-in's own generator: the call steps the seed in that plug-in's copy of
    // the core and leaves this program's zeb_synth_seed alone.
    zeb_synth_cos_sin random_phase() const {
        zeb_synth_cos_sin p{};
        random_phase_routine(&p.cos, &p.sin);
        return p;
    }
};

// A fixture plug-in loaded by class name, as the host loads one.
Plugin load(const char* class_name) {
    Plugin p;
    p.loaded = embed::load_class(class_name, &p.error);
    EXPECT_TRUE(p.loaded) << p.error;
    p.view_routine = reinterpret_cast<zebcoretest_view_routine>(
        embed::plugin_symbol(class_name, "zebcoretest_view_globals"));
    p.tables_init = reinterpret_cast<zebcoretest_synth_init_routine>(
        embed::plugin_symbol(class_name, "zebcoretest_synth_tables_init"));
    p.random_phase_routine = reinterpret_cast<zebcoretest_random_phase_routine>(
        embed::plugin_symbol(class_name, "zebcoretest_synth_random_phase"));
    EXPECT_TRUE(p.view_routine && p.tables_init && p.random_phase_routine);
    return p;
}

// A matrix the test owns.
struct Matrix {
    fmat* x;
    Matrix(int32_t m, int32_t n) : x(fmat_create(m, n)) {
        // Takes the one reference this wrapper owns. The destructor drops it and destroys the
        // matrix only when the count has come down to zero, so a reference taken elsewhere during
        // the test is respected.
        x->o.refcount = 1;
        std::fill(x->values, x->values + (size_t)x->m * x->n, 0.0f); // kmrlib leaves them unset
    }
    ~Matrix() {
        if (--x->o.refcount <= 0)
            hxs_object_destroy(x);
    }
    // A copy would share x without raising the count, and the two destructors would then both drop
    // the same single reference.
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;
    float* v() { return x->values; }
    int32_t rows() const { return fmat_get_m(x); }
    // A copy of the elements row after row, so a spectrum of 64 rows and 2 columns gives 128
    // floats: the real part of bin b at 2 * b, the imaginary part at 2 * b + 1. Tests use it to
    // keep a state from before a call.
    std::vector<float> values() const {
        return std::vector<float>(x->values, x->values + (size_t)x->m * x->n);
    }
};

// What a matrix's new elements hold: the host's fresh memory.
float fresh_value() {
    // The bit pattern is copied rather than converted, so the float has exactly the bits of the
    // host's word. Expectations that contain it go through same_bits, which works whatever float
    // the word happens to make.
    const uint32_t word = SIM_FRESH_WORD;
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

// Stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals one with the same bits.
// The empty case is answered before memcmp, because data() of an empty vector may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// ---- the readable form of the partial, bin by bin --------------------------

// Adds a partial to interleaved bins X (m of them) as the algorithm states
// it, with no checks: only in-limit inputs may come here.
void reference_add_partial(std::vector<float>& X, int32_t m, double x, float a, int32_t phase,
                           int32_t w) {
    // The first bin at or above x. The partial covers the 2w bins from c0 - w to c0 + w - 1, which
    // lie around x.
    const int32_t c0 = static_cast<int32_t>(std::ceil(x));
    // The distance from x up to c0 in steps of 1/128 bin, truncated: x = 5.5 gives c0 = 6 and d =
    // 64, x = 10.25 gives c0 = 11 and d = 96. It is 0 on a whole bin. Negating before and after
    // the cast leaves the result a truncation toward zero.
    const int32_t d = -static_cast<int32_t>(-128.0 * (c0 - x));
    const zeb_synth_cos_sin cs = zeb_synth_phase_cos_sin(phase);
    // The partial's real weight at bin b: the window at the distance b - x, with the sign
    // alternating from bin to bin. At w = 32 the index runs from -4096 + d to 3968 + d, which with
    // d at most 127 stays within the table's -4096 ... 4095. b may be negative; the parity test
    // holds there too.
    auto K = [&](int32_t b) {
        const double sign = b % 2 == 0 ? 1.0 : -1.0;
        return sign * a * static_cast<double>(zeb_synth_window[128 * (b - c0) + d]);
    };
    // Adds in double and rounds once, on the store. The kernel has to round at the same points for
    // the comparison by bits to hold, so a float intermediate here would break it.
    auto store = [&](float& v, double add) { v = static_cast<float>(v + add); };
    // With c0 > w the lowest bin, c0 - w, is at least 1, so nothing reaches bin 0 and no image has
    // to be folded.
    if (c0 > w) {
        // The highest bin would be c0 + w - 1, so a partial that passes this test ends at bin m -
        // 2 or below. One that fails it is dropped as a whole, not clipped.
        if (c0 >= m - w)
            return;
        for (int32_t b = c0 - w; b <= c0 + w - 1; b++) {
            store(X[2 * b], K(b) * cs.cos);
            store(X[2 * b + 1], K(b) * cs.sin);
        }
        return;
    }
    // Bins -1 down to c0 - w lie below the spectrum. Each is added to its mirror bin j as a
    // complex conjugate, hence the minus on the imaginary part. With c0 = 1 and w = 4, bins -1, -2
    // and -3 land on 1, 2 and 3. The image goes in before the partial's own share, and the order
    // matters because each store rounds.
    for (int32_t j = 1; j <= w - c0; j++) {
        store(X[2 * j], K(-j) * cs.cos);
        store(X[2 * j + 1], -(K(-j) * cs.sin));
    }
    // Bin 0 is its own mirror: the real parts of the share and its conjugate add up, hence the
    // factor 2, and the imaginary parts cancel, so X[1] is not touched.
    store(X[0], 2.0 * K(0) * cs.cos);
    // The partial's own share above bin 0. As c0 is at most w here, the last bin is at most 2w -
    // 1, which is why this branch needs a spectrum of at least 2w bins.
    for (int32_t b = 1; b <= c0 + w - 1; b++) {
        store(X[2 * b], K(b) * cs.cos);
        store(X[2 * b + 1], K(b) * cs.sin);
    }
}

} // namespace

// ---- tables once per process --------------------------------------------------

// Process state is the subject, so the story runs as one sequence in a
// process that has no package record yet (ctest runs each test alone).
TEST(SynthTablesProcess, BuiltOnceCompleteOrNotAtAllSharedByEveryPlugin) {
    ASSERT_EQ(zeb_package_record, nullptr) << "needs a process of its own";
    embed::clear_plugin_paths();
    embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
    embed::console_set_echo(false);
    embed::console_take();
    const std::string no_memory = "zeb: no memory for the synthesis tables";

    Plugin a = load("zebcoretest.a");
    ASSERT_TRUE(a.loaded && a.view_routine && a.tables_init && a.random_phase_routine);
    zeb_package* record = a.view().record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(a.view().synth_window, nullptr);
    EXPECT_EQ(a.view().synth_seed, 0u);
    embed::console_take();

    // No memory for the record, then none for the window table: the package
    // record never points at tables that are not all there.
    for (int32_t failing : {1, 2}) {
        SCOPED_TRACE(failing);
        sim_memory_fail_after(failing);
        a.tables_init();
        sim_memory_fail_after(0);
        EXPECT_EQ(record->synth_tables, nullptr);
        zebcoretest_view va = a.view();
        EXPECT_EQ(va.synth_cosine, nullptr);
        EXPECT_EQ(va.synth_sine, nullptr);
        EXPECT_EQ(va.synth_window, nullptr);
        EXPECT_EQ(embed::console_take(), std::vector<std::string>{no_memory});
    }

    // This program's copy without tables: nothing is read through a null
    // pointer, nothing is added, and the generator still steps.
    sim_memory_fail_after(2);
    zeb_synth_tables_init();
    sim_memory_fail_after(0);
    EXPECT_EQ(zeb_package_record, record);
    EXPECT_EQ(record->synth_tables, nullptr);
    EXPECT_EQ(zeb_synth_window, nullptr);
    {
        Matrix s(64, 2);
        int32_t phase = 0;
        zeb_spectrum_add_partial(s.x, 20.0, 1.0f, 0, 4);
        zeb_spectrum_add_partial(s.x, 1.0, 1.0f, 0, 4);
        zeb_spectrum_add_partial_running(s.x, 10.25, 1.0f, 0.5, 4, &phase);
        zeb_spectrum_add_partial_random(s.x, 10.25, 1.0f, 4);
        zeb_spectrum_add_bin_partial(s.x, 5, 1.0f);
        EXPECT_EQ(zeb_synth_seed, 150889u);
        EXPECT_TRUE(same_bits(s.values(), std::vector<float>(128, 0.0f)));
        EXPECT_EQ(phase, 1 << 28);
        const zeb_synth_cos_sin p = zeb_synth_phase_cos_sin(0);
        EXPECT_EQ(p.cos, 0.0f);
        EXPECT_EQ(p.sin, 0.0f);
        zeb_synth_random_phase();
        EXPECT_EQ(zeb_synth_seed, 626063u);
    }
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{no_memory});

    // A plug-in loaded now builds them; its copy of the pointers is the record's.
    Plugin b = load("zebcoretest.b");
    ASSERT_TRUE(b.loaded && b.view_routine && b.tables_init && b.random_phase_routine);
    EXPECT_EQ(b.view().synth_window, nullptr);
    b.tables_init();
    zeb_synth_tables* tables = record->synth_tables;
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->cosine, hxs_fftab_get_cosine(4096));
    EXPECT_EQ(tables->sine, hxs_fftab_get_sine(4096));
    ASSERT_NE(tables->window, nullptr);
    EXPECT_EQ(tables->window[0], 0.25f);
    zebcoretest_view vb = b.view();
    EXPECT_EQ(vb.synth_cosine, tables->cosine);
    EXPECT_EQ(vb.synth_sine, tables->sine);
    EXPECT_EQ(vb.synth_window, tables->window);
    EXPECT_TRUE(embed::console_take().empty());

    // Later calls allocate nothing (an allocation would fail here) and only
    // copy the pointers, in the other plug-in and in this program alike.
    const zeb_synth_tables before = *tables;
    sim_memory_fail_after(1);
    a.tables_init();
    zeb_synth_tables_init();
    sim_memory_fail_after(0);
    EXPECT_EQ(record->synth_tables, tables);
    EXPECT_EQ(tables->cosine, before.cosine);
    EXPECT_EQ(tables->sine, before.sine);
    EXPECT_EQ(tables->window, before.window);
    zebcoretest_view va = a.view();
    EXPECT_EQ(va.synth_cosine, tables->cosine);
    EXPECT_EQ(va.synth_sine, tables->sine);
    EXPECT_EQ(va.synth_window, tables->window);
    EXPECT_EQ(zeb_synth_cosine, tables->cosine);
    EXPECT_EQ(zeb_synth_sine, tables->sine);
    EXPECT_EQ(zeb_synth_window, tables->window);
    EXPECT_TRUE(embed::console_take().empty());

    // Each plug-in's generator runs its own sequence from 0 at load.
    const float* cosine = tables->cosine;
    const float* sine = tables->sine;
    zeb_synth_cos_sin p = b.random_phase();
    EXPECT_EQ(b.view().synth_seed, 150889u);
    EXPECT_EQ(p.cos, cosine[150889 & 4095]);
    EXPECT_EQ(p.sin, sine[150889 & 4095]);
    p = b.random_phase();
    EXPECT_EQ(b.view().synth_seed, (150889u * 1366u + 150889u) % 714025u);
    EXPECT_EQ(b.view().synth_seed, 626063u);
    EXPECT_EQ(p.cos, cosine[626063 & 4095]);
    EXPECT_EQ(p.sin, sine[626063 & 4095]);
    EXPECT_EQ(a.view().synth_seed, 0u);
    p = a.random_phase();
    EXPECT_EQ(a.view().synth_seed, 150889u);
    EXPECT_EQ(p.cos, cosine[150889 & 4095]);

    // The plug-ins stay loaded: the time base's clock routine is a's code.
}

// ---- tables and phases in this program's copy -------------------------------

class Synth : public ::testing::Test {
  protected:
    // Sets up the package first and then the tables. A fatal failure here makes gtest skip the
    // test body, so the tests can index the tables without checks. When several tests share a
    // process, later set-ups find the tables already built, but zeb_synth_seed carries over from
    // test to test.
    void SetUp() override {
        ASSERT_NE(zeb_package_setup(), nullptr);
        zeb_synth_tables_init();
        ASSERT_NE(zeb_synth_window, nullptr);
        ASSERT_NE(zeb_synth_cosine, nullptr);
        ASSERT_NE(zeb_synth_sine, nullptr);
    }
};

// The table has 128 entries to a bin, with x at index 0, so M[128] is the weight one bin away. The
// checks go from fixed values through symmetry and zeros to the exact bits.
TEST_F(Synth, WindowTableFixedApproximateAndSymmetric) {
    const float* M = zeb_synth_window;
    EXPECT_EQ(M[0], 0.25f);
    EXPECT_EQ(M[128], 0.125f);
    EXPECT_EQ(M[-128], 0.125f);
    // The lowest entry has no partner, since the table ends at 4095. It is checked on its own, and
    // the symmetry loop starts above it.
    EXPECT_EQ(M[-4096], 0.0f);
    EXPECT_NEAR(M[64], 0.212, 5e-4);   // half a bin
    EXPECT_NEAR(M[192], 0.042, 5e-4);  // 1.5 bins
    EXPECT_NEAR(M[320], -0.006, 5e-4); // 2.5 bins
    for (int32_t i = 1; i < 4096; i++)
        ASSERT_EQ(M[i], M[-i]) << i;
    // The main lobe ends two bins from the centre: 255 is the last index inside it, and 256 = 2 *
    // 128 is the first exact zero.
    for (int32_t i = -255; i <= 255; i++)
        ASSERT_GT(M[i], 0.0f) << i;             // the main lobe
    for (int32_t i = 256; i < 4096; i += 128) { // zero at every other whole bin
        // Exact zeros, not small values: they keep a partial on a whole bin down to three non-zero
        // bins, which PartialOnAWholeBinAlternatesWithTheBin relies on.
        ASSERT_EQ(M[i], 0.0f) << i;
        ASSERT_EQ(M[-i], 0.0f) << i;
    }

    // The same bits in every build, native and 32-bit Windows alike (FNV-1a
    // over the 8192 entries from -4096 up).
    uint64_t hash = 1469598103934665603ull;
    for (int32_t i = -4096; i < 4096; i++) {
        uint32_t bits;
        // Each entry goes into the hash as one 32-bit word rather than byte by byte, so byte order
        // plays no part. A change of a single bit, even 0.0 turning into -0.0, gives another hash.
        std::memcpy(&bits, &M[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0x5c69c26383559363ull);

    // Each call builds a new block with the same values.
    float* fresh = zeb_synth_window_table_new();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, M);
    EXPECT_EQ(std::memcmp(fresh - 4096, M - 4096, 8192 * sizeof(float)), 0);
    // The caller owns this table. As the pointer it got is the middle of the block, the block is
    // released from 4096 floats lower.
    sysmem_freeptr(fresh - 4096);
}

// A turn is 2^31 units and one table entry 2^19 of them, so the index is bits 19 to 30 and the
// sign bit adds only whole turns. For 1 << 30 the index is 2^30 / 2^19 = 2048; for -1 the twelve
// bits are all ones, 4095.
TEST_F(Synth, PhaseSelectsBits19To30) {
    const struct {
        int32_t phase;
        int32_t index;
    } cases[] = {
        {0, 0},
        {(1 << 19) - 1, 0}, // the low 19 bits are dropped
        {1 << 19, 1},
        {1 << 30, 2048}, // half a turn
        {-1, 4095},
        {INT32_MIN, 0}, // bit 31 alone: a whole turn
        {INT32_MIN | (5 << 19), 5},
        {INT32_MAX, 4095},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        const zeb_synth_cos_sin p = zeb_synth_phase_cos_sin(c.phase);
        // Compared exactly, because the result is a table entry as it stands, with no
        // interpolation for the dropped bits.
        EXPECT_EQ(p.cos, zeb_synth_cosine[c.index]);
        EXPECT_EQ(p.sin, zeb_synth_sine[c.index]);
    }
    const zeb_synth_cos_sin zero = zeb_synth_phase_cos_sin(0);
    EXPECT_EQ(zero.cos, 1.0f);
    EXPECT_EQ(zero.sin, 0.0f);
    const zeb_synth_cos_sin half = zeb_synth_phase_cos_sin(1 << 30);
    EXPECT_FLOAT_EQ(half.cos, -1.0f);
    EXPECT_NEAR(half.sin, 0.0f, 1e-6f);
}

TEST_F(Synth, RandomPhaseStepsTheSeed) {
    // The seed is a global that other tests in the same process move on, so the sequence has to be
    // restarted before its values can be checked.
    zeb_synth_seed = 0;
    zeb_synth_cos_sin p = zeb_synth_random_phase();
    EXPECT_EQ(zeb_synth_seed, 150889u);
    EXPECT_EQ(p.cos, zeb_synth_cosine[150889 & 4095]);
    EXPECT_EQ(p.sin, zeb_synth_sine[150889 & 4095]);
    p = zeb_synth_random_phase();
    EXPECT_EQ(zeb_synth_seed, 626063u);
    EXPECT_EQ(p.cos, zeb_synth_cosine[626063 & 4095]);
    EXPECT_EQ(p.sin, zeb_synth_sine[626063 & 4095]);
}

// ---- partials -----------------------------------------------------------------

TEST_F(Synth, PartialMatchesTheReadableFormBitForBit) {
    // A fixed seed repeats the same trials. The integers of mt19937 are laid down by the C++
    // standard; the floats of uniform_real_distribution are not, so they can differ between
    // standard libraries.
    const uint32_t seed = 20261218u;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int trial = 0; trial < 3000; trial++) {
        // Covers the half-widths the kernel accepts, 1 to 32, against 2 to 161 bins, so many
        // spectra are too small for the partial and the limits get tried as well.
        const int32_t w = 1 + static_cast<int32_t>(rng() % 32);
        const int32_t m = 2 + static_cast<int32_t>(rng() % 160);
        // a whole bin, a 1/128 step, or anywhere in (-1, m + 2)
        double x = -1.0 + (m + 3.0) * (rng() / 4294967296.0);
        // Rotates through three kinds of x. Whole bins give d = 0, multiples of 1/128 hit a table
        // entry exactly, and the rest leave a remainder that the truncation drops.
        if (trial % 3 == 0)
            x = std::floor(x);
        else if (trial % 3 == 1)
            x = std::floor(x * 128.0) / 128.0;
        // The floor calls can bring x down to -1, for instance from -0.5, and -1 is outside the
        // kernel's limits. The reference has no check of its own for that.
        if (!(x > -1.0))
            x = 0.0;
        const float a = 2.0f * value(rng);
        const int32_t phase = static_cast<int32_t>(rng());
        SCOPED_TRACE("trial " + std::to_string(trial) + " x " + std::to_string(x) + " w " +
                     std::to_string(w) + " m " + std::to_string(m));

        Matrix s(m, 2);
        for (int32_t i = 0; i < 2 * m; i++)
            s.v()[i] = value(rng);
        // Both sides start from the same random contents, so the comparison also shows that the
        // kernel adds instead of overwriting and leaves the bins it does not cover alone.
        std::vector<float> expected = s.values();
        // Folding around bin 0 in fewer than 2w bins would write past the
        // spectrum: such a partial adds nothing.
        const bool folds = std::ceil(x) <= w;
        // With the fold skipped here, the expected spectrum stays as it was. The other drop, at
        // the top bin, is made inside the reference.
        if (!(folds && m < 2 * w))
            reference_add_partial(expected, m, x, a, phase, w);
        zeb_spectrum_add_partial(s.x, x, a, phase, w);
        ASSERT_TRUE(same_bits(s.values(), expected));
    }
}

TEST_F(Synth, PartialOnAWholeBinAlternatesWithTheBin) {
    const float a = 0.75f;
    // An even and an odd bin, because the sign of the weights follows the parity of the bin. The
    // phases are 0, an eighth of a turn and, as -(1 << 29) wraps, three quarters of a turn.
    for (int32_t k : {20, 21}) {
        for (int32_t phase : {0, 1 << 28, -(1 << 29)}) {
            SCOPED_TRACE(std::to_string(k) + " " + std::to_string(phase));
            const zeb_synth_cos_sin cs = zeb_synth_phase_cos_sin(phase);
            const double sign = k % 2 == 0 ? 1.0 : -1.0;
            Matrix s(64, 2);
            zeb_spectrum_add_partial(s.x, k, a, phase, 4);
            for (int32_t b = 0; b < 64; b++) {
                // the other bins, covered or not, stay 0: the table holds
                // exact zeros at whole bins beyond one
                double weight = 0.0;
                // The window is 1/4 at the centre and 1/8 one bin away, and the neighbours have
                // the opposite parity. For a = 0.75 at bin 20 this gives 0.1875 there and -0.09375
                // at 19 and 21, before the phase.
                if (b == k)
                    weight = sign * a / 4;
                else if (b == k - 1 || b == k + 1)
                    weight = -sign * a / 8;
                // Compared by value and not by bits, since the expected 0 can come out as -0.0
                // when the cosine or sine is negative.
                EXPECT_EQ(s.v()[2 * b], static_cast<float>(weight * cs.cos)) << b;
                EXPECT_EQ(s.v()[2 * b + 1], static_cast<float>(weight * cs.sin)) << b;
            }
        }
    }
}

TEST_F(Synth, PartialAtBinZeroFoldsItsImage) {
    const float a = 0.7f;
    // Three sixteenths of a turn: cosine and sine are both clearly non-zero and differ, so a
    // swapped or lost part would show.
    const int32_t phase = 3 << 27;
    const zeb_synth_cos_sin cs = zeb_synth_phase_cos_sin(phase);
    for (int32_t w : {2, 4, 32}) {
        SCOPED_TRACE(w);
        Matrix s(64, 2);
        zeb_spectrum_add_partial(s.x, 0.0, a, phase, w);
        // Twice the centre weight: 2 * a / 4 = a / 2. Bin 1 gets -a / 8 from the image and -a / 8
        // of its own, which makes the -a / 4 below.
        EXPECT_EQ(s.v()[0], static_cast<float>(a / 2.0 * cs.cos));
        EXPECT_EQ(s.v()[1], 0.0f);
        EXPECT_EQ(s.v()[2], static_cast<float>(-a / 4.0 * cs.cos));
        EXPECT_NEAR(s.v()[3], 0.0f, 1e-8f); // the image cancels it
    }
    // Half-width 1: bin 1 holds the folded image alone.
    Matrix s(64, 2);
    // Width 1 covers bins -1 and 0 only. Bin -1 folds onto bin 1 as a conjugate, so the weight -a
    // / 8 keeps its sign in the real part and turns positive in the imaginary part.
    zeb_spectrum_add_partial(s.x, 0.0, a, phase, 1);
    EXPECT_EQ(s.v()[0], static_cast<float>(a / 2.0 * cs.cos));
    EXPECT_EQ(s.v()[2], static_cast<float>(-a / 8.0 * cs.cos));
    EXPECT_EQ(s.v()[3], static_cast<float>(a / 8.0 * cs.sin));
    for (int32_t i = 4; i < 128; i++)
        EXPECT_EQ(s.v()[i], 0.0f) << i;

    // A positive x so small that 1 - x rounds to 1 is the partial at 0 (not
    // a table index one past the end; at w = 1, not bin 1's own share in
    // place of the folded image).
    for (int32_t w : {1, 2, 4, 32}) {
        Matrix tiny(64, 2), zero(64, 2);
        // Taken literally, ceil(x) is 1 and 1 - x is 1.0 in double, so the offset would be 128
        // instead of at most 127. At w = 32 the last covered bin would then need index 128 * 31 +
        // 128 = 4096.
        zeb_spectrum_add_partial(tiny.x, 1e-300, a, phase, w);
        zeb_spectrum_add_partial(zero.x, 0.0, a, phase, w);
        EXPECT_TRUE(same_bits(tiny.values(), zero.values())) << w;
    }
}

TEST_F(Synth, PartialBetweenTwoBins) {
    const float a = 2.0f;
    const int32_t phase = 1 << 27;
    const zeb_synth_cos_sin cs = zeb_synth_phase_cos_sin(phase);
    Matrix s(16, 2);
    // Here c0 = 6 and the offset is 64, so the bins run from 6 - 4 = 2 to 6 + 3 = 9. Their
    // distances all end in half a bin, away from the window's exact zeros, which lets the loop
    // recognise a covered bin by a non-zero value.
    zeb_spectrum_add_partial(s.x, 5.5, a, phase, 4);
    for (int32_t b = 0; b < 16; b++) {
        const bool covered = b >= 2 && b <= 9;
        EXPECT_EQ(s.v()[2 * b] != 0.0f, covered) << b;
    }
    // bins 5 and 6 are half a bin away: table entry 64 either side
    EXPECT_NEAR(s.v()[10], -0.212 * a * cs.cos, 1e-3);
    EXPECT_NEAR(s.v()[11], -0.212 * a * cs.sin, 1e-3);
    EXPECT_NEAR(s.v()[12], 0.212 * a * cs.cos, 1e-3);
    EXPECT_NEAR(s.v()[13], 0.212 * a * cs.sin, 1e-3);
    EXPECT_EQ(s.v()[10],
              static_cast<float>(-(a * static_cast<double>(zeb_synth_window[-64])) * cs.cos));
}

TEST_F(Synth, PartialReachingTheTopBinIsDropped) {
    const int32_t m = 32, w = 4;
    Matrix at(m, 2);
    // Here c0 = 28, and the last bin would be 28 + 3 = 31, the top one. Nothing at all is added,
    // not even to the bins below it.
    zeb_spectrum_add_partial(at.x, m - w, 1.0f, 0, w);       // c0 = m - w
    zeb_spectrum_add_partial(at.x, m - w - 0.5, 1.0f, 0, w); // also c0 = m - w
    EXPECT_TRUE(same_bits(at.values(), std::vector<float>(2 * m, 0.0f)));

    Matrix below(m, 2);
    // Here x = 26.5 and c0 = 27, so the partial fits and covers bins 23 to 30. The half bin keeps
    // the end weights non-zero, so both ends can be checked.
    zeb_spectrum_add_partial(below.x, m - w - 1.5, 1.0f, 0, w); // c0 = m - w - 1
    EXPECT_NE(below.v()[2 * (m - 2)], 0.0f);                    // reaches bin m - 2
    EXPECT_EQ(below.v()[2 * (m - 1)], 0.0f);                    // never the top bin
    EXPECT_NE(below.v()[2 * (m - w - 1 - w)], 0.0f);
    EXPECT_EQ(below.v()[2 * (m - w - 2 - w)], 0.0f);
}

// Each row breaks at least one limit on the half-width, the position or the shape of the spectrum.
// The plain, running and random partials are all tried on it, as they have to obey the same
// limits.
TEST_F(Synth, OutOfLimitPartialsAddNothing) {
    const struct {
        int32_t m, n;
        double x;
        int32_t w;
    } cases[] = {
        {64, 2, 20.0, 0},         {64, 2, 20.0, -1},        {64, 2, 20.0, 33},
        {64, 2, 20.0, INT32_MIN}, {64, 2, 20.0, INT32_MAX}, {64, 2, -1.0, 4},
        {64, 2, -1.5, 4},         {64, 2, -1e300, 4},       {64, 2, not_a_number, 4},
        {64, 2, infinity, 4},     {64, 2, -infinity, 4},    {64, 2, 64.0, 4},
        {64, 2, 3e9, 4},          {64, 2, 1e300, 4},        {7, 2, 1.0, 4},
        {7, 2, 0.3, 4},           {63, 2, 0.0, 32},                          // fold in < 2w bins
        {1, 2, 0.0, 1},           {0, 2, 0.0, 1},                            // fewer than 2 bins
        {64, 1, 20.0, 4},         {64, 3, 20.0, 4},         {64, 4, 0.0, 4}, // not re, im pairs
    };
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + " x " + std::to_string(c.x) +
                     " w " + std::to_string(c.w));
        Matrix s(c.m, c.n);
        for (int32_t i = 0; i < c.m * c.n; i++)
            s.v()[i] = static_cast<float>(rng() % 100);
        // The spectrum holds numbers instead of zeros, so clearing it would be noticed just as
        // adding to it would.
        const std::vector<float> before = s.values();
        int32_t phase = 0;
        zeb_spectrum_add_partial(s.x, c.x, 1.0f, 1 << 27, c.w);
        zeb_spectrum_add_partial_running(s.x, c.x, 1.0f, 0.25, c.w, &phase);
        zeb_spectrum_add_partial_random(s.x, c.x, 1.0f, c.w);
        EXPECT_TRUE(same_bits(s.values(), before));
    }
    // No spectrum at all.
    int32_t phase = 0;
    zeb_spectrum_add_partial(nullptr, 20.0, 1.0f, 0, 4);
    zeb_spectrum_add_partial_running(nullptr, 20.25, 1.0f, 1.0, 4, &phase);
    zeb_spectrum_add_partial_random(nullptr, 20.0, 1.0f, 4);
    // The fraction of 20.25 * 1.0 is 0.25, and a quarter of 2^31 is 2^29.
    EXPECT_EQ(phase, 1 << 29); // the running phase runs on
}

TEST_F(Synth, RunningPhaseAdvancesByTheFractionOfXTimesR) {
    const struct {
        double x, r;
        int32_t start;
        int32_t end;
    } cases[] = {
        {10.25, 0.5, 0, 1 << 28},                           // y = 5.125
        {4.0, 0.5, 12345, 12345},                           // y = 2: a whole turn
        {-0.75, 1.0, 0, 1 << 29},                           // y = -0.75: f = 0.25
        {10.25, 0.5, INT32_MAX, INT32_MIN + (1 << 28) - 1}, // wraps
        {1.0, -1e-20, 0, INT32_MIN},                        // f rounds to 1: a whole turn, bit 31
        {not_a_number, 0.5, 77, 77},                        // no fraction: unchanged
        {1.0, infinity, 77, 77},
        {1e300, 1e300, 77, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.r));
        // Two equal spectra: the running partial goes into one and a plain partial with the
        // starting phase into the other, so the sound of a frame can be checked apart from the
        // phase handed to the next.
        Matrix s(64, 2), plain(64, 2);
        int32_t phase = c.start;
        zeb_spectrum_add_partial_running(s.x, c.x, 1.0f, c.r, 4, &phase);
        EXPECT_EQ(phase, c.end);
        zeb_spectrum_add_partial(plain.x, c.x, 1.0f, c.start, 4); // the phase before
        EXPECT_TRUE(same_bits(s.values(), plain.values()));
    }
    Matrix s(64, 2);
    // Without a place for the phase there is no starting value to use, so the partial is not added
    // at all.
    zeb_spectrum_add_partial_running(s.x, 10.25, 1.0f, 0.5, 4, nullptr);
    EXPECT_TRUE(same_bits(s.values(), std::vector<float>(128, 0.0f)));
}

TEST_F(Synth, RandomPartialTakesATablePhase) {
    Matrix s(64, 2);
    zeb_spectrum_add_partial_random(s.x, 20.3, 1.0f, 4);
    int matches = 0;
    // Tries each of the 4096 table phases. x = 20.3 stays clear of bin 0, so cosine and sine both
    // reach the spectrum and tell the phases apart. The largest, 4095 << 19, is 2^31 - 2^19 and
    // still fits in an int32_t.
    for (int32_t index = 0; index < 4096; index++) {
        Matrix t(64, 2);
        zeb_spectrum_add_partial(t.x, 20.3, 1.0f, index << 19, 4);
        matches += same_bits(s.values(), t.values());
    }
    // No match would mean a phase from outside the table; more than one would mean the test can't
    // tell phases apart.
    EXPECT_EQ(matches, 1);
}

TEST_F(Synth, BinPartialThreeBinsOrTwoRealPartsAtTheBottom) {
    const int32_t m = 16;
    const float a = 0.8f;
    // Works out the generator's next value from the formula, apart from the kernel's own code, so
    // the phase is known before the call steps the seed.
    auto next_cos_sin = [](uint32_t seed) {
        const uint32_t next = (seed * 1366u + 150889u) % 714025u;
        return zeb_synth_cos_sin{zeb_synth_cosine[next & 4095], zeb_synth_sine[next & 4095]};
    };
    std::mt19937 rng(3);
    for (int32_t k : {0, -3, INT32_MIN, 1, 5, m - 2, m - 1, m, INT32_MAX}) {
        SCOPED_TRACE(k);
        Matrix s(m, 2);
        for (int32_t i = 0; i < 2 * m; i++)
            s.v()[i] = static_cast<float>(rng() % 8);
        std::vector<float> X = s.values();
        zeb_synth_seed = 0;
        const zeb_synth_cos_sin cs = next_cos_sin(0);
        // A quarter of the amplitude, kept in double until the store. Bin k gets twice this and
        // its neighbours the negative of it: a / 2 and -a / 4 before the phase.
        const double R = 0.25 * a * cs.cos, I = 0.25 * a * cs.sin;
        auto store = [](float& v, double add) { v = static_cast<float>(v + add); };
        // At or below bin 0 the partial is two real values, in bins 0 and 1. Otherwise bin k + 1
        // has to exist, so k = m - 1 and anything above it adds nothing.
        if (k <= 0) {
            store(X[0], 2 * R);
            store(X[2], -2 * R);
        } else if (k < m - 1) {
            store(X[2 * (k - 1)], -R);
            store(X[2 * (k - 1) + 1], -I);
            store(X[2 * k], 2 * R);
            store(X[2 * k + 1], 2 * I);
            store(X[2 * (k + 1)], -R);
            store(X[2 * (k + 1) + 1], -I);
        }
        zeb_spectrum_add_bin_partial(s.x, k, a);
        EXPECT_TRUE(same_bits(s.values(), X));
        EXPECT_EQ(zeb_synth_seed, 150889u); // stepped, added or not
    }
    // Spectra it cannot write: nothing added, the generator still steps.
    for (auto shape : {std::pair{1, 2}, std::pair{0, 2}, std::pair{16, 1}, std::pair{16, 3}}) {
        Matrix s(shape.first, shape.second);
        const std::vector<float> before = s.values();
        zeb_synth_seed = 0;
        // Even at the bottom, where only real parts are written, the call needs bins 0 and 1 and
        // exactly two columns. The four shapes break one condition or the other.
        zeb_spectrum_add_bin_partial(s.x, 0, a);
        EXPECT_TRUE(same_bits(s.values(), before));
        EXPECT_EQ(zeb_synth_seed, 150889u);
    }
    zeb_synth_seed = 0;
    zeb_spectrum_add_bin_partial(nullptr, 3, a);
    EXPECT_EQ(zeb_synth_seed, 150889u);
}

TEST_F(Synth, PartialsAllocateNothing) {
    Matrix s(64, 2);
    int32_t phase = 0;
    sim_memory_fail_after(1); // the next host allocation fails, whoever makes it
    zeb_spectrum_add_partial(s.x, 20.3, 1.0f, 0, 32);
    zeb_spectrum_add_partial(s.x, 2.3, 1.0f, 0, 32);
    zeb_spectrum_add_partial_running(s.x, 20.3, 1.0f, 0.5, 4, &phase);
    zeb_spectrum_add_partial_random(s.x, 2.3, 1.0f, 4);
    zeb_spectrum_add_bin_partial(s.x, 5, 1.0f);
    zeb_synth_random_phase();
    zeb_synth_phase_cos_sin(phase);
    // A probe that uses up the armed failure. It gets null only if none of the calls above
    // allocated, so it has to come before the host is disarmed.
    char* block = sysmem_newptr(8);
    sim_memory_fail_after(0);
    EXPECT_EQ(block, nullptr); // still armed: none of the above allocated
    sysmem_freeptr(block);
}

// ---- parameter vectors --------------------------------------------------------

namespace {

t_atom int_atom(int32_t v) {
    t_atom at{};
    at.a_type = ATOM_INT;
    at.a_w.w_int = v;
    return at;
}

t_atom float_atom(float v) {
    t_atom at{};
    at.a_type = ATOM_FLOAT;
    at.a_w.w_float = v;
    return at;
}

t_atom symbol_atom(const char* text) {
    t_atom at{};
    at.a_type = ATOM_SYMBOL;
    at.a_w.w_sym = gensym(text);
    return at;
}

// The atom borrows the pointer and takes no reference, so the object has to outlive the atom.
t_atom object_atom(void* object) {
    t_atom at{};
    at.a_type = ATOM_OBJECT;
    at.a_w.w_obj = object;
    return at;
}

int32_t init_other(hxs_class* cls) {
    return hxs_class_init(cls, sizeof(hxs_object), nullptr, nullptr, nullptr);
}

// A kmrlib object that is neither a matrix nor a view.
void* other_object() {
    // The class is installed on the first call and kept in the static, so later calls only create
    // objects. The caller destroys the object it gets.
    static hxs_class* cls = hxs_class_install_private(gensym("synthtest.other"), init_other);
    return hxs_object_create(cls, 0, nullptr);
}

// A matrix from rows of values.
void fill(Matrix& x, std::initializer_list<std::initializer_list<float>> rows) {
    // Writes row after row with no check against the matrix's size, so the rows given have to
    // match its shape.
    int32_t i = 0;
    for (auto row : rows)
        for (float v : row)
            x.v()[i++] = v;
}

// Reads as many floats as there are rows, one after another. That is the first column only when
// the matrix has a single column, so tests use it on vectors.
std::vector<float> first_of(const Matrix& x) {
    return std::vector<float>(x.x->values, x.x->values + x.x->m);
}

} // namespace

TEST(ParamVectors, FromAtoms) {
    Matrix v(2, 1);
    fill(v, {{9.0f}, {9.0f}});
    const t_atom atoms[] = {int_atom(3), symbol_atom("x"), float_atom(2.5f), symbol_atom("y"),
                            int_atom(-7)};
    // The length is the smaller of the limit and the number of atoms: 4 of 5 here. Numbers are
    // converted to float, and a symbol leaves its element as it is instead of shifting the later
    // ones down.
    zeb_param_fmat_from_atoms(v.x, 4, 5, atoms);
    // element 1 keeps what the resize kept, element 3 what it made
    EXPECT_TRUE(same_bits(first_of(v), {3.0f, 9.0f, 2.5f, fresh_value()}));
    zeb_param_fmat_from_atoms(v.x, 3, 5, atoms);
    EXPECT_EQ(v.rows(), 3);
    zeb_param_fmat_from_atoms(v.x, 8, 2, atoms);
    EXPECT_EQ(v.rows(), 2);

    for (auto bad : {std::pair{8, -1}, std::pair{0, 5}, std::pair{-4, 5}}) {
        zeb_param_fmat_from_atoms(v.x, bad.first, bad.second, atoms);
        EXPECT_EQ(v.rows(), 0);
    }
    // Three atoms announced but no list behind them counts as an empty list, so the vector is
    // emptied.
    zeb_param_fmat_from_atoms(v.x, 8, 3, nullptr);
    EXPECT_EQ(v.rows(), 0);
    zeb_param_fmat_from_atoms(nullptr, 8, 3, atoms);
    // A vector of no columns holds nothing, so nothing is written into it.
    Matrix none(0, 0);
    zeb_param_fmat_from_atoms(none.x, 8, 5, atoms);
    EXPECT_EQ(none.rows(), 5);
}

TEST(ParamVectors, SplitIndexedRoundsAndScatters) {
    Matrix rows(2, 3), first(1, 1), second(1, 1);
    fill(rows, {{2.4f, 10.0f, 20.0f}, {2.6f, 11.0f, 21.0f}});
    fill(first, {{5.0f}});
    fill(second, {{5.0f}});
    // Column 0 gives the place: 2.4 goes to 2 and 2.6 to 3, so both outputs get 4 elements. The
    // return value counts the rows read. The gaps at 0 and 1 are zeroed in the second output only.
    EXPECT_EQ(zeb_param_split_indexed(rows.x, 4, first.x, second.x), 2);
    EXPECT_TRUE(same_bits(first_of(first), {5.0f, fresh_value(), 10.0f, 11.0f})); // not cleared
    EXPECT_EQ(first_of(second), (std::vector<float>{0.0f, 0.0f, 20.0f, 21.0f}));

    // Rounding by truncation of index + 0.5; rows outside 0 ... 2 max - 1
    // have no place and are skipped; a later row overwrites an earlier one.
    Matrix table(12, 3);
    fill(table, {{-0.7f, 1, 101},
                 {1.49f, 2, 102},
                 {1.5f, 3, 103},
                 {-1.6f, 4, 104}, // -1.1: before 0
                 {5.4f, 5, 105},  // 5.9: the last place (max 3)
                 {5.5f, 6, 106},  // 6: past it
                 {1e10f, 7, 107},
                 {-1e10f, 8, 108},
                 {std::numeric_limits<float>::quiet_NaN(), 9, 109},
                 {std::numeric_limits<float>::infinity(), 10, 110},
                 {-std::numeric_limits<float>::infinity(), 11, 111},
                 {2.0f, 12, 112}}); // overwrites the third row
    // With max 20 the places may run up to 39, and the highest one in use, 6, makes the length 7.
    // The result is 12 because the skipped rows count as read. -0.7 + 0.5 = -0.2 truncates to 0,
    // so that row is kept.
    EXPECT_EQ(zeb_param_split_indexed(table.x, 20, first.x, second.x), 12);
    EXPECT_EQ(first_of(second), (std::vector<float>{101, 102, 112, 0, 0, 105, 106}));
    EXPECT_EQ(first.rows(), 7);
    EXPECT_EQ(zeb_param_split_indexed(table.x, 3, first.x, second.x), 3); // the first 3 rows
    EXPECT_EQ(first_of(second), (std::vector<float>{101, 102, 103}));
    // The last place is 2 max - 1.
    Matrix edge(3, 3);
    fill(edge, {{5.4f, 1, 1}, {5.5f, 2, 2}, {-1.6f, 3, 3}});
    // With max 3 the last place is 5, so the row that rounds to 6 and the one that falls before 0
    // are left out. With max 6 below, place 6 is allowed and the vector grows by one.
    EXPECT_EQ(zeb_param_split_indexed(edge.x, 3, first.x, second.x), 3);
    EXPECT_EQ(first_of(second), (std::vector<float>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(zeb_param_split_indexed(edge.x, 6, first.x, second.x), 3);
    EXPECT_EQ(first_of(second), (std::vector<float>{0, 0, 0, 0, 0, 1, 2}));

    // Empty inputs and wrong shapes.
    Matrix empty(0, 3), narrow(4, 2);
    EXPECT_EQ(zeb_param_split_indexed(empty.x, 4, first.x, second.x), 0);
    EXPECT_EQ(first.rows(), 0);
    EXPECT_EQ(second.rows(), 0);
    // Gives the outputs some rows again. They were just emptied, and without this the checks after
    // the next call would pass even if it did nothing.
    fmat_set_m(first.x, 3);
    fmat_set_m(second.x, 3);
    // Three columns are needed. A wrong shape returns -1, where an input with no rows returns 0;
    // the outputs are emptied either way.
    EXPECT_EQ(zeb_param_split_indexed(narrow.x, 4, first.x, second.x), -1);
    EXPECT_EQ(first.rows(), 0);
    EXPECT_EQ(second.rows(), 0);
    fmat_set_m(first.x, 3);
    EXPECT_EQ(zeb_param_split_indexed(nullptr, 4, first.x, second.x), -1);
    EXPECT_EQ(first.rows(), 0);
    for (int32_t max : {0, -5, INT32_MIN}) {
        fmat_set_m(first.x, 3);
        EXPECT_EQ(zeb_param_split_indexed(table.x, max, first.x, second.x), 0);
        EXPECT_EQ(first.rows(), 0);
        EXPECT_EQ(second.rows(), 0);
    }
    // Missing outputs: the other is still filled.
    EXPECT_EQ(zeb_param_split_indexed(rows.x, 4, nullptr, second.x), 2);
    EXPECT_EQ(first_of(second), (std::vector<float>{0.0f, 0.0f, 20.0f, 21.0f}));
    EXPECT_EQ(zeb_param_split_indexed(rows.x, 4, first.x, nullptr), 2);
    EXPECT_EQ(first.rows(), 4);
}

TEST(ParamVectors, SplitPairs) {
    Matrix x(5, 4), first(0, 1), second(0, 1);
    for (int32_t i = 0; i < 20; i++)
        x.v()[i] = static_cast<float>(i);
    // Rows are four wide, so the first two columns hold 0, 4, 8 and 1, 5, 9 and the other columns
    // are ignored. The limit counts rows: with 9 allowed, the 5 present are returned.
    EXPECT_EQ(zeb_param_split_pairs(x.x, 3, first.x, second.x), 3);
    EXPECT_EQ(first_of(first), (std::vector<float>{0, 4, 8}));
    EXPECT_EQ(first_of(second), (std::vector<float>{1, 5, 9}));
    EXPECT_EQ(zeb_param_split_pairs(x.x, 9, first.x, second.x), 5);
    EXPECT_EQ(zeb_param_split_pairs(x.x, -1, first.x, second.x), 0);
    EXPECT_EQ(first.rows(), 0);

    Matrix narrow(5, 1);
    fmat_set_m(first.x, 2);
    fmat_set_m(second.x, 2);
    EXPECT_EQ(zeb_param_split_pairs(narrow.x, 3, first.x, second.x), -1);
    EXPECT_EQ(first.rows(), 0);
    EXPECT_EQ(second.rows(), 0);
    EXPECT_EQ(zeb_param_split_pairs(nullptr, 3, first.x, nullptr), -1);
}

TEST(ParamVectors, FromVectorOrMatrixSlice) {
    Matrix column(4, 2), row(1, 5), v(0, 1);
    for (int32_t i = 0; i < 8; i++)
        column.v()[i] = static_cast<float>(i);
    for (int32_t i = 0; i < 5; i++)
        row.v()[i] = static_cast<float>(10 + i);
    // A view starting at element 7 with 4 elements and a step of -2, so it reads elements 7, 5, 3
    // and 1. The copy has to follow the step, a negative one included.
    fvec* view = fvec_create(column.x, 7, 4, -2); // the second column backwards
    void* other = other_object();

    // A matrix with several rows gives its first column, here every second element. One with a
    // single row, as in the next case, is read along that row instead.
    EXPECT_EQ(zeb_param_fmat_from_vector(v.x, 8, column.x), 4);
    EXPECT_EQ(first_of(v), (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(zeb_param_fmat_from_vector(v.x, 3, row.x), 3);
    EXPECT_EQ(first_of(v), (std::vector<float>{10, 11, 12}));
    EXPECT_EQ(zeb_param_fmat_from_vector(v.x, 8, view), 4);
    EXPECT_EQ(first_of(v), (std::vector<float>{7, 5, 3, 1}));
    EXPECT_EQ(zeb_param_fmat_from_vector(v.x, 0, view), 0);
    EXPECT_EQ(v.rows(), 0);
    for (void* bad : {other, static_cast<void*>(nullptr)}) {
        fmat_set_m(v.x, 2);
        EXPECT_EQ(zeb_param_fmat_from_vector(v.x, 8, bad), -1);
        EXPECT_EQ(v.rows(), 0);
    }
    EXPECT_EQ(zeb_param_fmat_from_vector(nullptr, 8, column.x), 0);

    // The source may be the vector itself: its one row grows into a column,
    // moving the values under the copy.
    Matrix self(1, 64);
    for (int32_t i = 0; i < 64; i++)
        self.v()[i] = static_cast<float>(i + 1);
    EXPECT_EQ(zeb_param_fmat_from_vector(self.x, 64, self.x), 64);
    EXPECT_EQ(self.rows(), 64);

    // The view goes first, while the matrix it looks into is still alive; column is destroyed only
    // at the end of the scope.
    hxs_object_destroy(view);
    hxs_object_destroy(other);
}

TEST(ParamVectors, OutputsMayBeTheInput) {
    // Resizing an output that is the input moves its values: they are read
    // from where the resize left them.
    Matrix x(2, 3), second(0, 1);
    fill(x, {{0.0f, 1.0f, 2.0f}, {1.0f, 3.0f, 4.0f}});
    // The places 0 and 1 leave x with two rows, and its first column is overwritten as the output.
    // Only the second output is compared, because x has three columns and first_of would read
    // along a row.
    EXPECT_EQ(zeb_param_split_indexed(x.x, 64, x.x, second.x), 2);
    EXPECT_EQ(first_of(second), (std::vector<float>{2.0f, 4.0f}));
    Matrix y(2, 2), first(0, 1);
    fill(y, {{1.0f, 2.0f}, {3.0f, 4.0f}});
    EXPECT_EQ(zeb_param_split_pairs(y.x, 2, first.x, y.x), 2);
    EXPECT_EQ(first_of(first), (std::vector<float>{1.0f, 3.0f}));
}

// ---- phases -------------------------------------------------------------------

TEST(PhaseVectors, RadiansToFixedPoint) {
    // One turn is 2^31 units, so this is 2^31 / (2 pi).
    EXPECT_EQ(zeb_phase_per_radian, 341782637.7882157);
    EXPECT_EQ(zeb_phase_from_radians(1.0), 341782637);
    // The conversion truncates toward zero, so both signs give the same magnitude; rounding down
    // would give -341782638 here.
    EXPECT_EQ(zeb_phase_from_radians(-1.0), -341782637);
    EXPECT_EQ(zeb_phase_from_radians(0.0), 0);
    // 7 radians pass a whole turn and wrap through the sign bit.
    EXPECT_LT(zeb_phase_from_radians(7.0), 0);
    // 7 * 341782637.788 truncates to 2392478464, and taking 2^32 from it gives this value.
    EXPECT_EQ(zeb_phase_from_radians(7.0), -1902488832);
    // The low 32 bits of the 64-bit truncation, wherever that exists.
    const uint32_t seed = 99;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 2000; i++) {
        // The magnitude stays within 2^34, and 2^34 times the factor is about 5.9e18, below 2^63,
        // so the cast to int64_t in the next statement is always defined. The value 2.7e10 tried
        // further down gives about 9.228e18, just past that limit.
        const double v = std::ldexp(static_cast<double>(rng()) / 4294967296.0 - 0.5,
                                    static_cast<int>(rng() % 36));
        const int64_t wide = static_cast<int64_t>(v * 341782637.7882157);
        ASSERT_EQ(zeb_phase_from_radians(v), static_cast<int32_t>(static_cast<uint32_t>(wide)))
            << v;
    }
    // No phase for what has none; no undefined conversion either.
    for (double v : {not_a_number, infinity, -infinity, 1e30, -1e30, 2.7e10, -2.7e10})
        EXPECT_EQ(zeb_phase_from_radians(v), 0) << v;
}

TEST(PhaseVectors, FromListFillAndVector) {
    // A marker for entries that must not be written. A check against 0 would not do, as 0 is
    // itself a valid phase.
    const int32_t untouched = 0x5a5a5a5a;
    std::vector<int32_t> phases(8, untouched);
    const t_atom list[] = {int_atom(1), symbol_atom("x"), float_atom(2.5f), float_atom(-1.0f)};
    // Three of the four list entries are allowed, so the last one is ignored. The symbol leaves
    // its phase alone, and 2.5 still goes to index 2.
    zeb_phase_vector_from_list(phases.data(), 3, 4, list);
    EXPECT_EQ(phases,
              (std::vector<int32_t>{341782637, untouched, zeb_phase_from_radians(2.5), untouched,
                                    untouched, untouched, untouched, untouched}));
    zeb_phase_vector_from_list(phases.data(), 8, -2, list);
    zeb_phase_vector_from_list(phases.data(), -2, 4, list);
    zeb_phase_vector_from_list(phases.data(), 8, 4, nullptr);
    zeb_phase_vector_from_list(nullptr, 8, 4, list);
    EXPECT_EQ(phases[3], untouched);

    zeb_phase_vector_fill(phases.data(), 5, -1.0);
    EXPECT_EQ(phases, (std::vector<int32_t>{-341782637, -341782637, -341782637, -341782637,
                                            -341782637, untouched, untouched, untouched}));
    zeb_phase_vector_fill(phases.data(), 0, 1.0);
    zeb_phase_vector_fill(phases.data(), -1, 1.0);
    zeb_phase_vector_fill(nullptr, 8, 1.0);
    // A value with no phase is written as 0, unlike a symbol in a list, which leaves the old phase
    // in place.
    zeb_phase_vector_fill(phases.data(), 1, not_a_number);
    EXPECT_EQ(phases[0], 0);
    EXPECT_EQ(phases[1], -341782637);

    Matrix column(3, 2);
    fill(column, {{1.0f, 9.0f}, {-1.0f, 9.0f}, {0.5f, 9.0f}});
    std::fill(phases.begin(), phases.end(), untouched);
    // The limit of 2 stops the copy before the third row. The nines in the second column would
    // show a read along the rows.
    zeb_phase_vector_from_vector(phases.data(), 2, column.x);
    EXPECT_EQ(phases[0], 341782637);
    EXPECT_EQ(phases[1], -341782637);
    EXPECT_EQ(phases[2], untouched);
    void* other = other_object();
    std::fill(phases.begin(), phases.end(), untouched);
    zeb_phase_vector_from_vector(phases.data(), 8, other);
    zeb_phase_vector_from_vector(phases.data(), 8, nullptr);
    zeb_phase_vector_from_vector(phases.data(), -1, column.x);
    zeb_phase_vector_from_vector(nullptr, 8, column.x);
    EXPECT_EQ(phases, std::vector<int32_t>(8, untouched));
    hxs_object_destroy(other);
}

// One number sets every phase, several atoms set one phase each, and a single object is read as a
// vector. A single symbol, an empty list or a bad size or pointer changes nothing.
TEST(PhaseVectors, SetChoosesByItsArguments) {
    const int32_t untouched = 0x5a5a5a5a;
    std::vector<int32_t> phases(8, untouched);
    const t_atom half = float_atom(0.5f);
    zeb_phase_vector_set(phases.data(), 8, 1, &half); // one number: every phase
    EXPECT_EQ(phases, std::vector<int32_t>(8, zeb_phase_from_radians(0.5)));
    // Half a radian is 170891318.89 units, truncated.
    EXPECT_EQ(phases[0], 170891318);

    std::fill(phases.begin(), phases.end(), untouched);
    const t_atom pair[] = {int_atom(1), int_atom(2)};
    zeb_phase_vector_set(phases.data(), 8, 2, pair);
    EXPECT_EQ(phases[0], 341782637);
    EXPECT_EQ(phases[1], zeb_phase_from_radians(2.0));
    EXPECT_EQ(phases[2], untouched);

    Matrix row(1, 3);
    fill(row, {{-1.0f, 0.0f, 1.0f}});
    const t_atom object = object_atom(row.x);
    // The matrix has one row, so its three values are read along it. The phases past them keep
    // their contents; nothing is repeated to fill the rest, in contrast to a single number.
    zeb_phase_vector_set(phases.data(), 8, 1, &object);
    EXPECT_EQ(phases[0], -341782637);
    EXPECT_EQ(phases[1], 0);
    EXPECT_EQ(phases[2], 341782637);
    EXPECT_EQ(phases[3], untouched);

    std::fill(phases.begin(), phases.end(), untouched);
    const t_atom word = symbol_atom("cosine");
    zeb_phase_vector_set(phases.data(), 8, 1, &word);
    zeb_phase_vector_set(phases.data(), 8, 0, &half);
    zeb_phase_vector_set(phases.data(), 8, 1, nullptr);
    zeb_phase_vector_set(phases.data(), 0, 1, &half);
    zeb_phase_vector_set(phases.data(), 8, -3, pair);
    zeb_phase_vector_set(nullptr, 8, 1, &half);
    EXPECT_EQ(phases, std::vector<int32_t>(8, untouched));
}
