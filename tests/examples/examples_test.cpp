// The example patches as a user runs them: zebhost on examples/*.zeb in a
// fresh directory, then the sound files they wrote. dline_record.zeb's line
// must give back exactly the part of its source that the ring held when it
// was frozen; ola_frames.zeb's lines must hold the tone where the comment
// says, offline, and in real time too; tap_loop.zeb's output, read as an FFT
// would, is twice its source plus the tone at 0.1, 2048 samples later; the
// partials of resynth_chord.zeb come out at their frequencies and
// amplitudes, then silence.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr double kPi = 3.141592653589793;
constexpr double kRate = 44100.0;

struct ExampleRun {
    int status = -1;
    fs::path dir;
};

// zebhost in a directory of its own (the tests may run at once: each names
// its own), with the example plug-ins on its path. The command line is the
// same for a POSIX shell and the Windows one.
ExampleRun run_example(const std::string& name, const std::string& options = "",
                       const std::string& dir = "") {
    ExampleRun r;
    r.dir = fs::path(ZEB_WORK_DIR) / (dir.empty() ? name : dir);
    fs::remove_all(r.dir);
    fs::create_directories(r.dir);
    const fs::path previous = fs::current_path();
    fs::current_path(r.dir);
    const std::string command = "\"" ZEBHOST "\" --path \"" ZEB_EXAMPLE_PLUGIN_DIR "\" " + options +
                                " \"" ZEB_EXAMPLES_DIR "/" + name +
                                ".zeb\" > stdout.txt 2> stderr.txt";
    r.status = std::system(command.c_str());
    fs::current_path(previous);
    return r;
}

std::vector<float> read_wav(const fs::path& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << "cannot read " << path;
    if (!f)
        return {};
    EXPECT_EQ(info.channels, 1);
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    if (rate)
        *rate = info.samplerate;
    return samples;
}

std::string text_of(const fs::path& path) {
    std::string text;
    if (FILE* f = std::fopen(path.string().c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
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

TEST(Examples, DlineRecordGivesBackWhatTheFrozenRingHeld) {
    ExampleRun r = run_example("dline_record");
    ASSERT_EQ(r.status, 0) << text_of(r.dir / "stderr.txt");
    int rate = 0;
    const std::vector<float> source = read_wav(r.dir / "dline_source.wav");
    const std::vector<float> take = read_wav(r.dir / "dline_take.wav", &rate);
    ASSERT_EQ(source.size(), 8000u);
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(take, std::vector<float>(source.begin() + 1920, source.begin() + 6016));
}

TEST(Examples, OlaFramesOffline) {
    ExampleRun r = run_example("ola_frames");
    ASSERT_EQ(r.status, 0) << text_of(r.dir / "stderr.txt");
    for (const char* file : {"ola_nearest.wav", "ola_cubic.wav"}) {
        SCOPED_TRACE(file);
        const std::vector<float> line = read_wav(r.dir / file);
        ASSERT_EQ(line.size(), 8128u);
        float peak = 0.0f;
        for (size_t j = 0; j < line.size(); j++) {
            if (j < 960 || j >= 2048) {
                ASSERT_EQ(line[j], 0.0f) << j;
            }
            peak = std::max(peak, std::fabs(line[j]));
        }
        EXPECT_NEAR(peak, 1.0, 0.03);
    }
}

// The first and last samples that sound, in each file.
std::pair<size_t, size_t> sounding_span(const std::vector<float>& line) {
    size_t first = line.size(), last = 0;
    for (size_t j = 0; j < line.size(); j++)
        if (line[j] != 0.0f) {
            first = std::min(first, j);
            last = j;
        }
    return {first, last};
}

// In real time the frames land where they do offline: the tone starts and
// ends on the same samples (a frame lost at "dsp off", or one a vector late,
// moves an end). What the frames hold follows the package time of their
// messages, which in real time is the wall clock's, so the samples between
// differ. A loaded machine may make the script late: then it runs again.
TEST(Examples, OlaFramesInRealTime) {
    const ExampleRun offline = run_example("ola_frames", "", "ola_frames.reference");
    ASSERT_EQ(offline.status, 0) << text_of(offline.dir / "stderr.txt");
    bool same = false;
    for (int attempt = 1; attempt <= 3 && !same; attempt++) {
        ExampleRun r = run_example("ola_frames", "--realtime", "ola_frames.rt");
        ASSERT_EQ(r.status, 0) << text_of(r.dir / "stderr.txt");
        same = true;
        for (const char* file : {"ola_nearest.wav", "ola_cubic.wav"}) {
            const std::vector<float> line = read_wav(r.dir / file);
            ASSERT_EQ(line.size(), 8128u) << file;
            same = same && sounding_span(line) == sounding_span(read_wav(offline.dir / file));
        }
        if (!same)
            std::printf("attempt %d: the tone does not start and end as offline\n", attempt);
    }
    EXPECT_TRUE(same);
}

TEST(Examples, TapLoopGivesTwiceTheSourceAndTheTone) {
    const ExampleRun r = run_example("tap_loop");
    ASSERT_EQ(r.status, 0) << text_of(r.dir / "stderr.txt");
    int rate = 0;
    const std::vector<float> source = read_wav(r.dir / "loop_source.wav");
    const std::vector<float> out = read_wav(r.dir / "loop_out.wav", &rate);
    EXPECT_EQ(rate, 44100);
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
    const ExampleRun r = run_example("resynth_chord");
    ASSERT_EQ(r.status, 0) << text_of(r.dir / "stderr.txt");
    int rate = 0;
    const std::vector<float> chord = read_wav(r.dir / "chord.wav", &rate);
    EXPECT_EQ(rate, 44100);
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
