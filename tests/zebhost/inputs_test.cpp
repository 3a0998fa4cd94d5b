// What zebhost reads, when it is odd: sound files that are not regular
// files, missing or cut short, and scripts with other line ends or a NUL
// byte. Each case is told plainly, as a fault of the line that read it.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "embed/embed.h"
#include "files.h"
#include "script.h"
#include "support/own_folder.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own, removed at its end; the working folder
// while it lives, so that the scripts' relative names land in it.
class InputsTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeb_test::own_folder();
        old_ = fs::current_path();
        fs::current_path(dir_);
        embed::console_set_echo(false);
    }
    void TearDown() override {
        fs::current_path(old_);
        embed::matrices_clear();
        embed::console_take();
    }

    struct Outcome {
        zebhost::Status status;
        std::string err;
    };

    // Runs a script from text, named "t" in its reports.
    static Outcome run(const std::string& text, const zebhost::Options& options = {}) {
        static const bool path = [] {
            embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
            return true;
        }();
        (void)path;
        std::istringstream in(text);
        testing::internal::CaptureStderr();
        zebhost::Host host(options);
        const zebhost::Status status = host.run_stream("t", in);
        host.finish();
        return {status, testing::internal::GetCapturedStderr()};
    }

    // A FLAC file of `frames` frames of a ramp, then cut to `keep` bytes;
    // false when this libsndfile writes no FLAC (the Windows build's has no
    // codecs).
    static bool write_cut_flac(const std::string& path, int frames, uintmax_t keep) {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!f)
            return false;
        std::vector<float> ramp(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            ramp[static_cast<size_t>(i)] = static_cast<float>(i % 200) / 200.0f - 0.5f;
        EXPECT_EQ(sf_writef_float(f, ramp.data(), frames), frames);
        sf_close(f);
        EXPECT_GT(fs::file_size(path), keep);
        fs::resize_file(path, keep);
        return true;
    }

    fs::path dir_, old_;
};

// Both readers of sound files fault alike on a file cut short: the signal
// source once played the missing part as silence.
TEST_F(InputsTest, FileCutShortIsTheSameFaultForMatrixAndSignal) {
    if (!write_cut_flac("cut.flac", 40000, 4000))
        GTEST_SKIP() << "this libsndfile writes no FLAC: " << sf_strerror(nullptr);
    const Outcome matrix = run("matrix m file cut.flac\n");
    const Outcome signal = run("object r zebtest.rec~\nsignal r 0 file cut.flac\n");
    EXPECT_EQ(matrix.status, zebhost::status_fault) << matrix.err;
    EXPECT_EQ(signal.status, zebhost::status_fault) << signal.err;
    const std::string why = "cannot read 'cut.flac': ";
    ASSERT_EQ(matrix.err.rfind("t:1: " + why, 0), 0u) << matrix.err;
    ASSERT_EQ(signal.err.rfind("t:2: " + why, 0), 0u) << signal.err;
    EXPECT_EQ(matrix.err.substr(5), signal.err.substr(5));
    EXPECT_THROW(zebhost::read_first_channel("cut.flac"), std::exception);
}

// Input files that are not regular files are refused before they are opened;
// a missing one names the path as resolved and the folder looked in.
TEST_F(InputsTest, OddFilesAreRefusedPlainly) {
    fs::create_directory("folder");
    fs::create_directory("sub");
    const std::string here = fs::current_path().string();
    struct Case {
        std::string path;
        std::string why;
    } cases[] = {
        {"folder", "it is a directory"},
        {"missing.wav", "there is no file '" + (fs::current_path() / "missing.wav").string() +
                            "' (looked for in the working folder '" + here + "')"},
        {"sub/missing.wav", "there is no file '" +
                                (fs::current_path() / "sub" / "missing.wav").string() +
                                "' (looked for in '" + (fs::current_path() / "sub").string() +
                                "', from the working folder '" + here + "')"},
        {"none/missing.wav", "there is no folder '" + (fs::current_path() / "none").string() +
                                 "' for '" +
                                 (fs::current_path() / "none" / "missing.wav").string() +
                                 "' (from the working folder '" + here + "')"},
#if !defined(_WIN32)
        {"/dev/null", "it is a device, not a regular file"},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zebhost::input_file_problem(c.path), c.why);
        for (const std::string& script :
             {"matrix m file " + c.path + "\n",
              "object r zebtest.rec~\nsignal r 0 file " + c.path + "\n"}) {
            const Outcome o = run(script);
            EXPECT_EQ(o.status, zebhost::status_fault) << script;
            EXPECT_NE(o.err.find(": cannot read '" + c.path + "': " + c.why + "\n"),
                      std::string::npos)
                << script << o.err;
        }
    }
}

