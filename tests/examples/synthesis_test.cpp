// The resynthesiser's frame (examples/resynth/synthesis.h): frames made hop
// by hop and added at their hops give the same sinusoids as a direct sum of
// the partials in time, to a signal-to-error ratio that grows with the
// partials' half-width w; a partial on a whole bin is the windowed cosine
// itself; the inverse FFT is FFTW's unscaled c2r transform.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/startup.h"
#include "core/synth.h"
#include "examples/resynth/synthesis.h"

namespace {

constexpr double kPi = 3.141592653589793;

class Synthesis : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        zeb_package_setup();
        zeb_synth_tables_init();
        ASSERT_TRUE(zeb_synth_window);
    }
};

struct Partial {
    double freq, amp, phase; // Hz, amplitude, radians at the first frame's middle
};

// Frames of `rows` every `hop` samples at 44.1 kHz, added at their hops: the
// signal-to-error ratio in dB against the direct sum, where every sample is
// covered by rows / hop frames.
double ser_db(const std::vector<Partial>& partials, int32_t rows, int32_t hop, int32_t w,
              int32_t frames) {
    const double sr = 44100.0;
    zebex_ifft* fft = zebex_ifft_new(rows);
    fmat* spectrum = fmat_create(rows / 2 + 1, 2);
    std::vector<float> freq, amp, frame(static_cast<size_t>(rows));
    std::vector<int32_t> phase;
    for (const Partial& p : partials) {
        freq.push_back(static_cast<float>(p.freq));
        amp.push_back(static_cast<float>(p.amp));
        phase.push_back(zeb_phase_from_radians(p.phase));
    }
    const zebex_synthesis s{rows / sr, static_cast<double>(hop) / rows,
                            static_cast<float>(2.0 * hop / rows), w, 0};
    const zebex_partials ps{freq.data(), amp.data(), phase.data(),
                            static_cast<int32_t>(partials.size())};
    std::vector<double> out(static_cast<size_t>(frames * hop + rows), 0.0);
    for (int32_t k = 0; k < frames; k++) {
        zebex_synthesis_frame(&s, &ps, spectrum, fft, frame.data());
        for (int32_t j = 0; j < rows; j++)
            out[static_cast<size_t>(k * hop + j)] += frame[static_cast<size_t>(j)];
    }
    double signal = 0.0, error = 0.0;
    for (int64_t t = rows; t < int64_t(frames) * hop; t++) {
        double want = 0.0;
        for (const Partial& p : partials)
            want += p.amp * std::cos(2 * kPi * p.freq * (t - rows / 2) / sr + p.phase);
        signal += want * want;
        error += (out[static_cast<size_t>(t)] - want) * (out[static_cast<size_t>(t)] - want);
    }
    hxs_object_destroy(spectrum);
    zebex_ifft_free(fft);
    return 10.0 * std::log10(signal / error);
}

// A chord of partials off the bins (1024-point frames at 44.1 kHz: 43.07 Hz
// a bin), and how far each half-width must bring the error down. The floors
// sit 1 to 2 dB under what this machine measures.
const std::vector<Partial> chord = {
    {220.0, 0.3, 0.0},  {277.18, 0.2, 1.0},  {329.63, 0.2, 2.0},
    {440.0, 0.1, -1.0}, {1234.5, 0.05, 0.5}, {5000.3, 0.05, 3.0},
};

TEST_F(Synthesis, SignalToErrorRatioPerHalfWidth) {
    struct Floor {
        int32_t w;
        double four, two; // dB at 4x and 2x overlap
    };
    const Floor floors[] = {{1, 22, 19},   {2, 41, 31}, {3, 48.5, 45}, {4, 47, 46.5},
                            {6, 57, 53.5}, {8, 57, 56}, {16, 58, 57},  {32, 58, 57}};
    std::printf("   w  SER dB (4x overlap)  SER dB (2x overlap)\n");
    for (const Floor& f : floors) {
        const double four = ser_db(chord, 1024, 256, f.w, 48);
        const double two = ser_db(chord, 1024, 512, f.w, 24);
        std::printf("%4d  %19.1f  %19.1f\n", f.w, four, two);
        EXPECT_GE(four, f.four) << "w " << f.w;
        EXPECT_GE(two, f.two) << "w " << f.w;
    }
}

// The transform's scale and sign: a partial on bin k at phase 0 (an exact
// table entry) comes out of one frame as the Hann-windowed cosine about the
// frame's middle, a * hann(j) * cos(2 pi k (j - rows / 2) / rows).
TEST_F(Synthesis, APartialOnABinIsTheWindowedCosine) {
    const int32_t rows = 256;
    zebex_ifft* fft = zebex_ifft_new(rows);
    ASSERT_TRUE(fft);
    fmat* spectrum = fmat_create(rows / 2 + 1, 2);
    for (int32_t k : {3, 10, 11}) {
        const float freq = static_cast<float>(k), amp = 0.5f;
        int32_t phase = 0;
        // one bin a hertz, no scaling
        const zebex_synthesis s{rows / static_cast<double>(rows), 0.25, 1.0f, 4, 0};
        const zebex_partials ps{&freq, &amp, &phase, 1};
        std::vector<float> frame(rows);
        zebex_synthesis_frame(&s, &ps, spectrum, fft, frame.data());
        for (int32_t j = 0; j < rows; j++) {
            const double hann = 0.5 - 0.5 * std::cos(2 * kPi * j / rows);
            const double want = 0.5 * hann * std::cos(2 * kPi * k * (j - rows / 2) / rows);
            ASSERT_NEAR(frame[static_cast<size_t>(j)], want, 2e-6) << "bin " << k << ", row " << j;
        }
    }
    hxs_object_destroy(spectrum);
    zebex_ifft_free(fft);
    EXPECT_FALSE(zebex_ifft_new(255));
    EXPECT_FALSE(zebex_ifft_new(0));
}

} // namespace
