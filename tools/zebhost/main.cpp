// zebhost: runs patch scripts with the plug-ins, or prints what a class
// declares.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "embed/embed.h"
#include "files.h"
#include "jack.h"
#include "script.h"
#include "words.h"

#ifndef ZEB_VERSION
#error "the build gives the version"
#endif

namespace {

const char usage_text[] = "usage: zebhost [--path DIR]... [--realtime [--latency-report]] "
                          "[--strict] [--progress] SCRIPT...\n"
                          "       zebhost [--path DIR]... --jack [--jack-name NAME] "
                          "[--jack-server NAME] [--jack-connect] [--latency-report] ... SCRIPT...\n"
                          "       zebhost [--path DIR]... help [CLASS]\n"
                          "       zebhost --help | --version\n";

const char options_text[] =
    "options:\n"
    "  --path DIR    search DIR for plug-ins (CLASS%s), before the build's own\n"
    "  --realtime    run the chain on an audio thread paced by the wall clock\n"
    "                (no audio device), clocks on a scheduler thread\n"
    "  --jack        run as a JACK client: the server's process callback runs\n"
    "                the chain, at the server's rate and period; ports in_N and\n"
    "                out_N for `signal BOX INLET jack N` and `play ... to N`\n"
    "  --jack-name NAME    the client's name (zebhost)\n"
    "  --jack-server NAME  the server's name (the default server)\n"
    "  --jack-connect      connect the ports to the server's physical ports\n"
    "  --latency-report  with --realtime or --jack: at the end, each vector's\n"
    "                chain time, the audio thread's waits for the time base's\n"
    "                region and the clock tasks' holds of it (median, p99.9,\n"
    "                maximum) on standard error (with --jack the xruns too)\n"
    "  --strict      an object's error or a message no object understood fails\n"
    "                the run (exit 1) after the script\n"
    "  --progress    a script that runs for over a second shows its progress on\n"
    "                standard error (without it, only when that is a terminal)\n"
    "  --help        this text; --version the version\n"
    "SCRIPT is a file, or - for standard input. help CLASS prints what a class\n"
    "declares; help alone lists the classes that can be made. Ctrl-C stops a\n"
    "script before its next command (or within a run), saying where; files\n"
    "written until then are whole.\n"
    "exit status:\n"
    "  0    the scripts ran\n"
    "  1    an expect failed, an object misused the host, or with --strict an\n"
    "       object posted an error\n"
    "  2    a script fault (the script stopped at the line), or bad usage\n"
    "  3    standard output could not be written (lines were lost), or the\n"
    "       latency report on standard error\n"
    "  130  stopped by Ctrl-C\n";

// " (did you mean '--strict'?)" for a misspelt option, else "".
std::string option_hint(const std::string& arg) {
    const std::vector<std::string> options = {"--path",   "--realtime", "--latency-report",
                                              "--strict", "--progress", "--help",
                                              "--version"};
    const std::string word = arg.substr(0, arg.find('='));
    return zebhost::did_you_mean(word, options);
}

// Gives back the fault status instead of exiting, so that run can return it in one line and main
// still checks standard output afterwards.
int usage_error(const std::string& detail) {
    std::fprintf(stderr, "zebhost: %s\n%s", detail.c_str(), usage_text);
    return zebhost::status_fault;
}

void print_help() {
    std::fputs(usage_text, stdout);
    std::printf(options_text, embed::plugin_suffix());
    std::fputs("script commands:\n", stdout);
    for (const auto& [name, usage] : zebhost::command_usages())
        std::printf("  %-8s %s\n", name.c_str(), usage.c_str());
}

int class_help(const std::string& class_name) {
    // Only the help text goes to stdout; the plug-in's start-up lines would
    // get in its way.
    embed::console_set_echo(false);
    std::string error;
    if (class_name != "print" && !embed::load_class(class_name, &error)) {
        for (const std::string& line : embed::console_take())
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "zebhost: no class '%s': %s%s\n", class_name.c_str(), error.c_str(),
                     zebhost::class_hint(class_name).c_str());
        return zebhost::status_fault;
    }
    std::vector<std::string> lines;
    if (!embed::class_help(class_name, &lines)) {
        std::fprintf(stderr, "zebhost: class '%s' declares no help\n", class_name.c_str());
        return zebhost::status_fault;
    }
    zebhost::class_usage(class_name, &lines);
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    return zebhost::status_ok;
}

// Every class that can be made, with its description: each plug-in is loaded
// to ask it.
int list_classes() {
    embed::console_set_echo(false);
    for (const std::string& name : embed::available_classes()) {
        std::string error;
        std::vector<std::string> lines;
        if (name != "print" && !embed::load_class(name, &error))
            std::printf("%s: (cannot be loaded: %s)\n", name.c_str(), error.c_str());
        else if (embed::class_help(name, &lines) && !lines.empty())
            std::printf("%s\n", lines.front().c_str());
        else
            std::printf("%s\n", name.c_str());
        embed::console_take();
    }
    return zebhost::status_ok;
}

