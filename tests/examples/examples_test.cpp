// The example patches of the example objects as a user runs them: zebhost on
// examples/tap_loop.zeb and examples/resynth_chord.zeb in a fresh directory,
// then the sound files they wrote, read as an FFT would: the loop's output is
// twice its source plus the tone at 0.1, 2048 samples later; the chord's
// partials come out at their frequencies and amplitudes, then silence.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.141592653589793;
constexpr double kRate = 44100.0;

int run_example(const std::string& name, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const std::string command = "\"" ZEBHOST "\" --path \"" ZEB_EXAMPLE_PLUGIN_DIR
                                "\" \"" ZEB_EXAMPLES_DIR "/" +
                                name + ".zeb\" > stdout.txt 2> stderr.txt";
    const int status = std::system(command.c_str());
    fs::current_path(previous);
    return status;
}

std::vector<float> read_wav(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << "cannot read " << path;
    if (!f)
        return {};
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 44100);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// The partial at freq in x[first, first + count): amplitude and phase (at
// sample first) from a Hann-windowed sum, as an FFT bin on it would give.
std::complex<double> partial_at(const std::vector<float>& x, size_t first, size_t count,
                                double freq) {
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    for (size_t k = 0; k < count; k++) {
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * k / count);
        sum += w * x[first + k] * std::polar(1.0, -2 * kPi * freq * k / kRate);
        weights += w;
    }
    return 2.0 * sum / weights;
}

TEST(Examples, TapLoopGivesTwiceTheSourceAndTheTone) {
    const fs::path dir = fs::path(ZEB_WORK_DIR) / "tap_loop";
    ASSERT_EQ(run_example("tap_loop", dir), 0);
    const std::vector<float> source = read_wav(dir / "loop_source.wav");
    const std::vector<float> out = read_wav(dir / "loop_out.wav");
    ASSERT_EQ(source.size(), 176400u);
    ASSERT_EQ(out.size(), 180864u); // 4.1 s in whole vectors
    // The first frame lands at 2048 - 832: nothing before it.
    for (size_t t = 0; t < 1216; t++)
        ASSERT_EQ(out[t], 0.0f) << t;
    // Less twice the source, the tone is left: one sinusoid of 880 Hz at 0.1.
    const size_t latency = 2048, count = source.size() - 4096;
    std::vector<float> tone(count);
    for (size_t t = 0; t < count; t++)
        tone[t] = out[latency + t] - 2.0f * source[t];
    const std::complex<double> fit = partial_at(tone, 0, count, 880.0);
    EXPECT_NEAR(std::abs(fit), 0.1, 1e-4);
    double worst = 0.0;
    for (size_t t = 0; t < count; t++)
        worst = std::max(
            worst,
            std::fabs(tone[t] - std::real(fit * std::polar(1.0, 2 * kPi * 880.0 * t / kRate))));
    // the generator's table has no interpolation: a little noise of its own
    EXPECT_LT(worst, 5e-4);
}

TEST(Examples, ResynthChordPartialsAtTheirFrequenciesAndAmplitudes) {
    const fs::path dir = fs::path(ZEB_WORK_DIR) / "resynth_chord";
    ASSERT_EQ(run_example("resynth_chord", dir), 0);
    const std::vector<float> chord = read_wav(dir / "chord.wav");
    ASSERT_EQ(chord.size(), 141184u); // 3.2 s in whole vectors
    struct Partial {
        double freq, amp;
    };
    const Partial partials[] = {{220, 0.3}, {277.18, 0.2}, {329.63, 0.2}, {440, 0.1}};
    const size_t window = 32768; // 0.74 s
    for (const Partial& p : partials) {
        SCOPED_TRACE(p.freq);
        const std::complex<double> a = partial_at(chord, 44100, window, p.freq);
        const std::complex<double> b = partial_at(chord, 88200, window, p.freq);
        EXPECT_NEAR(std::abs(a), p.amp, 0.002);
        EXPECT_NEAR(std::abs(b), p.amp, 0.002);
        // the frequency from how far the phase moved in one second
        double turned = std::arg(b / a) - 2 * kPi * p.freq * 44100 / kRate;
        turned = std::remainder(turned, 2 * kPi);
        EXPECT_NEAR(p.freq + turned / (2 * kPi), p.freq, 0.01);
    }
    // between the partials, nothing to speak of
    EXPECT_LT(std::abs(partial_at(chord, 44100, window, 250.0)), 0.001);
    // after "clear" and the last frames' fade, silence
    for (size_t t = chord.size() - 2048; t < chord.size(); t++)
        ASSERT_EQ(chord[t], 0.0f) << t;
}

} // namespace
