// In real time the audio thread runs vectors between the script's commands:
// a line frozen and thawed there, with vectors run between and no run or
// read of the script to look at them, still reads back at the times its
// writer wrote. The script's text is handed over line by line, and after
// the freeze and after the thaw it waits (without a command) for the audio
// thread to run vectors, so the frozen span lies between two looks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "embed/embed.h"
#include "script.h"
#include "support/own_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t vector_size = 64;

// Waits until the audio thread has run `vectors` more vectors; a failure, not
// a hang, when it does not within seconds.
void wait_for_vectors(int64_t vectors) {
    const int64_t until = embed::samples_processed() + vectors * vector_size;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (embed::samples_processed() < until) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the audio thread ran no vectors for 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A script read one line at a time; after a line with a pause, the next is
// handed over only once the audio thread has run that many vectors.
class PacedScript : public std::streambuf {
  public:
    struct Line {
        std::string text;
        int64_t then_vectors = 0;
    };
    explicit PacedScript(std::vector<Line> lines) : lines_(std::move(lines)) {}

  protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (pause_ > 0)
            wait_for_vectors(pause_);
        pause_ = 0;
        if (next_ == lines_.size())
            return traits_type::eof();
        current_ = lines_[next_].text + "\n";
        pause_ = lines_[next_].then_vectors;
        ++next_;
        setg(current_.data(), current_.data(), current_.data() + current_.size());
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::vector<Line> lines_;
    size_t next_ = 0;
    int64_t pause_ = 0;
    std::string current_;
};

class FollowedLines : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeb_test::own_folder();
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(old_);
        embed::matrices_clear();
        embed::console_take();
    }
    fs::path dir_, old_;
};

// The values a CSV file of one column holds, one a line.
std::vector<double> csv_values(const std::string& file) {
    std::ifstream in(file);
    std::vector<double> values;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            values.push_back(std::stod(line));
    return values;
}

TEST_F(FollowedLines, AFreezeAndAThawBetweenTwoLooksReadBackExactly) {
    zebhost::Options options;
    options.reports = false;
    embed::set_realtime(true);
    zebhost::Host host(options);
    PacedScript paced({
        {"object d zeb.dline~ ramp 10000"},
        {"signal d 0 ramp"},
        {"dsp on sr 8000 vs 64 io 64"},
        {"run 10 vectors"},
        {"send d 0 freeze", 4},
        {"send d 0 freeze 0", 4},
        {"show delayline ramp 0"},
    });
    std::istream in(&paced);
    testing::internal::CaptureStdout();
    const zebhost::Status status = host.run_stream("paced", in);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, zebhost::status_ok) << out;
    // the two spans written, with the frozen one between
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("written with gaps \\(frozen between\\), holding "
                                             "times (-?[0-9]+) to ([0-9]+), ([0-9]+) to ([0-9]+), "
                                             "oldest first")))
        << out;
    const int64_t frozen_at = std::stoll(m[2]) + 1, thawed_at = std::stoll(m[3]),
                  last = std::stoll(m[4]);
    EXPECT_GE(frozen_at, 10 * vector_size);
    EXPECT_EQ(frozen_at % vector_size, 0);
    EXPECT_EQ(thawed_at % vector_size, 0);
    EXPECT_GE(thawed_at - frozen_at, 4 * vector_size) << out;
    EXPECT_GE(last + 1 - thawed_at, 4 * vector_size) << out;

    // Each span reads back as its writer wrote it (a ramp: one more a sample),
    // at its own times; a range into the frozen span is refused.
    auto run = [&](const std::string& text) {
        std::istringstream script(text);
        return host.run_stream("read", script);
    };
    const std::string before = std::to_string(frozen_at - 2 * vector_size) + " to " +
                               std::to_string(frozen_at),
                      after = std::to_string(thawed_at) + " to " +
                              std::to_string(thawed_at + 2 * vector_size);
    EXPECT_EQ(run("write delayline ramp before.csv from " + before + "\n"), zebhost::status_ok);
    EXPECT_EQ(run("write delayline ramp after.csv from " + after + "\n"), zebhost::status_ok);
    EXPECT_EQ(run("write delayline ramp gap.csv from " + std::to_string(frozen_at - 1) + " to " +
                  std::to_string(frozen_at + 1) + "\n"),
              zebhost::status_fault);
    host.finish();
    const std::vector<double> a = csv_values("before.csv"), b = csv_values("after.csv");
    ASSERT_EQ(a.size(), size_t(2 * vector_size));
    ASSERT_EQ(b.size(), size_t(2 * vector_size));
    for (size_t i = 1; i < a.size(); ++i) {
        ASSERT_EQ(a[i], a[i - 1] + 1) << "before, at " << i;
        ASSERT_EQ(b[i], b[i - 1] + 1) << "after, at " << i;
    }
    // the ramp's values tell the times they were written at
    EXPECT_EQ(b[0] - a[0], static_cast<double>(thawed_at - (frozen_at - 2 * vector_size)));
    EXPECT_FALSE(fs::exists("gap.csv"));
}

} // namespace

void no_op_listener(void*, int32_t, int64_t) {}

// With every listener slot of the host taken, the runs look at the lines
// after each vector themselves: a thaw followed by a run longer than the
// ring (where the position alone no longer tells) still reads back exactly.
TEST_F(FollowedLines, WithoutRoomForTheListenerTheRunsLookAfterEachVector) {
    int taken = 0;
    while (embed::add_vector_listener(no_op_listener, nullptr) >= 0)
        ++taken;
    // (ctest runs each test in a process of its own: zebhost's listener is
    // not added yet, and all are taken here)
    EXPECT_GT(taken, 0);
    zebhost::Options options;
    options.reports = false;
    zebhost::Host host(options);
    std::istringstream in("object d zeb.dline~ ramp 10\n"
                          "signal d 0 ramp\n"
                          "dsp on sr 8000 vs 64 io 64\n"
                          "run 4 vectors\n"
                          "send d 0 freeze\n"
                          "run 2 vectors\n"
                          "send d 0 freeze 0\n"
                          "run 5 vectors\n"
                          "write delayline ramp out.wav from 512 to 704\n"
                          "matrix back file out.wav\n"
                          "expect matrix back 0 0 512\n"
                          "expect matrix back 191 0 703\n");
    EXPECT_EQ(host.run_stream("full", in), zebhost::status_ok);
    host.finish();
    for (int id = 0; id < taken; ++id)
        embed::remove_vector_listener(id);
}
