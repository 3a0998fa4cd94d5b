// The waveform kernel on its own: the rows it reads from the table in the
// defined cases, inputs that must not lead to undefined conversions or
// writes, and the AVX2 kernel against the plain one, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "plugins/gen/accumulate.h"
#include "sim/sim.h"

namespace {

constexpr int32_t kBits = 12;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Kernel = void (*)(fmat*, const float*, int32_t, double, double, double);

// Entry k holds k, so each row shows the index it read.
const float* index_table() {
    static std::vector<float> table = [] {
        std::vector<float> t(4096);
        for (int k = 0; k < 4096; k++)
            t[k] = static_cast<float>(k);
        zeb_gen_accumulate_prepare(t.data(), kBits);
        return t;
    }();
    return table.data();
}

const float* cosine_table() {
    static const float* table = [] {
        float* t = hxs_fftab_get_cosine(4096);
        zeb_gen_accumulate_prepare(t, kBits);
        return t;
    }();
    return table;
}

const float* sine_table() {
    static const float* table = [] {
        float* t = hxs_fftab_get_sine(4096);
        zeb_gen_accumulate_prepare(t, kBits);
        return t;
    }();
    return table;
}

void bind_rate(int32_t rate) {
    sim_dsp_values state{rate, 512, 64, 0};
    sim_dsp_bind(&state, nullptr);
}

// A frame over caller-owned values, so that nothing outside the frame may
// change unseen.
struct Frame {
    std::vector<float> values;
    fmat matrix{};
    Frame(int32_t rows, int32_t cols, double duration = 0.0)
        : values(static_cast<size_t>(rows) * cols, 0.0f) {
        matrix.values = values.data();
        matrix.m = rows;
        matrix.n = cols;
        matrix.capacity = rows * cols;
        matrix.duration = duration;
    }
    float at(int32_t r, int32_t c = 0) const {
        return values[static_cast<size_t>(r) * matrix.n + c];
    }
};

std::vector<Kernel> kernels() {
    std::vector<Kernel> k{zeb_gen_accumulate_plain, zeb_gen_accumulate};
    if (zeb_gen_accumulate_has_avx2())
        k.push_back(zeb_gen_accumulate_avx2);
    return k;
}

class GenKernel : public ::testing::Test {
  protected:
    void SetUp() override { bind_rate(800); }
    void TearDown() override { sim_dsp_unbind(); }
};

} // namespace

// The rows read, with the index table: each case names a row and the entry
// it must read.
TEST_F(GenKernel, RowsReadTheDefinedEntries) {
    struct Case {
        const char* name;
        int32_t rows;
        double duration;
        double freq;
        double phase;
        std::vector<std::pair<int32_t, int32_t>> row_entry;
    } cases[] = {
        {"freq 0 over 4096 rows: row r reads entry r",
         4096,
         0.0,
         0.0,
         0.0,
         {{0, 0}, {1, 1}, {2048, 2048}, {4095, 4095}}},
        {"a negative duration counts as none", 4096, -3.0, 0.0, 0.0, {{1, 1}, {4095, 4095}}},
        {"600 rows: row 300 reads just below the middle",
         600,
         0.0,
         0.0,
         0.0,
         {{0, 0}, {300, 2047}, {599, 4089}}},
        {"a duration of 4096 rows on 10 rows", 10, 4096.0, 0.0, 0.0, {{0, 0}, {9, 9}}},
        {"a duration of 2048 rows: two periods over 4096",
         4096,
         2048.0,
         0.0,
         0.0,
         {{1, 2}, {2047, 4094}, {2048, 0}, {2049, 2}}},
        {"100 Hz at 800: an eighth per row",
         16,
         0.0,
         100.0,
         0.0,
         {{0, 0}, {1, 512}, {7, 3584}, {8, 0}, {13, 2560}}},
        {"phase 0.25 starts a quarter in", 4, 0.0, 100.0, 0.25, {{0, 1024}, {1, 1536}}},
        {"phase 1.0 starts at entry 0", 4, 0.0, 100.0, 1.0, {{0, 0}, {1, 512}}},
        {"-100 Hz runs backwards", 4, 0.0, -100.0, 0.0, {{0, 0}, {1, 3584}, {2, 3072}}},
        // (512 + 1/8) periods per row: the increment is 2^40 + 2^28, of
        // which only the low 32 bits count
        {"an increment beyond 32 bits keeps its low bits",
         9,
         0.0,
         409700.0,
         0.0,
         {{1, 512}, {8, 0}}},
    };
    for (Kernel kernel : kernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Frame f(c.rows, 1, c.duration);
            kernel(&f.matrix, index_table(), kBits, c.freq, 1.0, c.phase);
            for (auto [row, entry] : c.row_entry)
                EXPECT_EQ(f.at(row), static_cast<float>(entry)) << "row " << row;
        }
    }
}

TEST_F(GenKernel, FreqZeroIgnoresTheSampleRate) {
    for (int32_t rate : {800, 44100}) {
        bind_rate(rate);
        Frame f(4096, 1);
        zeb_gen_accumulate(&f.matrix, cosine_table(), kBits, 0.0, 1.0, 0.0);
        for (int32_t r = 0; r < 4096; r++)
            ASSERT_EQ(f.at(r), cosine_table()[r]) << "rate " << rate << " row " << r;
    }
}

