// The script interpreter: reads a script line by line and runs each command
// from the command table.
#include "script.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include "interp.h"
#include "progress.h"

namespace zebhost {

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"object", command_object, "object LABEL CLASS ARG... [@ATTR VALUE...]"},
        {"patcher", command_patcher, "patcher LABEL ... end"},
        {"repeat", command_repeat, "repeat N ... end"},
        {"end", command_end, "end"},
        {"connect", command_connect, "connect A OUTLET B INLET"},
        {"free", command_free, "free LABEL"},
        {"send", command_send, "send LABEL INLET [SELECTOR] ATOM...", prepare_send},
        {"matrix", command_matrix,
         "matrix NAME ROWS COLS [fill V] [onset V] [duration V] | "
         "matrix NAME file PATH [START] [ROWS] | matrix NAME values V... (row after row)"},
        {"signal", command_signal,
         "signal LABEL INLET file PATH|sine HZ [AMP]|noise [AMP]|const V|ramp|jack PORT"},
        {"dsp",
         command_dsp,
         "dsp on [sr HZ] [vs N] [io N] [sync 0/1] [override IO VS SR] | dsp off | dsp none",
         nullptr,
         {"on", "off", "none"}},
        {"run", command_run, "run N vectors | run T ms | run T s | run N samples", prepare_run},
        {"info", command_info, "info delayline NAME [in LABEL]", nullptr, {"delayline"}},
        {"write",
         command_write,
         "write matrix NAME FILE [as FORMAT | as spectrum [BINS]] | "
         "write delayline NAME FILE [ring | from A to B] [as FORMAT] [in LABEL] "
         "(FILE: .csv, .wav, .aiff, .flac, .png or .svg; FORMAT: float, pcm16, pcm24 or pcm32)",
         nullptr,
         {"matrix", "delayline"}},
        {"record",
         command_record,
         "record delayline NAME FILE [input|output] [as FORMAT] [in LABEL] "
         "(FILE: .wav, .aiff, .flac or .csv)",
         nullptr,
         {"delayline"}},
        {"stop", command_stop, "stop [FILE]"},
        {"play",
         command_play,
         "play delayline NAME [CHANNEL] [input|output] to PORT [in LABEL] (with --jack)",
         nullptr,
         {"delayline"}},
        {"show",
         command_show,
         "show matrix NAME [ROWS] | show delayline NAME [ROWS] [in LABEL] | show delaylines",
         nullptr,
         {"matrix", "delayline", "delaylines"}},
        {"expect",
         command_expect,
         "expect [no] console TEXT | expect [no] console-prefix TEXT | "
         "expect matrix NAME ROW COL VALUE [TOL] | expect delayline NAME FIELD VALUE [in LABEL]",
         nullptr,
         {"console", "console-prefix", "no", "matrix", "delayline"}},
    };
    return table;
}

std::vector<std::pair<std::string, std::string>> command_usages() {
    std::vector<std::pair<std::string, std::string>> usages;
    for (const Command& c : commands())
        usages.emplace_back(c.name, c.usage);
    return usages;
}

namespace {

// Nothing sets it back to false, so after one interrupt any script run later in the process stops
// as well, before its first line.
std::atomic<bool> interrupt_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// "12.3", "0.0125", "1234" (seconds).
std::string seconds_figure(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s >= 100 ? "%.0f" : s >= 1 ? "%.1f" : "%.3g", s);
    return text;
}

std::string seconds_text(double s) {
    return seconds_figure(s) + " s";
}

} // namespace

