// zebhost as a JACK client, against a server nobody here wrote: each test
// starts its own `jackd -d dummy` under a name of its own (stopped at the
// end), and a client of the test's plays a known signal into zebhost's input
// port and records its output ports. zebhost reads its script from a pipe,
// so that the test connects the ports before the script goes on: nothing
// depends on timing. Where jackd cannot start, the tests skip and say why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_api.h"
#include "support/watchdog.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

void quiet(const char*) {}

// libjack's own lines (a client that finds no server) would only be noise.
const zebhost::JackApi* quieted(std::string* error) {
    const zebhost::JackApi* a = zebhost::jack_api(error);
    if (a) {
        a->set_error_function(quiet);
        a->set_info_function(quiet);
    }
    return a;
}

const zebhost::JackApi* api(std::string* why = nullptr) {
    static std::string error;
    static const zebhost::JackApi* a = quieted(&error);
    if (why)
        *why = error;
    return a;
}

// A folder of the test's own, made fresh and removed.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zeb_jack_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "cannot make a temporary folder";
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits (30 s at most) until the file holds the text: a child has got there.
void wait_for_text(const fs::path& p, const std::string& text) {
    const auto until = clock_type::now() + std::chrono::seconds(30);
    while (read_file(p).find(text) == std::string::npos && clock_type::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A program with its standard output and error in files, its standard input
// a pipe of ours (or /dev/null).
struct Child {
    pid_t pid = -1;
    int input = -1; // our end of its standard input
    int status = -1;

    // A child that ends with the test program (a server left behind by a
    // test that the watchdog ended would hold its name); SIGTERM, so that a
    // server takes its name out of the machine's registry of servers.
    Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    Child(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
          bool piped) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        if (piped && pipe(pipe_fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
            fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_fds[0] >= 0)
            ::close(pipe_fds[0]);
        input = pipe_fds[1];
    }
    ~Child() {
        close_input();
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void write(const std::string& text) {
        ASSERT_GE(input, 0);
        ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (input >= 0)
            ::close(input);
        input = -1;
    }
    bool running() {
        if (pid <= 0 || status >= 0)
            return false;
        int s;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            return false;
        }
        return true;
    }
    // The exit status, or -1 (and the child killed) when it does not end in time.
    int wait(double seconds) {
        const auto until = clock_type::now() + std::chrono::duration<double>(seconds);
        while (running() && clock_type::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -2;
            return -1;
        }
        return status;
    }
};

int server_counter = 0;

// jackd with the dummy driver (no sound card), in sync mode with a long
// client timeout: every client runs every period, however late, so that no
// period is dropped on a loaded machine.
struct Server {
    std::string name;
    std::string skip; // why there is none
    std::unique_ptr<Child> process;
    TempDir log_dir;

    Server(int rate, int period) {
        std::string why;
        if (!api(&why)) {
            skip = why;
            return;
        }
        name = "zebtest" + std::to_string(getpid()) + "_" + std::to_string(++server_counter);
        process = std::make_unique<Child>(
            std::vector<std::string>{"jackd", "-n", name, "-S", "-t", "20000", "-d", "dummy", "-r",
                                     std::to_string(rate), "-p", std::to_string(period)},
            log_dir.path / "jackd.out", log_dir.path / "jackd.err");
        if (process->pid <= 0) {
            skip = "jackd cannot be started";
            return;
        }
        const auto until = clock_type::now() + std::chrono::seconds(10);
        while (clock_type::now() < until) {
            if (!process->running()) {
                skip = process->status == 127
                           ? "there is no jackd (install jackd2)"
                           : "jackd ended at once: " + read_file(log_dir.path / "jackd.err");
                return;
            }
            jack_status_t status{};
            jack_client_t* probe = api()->client_open(
                "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                name.c_str());
            if (probe) {
                api()->client_close(probe);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        skip = "jackd did not come up in 10 s: " + read_file(log_dir.path / "jackd.err");
    }
    void stop() {
        if (process && process->running()) {
            kill(process->pid, SIGTERM);
            // a loaded machine can take its time to end the server's threads
            if (process->wait(20) < 0)
                ADD_FAILURE() << "jackd did not stop";
        }
    }
    // What a server that went away left of its clients' semaphores.
    ~Server() {
        stop();
        std::error_code ec;
        if (!name.empty())
            for (const auto& e : fs::directory_iterator("/dev/shm", ec))
                if (e.path().filename().string().find("_" + name + "_") != std::string::npos)
                    fs::remove(e.path(), ec);
    }
};

#define NEED_SERVER(server)                                                                        \
    if (!(server).skip.empty())                                                                    \
    GTEST_SKIP() << "no JACK server: " << (server).skip

// A sample that no frame gives twice in a run and that is never 0: a hash of
// the frame time, as a float in [0.25, 0.75).
float known(uint32_t frame) {
    uint32_t z = frame * 0x9e3779b9u;
    z ^= z >> 16;
    z *= 0x7feb352du;
    z ^= z >> 15;
    return 0.25f + static_cast<float>(z >> 8) * (0.5f / 16777216.0f);
}

// A player (out: the known signal by frame time) and a recorder (in_1,
// in_2: every sample with its frame time), two clients so that the graph
// player -> zebhost -> recorder has no loop: all three run in one period.
struct TestClient {
    static constexpr size_t capacity = size_t(1) << 23;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in[2] = {};
    std::vector<uint32_t> frames = std::vector<uint32_t>(capacity);
    std::vector<float> samples[2] = {std::vector<float>(capacity), std::vector<float>(capacity)};
    std::atomic<size_t> count{0};
    std::atomic<bool> recording{true};

    explicit TestClient(const std::string& server) {
        const auto options = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
        jack_status_t status{};
        player = api()->client_open("player", options, &status, server.c_str());
        recorder = api()->client_open("recorder", options, &status, server.c_str());
        if (!player || !recorder) {
            ADD_FAILURE() << "the test's clients cannot connect";
            return;
        }
        out = api()->port_register(player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        in[0] = api()->port_register(recorder, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = api()->port_register(recorder, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        api()->set_process_callback(player, play, this);
        api()->set_process_callback(recorder, record, this);
        EXPECT_EQ(api()->activate(player), 0);
        EXPECT_EQ(api()->activate(recorder), 0);
    }
    ~TestClient() {
        for (jack_client_t* c : {player, recorder})
            if (c) {
                api()->deactivate(c);
                api()->client_close(c);
            }
    }
    static int play(jack_nframes_t n, void* ctx) {
        auto* t = static_cast<TestClient*>(ctx);
        auto* buffer = static_cast<float*>(api()->port_get_buffer(t->out, n));
        const uint32_t first = api()->last_frame_time(t->player);
        for (jack_nframes_t i = 0; i < n; ++i)
            buffer[i] = known(first + i);
        return 0;
    }
    static int record(jack_nframes_t n, void* ctx) {
        auto* t = static_cast<TestClient*>(ctx);
        if (!t->recording.load())
            return 0;
        const size_t at = t->count.load(std::memory_order_relaxed);
        if (at + n > capacity)
            return 0;
        const uint32_t first = api()->last_frame_time(t->recorder);
        const float* a = static_cast<const float*>(api()->port_get_buffer(t->in[0], n));
        const float* b = static_cast<const float*>(api()->port_get_buffer(t->in[1], n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            t->frames[at + i] = first + i;
            t->samples[0][at + i] = a[i];
            t->samples[1][at + i] = b[i];
        }
        t->count.store(at + n, std::memory_order_release);
        return 0;
    }
    // Waits for the port to exist (zebhost registers it), then connects.
    bool connect(const std::string& from, const std::string& to) {
        const auto until = clock_type::now() + std::chrono::seconds(20);
        while (clock_type::now() < until) {
            if (api()->port_by_name(player, from.c_str()) &&
                api()->port_by_name(player, to.c_str()))
                return api()->connect(player, from.c_str(), to.c_str()) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    size_t stop() {
        recording = false;
        return count.load(std::memory_order_acquire);
    }
};

std::vector<std::string> zebhost_args(const std::string& server, const std::string& client,
                                      std::vector<std::string> more = {}) {
    std::vector<std::string> args = {ZEBHOST,         "--path", ZEB_EXAMPLE_PLUGIN_DIR, "--jack",
                                     "--jack-server", server,   "--jack-name",          client};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("-");
    return args;
}

struct WavFile {
    std::vector<float> samples;
    int channels = 0;
    int rate = 0;
};

WavFile read_wav(const fs::path& path) {
    WavFile w;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return w;
    }
    w.channels = info.channels;
    w.rate = info.samplerate;
    w.samples.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(f, w.samples.data(), info.frames), info.frames);
    sf_close(f);
    return w;
}

// A signal fed from in_1 into zeb.dline~'s line and played from its line to
// out_1 comes out sample for sample in the same period: no latency (its
// newest vector is the vector just read from the port).
TEST(JackMode, LinePlayedComesOutSampleForSample) {
    zeb_test::Watchdog watchdog(120, "the line test");
    Server server(48000, 256);
    NEED_SERVER(server);
    TempDir dir;
    TestClient client(server.name);
    Child zebhost(zebhost_args(server.name, "zl"), dir.path / "out.txt", dir.path / "err.txt",
                  true);
    zebhost.write("object rec zeb.dline~ in 500\n"
                  "signal rec 0 jack 1\n"
                  "play delayline in to 1\n");
    ASSERT_TRUE(client.connect("player:out", "zl:in_1")) << read_file(dir.path / "err.txt");
    ASSERT_TRUE(client.connect("zl:out_1", "recorder:in_1"));
    // the ports are connected: the audio from now on is checked
    zebhost.write("dsp on vs 64\nrun 2 s\n");
    zebhost.close_input();
    ASSERT_EQ(zebhost.wait(60), 0) << read_file(dir.path / "err.txt");
    const size_t n = client.stop();
    size_t sounding = 0, wrong = 0, first_wrong = 0;
    for (size_t i = 0; i < n; ++i) {
        const float got = client.samples[0][i];
        if (got == 0.0f)
            continue;
        ++sounding;
        if (got != known(client.frames[i]) && wrong++ == 0)
            first_wrong = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at recorded sample " << first_wrong << " of " << n;
    // two seconds at 48 kHz played (a vector for dsp on to take effect aside)
    EXPECT_GE(sounding, 96000u - 256u);
    EXPECT_NE(read_file(dir.path / "out.txt").find("jack: "), std::string::npos);
}

// The overlap-add loop (zebex.tap~ -> zeb.gen= -> zebex.ola~) while the
// server freewheels gives what the offline run gives, sample for sample:
// the chain runs in step, the clocks between its vectors as offline. out_2
// plays a ramp of the chain's sample index, to find each played sample's
// place in the offline recording.
TEST(JackMode, LoopInFreewheelEqualsOffline) {
    zeb_test::Watchdog watchdog(120, "the freewheel test");
    const int rate = 32000, period = 128;
    const std::string patch = "object rec zeb.dline~ in 500\n"
                              "object out zeb.dline~ out 500\n"
                              "object tap zebex.tap~ in 1024 256 @window hann\n"
                              "object tone zeb.gen= sine 880 0.025\n"
                              "object ola zebex.ola~ out 2048\n"
                              "connect tap 0 tone 0\n"
                              "connect tone 0 ola 1\n"
                              "signal rec 0 sine 220 0.2\n"
                              "object mark zeb.dline~ mark 100\n"
                              "signal mark 0 ramp\n";
    TempDir dir;
    {
        std::ofstream script(dir.path / "offline.zeb");
        script << patch << "dsp on sr " << rate << " vs 64 io " << period << "\n"
               << "record delayline out " << (dir.path / "offline.wav").string() << " output\n"
               << "run 1.5 s\nstop\n";
    }
    Child offline({ZEBHOST, "--path", ZEB_EXAMPLE_PLUGIN_DIR, (dir.path / "offline.zeb").string()},
                  dir.path / "offline_out.txt", dir.path / "offline_err.txt", false);
    ASSERT_EQ(offline.wait(60), 0) << read_file(dir.path / "offline_err.txt");
    const WavFile reference = read_wav(dir.path / "offline.wav");
    ASSERT_GT(reference.samples.size(), 40000u);

    Server server(rate, period);
    NEED_SERVER(server);
    TestClient client(server.name);
    Child zebhost(zebhost_args(server.name, "zf"), dir.path / "out.txt", dir.path / "err.txt",
                  true);
    zebhost.write(patch + "play delayline out output to 1\nplay delayline mark to 2\n");
    ASSERT_TRUE(client.connect("zf:out_1", "recorder:in_1")) << read_file(dir.path / "err.txt");
    ASSERT_TRUE(client.connect("zf:out_2", "recorder:in_2"));
    // The server tells every client before its first freewheeling period;
    // the run of a vector after that makes sure zebhost ran one in step.
    ASSERT_EQ(api()->set_freewheel(client.player, 1), 0);
    zebhost.write("run 1 vectors\ndsp on vs 64\nrun 1.5 s\n");
    zebhost.close_input();
    // Freewheeling stays on: the server is the test's own, and the dummy
    // driver's return from it can hang the clients' closing.
    const int status = zebhost.wait(60);
    ASSERT_EQ(status, 0) << read_file(dir.path / "err.txt");
    const size_t n = client.stop();
    // The output played at the chain's vector k (mark's ramp: samples
    // 64k ...) is what the line gives out at that vector, which the offline
    // recording holds from time 0 on.
    size_t compared = 0, wrong = 0;
    double first_wrong = -1;
    for (size_t i = 0; i < n; ++i) {
        const float mark = client.samples[1][i];
        if (mark == 0.0f && (i + 1 == n || client.samples[1][i + 1] != 1.0f))
            continue; // not yet running (or the ramp's own 0)
        const size_t t = static_cast<size_t>(mark);
        if (t >= reference.samples.size())
            continue;
        ++compared;
        if (client.samples[0][i] != reference.samples[t] && wrong++ == 0)
            first_wrong = t;
    }
    EXPECT_EQ(wrong, 0u) << "first at line time " << first_wrong;
    EXPECT_GE(compared, reference.samples.size() - 64 - 2 * period);
}

// The end of a run that the script did not ask for: the server stopped in
// the middle of it (the run ends with a message and a status of 2), or
// Ctrl-C (130). Either way the recording made meanwhile is a whole file.
TEST(JackMode, ARunEndedMidwayLeavesWholeFiles) {
    zeb_test::Watchdog watchdog(120, "the runs ended midway");
    struct Case {
        bool stop_server; // else Ctrl-C
        int status;
        const char* message;
    };
    for (const Case& c :
         {Case{true, 2, "the JACK server went away"}, Case{false, 130, "interrupted after"}}) {
        Server server(48000, 256);
        NEED_SERVER(server);
        TempDir dir;
        const fs::path take = dir.path / "take.wav";
        Child zebhost(zebhost_args(server.name, "zg"), dir.path / "out.txt", dir.path / "err.txt",
                      true);
        // A recording needs the line's ring, made at "dsp on"; runs count from
        // the latest "dsp on", and vectors that ran before the "record" came
        // are not in the file: the restart after it makes the run's 200 ms
        // all recorded, however late the script thread got there.
        zebhost.write("object rec zeb.dline~ in 500\n"
                      "signal rec 0 sine 440 0.5\n"
                      "dsp on\n"
                      "record delayline in " +
                      take.string() +
                      "\n"
                      "dsp on\n"
                      "run 200 ms\n"
                      "expect console run-ended\n"
                      "run 60 s\n");
        zebhost.close_input();
        // the first run is over once the expectation that fails has said so
        wait_for_text(dir.path / "err.txt", "run-ended");
        if (c.stop_server)
            server.stop();
        else
            kill(zebhost.pid, SIGINT);
        EXPECT_EQ(zebhost.wait(20), c.status) << c.message;
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        const WavFile w = read_wav(take);
        EXPECT_EQ(w.channels, 1) << c.message;
        // the 200 ms at least, and the sine
        EXPECT_GE(w.samples.size(), 9600u) << c.message;
        float peak = 0.0f;
        for (float v : w.samples)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.4f) << c.message;
    }
}

// The server's period changed to one that the vectors do not divide: the
// run ends (else it would wait for vectors that never run) with a message
// and status 2.
TEST(JackMode, PeriodTheVectorsDoNotDivideEndsTheRun) {
    zeb_test::Watchdog watchdog(120, "the period test");
    Server server(48000, 256);
    NEED_SERVER(server);
    TempDir dir;
    TestClient client(server.name);
    Child zebhost(zebhost_args(server.name, "zp"), dir.path / "out.txt", dir.path / "err.txt",
                  true);
    zebhost.write("dsp on\nrun 100 ms\nexpect console run-ended\nrun 60 s\n");
    zebhost.close_input();
    wait_for_text(dir.path / "err.txt", "run-ended");
    ASSERT_EQ(api()->set_buffer_size(client.player, 32), 0);
    EXPECT_EQ(zebhost.wait(20), 2);
    const std::string err = read_file(dir.path / "err.txt");
    EXPECT_NE(err.find("the JACK server's period changed from 256 to 32 samples, which vectors "
                       "of 64 samples do not divide: the run ended"),
              std::string::npos)
        << err;
}

// What is refused, with its message and status.
TEST(JackMode, RefusalsSayWhatToChange) {
    zeb_test::Watchdog watchdog(120, "the refusals");
    Server server(48000, 256);
    NEED_SERVER(server);
    TempDir dir;
    // a client of zebhost's name is there already
    jack_status_t status{};
    jack_client_t* taken =
        api()->client_open("taken", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                           &status, server.name.c_str());
    ASSERT_TRUE(taken);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string script;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no server", zebhost_args("zeb_no_such_server", "zr"), "", 2,
         "cannot connect to JACK server 'zeb_no_such_server' (none is running?): start one"},
        {"another rate", zebhost_args(server.name, "zr"), "dsp on sr 44100\n", 2,
         "the JACK server runs at 48000 Hz, not 44100: leave out sr, or give sr 48000"},
        {"a block size not the period", zebhost_args(server.name, "zr"), "dsp on io 512\n", 2,
         "the host block size is the JACK server's period, 256 samples"},
        {"a vector longer than the period", zebhost_args(server.name, "zr"), "dsp on vs 512\n", 2,
         "the vector size 512 does not divide the JACK server's period of 256 samples"},
        {"a client name given twice", zebhost_args(server.name, "taken"), "", 2,
         "a JACK client named 'taken' is connected to JACK server '" + server.name +
             "' already: give zebhost another name with --jack-name"},
        {"an output port given twice", zebhost_args(server.name, "zr"),
         "object a zeb.dline~ a 100\nobject b zeb.dline~ b 100\nplay delayline a to 1\n"
         "play delayline b to 1\n",
         2, "out_1 is played already, by delay line 'a' (line 3): give another port"},
        {"play offline",
         {ZEBHOST, "-"},
         "object a zeb.dline~ a 100\nplay delayline a to 1\n",
         2,
         "play needs zebhost --jack"},
        {"a JACK source offline",
         {ZEBHOST, "-"},
         "object a zeb.dline~ a 100\nsignal a 0 jack 1\n",
         2,
         "JACK ports need zebhost --jack"},
    };
    for (const Case& c : cases) {
        Child zebhost(c.args, dir.path / "out.txt", dir.path / "err.txt", true);
        zebhost.write(c.script);
        zebhost.close_input();
        EXPECT_EQ(zebhost.wait(30), c.status) << c.what;
        const std::string err = read_file(dir.path / "err.txt");
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    api()->client_close(taken);
}

} // namespace