// Each element is element + amp * entry, in double precision, rounded once;
// every column of a row gets the same s, so equal columns stay equal and
// match a one-column frame.
TEST_F(GenKernel, ColumnsOfARowGrowAlike) {
    const double amp = 0.3;
    Frame one(50, 1);
    for (int32_t r = 0; r < 50; r++)
        one.values[r] = 0.1f * static_cast<float>(r);
    const std::vector<float> start = one.values;
    for (Kernel kernel : kernels()) {
        for (int32_t cols : {1, 2, 3, 8, 11}) {
            SCOPED_TRACE(cols);
            Frame f(50, cols);
            for (int32_t r = 0; r < 50; r++)
                for (int32_t c = 0; c < cols; c++)
                    f.values[r * cols + c] = start[r];
            kernel(&f.matrix, cosine_table(), kBits, 100.0, amp, 0.125);
            for (int32_t r = 0; r < 50; r++) {
                const float want = static_cast<float>(
                    static_cast<double>(start[r]) +
                    amp * static_cast<double>(cosine_table()[(512 * r + 512) % 4096]));
                for (int32_t c = 0; c < cols; c++)
                    ASSERT_EQ(f.at(r, c), want) << "row " << r << " col " << c;
            }
        }
    }
}

// Inputs whose increment or start lies outside the 64-bit range, or is NaN,
// give 0 (the sanitizer build traps any undefined conversion); no index
// leaves the table and nothing outside the frame is written.
TEST_F(GenKernel, OutOfRangeInputsStayInTheTable) {
    struct Case {
        const char* name;
        double duration;
        double freq;
        double amp;
        double phase;
        int32_t entry; // every row reads this entry
    } cases[] = {
        {"NaN frequency", 0.0, kNaN, 1.0, 0.5, 2048},
        {"infinite frequency", 0.0, kInf, 1.0, 0.25, 1024},
        {"negative infinite frequency", 0.0, -kInf, 1.0, 0.0, 0},
        {"frequency above 2^32 times the rate", 0.0, 1e30, 1.0, 0.5, 2048},
        {"tiny positive duration", 1e-12, 0.0, 1.0, 0.5, 2048},
        {"infinite duration", kInf, 0.0, 1.0, 0.75, 3072},
        {"NaN phase", 0.0, kNaN, 1.0, kNaN, 0},
        {"infinite phase", 0.0, kNaN, 1.0, kInf, 0},
        {"huge phase", 0.0, kNaN, 1.0, -1e300, 0},
    };
    for (Kernel kernel : kernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<float> block(2 + 7 * 3, -1.0f);
            fmat m{};
            m.values = block.data() + 1;
            m.m = 7;
            m.n = 3;
            m.duration = c.duration;
            std::fill(m.values, m.values + 21, 0.0f);
            kernel(&m, index_table(), kBits, c.freq, c.amp, c.phase);
            EXPECT_EQ(block.front(), -1.0f);
            EXPECT_EQ(block.back(), -1.0f);
            for (int32_t i = 0; i < 21; i++)
                ASSERT_EQ(m.values[i], static_cast<float>(c.entry)) << "element " << i;
        }
        // a non-finite amplitude reaches the elements, nothing else
        Frame f(5, 2);
        kernel(&f.matrix, index_table(), kBits, 100.0, kInf, 0.125);
        EXPECT_TRUE(std::isinf(f.at(1, 1)));
        kernel(&f.matrix, index_table(), kBits, 100.0, kNaN, 0.125);
        EXPECT_TRUE(std::isnan(f.at(4, 0)));
    }
}

TEST_F(GenKernel, EmptyShapesAreLeftAlone) {
    struct Case {
        int32_t rows;
        int32_t cols;
    } cases[] = {{5, 0}, {0, 3}, {0, 0}, {0, 1}, {-2, 1}, {3, -1}};
    for (Kernel kernel : kernels()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
            std::vector<float> block(16, 7.0f);
            fmat m{};
            m.values = block.data();
            m.m = c.rows;
            m.n = c.cols;
            kernel(&m, index_table(), kBits, 100.0, 1.0, 0.25);
            kernel(&m, index_table(), kBits, 0.0, 1.0, 0.25);
            EXPECT_EQ(block, std::vector<float>(16, 7.0f));
        }
    }
}