#if !defined(_WIN32)
namespace {

// A pipe that Ctrl-C writes a byte into, so that a wait for standard input
// wakes at once (made before the wait, so that no Ctrl-C falls between the
// flag's test and the wait).
std::atomic<int> wake_write{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int wake_read_end() {
    static const int read_end = [] {
        int ends[2];
        if (pipe(ends) != 0)
            return -1;
        for (int end : ends)
            fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        wake_write.store(ends[1]);
        return ends[0];
    }();
    return read_end;
}

// Standard input as a script: a read that waits for the next line ends at
// Ctrl-C, so that the script stops without running one more line.
class InterruptibleInput : public std::streambuf {
  public:
    InterruptibleInput() : wake_(wake_read_end()) {}

  protected:
    int_type underflow() override {
        while (!interrupt_requested()) {
            pollfd fds[2] = {{0, POLLIN, 0}, {wake_, POLLIN, 0}};
            const int ready = ::poll(fds, wake_ >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready > 0 && fds[0].revents == 0)
                continue; // woken by Ctrl-C: the loop's test ends the read
            const ssize_t got = ::read(0, buffer_, sizeof buffer_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return traits_type::eof();
            setg(buffer_, buffer_, buffer_ + got);
            return traits_type::to_int_type(buffer_[0]);
        }
        return traits_type::eof();
    }

  private:
    int wake_;
    char buffer_[4096];
};

} // namespace
#endif

void request_interrupt() {
    interrupt_flag.store(true, std::memory_order_relaxed);
#if !defined(_WIN32)
    const int end = wake_write.load(std::memory_order_relaxed);
    if (end >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(end, &byte, 1);
    }
#endif
}

bool interrupt_requested() {
    return interrupt_flag.load(std::memory_order_relaxed);
}

// The progress line is ended and standard output flushed first, so that on a shared terminal the
// report comes on a line of its own, after the console lines that led to it.
void Script::report(const std::string& text) {
    if (!options_.reports)
        return;
    progress_end_line();
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: %s\n", file_.c_str(), line_, text.c_str());
}

// Unlike a thrown Fault this lets the script go on; execute turns the flag into
// status_expect_failed at the end.
void Script::fail(const std::string& text) {
    report(text);
    expect_failed_ = true;
}

// Labels of freed objects are passed over, since the address may by now belong to another object.
// The search goes through all labels, which is fit for reports but not for each vector.
std::string Script::label_of(t_object* x) const {
    if (x)
        for (const auto& [name, l] : labels)
            if (l.object == x && !l.freed)
                return name;
    return std::string();
}

// The line names the object it is about when that is a box, else the box
// whose method was running (an object's delay line is no box of the
// script's).
std::string Script::origin_label(const embed::ConsoleLine& line) const {
    std::string label = label_of(line.object);
    if (label.empty())
        label = label_of(line.box);
    if (label.empty() && line.box && !creating.empty())
        label = creating;
    return label;
}

std::string Script::origin_of(const embed::ConsoleLine& line) const {
    const std::string label = origin_label(line);
    auto it = labels.find(label);
    if (label.empty() || it == labels.end())
        return label.empty() ? std::string() : label + ": ";
    return label + " (made at " + file_ + ":" + std::to_string(it->second.line) + "): ";
}

void Script::drain_console_lines() {
    for (embed::ConsoleLine& line : embed::console_take_lines()) {
        if (line.kind != embed::ConsoleLine::Post) {
            ++object_errors_;
            report(origin_of(line) + line.text +
                   error_lesson(*this, origin_label(line), line.text));
        }
        window.push_back(std::move(line.text));
    }
}

bool Script::read_line(std::string& text) {
    text.clear();
    std::streambuf* buf = in_->rdbuf();
    using traits = std::char_traits<char>;
    for (bool any = false;; any = true) {
        const traits::int_type c = buf->sbumpc();
        if (traits::eq_int_type(c, traits::eof()))
            return any;
        if (c == '\n')
            return true;
        if (c == '\r') {
            if (buf->sgetc() == '\n')
                buf->sbumpc();
            return true;
        }
        text += traits::to_char_type(c);
    }
}

bool Script::next_line(std::string& text) {
    while (read_line(text)) {
        line_ = ++read_;
        const size_t nul = text.find('\0');
        if (nul != std::string::npos)
            throw Fault("a NUL byte at column " + std::to_string(nul + 1) +
                        ": a script is text (is this a binary file?)");
        // A byte-order mark some editors put first is no part of the script.
        if (read_ == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);
        text = trim(strip_comment(text));
        if (!text.empty())
            return true;
    }
    return false;
}

Status Script::execute(std::istream& in) {
    in_ = &in;
    std::string text;
    while (true) {
        try {
            if (interrupt_requested())
                poll(); // before the next line is read: stdin may wait
            const bool more = next_line(text);
            if (interrupt_requested())
                poll(); // Ctrl-C while the line was awaited: it does not run
            if (!more)
                break;
            repetition_told_ = false;
            command(text);
            drain_console();
        } catch (const Interrupted& stop) {
            drain_console();
            report(stop.where);
            return status_interrupted;
        } catch (const std::exception& e) {
            drain_console();
            report(e.what());
            return status_fault;
        }
    }
    progress_end_line();
    drain_console();
    if (!stack.empty()) {
        line_ = stack.back().line;
        report("patcher '" + stack.back().label + "' has no 'end'");
        return status_fault;
    }
    if (options_.strict && object_errors_ > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %d object error%s (--strict)\n", file_.c_str(), object_errors_,
                     object_errors_ == 1 ? "" : "s");
        return status_expect_failed;
    }
    return expect_failed_ ? status_expect_failed : status_ok;
}

namespace {

// A number in first place is never a command, whatever its text. The list of names for the
// suggestion is made only once the search has failed.
const Command& command_named(const Word& w) {
    if (w.kind == Word::Symbol)
        for (const Command& c : commands())
            if (w.text == c.name)
                return c;
    std::vector<std::string> names;
    for (const Command& c : commands())
        names.emplace_back(c.name);
    throw Fault("unknown command '" + w.text + "'" + did_you_mean(w.text, names));
}

// "a", "a or b", "a, b or c".
std::string one_of(const std::vector<std::string>& words) {
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return list;
}

// For a misspelt sub-command, the nearest of the command's own; for one of
// other commands ("show delayline" where "info delayline" is meant), those
// commands; else the command's list.
std::string sub_command_hint(const Command& c, const std::string& word) {
    std::string near = closest(word, c.sub_commands);
    if (!near.empty())
        return std::string(" (did you mean '") + c.name + " " + near + "'?)";
    // For "info matrix", if no near word is found among info's own, the table gives "did you mean
    // 'write matrix', 'show matrix' or 'expect matrix'?".
    std::vector<std::string> others;
    for (const Command& other : commands())
        for (const std::string& sub : other.sub_commands)
            if (sub == word && &other != &c)
                others.push_back(std::string("'") + other.name + " " + sub + "'");
    if (!others.empty())
        return " (did you mean " + one_of(others) + "?)";
    return std::string(" (") + c.name + " takes " + one_of(c.sub_commands) + ")";
}

} // namespace

// Needs at least one word. A command given without its sub-command passes here and is left to the
// command's own check of its arguments.
const Command& command_of(const std::vector<Word>& w) {
    const Command& c = command_named(w[0]);
    if (!c.sub_commands.empty() && w.size() >= 2 &&
        std::find(c.sub_commands.begin(), c.sub_commands.end(), w[1].text) == c.sub_commands.end())
        throw Fault(std::string("unknown command '") + c.name + " " + w[1].text + "'" +
                    sub_command_hint(c, w[1].text));
    return c;
}

namespace {

int32_t repeat_count(const std::vector<Word>& w) {
    need(w.size() == 2, "repeat N ... end");
    return index_of(w[1], "the repeat count");
}

} // namespace

void Script::command(const std::string& line) {
    // The expectation gets the raw line, before it is split into words; read_block keeps such
    // lines unsplit for the same reason.
    if (expect_console_line(*this, line))
        return;
    std::vector<Word> w = split_words(line);
    command_of(w).run(*this, w);
}

// The body is read to its "end" before any of it runs, so an unknown command in the last line of
// the block faults before the first repetition. The plan has to be closed on a throw too, or the
// depth would stay raised and no later plan would be set.
void Script::repeat(const std::vector<Word>& w) {
    Block block;
    block.count = repeat_count(w);
    read_block(block, 1);
    plan_begin(block.count * block_seconds(block));
    try {
        run_block(block);
    } catch (...) {
        plan_end();
        throw;
    }
    plan_end();
}

namespace {

// The audio of a plain "run" at the vector size and rate of now, NaN for
// another form.
double run_seconds(const std::vector<Word>& w) {
    if (w.size() != 3 || !w[1].is_number() || w[1].value < 0)
        return NAN;
    const std::string& unit = w[2].text;
    const double vector_s = embed::vector_seconds();
    const double n = w[1].value;
    if (unit == "vectors" && is_whole(w[1]))
        return n * vector_s;
    if (unit == "samples" && is_whole(w[1])) {
        const double vs = std::max(embed::vector_size(), 1);
        return std::ceil(n / vs) * vector_s;
    }
    if (unit == "ms")
        return static_cast<double>(embed::vectors_covering_ms(n)) * vector_s;
    if (unit == "s")
        return static_cast<double>(embed::vectors_covering_ms(n * 1000.0)) * vector_s;
    return NAN;
}

} // namespace

// Nested blocks multiply: 10 repetitions of a block holding a 0.5 s run add 5 s. A "dsp" step may
// change the length of a vector midway, so the total becomes NaN, which passes up through the
// outer sums and makes draw_progress leave the total out.
double Script::block_seconds(const Block& block) const {
    double seconds = 0;
    for (const Step& step : block.steps) {
        if (step.block)
            seconds += step.block->count * block_seconds(*step.block);
        else if (step.command && step.command->run == command_run)
            seconds += run_seconds(step.words);
        else if (step.command && step.command->run == command_dsp)
            return NAN;
    }
    return seconds;
}

// Only the outermost plan sets the goal; runs inside a repeat block just raise the depth. The goal
// counts from the script's start: after 2 s of audio, a 3 s run plans for 5 s.
void Script::plan_begin(double seconds) {
    if (plan_depth_++ == 0)
        planned_s_ = audio_s_ + seconds;
}

void Script::plan_end() {
    --plan_depth_;
}

void Script::run_audio(int64_t vectors) {
    if (vectors == 1) { // a block's step: the block polls
        run_vectors_followed(*this, 1);
        audio_s_ += vector_s_;
        return;
    }
    run_audio_pieces(vectors);
}

void Script::run_audio_pieces(int64_t vectors) {
    const double vector_s = vector_s_;
    plan_begin(static_cast<double>(vectors) * vector_s);
    const int64_t piece = std::max<int64_t>(1, static_cast<int64_t>(0.1 / vector_s));
    try {
        for (int64_t done = 0; done < vectors;) {
            const int64_t n = std::min(piece, vectors - done);
            run_vectors_followed(*this, n);
            done += n;
            audio_s_ += static_cast<double>(n) * vector_s;
            if (done < vectors)
                poll();
        }
    } catch (...) {
        plan_end();
        throw;
    }
    plan_end();
}

// Innermost first: with the outer block in 2 of 3 and the inner in 4 of 5 it gives "repetition 4
// of 5, in repetition 2 of 3". Empty outside any block.
std::string Script::repetition_text() const {
    std::string text;
    for (auto it = repetitions_.rbegin(); it != repetitions_.rend(); ++it)
        text += (text.empty() ? "repetition " : ", in repetition ") + std::to_string(it->first) +
                " of " + std::to_string(it->second);
    return text;
}

void Script::poll() {
    vector_s_ = embed::vector_seconds(); // in case the rate changed but not by "dsp"
    if (interrupt_requested()) {
        const std::string repetition = repetition_text();
        throw Interrupted{"interrupted" + (repetition.empty() ? "" : " (" + repetition + ")") +
                          " after " + seconds_text(audio_s_) + " of audio"};
    }
    if (!options_.progress)
        return;
    using namespace std::chrono_literals;
    const clock::time_point now = clock::now();
    if (now - started_ < 1s || now - drawn_ < 250ms)
        return;
    drawn_ = now;
    draw_progress();
}

void Script::draw_progress() {
    const double elapsed = std::chrono::duration<double>(clock::now() - started_).count();
    std::string text = file_ + ":" + std::to_string(line_) + ": ";
    char speed[48];
    std::snprintf(speed, sizeof speed, ", %.1fx real time", elapsed > 0 ? audio_s_ / elapsed : 0.0);
    // A total is shown only inside a plan whose length could be worked out; otherwise the line
    // gives the audio run and the time it took.
    if (plan_depth_ > 0 && std::isfinite(planned_s_)) {
        text += seconds_figure(audio_s_) + " of " + seconds_text(planned_s_) + " of audio" + speed;
    } else {
        text += seconds_text(audio_s_) + " of audio in " + seconds_text(elapsed);
    }
    const std::string repetition = repetition_text();
    if (!repetition.empty())
        text += ", " + repetition;
    progress_draw(text);
}

// Reads up to the "end" of the block, each line split into words and its
// command looked up once. An "end" closes the innermost block or patcher
// opened inside the block, so patchers and blocks nest in either order.
void Script::read_block(Block& block, size_t depth) {
    // Kept so that a missing "end" is reported at the line of the "repeat", not at the end of the
    // input.
    const int first = line_;
    int open_patchers = 0;
    std::string text;
    while (next_line(text)) {
        Step step;
        step.line = line_;
        if (is_console_expectation(text)) {
            step.text = std::move(text);
            block.steps.push_back(std::move(step));
            continue;
        }
        // a matrix may be made by the block itself
        step.words = split_words(text, true);
        const Command& c = command_of(step.words);
        if (c.run == command_end) {
            if (open_patchers == 0)
                return;
            // The "end" of a patcher goes on to become a step, since it must run in each
            // repetition. In "repeat 2, patcher p, end, end" the first "end" takes the count from
            // 1 to 0 and is stored; the second finds 0 and closes the block.
            --open_patchers;
        } else if (c.run == command_patcher) {
            ++open_patchers;
        } else if (c.run == command_repeat) {
            // Reading and running both recurse once per level, so the limit also bounds the stack.
            if (depth >= max_repeat_depth)
                throw Fault("repeat blocks nested deeper than " + std::to_string(max_repeat_depth));
            step.block = std::make_unique<Block>();
            step.block->count = repeat_count(step.words);
            read_block(*step.block, depth + 1);
            block.steps.push_back(std::move(step));
            continue;
        }
        step.command = &c;
        // The arguments are worked out once here, and run_step then calls the result in every
        // repetition instead of the command's run function.
        if (c.prepare)
            step.prepared = c.prepare(step.words);
        block.steps.push_back(std::move(step));
    }
    line_ = first;
    throw Fault("'repeat' has no 'end'");
}

void Script::run_block(const Block& block) {
    const int end_line = line_;
    // The block's own repetition is told while it runs, however it ends.
    struct Told {
        std::vector<std::pair<int32_t, int32_t>>& list;
        ~Told() { list.pop_back(); }
    } told{repetitions_};
    repetitions_.emplace_back(0, block.count);
    for (int32_t k = 0; k < block.count; ++k) {
        repetitions_.back().first = k + 1;
        // every repetition: a block of empty blocks has no step that polls
        if (interrupt_requested())
            poll();
        if (options_.max_repetitions > 0 && ++repetitions_run_ > options_.max_repetitions)
            throw Fault("more than " + std::to_string(options_.max_repetitions) +
                        " repetitions here");
        try {
            for (const Step& step : block.steps)
                run_step(step);
        } catch (const Fault& e) {
            if (repetition_told_)
                throw;
            repetition_told_ = true;
            throw Fault(std::string(e.what()) + " (repetition " + std::to_string(k + 1) + " of " +
                        std::to_string(block.count) + ")");
        }
    }
    line_ = end_line;
}

void Script::run_step(const Step& step) {
    line_ = step.line;
    // Every 64th step: a step is short, or it polls itself (a long run).
    if ((++steps_ & 63) == 0)
        poll();
    // The order matters: a prepared step also has a command, so prepared is asked first. A step
    // with neither block nor command is a console expectation kept as text.
    if (step.block)
        run_block(*step.block);
    else if (step.prepared)
        step.prepared(*this);
    else if (!step.command)
        expect_console_line(*this, step.text);
    else
        step.command->run(*this, step.words);
    drain_console();
}

std::string Script::new_label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    // "" stands for the top level among the labels' parents.
    if (name.empty())
        throw Fault("a label may not be empty");
    // The label of a freed object stays in the table and still counts as taken.
    if (labels.count(name))
        throw Fault("duplicate label '" + name + "'");
    return name;
}

