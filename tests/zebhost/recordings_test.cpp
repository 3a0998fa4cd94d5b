// Recordings in real time: every vector taken on the audio thread, as the
// chain made it; a ring that overruns loses vectors, says how many, and the
// file holds silence of exactly that length where they were.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "recordings.h"
#include "script.h"
#include "support/own_folder.h"

namespace {

namespace fs = std::filesystem;

// In a folder of the test's own, made fresh and removed.
class RealtimeRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeb_test::own_folder();
        old_ = fs::current_path();
        fs::current_path(dir_);
        embed::console_set_echo(true); // the console is read from standard output
        embed::dsp_bind(embed::DspSettings{});
        embed::set_realtime(true);
    }
    void TearDown() override {
        embed::set_realtime(false);
        zebhost::set_recording_ring_frames(0);
        zebhost::hold_recording_writers(false);
        fs::current_path(old_);
    }
    // Runs the script in real time; the console lines it posted.
    std::vector<std::string> run(const std::string& text, zebhost::Status expected) {
        zebhost::Options options;
        options.realtime = true;
        options.reports = false;
        std::istringstream in(text);
        zebhost::Host host(options);
        testing::internal::CaptureStdout();
        EXPECT_EQ(host.run_stream("rt", in), expected);
        EXPECT_EQ(host.finish(), zebhost::status_ok);
        return lines_of(testing::internal::GetCapturedStdout());
    }
    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path dir_, old_;
};

std::vector<float> samples(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return {};
    std::vector<float> v(static_cast<size_t>(info.frames));
    EXPECT_EQ(sf_readf_float(f, v.data(), info.frames), info.frames);
    sf_close(f);
    return v;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l == text)
            return true;
    return false;
}

const char setup[] = "object d zeb.dline~ ramp 10\n"
                     "signal d 0 ramp\n"
                     "dsp on sr 48000 vs 64 io 64\n"
                     "run 1 vectors\n"; // the chain's first vector, before the record

// The signal is the sample index. The audio thread runs on between
// commands, so a recording holds the indices from the first vector after
// its record to the vector its stop ends with: every one of them, in order.
// The output holds the same one ring later.
TEST_F(RealtimeRecording, EveryVectorOfInputAndOutput) {
    const auto lines = run(std::string(setup) + "record delayline ramp in.wav\n"
                                                "record delayline ramp out.wav output\n"
                                                "run 500 ms\n"
                                                "stop\n",
                           zebhost::status_ok);
    const std::vector<float> in = samples("in.wav");
    const std::vector<float> out = samples("out.wav");
    ASSERT_GE(in.size(), 640u);
    ASSERT_GE(out.size(), 640u);
    EXPECT_TRUE(has_line(lines, "recorded " + std::to_string(in.size()) +
                                    " samples of delay line ramp (input) into in.wav"));
    EXPECT_TRUE(has_line(lines, "recorded " + std::to_string(out.size()) +
                                    " samples of delay line ramp (output) into out.wav"));
    EXPECT_EQ(static_cast<int64_t>(in[0]) % 64, 0);
    for (size_t k = 0; k < in.size(); ++k)
        ASSERT_EQ(in[k], in[0] + static_cast<float>(k)) << "input sample " << k;
    // the ring's cleared frames, unless the chain had passed them already
    size_t ring = 0;
    while (ring < out.size() && out[ring] == 0.0f)
        ++ring;
    ASSERT_LT(ring, out.size());
    for (size_t k = ring + 1; k < out.size(); ++k)
        ASSERT_EQ(out[k], out[k - 1] + 1.0f) << "output sample " << k;
}

// The writer held while the ring fills: the vectors that find no room are
// lost, counted, and their silence is in the file where they were.
TEST_F(RealtimeRecording, AnOverrunIsCountedAndSilentWhereItWas) {
    zebhost::set_recording_ring_frames(4096);
    zebhost::hold_recording_writers(true);
    zebhost::Options options;
    options.realtime = true;
    options.reports = false;
    std::istringstream in(std::string(setup) + "record delayline ramp in.wav\n"
                                               "run 200 ms\n");
    zebhost::Host host(options);
    testing::internal::CaptureStdout();
    EXPECT_EQ(host.run_stream("rt", in), zebhost::status_ok);
    zebhost::hold_recording_writers(false);
    std::istringstream rest("run 1 s\nstop\n");
    EXPECT_EQ(host.run_stream("rt2", rest), zebhost::status_ok);
    EXPECT_EQ(host.finish(), zebhost::status_ok);
    const auto lines = lines_of(testing::internal::GetCapturedStdout());
    const std::vector<float> v = samples("in.wav");
    ASSERT_GE(v.size(), 4096u + 64);
    ASSERT_NE(v[0], 0.0f);
    size_t silent = 0, recovered = 0;
    for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == 0.0f) {
            ++silent;
        } else {
            ASSERT_EQ(v[k], v[0] + static_cast<float>(k)) << "sample " << k;
            recovered += k >= 9600;
        }
    }
    // up to 9600 samples while held, of which the ring took 4096; then, with
    // room again, the recording goes on
    EXPECT_GT(silent, 0u);
    EXPECT_GT(recovered, 0u);
    EXPECT_TRUE(has_line(lines, "recorded " + std::to_string(v.size()) +
                                    " samples of delay line ramp (input) into in.wav, " +
                                    std::to_string(silent) +
                                    " of them lost (silent where they were): the recording fell "
                                    "behind"))
        << silent;
}

// A frozen line's writer writes nothing: neither does its recording, and
// the stop says for how long.
TEST_F(RealtimeRecording, NothingWhileFrozen) {
    const auto lines = run(std::string(setup) + "record delayline ramp in.wav\n"
                                                "run 64 vectors\n"
                                                "send d 0 freeze 1\n"
                                                "run 64 vectors\n"
                                                "send d 0 freeze 0\n"
                                                "run 64 vectors\n"
                                                "stop\n",
                           zebhost::status_ok);
    const std::vector<float> v = samples("in.wav");
    ASSERT_GE(v.size(), 2u);
    size_t jumps = 0, frozen = 0;
    for (size_t k = 1; k < v.size(); ++k)
        if (v[k] != v[k - 1] + 1.0f) {
            ++jumps;
            frozen = static_cast<size_t>(v[k] - v[k - 1] - 1.0f);
        }
    EXPECT_EQ(jumps, 1u);
    EXPECT_GT(frozen, 0u);
    bool told = false;
    for (const std::string& l : lines)
        told = told || l.find("; nothing for the " + std::to_string(frozen) +
                              " samples while the line was frozen") != std::string::npos;
    EXPECT_TRUE(told) << frozen;
}

} // namespace
