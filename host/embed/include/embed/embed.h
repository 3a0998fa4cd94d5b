// Embedding API: a host program (zebhost, the tests) loads plug-ins, builds
// patchers of boxes, delivers messages, runs signal processing and reads the
// console through this. It is the host's side: a plug-in never includes it
// (its include folder is on no plug-in's path, and this stops one that
// names it by its full path).
#pragma once

#if !defined(ZEB_EMBEDDING)
#error "the embedding API is the host's side, not a plug-in's: link embed (host programs, tests)"
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/kmr.h"
#include "host/max.h"

namespace embed {

struct Patcher; // a patcher with its own name space
struct Box;     // an object in a patcher

// ---- plug-ins ---------------------------------------------------------------

// Directories searched, in order, for "<class><suffix>" (".so" here, ".mxe"
// on Windows) when a box of an unknown class is made.
void add_plugin_path(const std::string& dir);
void clear_plugin_paths();
const char* plugin_suffix();
// Loads the class's plug-in unless the class exists. False with a reason
// when no file is found, it cannot be loaded, has no main, main returns 0,
// or no class of that name exists afterwards.
bool load_class(const std::string& name, std::string* error);
// An exported symbol of the plug-in file loaded for the class (also when its
// main failed), or null. For tests that look into a plug-in's own globals.
void* plugin_symbol(const std::string& class_name, const char* symbol);
// What the class declares (description, arguments, messages, attributes,
// inlets, outlets with their help texts), one line each; false when the
// class declares nothing.
bool class_help(const std::string& class_name, std::vector<std::string>* lines);
// The classes a box can be made of: the host's own (print) and one for each
// plug-in file on the search path, by name, sorted. Nothing is loaded.
std::vector<std::string> available_classes();

// ---- patchers, boxes, messages ------------------------------------------------

Patcher* root();
Patcher* patcher_new(Patcher* parent); // null parent: a top-level patcher beside the root
void patcher_free(Patcher* p);         // frees its boxes and sub-patchers

// Null with a reason when the class is unknown or refuses the arguments.
Box* box_new(Patcher* p, const std::string& class_name, const std::vector<t_atom>& args,
             std::string* error);
void box_free(Box* b);
t_object* box_object(Box* b);
int box_inlets(Box* b);
int box_outlets(Box* b);
bool connect(Box* from, int outlet, Box* to, int inlet, std::string* error);

// Delivers "selector atoms..." to an inlet. False with a reason only when the
// inlet does not exist; a selector the class has no method for gets the
// host's console error and counts as delivered.
bool send(Box* b, int inlet, const std::string& selector, const std::vector<t_atom>& atoms,
          std::string* error);
// The same with the selector's symbol, and the atoms handed over as they are
// (the receiver may change them): for a message sent again and again.
bool send_atoms(Box* b, int inlet, t_symbol* selector, short count, t_atom* atoms,
                std::string* error);

// The value a box in the patcher would see under the name: the local names
// of the patcher and its parents, then the globals. False when none is
// defined. Names belong to the thread that makes and frees boxes.
bool name_value(Patcher* p, const std::string& name, t_atom* value);

// A name as a patcher defines it: its value, and whether it is the global of
// that name (else it is local to the patcher).
struct NameDefinition {
    std::string name;
    t_atom value;
    bool global;
};
// The names the patcher itself defines (not its parents), in text order.
std::vector<NameDefinition> names_defined(Patcher* p);
// Every global name, wherever it is defined, in text order.
std::vector<NameDefinition> global_names();
// Moves on at every change of any patcher's names (or the globals): while it
// stands, names_defined and global_names give what they gave.
uint64_t names_changes();

// ---- atoms -------------------------------------------------------------------

t_atom atom_int(int32_t v);
t_atom atom_float(float v);
t_atom atom_symbol(const std::string& s);
t_atom atom_object(void* object);
// "1", "2.5", "foo", "<fmat 4x2>" (kmrlib objects by class).
std::string atom_text(const t_atom& a);

// ---- host matrices ---------------------------------------------------------------

// While one is held, no vector of the chain runs (in real time the audio
// thread waits): for reading or changing what perform routines may use, such
// as a matrix a signal object records into.
class ChainHold {
  public:
    ChainHold();
    ~ChainHold();
    ChainHold(const ChainHold&) = delete;
    ChainHold& operator=(const ChainHold&) = delete;
};

// The host's named matrices (script `matrix NAME ...`), kept for the run.
fmat* matrix(const std::string& name); // null if none
// Drops the host's reference to every named matrix (a matrix an object
// still holds lives on with it) and forgets the names.
void matrices_clear();
// Creates or resets, with every value, the onset and the duration 0 (holding
// the chain, since a perform routine may be writing into it).
fmat* matrix_make(const std::string& name, int32_t rows, int32_t cols);

// ---- signal processing ---------------------------------------------------------

struct DspSettings {
    int32_t sample_rate = 44100;
    int32_t vector_size = 64;
    int32_t io_vector_size = 512;
    int32_t synchronous = 0;
    bool has_override = false;
    int32_t override_io_vector_size = 0;
    int32_t override_vector_size = 0;
    double override_sample_rate = 0.0;
};

void dsp_bind(const DspSettings& s); // bind the state to "dsp" without starting
void dsp_on(const DspSettings& s);   // bind the state to "dsp", build the chain, start
void dsp_off();                      // stop; the state stays bound
void dsp_none();                     // stop and unbind "dsp"
bool dsp_running();
int32_t vector_size(); // of the running chain (or the last settings)
double sample_rate();

// A signal source for an inlet: fill(out, n, first_sample_index).
using SignalFill = std::function<void(float* out, int32_t n, int64_t first)>;
bool signal_source(Box* b, int inlet, SignalFill fill, std::string* error);
// A constant source: the host fills the inlet's vector with `value` itself,
// with no call through a SignalFill per vector.
bool signal_constant(Box* b, int inlet, float value, std::string* error);

// Offline (default): per vector, the chain runs, the virtual clock moves by
// one vector, due clocks run. With DSP off only the clock and scheduler move.
void run_vectors(int64_t count);
void run_ms(double ms); // whole vectors covering at least ms
int64_t vectors_covering_ms(double ms);
double vector_seconds(); // the duration of one vector of the chain
int64_t samples_processed();

// Vector listeners run on the thread that runs the chain (offline the
// caller's thread, in real time the audio thread), with the chain held, for
// each vector the chain runs: after listeners right after its chain, before
// its clocks, so that they see the vector's output before anything else may
// change it; before listeners right before its chain, after every clock due
// before it, so that they see what the clock tasks put where the vector will
// write. `first` is the index of the vector's first sample
// (samples_processed before it). A listener allocates nothing, takes no
// lock and does no I/O. Added and removed from any thread but a listener's
// own; a removed one has returned and is not called again. At most
// max_vector_listeners at once.
using VectorListener = void (*)(void* ctx, int32_t n, int64_t first);
constexpr int max_vector_listeners = 16;
enum class ListenerPhase { after_chain, before_chain };
// An id, or -1 when all are taken.
int add_vector_listener(VectorListener fn, void* ctx,
                        ListenerPhase phase = ListenerPhase::after_chain);
void remove_vector_listener(int id);

// Real time: an audio thread paced by the wall clock runs the chain, a
// scheduler thread runs due clocks. run_* then keep a running target: N
// vectors after the previous run's target (the first run after dsp_on counts
// from the chain's first vector), and at least the next vector when called
// late; they return once the audio thread has done it and a scheduler pass
// has run every clock due by then.
void set_realtime(bool on);

// Runs fn(ctx) on the thread that runs the clock tasks, so that what a box
// gets from them (a tap's frames) and what a host program sends it come
// from one thread, as the host delivers timed messages: in real time the
// scheduler thread runs it after its next pass over the due clocks (never
// inside a clock task) while the caller waits; offline, on the scheduler
// thread itself, or once that thread has stopped, it runs at once on the
// calling thread. Not from a perform routine, a clock task or a vector
// listener; fn must not wait for a run, and must not throw (an exception
// would end the scheduler thread, and on Windows none crosses the library).
void on_scheduler_thread(void (*fn)(void* ctx), void* ctx);

// Driven by an audio server (zebhost's JACK mode): real time as above, the
// scheduler thread running the clocks and the runs waiting for the audio,
// but no audio thread of this layer's: the server's audio thread runs the
// vectors, a period at a time, through drive_period. In place of
// set_realtime(true); set_realtime(false) or set_driven(false) ends it, once
// the driver no longer calls drive_period.
void set_driven(bool on);

// Called on the driver's thread before each vector of a period, with the
// offset of the vector's first sample in the period.
using VectorStart = void (*)(void* ctx, int32_t offset);

// On the driver's audio thread, while driven: runs the vectors that fill a
// period of `samples` (a rest shorter than a vector is left unrun), each as
// the real-time audio thread runs one: the chain held for it, counted for
// the runs, timed while recording figures. A vector ends late when it ends
// after the period does. In step (an audio server that runs as fast as it
// can, with no deadline), each vector is followed by what follows it
// offline, with the chain held: the virtual clock moves by the vector's
// duration and due clocks run, so that the audio is offline's; the clock is
// the wall clock again once a period is not in step. Returns the vectors
// that ended late (0 in step).
int32_t drive_period(int32_t samples, bool in_step, VectorStart before, void* ctx);

// The driver runs no more periods (its server went away): runs waiting for
// audio return at once, as do later ones, and the clocks stop.
void drive_end();

// Runs fn while no perform routine and no clock task runs, so that it may
// read what they write (in real time both threads wait for it).
void inspect(const std::function<void()>& fn);

// ---- real-time figures ---------------------------------------------------------

// Real time, as audio people measure it. While recording (turned on before
// set_realtime(true)), the audio thread records each vector's chain time and
// each of its waits for a critical region, and the scheduler thread each
// hold of a region (a clock task's entries run inside the time base's), in
// histograms made beforehand: nothing is allocated, locked or written out on
// those threads. The figures are read once the threads have stopped.
struct Durations {
    int64_t count = 0;
    double median_ms = 0, p999_ms = 0, max_ms = 0; // quantiles within 1.6 %
};
struct LatencyFigures {
    double vector_ms = 0; // one vector's duration at the last settings
    // The shortest and longest of the vectors recorded (they differ when a
    // "dsp on" changed the rate or vector size between them); 0 for none.
    double shortest_vector_ms = 0, longest_vector_ms = 0;
    Durations chain;       // each vector's run of the chain
    int64_t over = 0;      // vectors whose chain took longer than a vector lasts
    int64_t late = 0;      // vectors that ended more than a vector after they were due
    Durations waits;       // the audio thread's waits for a region
    Durations clock_holds; // the scheduler thread's holds of a region
};
void latency_record(bool on); // ignored while in real time
LatencyFigures latency_figures();

// ---- console ---------------------------------------------------------------------

// Every console line (post, kmrext_error, print) goes to the sink; the
// default sink writes to stdout. Lines are also kept for take().
void console_set_echo(bool echo);
// Called before each line is echoed to stdout, on the thread that posts it
// with the console held: a host program that draws on the terminal (a
// progress line on stderr) ends its drawing there. Null: none.
void console_set_before_echo(void (*hook)());
// The error number of the first echo to stdout that failed (0: none failed),
// so that a host program can tell that console lines were lost.
int console_echo_error();
// Posts a line of the host program's own to the console.
void console_post(const std::string& text);
std::vector<std::string> console_take(); // lines since the last take
// True when lines wait to be taken: a look that takes no lock.
bool console_has_lines();

// A console line with its kind, the object it is about and the box whose
// method (creation, message, attribute, "dsp", free) was running when it was
// posted, each when known. The two differ when an object reports on a kmrlib
// object of its own, such as its delay line.
struct ConsoleLine {
    std::string text;
    enum Kind { Post, Error, Fault } kind;
    t_object* object;
    t_object* box;
};
std::vector<ConsoleLine> console_take_lines(); // the same lines as console_take
// Misuses of the host by an object (an entry left scheduled when its listener
// went, a nested critical region, ...), each also a console line; a host
// program fails when there were any.
int host_fault_count();

} // namespace embed