// A directory that is not there is searched in vain: a warning, not a fault,
// since a script may need nothing from it.
void add_path(const std::string& dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        std::fprintf(stderr, "zebhost: warning: --path '%s' %s\n", dir.c_str(),
                     std::filesystem::exists(dir, ec) ? "is not a directory" : "does not exist");
    embed::add_plugin_path(dir);
}

// A signal that ends zebhost removes the temporary files of writes and
// recordings under way first (a file at its own name is never partial).
extern "C" void on_fatal_signal(int sig) {
    zebhost::remove_temporaries();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The first Ctrl-C stops the script where it is, so that the files written
// so far stay whole; a second one ends zebhost at once.
extern "C" void on_interrupt(int) {
    zebhost::request_interrupt();
    std::signal(SIGINT, on_fatal_signal);
}

// Kept ignored when zebhost was started with it ignored.
void catch_signal(int sig, void (*handler)(int)) {
    if (std::signal(sig, handler) == SIG_IGN)
        std::signal(sig, SIG_IGN);
}

// Asks about standard error, not standard output, since the progress goes there: with the output
// piped to a file, a terminal on standard error still shows it.
bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(2) != 0;
#endif
}

// Standard output carries the console and the help: a write or flush of it
// that failed means lines were lost, which the status must show.
int output_checked(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int error = embed::console_echo_error();
    if (flushed && !std::ferror(stdout) && error == 0)
        return status;
    if (error == 0)
        error = errno ? errno : EIO;
    std::fprintf(stderr, "zebhost: cannot write standard output: %s (lines were lost)\n",
                 std::strerror(error));
    return std::max(status, static_cast<int>(zebhost::status_output_failed));
}

// "median 12.3 us, p99.9 45.6 us, max 1.23 ms"
std::string duration_text(double ms) {
    char text[32];
    // Takes milliseconds: 0.0123 gives "12.3 us" and 1.23 gives "1.23 ms", with three significant
    // digits.
    if (ms < 1.0)
        std::snprintf(text, sizeof text, "%.3g us", ms * 1000.0);
    else
        std::snprintf(text, sizeof text, "%.3g ms", ms);
    return text;
}

std::string durations_text(const embed::Durations& d) {
    return "median " + duration_text(d.median_ms) + ", p99.9 " + duration_text(d.p999_ms) +
           ", max " + duration_text(d.max_ms);
}

// The vectors' length: one, or the shortest and longest when a "dsp on"
// changed the rate or vector size between them.
std::string vector_lengths_text(const embed::LatencyFigures& f) {
    if (f.chain.count == 0 || f.shortest_vector_ms == f.longest_vector_ms)
        return duration_text(f.chain.count ? f.longest_vector_ms : f.vector_ms);
    return duration_text(f.shortest_vector_ms) + " to " + duration_text(f.longest_vector_ms) +
           " (the settings changed)";
}

// On standard error; false when it could not all be written there.
bool print_latency_report() {
    const embed::LatencyFigures f = embed::latency_figures();
    bool ok =
        std::fprintf(stderr, "zebhost: latency, %lld vectors of %s:\n",
                     static_cast<long long>(f.chain.count), vector_lengths_text(f).c_str()) >= 0;
    ok &= std::fprintf(stderr,
                       "  chain time per vector: %s; %lld longer than a vector, %lld ended late\n",
                       durations_text(f.chain).c_str(), static_cast<long long>(f.over),
                       static_cast<long long>(f.late)) >= 0;
    ok &= std::fprintf(stderr, "  waits for a region (audio thread): %lld",
                       static_cast<long long>(f.waits.count)) >= 0;
    if (f.waits.count > 0)
        ok &= std::fprintf(stderr, ", %s", durations_text(f.waits).c_str()) >= 0;
    ok &= std::fprintf(stderr, "\n  holds of a region (clock tasks): %lld",
                       static_cast<long long>(f.clock_holds.count)) >= 0;
    if (f.clock_holds.count > 0)
        ok &= std::fprintf(stderr, ", %s", durations_text(f.clock_holds).c_str()) >= 0;
    ok &= std::fprintf(stderr, "\n") >= 0;
    return ok && std::fflush(stderr) == 0 && !std::ferror(stderr);
}

// The option's value: the next argument, or the text after '='.
bool option_value(int argc, char** argv, int* i, const std::string& name, std::string* value) {
    const std::string arg = argv[*i];
    if (arg == name) {
        if (*i + 1 == argc)
            return false;
        *value = argv[++*i];
        return true;
    }
    *value = arg.substr(name.size() + 1);
    return true;
}

