// The script interpreter's state and its command table, shared by the files
// that implement the commands.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "script.h"
#include "words.h"

namespace zebhost {

struct Label {
    embed::Box* box = nullptr;
    embed::Patcher* patcher = nullptr;
    std::string parent; // label of the enclosing patcher, "" at the top
    bool freed = false;
    int line = 0;               // where the script made it
    t_object* object = nullptr; // the box's, compared only (it may be freed)
    // A box's class and arguments, as the script wrote them.
    std::string class_name = {};
    std::vector<Word> args = {};
};

struct OpenPatcher {
    std::string label;
    embed::Patcher* patcher;
    int line;
};

struct Command;
struct Block;
class Script;

// A command made ready to run again and again without reading its words anew.
using Prepared = std::function<void(Script& s)>;

// A line of a repeated block, read once and run as often as the block.
struct Step {
    int line;
    std::string text;                 // as written: a console expectation reads it so
    const Command* command = nullptr; // null for a console expectation or a nested block
    std::vector<Word> words;
    Prepared prepared;            // when the command has a fast form
    std::unique_ptr<Block> block; // a nested repeat
};

struct Block {
    int32_t count;
    std::vector<Step> steps;
};

// Thrown where a script notices Ctrl-C: no fault, and no block adds its
// repetition to it. `where` says where it stopped.
struct Interrupted {
    std::string where;
};

// One run of one script.
class Script {
  public:
    Script(const std::string& file, embed::Patcher* top, const Options& options)
        : file_(file), top_(top), options_(options) {}
    Status execute(std::istream& in);

    // The one way a line is reported: "FILE:LINE: text" on standard error.
    void report(const std::string& text);
    // A failed check: reported, and the run ends with status 1.
    void fail(const std::string& text);
    // Moves the console lines posted since into the window of console
    // expectations; an object's error is reported with the line of the
    // command that caused it and the label of the box it came from, with the
    // line that made that box.
    void drain_console() {
        if (embed::console_has_lines())
            drain_console_lines();
    }
    const std::string& file() const { return file_; }
    const Options& options() const { return options_; }

    embed::Patcher* current() { return stack.empty() ? top_ : stack.back().patcher; }
    embed::Patcher* top() { return top_; }
    std::string current_label() { return stack.empty() ? std::string() : stack.back().label; }
    std::string new_label(const Word& w);
    Label& label(const Word& w);
    embed::Box* box(const Word& w);
    fmat* matrix_of(const Word& w);
    bool inside(const std::string& name, const std::string& patcher_label);
    int line() const { return line_; }
    // "repeat N": reads the block up to its "end" from the script, then runs
    // it N times.
    void repeat(const std::vector<Word>& w);
    // Runs vectors of audio for "run": in pieces of about 0.1 s of audio, so
    // that the progress line moves and Ctrl-C is heard in a long run.
    void run_audio(int64_t vectors);
    // The vector size or rate may have changed ("dsp").
    void dsp_changed() { vector_s_ = embed::vector_seconds(); }
    // One line of a repeated block, as the block runs it (also the delivery
    // benchmark's way in).
    void run_step(const Step& step);

    std::map<std::string, Label> labels;
    uint64_t labels_changes = 0; // one more at every box or patcher made or freed
    std::vector<OpenPatcher> stack;
    std::vector<std::string> window; // console lines since the last console expectation
    // Sound files feeding signal inlets: (label, inlet) -> (path, the file's rate).
    std::map<std::pair<std::string, int32_t>, std::pair<std::string, double>> signal_files;
    // The label of the box being made: its creation routine's lines name it
    // before (or without) its label existing.
    std::string creating;

  private:
    void drain_console_lines();
    [[gnu::noinline]] void run_audio_pieces(int64_t vectors);
    void command(const std::string& line);
    // The next line that is not blank or a comment; false at the end. A NUL
    // byte in it is a Fault.
    bool next_line(std::string& text);
    // One line as it stands: CR, LF and CRLF each end one.
    bool read_line(std::string& text);
    void read_block(Block& block, size_t depth);
    void run_block(const Block& block);