Label& Script::label(const Word& w) {
    std::string name = symbol_of(w, "a label");
    auto it = labels.find(name);
    if (it == labels.end()) {
        std::vector<std::string> known;
        for (const auto& [other, l] : labels)
            if (!l.freed)
                known.push_back(other);
        throw Fault("unknown label '" + name + "'" + did_you_mean(name, known));
    }
    if (it->second.freed)
        throw Fault("'" + name + "' has been freed");
    return it->second;
}

embed::Box* Script::box(const Word& w) {
    Label& l = label(w);
    if (!l.box)
        throw Fault("'" + w.text + "' is a patcher, not an object");
    return l.box;
}

fmat* Script::matrix_of(const Word& w) {
    std::string name = symbol_of(w, "a matrix name");
    fmat* m = embed::matrix(name);
    if (!m)
        throw Fault("unknown matrix '" + name + "'");
    return m;
}

// Climbs from parent to parent until the empty label of the top level; a patcher is not inside
// itself. The name must be a known label, because the lookup would add an entry for an unknown
// one.
bool Script::inside(const std::string& name, const std::string& patcher_label) {
    for (std::string p = labels[name].parent; !p.empty(); p = labels[p].parent)
        if (p == patcher_label)
            return true;
    return false;
}

std::string file_name_of(const Script& s, const Word& w) {
    const std::string name = symbol_of(w, "a file name");
    const std::string& folder = s.options().file_folder;
    if (folder.empty())
        return name;
    const std::filesystem::path path(name);
    bool climbs = false;
    for (const std::filesystem::path& part : path)
        climbs = climbs || part == "..";
    if (name.empty() || path.has_root_path() || climbs)
        throw Fault("'" + name + "': files here are named within their folder (no root, no '..')");
    return (std::filesystem::path(folder) / path).string();
}