bool is_option(const std::string& arg, const std::string& name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

int run(int argc, char** argv) {
    bool realtime = false;
    bool jack = false;
    zebhost::jack::Settings jack_settings;
    bool latency_report = false;
    zebhost::Options options;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--path") {
            if (++i == argc)
                return usage_error("--path needs a directory");
            add_path(argv[i]);
        } else if (arg.rfind("--path=", 0) == 0) {
            add_path(arg.substr(7));
        } else if (arg == "--realtime") {
            realtime = options.realtime = true;
        } else if (arg == "--jack") {
            // the server's thread runs the chain: recordings take it there
            jack = options.realtime = true;
        } else if (is_option(arg, "--jack-name")) {
            if (!option_value(argc, argv, &i, "--jack-name", &jack_settings.client_name) ||
                jack_settings.client_name.empty())
                return usage_error("--jack-name needs a name");
        } else if (is_option(arg, "--jack-server")) {
            if (!option_value(argc, argv, &i, "--jack-server", &jack_settings.server_name) ||
                jack_settings.server_name.empty())
                return usage_error("--jack-server needs a name");
        } else if (arg == "--jack-connect") {
            jack_settings.connect = true;
        } else if (arg == "--latency-report") {
            latency_report = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "-h" || arg == "--help") {
            print_help();
            return zebhost::status_ok;
        } else if (arg == "--version") {
            std::printf("zebhost %s\n", ZEB_VERSION);
            return zebhost::status_ok;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'" + option_hint(arg));
        } else {
            words.push_back(arg);
        }
    }
    if (words.empty())
        return usage_error("no script given");
    const bool jack_options = jack_settings.connect || jack_settings.client_name != "zebhost" ||
                              !jack_settings.server_name.empty();
    if (jack_options && !jack)
        return usage_error("--jack-name, --jack-server and --jack-connect need --jack");
    if (jack && realtime)
        return usage_error("--jack and --realtime exclude each other (the server paces the audio)");
    if (latency_report && !realtime && !jack)
        return usage_error("--latency-report needs --realtime or --jack");
    if (words[0] == "help") {
        if (words.size() > 2)
            return usage_error("help takes one class name at most");
        return words.size() == 2 ? class_help(words[1]) : list_classes();
    }

    options.progress = options.progress || stderr_is_terminal();
    if (realtime)
        std::fprintf(stderr, "zebhost: real time: the chain is paced by the wall clock; there "
                             "is no audio device\n");
    embed::latency_record(latency_report);
    if (jack) {
        std::string error;
        if (!zebhost::jack::start(jack_settings, words, &error)) {
            std::fprintf(stderr, "zebhost: %s\n", error.c_str());
            return zebhost::status_fault;
        }
    }
    if (!jack) // JACK mode is real time already, driven by the server
        embed::set_realtime(realtime);
    // Ignored when started so (a background job of a script): kept so.
    catch_signal(SIGINT, on_interrupt);
    catch_signal(SIGTERM, on_fatal_signal);
#if defined(SIGHUP)
    catch_signal(SIGHUP, on_fatal_signal);
#endif
#if defined(SIGXFSZ)
    // A file over the size limit (ulimit -f) is a write that fails, said as
    // such, not the end of zebhost.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // The real host always has a DSP state, from before any plug-in loads:
    // its defaults until a script's "dsp on" changes it ("dsp none" removes it).
    embed::dsp_bind(embed::DspSettings{});
    zebhost::Host host(options);
    int status = zebhost::status_ok;
    for (const std::string& script : words) {
        zebhost::Status s = host.run_script(script);
        status = std::max(status, static_cast<int>(s));
        if (s == zebhost::status_fault || s == zebhost::status_interrupted)
            break;
    }
    zebhost::jack::stop(); // the chain runs no more before the patch goes
    status = std::max(status, static_cast<int>(host.finish()));
    zebhost::jack::close();
    std::fflush(stdout);
    if (latency_report) {
        errno = 0;
        bool written = print_latency_report();
        if (written && jack)
            written = std::fprintf(stderr, "  xruns (the JACK server's count): %lld\n",
                                   static_cast<long long>(zebhost::jack::xruns())) > 0 &&
                      std::fflush(stderr) == 0;
        if (!written) {
            // Said where the console goes, since standard error cannot take it.
            const int error = errno ? errno : EIO;
            std::printf("zebhost: cannot write the latency report on standard error: %s (it "
                        "was lost)\n",
                        std::strerror(error));
            status = std::max(status, static_cast<int>(zebhost::status_output_failed));
        }
    }
    if (int faults = embed::host_fault_count()) {
        std::fprintf(stderr,
                     "zebhost: %d host fault%s: an object misused the host (see the console)\n",
                     faults, faults == 1 ? "" : "s");
        status = std::max(status, static_cast<int>(zebhost::status_expect_failed));
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // "\n" stays "\n": the console and the faults read the same bytes on
    // every platform.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    // The Host is local to run, so its destructor has finished before the flush and the error
    // check. Nothing in run calls exit, so each of its returns passes through here.
    return output_checked(run(argc, argv));
}