// The oracle test of the vectorised kernel: random frames, every shape from
// 1 to 12 columns (all fixed-width paths, the wide one with its tails) and
// 0 to 600 rows, random parameters with a share of edge values.
TEST_F(GenKernel, Avx2MatchesPlainBitForBit) {
    if (!zeb_gen_accumulate_has_avx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    uint32_t seed = std::random_device{}();
    if (const char* s = std::getenv("GEN_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
    std::printf("seed %u (set GEN_SEED to repeat)\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };

    for (int32_t rate : {800, 44100}) {
        bind_rate(rate);
        for (int iteration = 0; iteration < 3000; iteration++) {
            const int32_t cols = 1 + pick(12);
            const int32_t rows = pick(8) == 0 ? pick(9) : pick(601);
            double freq;
            switch (pick(6)) {
            case 0:
                freq = 0.0;
                break;
            case 1:
                freq = uniform(-rate, rate);
                break;
            case 2:
                freq = uniform(-1e12, 1e12);
                break;
            default:
                freq = uniform(-rate / 2.0, rate / 2.0);
                break;
            }
            const double duration = pick(3) == 0 ? uniform(-10.0, 5000.0) : 0.0;
            const double amp = pick(10) == 0 ? 0.0 : uniform(-4.0, 4.0);
            const double phase = pick(10) == 0 ? 1.0 : uniform(0.0, 1.0);
            const float* table = pick(2) ? cosine_table() : sine_table();

            Frame plain(rows, cols, duration);
            for (float& v : plain.values)
                v = static_cast<float>(pick(5) == 0 ? uniform(-1e-3, 1e-3) : uniform(-8.0, 8.0));
            Frame wide = plain;
            wide.matrix.values = wide.values.data();
            Frame narrow = plain;
            narrow.matrix.values = narrow.values.data();
            zeb_gen_accumulate_plain(&plain.matrix, table, kBits, freq, amp, phase);
            zeb_gen_accumulate_avx2(&wide.matrix, table, kBits, freq, amp, phase);
            zeb_gen_kernel k;
            ASSERT_TRUE(zeb_gen_kernel_select_form(&k, table, kBits, zeb_gen_form_avx2_float));
            zeb_gen_kernel_run(&k, &narrow.matrix, freq, amp, phase);
            const size_t bytes = plain.values.size() * sizeof(float);
            ASSERT_TRUE(plain.values.empty() ||
                        (std::memcmp(plain.values.data(), wide.values.data(), bytes) == 0 &&
                         std::memcmp(plain.values.data(), narrow.values.data(), bytes) == 0))
                << rows << "x" << cols << " freq " << freq << " amp " << amp << " phase " << phase
                << " duration " << duration << " rate " << rate;
        }
    }
}

// A kernel record keeps the increment of its last frame: frames in a row
// with the frequency, the sample rate, the duration field or the row count
// changed, or left, must each give the bits of the plain kernel run afresh.
TEST_F(GenKernel, CachedIncrementFollowsFrequencyRateAndLength) {
    struct Case {
        const char* what;
        int32_t rate;
        double freq;
        int32_t rows;
        double duration;
    };
    const Case cases[] = {
        {"first frame", 44100, 440.0, 64, 0.0},
        {"same again", 44100, 440.0, 64, 0.0},
        {"frequency changed", 44100, 441.0, 64, 0.0},
        {"sample rate changed", 48000, 441.0, 64, 0.0},
        {"rate back", 44100, 441.0, 64, 0.0},
        {"frequency 0 over the rows", 44100, 0.0, 64, 0.0},
        {"more rows", 44100, 0.0, 100, 0.0},
        {"a duration field", 44100, 0.0, 100, 600.0},
        {"another duration", 44100, 0.0, 100, 44100.0},
        {"frequency equal to the old length", 44100, 44100.0, 100, 0.0},
        {"negative frequency", 44100, -44100.0, 100, 0.0},
        {"rate equal to the old frequency", 96000, 96000.0, 100, 0.0},
    };
    std::vector<int32_t> forms{zeb_gen_form_plain};
    if (zeb_gen_accumulate_has_avx2())
        forms.insert(forms.end(), {zeb_gen_form_avx2, zeb_gen_form_avx2_float});
    for (int32_t form : forms) {
        zeb_gen_kernel k;
        ASSERT_TRUE(zeb_gen_kernel_select_form(&k, cosine_table(), kBits, form));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", form " + std::to_string(form));
            bind_rate(c.rate);
            Frame oracle(c.rows, 2, c.duration);
            Frame cached(c.rows, 2, c.duration);
            zeb_gen_accumulate_plain(&oracle.matrix, cosine_table(), kBits, c.freq, 0.5, 0.25);
            zeb_gen_kernel_run(&k, &cached.matrix, c.freq, 0.5, 0.25);
            ASSERT_EQ(0, std::memcmp(oracle.values.data(), cached.values.data(),
                                     oracle.values.size() * sizeof(float)));
        }
    }
}

// The double-precision form needs the prepared copy; a table never prepared
// is served by the plain form.
TEST_F(GenKernel, UnpreparedTableFallsBackToPlain) {
    static std::vector<float> table(4096, 0.5f);
    zeb_gen_kernel k;
    EXPECT_EQ(0, zeb_gen_kernel_select_form(&k, table.data(), kBits, zeb_gen_form_avx2));
    zeb_gen_kernel_select(&k, table.data(), kBits);
    EXPECT_EQ(zeb_gen_form_plain, k.form);
    Frame f(8, 1);
    zeb_gen_kernel_run(&k, &f.matrix, 100.0, 2.0, 0.0);
    EXPECT_EQ(1.0f, f.at(7));
}