    std::string label_of(t_object* x) const;
    // Hears Ctrl-C, and draws the progress line when it is due.
    void poll();
    void draw_progress();
    // "repetition 3 of 10" of each block that runs, innermost first.
    std::string repetition_text() const;
    // The audio a block runs, at the vector size and rate of now (NaN when a
    // "dsp" inside may change them, or a run is not plain).
    double block_seconds(const Block& block) const;
    // A plan of the audio the script will have run: set by the outermost
    // block or run that runs (NaN when unknown), followed by the progress.
    void plan_begin(double seconds);
    void plan_end();
    // "LABEL (made at FILE:LINE): " for the box a console line came from.
    std::string origin_of(const embed::ConsoleLine& line) const;
    std::string origin_label(const embed::ConsoleLine& line) const;

    std::string file_;
    embed::Patcher* top_;
    Options options_;
    std::istream* in_ = nullptr;
    int read_ = 0;                 // lines read so far
    int line_ = 0;                 // the line being run
    bool repetition_told_ = false; // a fault's message names its repetition once
    int64_t repetitions_run_ = 0;  // so far, against Options::max_repetitions
    bool expect_failed_ = false;
    int object_errors_ = 0;

    using clock = std::chrono::steady_clock;
    clock::time_point started_ = clock::now();
    clock::time_point drawn_{};
    double vector_s_ = embed::vector_seconds(); // of the chain, for what runs count
    double audio_s_ = 0;                        // audio this script has run
    int plan_depth_ = 0;                        // blocks and runs that run, one inside another
    double planned_s_ = 0;                      // what audio_s_ reaches when the outermost ends
    uint32_t steps_ = 0;
    std::vector<std::pair<int32_t, int32_t>> repetitions_; // (this one, of) per block
};

using CommandRoutine = void (*)(Script& s, const std::vector<Word>& w);

struct Command {
    const char* name;
    CommandRoutine run;
    const char* usage; // one line per form
    // For commands run in repeated blocks: the words checked once.
    Prepared (*prepare)(const std::vector<Word>& w) = nullptr;
    // The words that may follow the name, for a command whose forms are
    // told apart by its second word (write matrix, write delayline): any
    // other second word is an unknown command, with "did you mean".
    std::vector<std::string> sub_commands = {};
};

// Every command of the language, in the order the help lists them.
const std::vector<Command>& commands();
// The command named by a line's first word, its second word checked against
// its sub-commands; a Fault with "did you mean" for an unknown one.
const Command& command_of(const std::vector<Word>& w);

// The commands, by file.
void command_object(Script& s, const std::vector<Word>& w);
void command_patcher(Script& s, const std::vector<Word>& w);
void command_end(Script& s, const std::vector<Word>& w);
void command_connect(Script& s, const std::vector<Word>& w);
void command_free(Script& s, const std::vector<Word>& w);
void command_send(Script& s, const std::vector<Word>& w);
void command_matrix(Script& s, const std::vector<Word>& w); // matrices.cpp
void command_signal(Script& s, const std::vector<Word>& w); // sources.cpp
void command_dsp(Script& s, const std::vector<Word>& w);
void command_run(Script& s, const std::vector<Word>& w);
void command_write(Script& s, const std::vector<Word>& w);  // matrices.cpp
void command_show(Script& s, const std::vector<Word>& w);   // matrices.cpp
void command_expect(Script& s, const std::vector<Word>& w); // expect.cpp
void command_info(Script& s, const std::vector<Word>& w);   // lines.cpp

// What a console error from the box `label` teaches beyond the object's own
// text: " (...)", or "" (lessons.cpp).
std::string error_lesson(const Script& s, const std::string& label, const std::string& text);
// After "dsp on": a warning when generators run on a package clock that no
// zeb.dline~ set for this rate (lessons.cpp).
void check_generator_clock(Script& s);
// A box was made: the package clock may have been set up by it.
void note_box_made(Script& s, const std::string& class_name);
// "dsp none" unbinds the DSP state, "dsp on" binds it.
void note_dsp_bound(bool bound);

// The delay-line forms of "write" and "expect" (lines.cpp).
void write_delayline(Script& s, const std::vector<Word>& w);
// The FORMAT of "... as FORMAT [in LABEL]", taken out of w, after at least
// `least` words (lines.cpp).
std::optional<std::string> take_format(std::vector<Word>& w, size_t least);
void expect_delayline(Script& s, const std::vector<Word>& w);

// Delay lines shown, listed and written in part (lines.cpp), and recorded
// (recordings.cpp).
void command_record(Script& s, const std::vector<Word>& w);
void command_stop(Script& s, const std::vector<Word>& w);
void show_delayline(Script& s, const std::vector<Word>& w);
void show_delaylines(Script& s, const std::vector<Word>& w);
void write_delayline_range(Script& s, const std::vector<Word>& w,
                           const std::optional<std::string>& as);
// Runs the vectors; while recordings run offline, one vector at a time,
// each followed by what the recordings take from their lines (in real time
// they take each vector on the audio thread; a write that failed there is
// a fault after the run).
void run_vectors_recorded(int64_t count);
// Ends every recording, its file complete (the end of the run); returns
// the fault of each file that could not be finished (it is then absent).
std::vector<std::string> stop_recordings();
// Runs the vectors for the script, its named delay lines followed first: a
// vector listener notes after each vector whether it wrote, froze or cleared
// each line, so that the readers by time know what a frozen line's ring
// holds (lines.cpp).
void run_vectors_followed(Script& s, int64_t count);
// After "dsp on": every line's time starts again, and the lines the script
// names are followed from the chain's first vectors (lines.cpp).
void lines_restarted(Script& s);
// After "dsp on": the recordings look at their lines again (a restart sets
// their times back to 0), and file sources are checked against the rate.
void dsp_started(Script& s);

// Delay lines played to JACK output ports (play.cpp): each ends with the run.
void command_play(Script& s, const std::vector<Word>& w);
void stop_plays();

// Sound files read into matrices and signal inlets (sound_files.cpp).
void matrix_from_file(Script& s, const std::vector<Word>& w);
// A file source's rate, warned about now when it is not the running chain's,
// and again at every "dsp on" while the source feeds the inlet.
void note_signal_file(Script& s, const std::string& label, int32_t inlet, const std::string& path,
                      double rate);
void forget_signal_file(Script& s, const std::string& label, int32_t inlet);
void check_signal_file_rates(Script& s);
// "matrix NAME values V..." and "matrix NAME file X.csv" (matrices.cpp).
void matrix_values(Script& s, const std::vector<Word>& w);
void matrix_from_csv(Script& s, const std::vector<Word>& w);
bool is_csv_path(const std::string& path);
// "write matrix NAME FILE as spectrum" (sound_files.cpp).
void write_matrix_spectrum(Script& s, const std::vector<Word>& w);
void command_repeat(Script& s, const std::vector<Word>& w);
Prepared prepare_send(const std::vector<Word>& w);
Prepared prepare_run(const std::vector<Word>& w);

// The file a word names, as the script's files are opened: in
// Options::file_folder when one is set (a name that would leave it is a
// Fault), else as written.
std::string file_name_of(const Script& s, const Word& w);

// Larger matrices are refused rather than left to fail in an allocation;
// rows and columns are capped each, so that an empty matrix of 2^31 rows
// cannot make a file of as many lines.
constexpr int64_t max_matrix_elements = int64_t(1) << 26;

// Blocks nest at most this deep.
constexpr size_t max_repeat_depth = 16;

// A console expectation takes the rest of its line as written, not as words.
// True when the line was one (and has been run).
bool expect_console_line(Script& s, const std::string& line);
// True when the line is a console expectation (it is not run).
bool is_console_expectation(const std::string& line);

} // namespace zebhost
