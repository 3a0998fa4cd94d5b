// The patch script interpreter of zebhost.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "embed/embed.h"

namespace zebhost {

enum Status {
    status_ok = 0,
    status_expect_failed = 1, // the script ran to its end (a check failed, or --strict)
    status_fault = 2,         // the script stopped at the faulty line
    status_output_failed = 3, // standard output could not be written: console lines are lost
    status_interrupted = 130  // stopped by Ctrl-C (as a shell reports SIGINT)
};

// Ctrl-C: the running script stops before its next command, or between two
// pieces of a run, saying where. Safe to call from a signal handler.
void request_interrupt();
bool interrupt_requested();

struct Options {
    // An object's error or a message nobody understood fails the run.
    bool strict = false;
    // A script that runs for more than a second shows its progress on
    // standard error (zebhost: when it is a terminal, or with --progress).
    bool progress = false;
    // Limits for untrusted scripts (the fuzzers): no file is read or written,
    // runs and matrices are capped (0: the usual caps only).
    bool files = true;
    // When set (the script fuzzer), every file a script names lies in this
    // folder: a name must be relative and climb no "..", and is taken from
    // the folder, not the working folder.
    std::string file_folder;
    // Faults and failed checks are reported on standard error.
    bool reports = true;
    // The chain runs on an audio thread (embed::set_realtime): recordings take
    // each vector there, as it is made.
    bool realtime = false;
    int64_t max_run_vectors = 0;
    int64_t max_matrix_elements = 0;
    // Repetitions of repeat blocks in the whole script, nested ones counted
    // each time (0: no cap).
    int64_t max_repetitions = 0;
};

class Host {
  public:
    explicit Host(Options options = {}) : options_(options) {}
    // Runs one script in a top-level patcher of its own (beside the root, so
    // its local names are its own); console lines go to stdout, faults and
    // failed expectations to stderr as FILE:LINE: text. "-" reads standard
    // input.
    Status run_script(const std::string& path);
    // The same with the script's text from a stream, named `name` in reports.
    Status run_stream(const std::string& name, std::istream& in);
    // Stops processing and frees everything the scripts made. A recording
    // still running whose file cannot be finished is a fault (on standard
    // error): status_fault, else status_ok.
    Status finish();

  private:
    Options options_;
    std::vector<embed::Patcher*> patchers_;
};

// For a class whose plug-in is not on the path: " (did you mean 'X'?)" for
// a near name, or where the example object of that name is built and how to
// load it; else "".
std::string class_hint(const std::string& class_name);
// A class's usage and runnable example, from help/CLASS.zeb, added to
// `lines`; false when the class has none (help.cpp).
bool class_usage(const std::string& class_name, std::vector<std::string>* lines);
std::string help_file(const std::string& class_name);

// The script language's commands with their usage, one line each.
std::vector<std::pair<std::string, std::string>> command_usages();

} // namespace zebhost