Status Host::run_script(const std::string& path) {
    if (path == "-") {
#if defined(_WIN32)
        return run_stream("<stdin>", std::cin);
#else
        InterruptibleInput input;
        std::istream in(&input);
        return run_stream("<stdin>", in);
#endif
    }
    std::error_code ec;
    std::string why;
    std::ifstream in;
    if (std::filesystem::is_directory(path, ec)) {
        why = "it is a directory";
    } else {
        errno = 0;
        in.open(path);
        if (!in.is_open())
            why = errno ? std::strerror(errno) : "it cannot be opened";
    }
    if (!why.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: cannot read the script: %s\n", path.c_str(), why.c_str());
        return status_fault;
    }
    return run_stream(path, in);
}

Status Host::run_stream(const std::string& name, std::istream& in) {
    embed::console_take(); // the window of console expectations starts here
    embed::Patcher* top = embed::patcher_new(nullptr);
    patchers_.push_back(top);
    Script script(name, top, options_);
    return script.execute(in);
}

Status Host::finish() {
    const std::vector<std::string> problems = stop_recordings();
    stop_plays();
    embed::set_realtime(false);
    embed::dsp_off();
    while (!patchers_.empty()) {
        embed::patcher_free(patchers_.back());
        patchers_.pop_back();
    }
    if (problems.empty())
        return status_ok;
    std::fflush(stdout);
    if (options_.reports)
        for (const std::string& p : problems)
            std::fprintf(stderr, "zebhost: at the end of the scripts: %s\n", p.c_str());
    return status_fault;
}

} // namespace zebhost