#if !defined(_WIN32)
// Opening a FIFO waits for a writer: it is refused before that. Should the
// open be tried, a watchdog opens the FIFO's other end after 10 s, so that
// the test fails rather than hangs.
TEST_F(InputsTest, FifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo("pipe.wav", 0600), 0);
    const std::string fifo = (fs::current_path() / "pipe.wav").string();
    for (const char* script :
         {"matrix m file pipe.wav\n", "object r zebtest.rec~\nsignal r 0 file pipe.wav\n"}) {
        std::atomic<bool> done{false};
        auto watchdog = std::async(std::launch::async, [&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done)
                return false;
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            return true;
        });
        const Outcome o = run(script);
        done = true;
        EXPECT_FALSE(watchdog.get()) << "the FIFO was opened: " << script;
        EXPECT_EQ(o.status, zebhost::status_fault);
        EXPECT_NE(o.err.find(": cannot read 'pipe.wav': it is a FIFO (a named pipe), not a "
                             "regular file\n"),
                  std::string::npos)
            << o.err;
    }
}
#endif

// CR, LF and CRLF each end a line, mixed too, and lines are counted alike;
// a NUL byte is a fault that names its line and column.
TEST_F(InputsTest, ScriptLinesEndAtCrLfOrCrLf) {
    struct Case {
        const char* what;
        std::string script;
        zebhost::Status status;
        std::string err;
    } cases[] = {
        {"LF", "matrix m 1 1 fill 3\nexpect matrix m 0 0 3\nexpect matrix m 0 0 4\n",
         zebhost::status_expect_failed, "t:3: expected matrix m[0,0] = 4, found 3\n"},
        {"CR", "matrix m 1 1 fill 3\rexpect matrix m 0 0 3\rexpect matrix m 0 0 4",
         zebhost::status_expect_failed, "t:3: expected matrix m[0,0] = 4, found 3\n"},
        {"CRLF", "matrix m 1 1 fill 3\r\nexpect matrix m 0 0 3\r\nexpect matrix m 0 0 4\r\n",
         zebhost::status_expect_failed, "t:3: expected matrix m[0,0] = 4, found 3\n"},
        {"mixed, blank lines between", "matrix m 1 1 fill 3\r\r\n\n\rexpect matrix m 0 0 4\n",
         zebhost::status_expect_failed, "t:5: expected matrix m[0,0] = 4, found 3\n"},
        {"in a block", "repeat 2\rmatrix m 1 1 fill 3\rend\rexpect matrix m 0 0 4\r",
         zebhost::status_expect_failed, "t:4: expected matrix m[0,0] = 4, found 3\n"},
        {"NUL", std::string("matrix m 1 1\nmat\0rix n 1 1\nmatrix o 1 1\n", 39),
         zebhost::status_fault,
         "t:2: a NUL byte at column 4: a script is text (is this a binary file?)\n"},
        {"NUL in a block", std::string("repeat 2\r\nmatrix m 1 1 \0\r\nend\r\n", 32),
         zebhost::status_fault,
         "t:2: a NUL byte at column 14: a script is text (is this a binary file?)\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.script);
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
    }
}

// With a folder for the files (the script fuzzer's), every name is taken in
// it, and a name that would leave it is a fault with nothing written.
TEST_F(InputsTest, FilesStayInTheirFolder) {
    fs::create_directories("box/sub");
    zebhost::Options options;
    options.file_folder = (fs::current_path() / "box").string();
    const std::string start = "matrix m 2 1 fill 0.5\n";
    const Outcome kept = run(start + "write matrix m in.csv\nwrite matrix m sub/in.wav\n"
                                     "matrix back file sub/in.wav\nexpect matrix back 1 0 0.5\n",
                             options);
    EXPECT_EQ(kept.status, zebhost::status_ok) << kept.err;
    EXPECT_TRUE(fs::exists("box/in.csv"));
    EXPECT_TRUE(fs::exists("box/sub/in.wav"));
    EXPECT_FALSE(fs::exists("in.csv"));
    const std::string outside = (fs::current_path() / "out.csv").string();
    for (const std::string& line :
         std::vector<std::string>{"write matrix m ../out.csv", "write matrix m sub/../../out.csv",
                                  "write matrix m " + outside, "matrix back file ../box/in.csv",
                                  "object r zebtest.rec~\nsignal r 0 file ../box/sub/in.wav"}) {
        const Outcome o = run(start + line + "\n", options);
        EXPECT_EQ(o.status, zebhost::status_fault) << line;
        EXPECT_NE(o.err.find("files here are named within their folder"), std::string::npos)
            << line << ": " << o.err;
    }
    EXPECT_FALSE(fs::exists(outside));
}

} // namespace
