/* Private interface between the stand-in libraries (MaxAPI, MaxAudio,
 * kmrlib), the embedding layer and the tests. The core and the plug-ins
 * cannot include this (the fence below). */
#pragma once

#if !defined(ZEB_SIM_PRIVATE)
#error "the stand-in's private interface: link zeb_sim_private (embedding layer, tests)"
#endif

#include "host/kmr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sim_patcher sim_patcher;
typedef struct sim_binbuf sim_binbuf;

/* ---- classes (MaxAPI) --------------------------------------------------- */

/* While a plug-in's main runs between these two calls, a class made by setup
 * is registered under `name` (the class name the file was loaded for). With
 * keep 0 (main refused its set-up) the classes made since the begin are
 * withdrawn again. */
MAXAPI void sim_load_begin(t_symbol* name);
MAXAPI void sim_load_end(int32_t keep);
/* A host-internal class (print, test fixtures): like setup, but named. It
 * becomes the current class for addmess/addint/addfloat. */
MAXAPI t_class* sim_class_new_named(t_symbol* name, t_method create, t_method free_routine,
                                    int32_t size);
MAXAPI t_class* sim_class_find(t_symbol* name);
MAXAPI t_symbol* sim_class_name(t_class* c);
MAXAPI int32_t sim_class_size(t_class* c);
MAXAPI int32_t sim_class_is_signal(t_class* c);
MAXAPI void sim_class_set_signal(t_class* c);
MAXAPI t_class* sim_class_current(void);
/* A private (kind 9) method by name, or null. */
MAXAPI t_method sim_class_private(t_class* c, const char* name);
/* Called when a box of an unknown class is made; returns nonzero when the
 * class exists afterwards. */
MAXAPI void sim_set_class_loader(int32_t (*loader)(t_symbol* name));

/* ---- objects and boxes (MaxAPI) ----------------------------------------- */

/* Object of the class's size with its header set (the rest as fresh memory
 * holds it, see SIM_FRESH_WORD), attached to the box
 * under construction (if any). Used by creation routines (via maxext_init). */
MAXAPI t_object* sim_object_new(t_class* c);
MAXAPI void sim_object_set_inlets(t_object* x, int32_t count); /* all inlets */
MAXAPI void sim_object_set_outlets(t_object* x, int32_t count);
MAXAPI void sim_object_set_signals(t_object* x, int32_t inlets, int32_t outlets);
MAXAPI int32_t sim_object_inlets(t_object* x);
MAXAPI int32_t sim_object_outlets(t_object* x);
MAXAPI int32_t sim_object_signal_inlets(t_object* x);
MAXAPI int32_t sim_object_signal_outlets(t_object* x);

/* Makes a box in the patcher: binds "#P" to it, runs the class's creation
 * routine, restores "#P". Loads the class through the loader if unknown.
 * Null when the class is unknown or the creation routine gave nothing. */
MAXAPI t_object* sim_box_new(sim_patcher* p, t_symbol* class_name, short argc, t_atom* argv);
/* Runs the class's free routine, drops the box's connections, frees it. */
MAXAPI void sim_box_free(t_object* x);
MAXAPI sim_patcher* sim_box_patcher(t_object* x);
/* 0, or -1 when an outlet or inlet number is out of range, or
 * sim_connect_signal_to_message for a signal outlet into an inlet that takes
 * no signal, which the host refuses. */
enum { sim_connect_signal_to_message = -2 };
MAXAPI int32_t sim_connect(t_object* from, int32_t outlet, t_object* to, int32_t inlet);

/* Delivers a message to an inlet. "int", "float", "list" and named methods
 * as a host would. Returns 0 when delivered, 1 when the class has no method
 * (a console error "CLASS: doesn't understand \"SEL\"" is posted), -1 when
 * the inlet does not exist. Private methods are never reachable. */
MAXAPI int32_t sim_send(t_object* x, int32_t inlet, t_symbol* selector, short argc, t_atom* argv);
/* The connections into an inlet, in the order they were made: fills up to
 * `max` sources and outlet numbers, returns how many there are. */
MAXAPI int32_t sim_inlet_sources(t_object* to, int32_t inlet, t_object** from, int32_t* outlet,
                                 int32_t max);
/* Sends a message out of an outlet to every connected inlet. */
MAXAPI void sim_outlet_send(t_object* x, int32_t outlet, t_symbol* selector, short argc,
                            t_atom* argv);

/* ---- patchers (MaxAPI) -------------------------------------------------- */

MAXAPI sim_patcher* sim_patcher_root(void);
MAXAPI sim_patcher* sim_patcher_new(sim_patcher* parent);
/* Frees the boxes in it (newest first) and its sub-patchers, then itself. */
MAXAPI void sim_patcher_free(sim_patcher* p);
MAXAPI sim_patcher* sim_patcher_parent(sim_patcher* p);
/* A slot kmrlib keeps its name space in; the destructor runs on free. */
MAXAPI void** sim_patcher_kmr_slot(sim_patcher* p);
MAXAPI void sim_patcher_set_slot_destructor(void (*destroy)(void* slot_value));
/* Boxes of all patchers in creation order (for the DSP chain). */
MAXAPI int32_t sim_box_count(void);
MAXAPI t_object* sim_box_at(int32_t index);
/* Deliveries take no lock: what a change of boxes or connections replaces
 * (a box's wiring, a freed box's record, the table of live boxes) is freed
 * once no delivery is under way on any thread. How many such records wait
 * (for tests). */
MAXAPI int32_t sim_graph_retired(void);

/* ---- console (MaxAPI) --------------------------------------------------- */

enum {
    SIM_CONSOLE_POST = 0,  /* post, print boxes */
    SIM_CONSOLE_ERROR = 1, /* an object's error, the host's "doesn't understand" */
    SIM_CONSOLE_FAULT = 2  /* a host fault, see below */
};

/* One console line (no newline), its kind, the object it is about when that
 * is known (else null), and the box whose method was running on the posting
 * thread (else null): an object's line may be about a kmrlib object of its
 * own, such as its delay line. */
typedef struct sim_console_entry {
    const char* text;
    int32_t kind;
    void* object;
    t_object* box;
} sim_console_entry;

MAXAPI void sim_console_emit(int32_t kind, void* object, const char* text);
MAXAPI void sim_console_line(const char* text); /* a post */
MAXAPI void sim_console_error(void* object, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* The box whose method runs on this thread: the host sets it around each
 * creation routine (from the moment its object exists), message, "dsp"
 * method and free routine it calls, and console lines carry it. Setting
 * returns the box it replaces, to be set again when the call returns. */
MAXAPI t_object* sim_method_box(void);
MAXAPI t_object* sim_method_box_set(t_object* x);
/* The default sink writes each line to stdout; a null sink restores it. */
MAXAPI void sim_console_set_sink(void (*sink)(const sim_console_entry* entry, void* ctx),
                                 void* ctx);

/* ---- host faults (MaxAPI) ----------------------------------------------- */

/* A misuse of the host that the real one would not survive (an entry left
 * scheduled when its listener goes, a nested critical region, a perform
 * routine that returns the wrong word, ...): posted as one console line,
 * which names the object, and counted, so that a host program can fail. */
MAXAPI void sim_host_fault(void* object, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
MAXAPI int32_t sim_host_fault_count(void);

/* Threads waiting to enter the region at this moment (for tests that must
 * know another thread is blocked on it). */
MAXAPI int32_t sim_critical_waiters(t_critical region);
/* A thread that waits longer than this for a region (10 s; 0 or less
 * restores that) posts a host fault and ends the process: a region left held
 * fails a run in seconds instead of hanging it. Unless, within each such
 * span, the region was let go or the clock task that entered it and holds it
 * ran an entry: that is overload, told once per hold in a console line, and
 * the thread waits on. */
MAXAPI void sim_critical_set_wait_limit(int32_t ms);
/* kmrlib calls this before each time-base entry it runs: the clock task on
 * this thread is still at work on the regions it entered and holds. */
MAXAPI void sim_critical_progress(void);
/* For the calling thread: each time it has to wait for a region, observe is
 * called, once it holds the region, with how long it waited (ms, by the
 * steady clock). It must allocate nothing and take no lock. Null: none. */
MAXAPI void sim_critical_set_wait_observer(void (*observe)(void* ctx, double ms), void* ctx);
/* The same for each time the calling thread lets a region go: how long it
 * held it (from the entry that took it). */
MAXAPI void sim_critical_set_hold_observer(void (*observe)(void* ctx, double ms), void* ctx);
/* The calling thread, the one that runs the vectors from now on, takes and
 * lets go regions without a locked instruction while no other thread wants
 * one; another thread's entry then costs a process-wide barrier (where the
 * system has none, nothing changes). The regions behave as before. */
MAXAPI void sim_critical_bias_here(void);
/* Between these (nested), the calling thread's entries share one barrier:
 * for a scheduler pass that runs many clock tasks. */
MAXAPI void sim_critical_batch_begin(void);
MAXAPI void sim_critical_batch_end(void);

/* ---- real-time sections (MaxAPI) ---------------------------------------- */

/* The host marks each vector of the chain (its perform routines and the
 * host's own work between them) and each call of a clock routine as a
 * real-time section of its thread, so that a test can tell whether they
 * allocate. Depth of the calling thread's sections: 0 outside them. */
MAXAPI int32_t sim_realtime_section(void);
MAXAPI void sim_realtime_enter(void);
MAXAPI void sim_realtime_leave(void);

/* ---- time and scheduler (MaxAPI) ---------------------------------------- */

MAXAPI double sim_time_ms(void);
/* Offline (default): a virtual clock from 0 that only moves when told. */
MAXAPI void sim_time_advance(double ms);
MAXAPI void sim_time_set(double ms);
/* Real time: the monotonic wall clock, 0 at the call. */
MAXAPI void sim_time_use_wallclock(int32_t on);
/* One vector of n samples at rate: the clock moves on by its duration (from a
   sample count since the clock was last set or the rate changed, so that no
   rounding piles up), then the due clocks run. */
MAXAPI void sim_time_step(int32_t n, double rate);
/* The next step starts its count afresh from the time then read. */
MAXAPI void sim_time_restart_count(void);
/* Runs every clock due at or before the current time, earliest first. */
MAXAPI void sim_scheduler_run_due(void);
/* Due time of the earliest set clock, or -1 when none is set. */
MAXAPI double sim_scheduler_next_due(void);

/* ---- memory (MaxAPI) ---------------------------------------------------- */

/* The largest block sysmem gives, in bytes: the host is a 32-bit process,
 * whose 2 GiB of user address space its code, stacks and heaps share, so a
 * block of 2 GiB or more can never be had there. Larger requests fail (null),
 * on every target, as they would in the host. */
#define SIM_BLOCK_MOST ((size_t)0x7fffffffu)

/* Test hook: while bytes is nonzero, sysmem requests for more fail. */
MAXAPI void sim_memory_fail_above(size_t bytes);

/* What fresh memory holds, as the host gives it: sysmem_newptr and
 * sysmem_resizeptr blocks, objects and boxes past the header fields the host
 * sets, package data, heap cells, new matrix elements. Each 32-bit word from
 * the block's start holds this: a float NaN, a double NaN, a huge
 * integer, an invalid pointer (on 64 bits not even canonical). */
#define SIM_FRESH_WORD 0x7ff4a5a5u
/* Fills the bytes from `block` on with the pattern. */
MAXAPI void sim_memory_pattern(void* block, size_t bytes);

/* ---- save buffers (MaxAPI) ---------------------------------------------- */

MAXAPI sim_binbuf* sim_binbuf_new(void);
MAXAPI void sim_binbuf_append(sim_binbuf* b, const char* text);
MAXAPI const char* sim_binbuf_text(sim_binbuf* b);
MAXAPI void sim_binbuf_free(sim_binbuf* b);

/* ---- signal processing (MaxAudio) --------------------------------------- */

/* The values of a DSP state and of its override record, for binding. */
typedef struct sim_dsp_values {
    int32_t sample_rate;
    int32_t io_vector_size;
    int32_t vector_size;
    int32_t synchronous;
} sim_dsp_values;

typedef struct sim_dsp_override_values {
    int32_t io_vector_size;
    int32_t vector_size;
    double sample_rate;
} sim_dsp_override_values;

/* Writes the values (and the override's, when given) into the host's own
 * state record, laid out as the host's, and binds it to "dsp"; unbind
 * leaves "dsp" with nothing. */
MAXAUDIO void sim_dsp_bind(const sim_dsp_values* state,
                           const sim_dsp_override_values* override_rec);
MAXAUDIO void sim_dsp_unbind(void);
/* Builds the chain (each signal box's "dsp" method, in creation order) and
 * starts processing. Vector size and rate from the bound state, its override
 * first; 64 and 44100 when nothing is bound. While it runs, a change of the
 * signal network builds it again at the same settings. */
MAXAUDIO void sim_dsp_start(void);
MAXAUDIO void sim_dsp_stop(void);
MAXAUDIO int32_t sim_dsp_vector_size(void);
MAXAUDIO double sim_dsp_sample_rate(void);
/* Runs the chain once: fills source signals, sums connections, calls every
 * perform routine in order. Does nothing while stopped. */
MAXAUDIO void sim_dsp_run_vector(void);
/* Runs the chain `count` times holding its lock throughout, calling
 * between(ctx) after each vector (offline: the clock and the scheduler), so
 * that a long run takes the lock once. */
MAXAUDIO void sim_dsp_run_vectors(int64_t count, void (*between)(void* ctx), void* ctx);
/* Feeds a signal inlet: fill(out, n, ctx) once per vector, writing all n
 * samples (signals connected to the inlet are added to them); counts as one
 * connection. A null fill removes the source. */
MAXAUDIO int32_t sim_dsp_set_source(t_object* x, int32_t inlet,
                                    void (*fill)(float* out, int32_t n, void* ctx), void* ctx);
/* MaxAudio registers this to forget a box's sources when the box is freed. */
MAXAPI void sim_set_box_free_hook(void (*hook)(t_object* x));
/* MaxAudio registers this to rebuild a running chain, as the host does, when
 * the signal network changes: a box of a signal class made or freed, a signal
 * outlet connected to a signal inlet. Called with no lock of MaxAPI held;
 * while a patcher is freed, once at the end. */
MAXAPI void sim_set_signal_graph_hook(void (*hook)(void));

/* ---- memory test hook (MaxAPI) ----------------------------------------- */

/* Test hook: the n-th allocation from now on (sysmem_newptr, sysmem_newptrclear
 * or sysmem_resizeptr) returns null, once; 0 or less disarms it. Works beside
 * sim_memory_fail_above. */
MAXAPI void sim_memory_fail_after(int32_t n);

/* ---- kmrlib extras ------------------------------------------------------ */

/* The name space of a patcher (made on first use), as its boxes have it. */
KMRAPI hxs_namespace* kmrsim_patcher_space(sim_patcher* p);
/* Objects of the kmrlib class made and not yet destroyed: a test's way to see
 * that the last holder of an object let it go. */
KMRAPI int32_t kmrsim_live_objects(hxs_class* cls);
/* The names defined in the space itself (not in its parents), in the order
 * of their texts, each with its value and 1 when it is the global of its
 * name; with a null space, every global name. For listing what a patcher
 * holds. */
KMRAPI void kmrsim_space_names(hxs_namespace* space,
                               void (*each)(void* ctx, t_symbol* name, const t_atom* value,
                                            int32_t global),
                               void* ctx);
/* A count that moves on at every change of any name space (a name defined,
 * changed or dropped, its scope changed, a space freed): while it stands,
 * every space names what it named. */
KMRAPI uint64_t kmrsim_names_changes(void);
/* Test hook: while set, kmrlib_init fails. */
KMRAPI void kmrsim_set_init_failure(int32_t fail);
/* The declarations of a kmrext class (description, arguments, messages,
 * attributes, inlets, outlets with their help texts) as text lines; 0 when
 * no such class is declared. */
KMRAPI int32_t kmrsim_class_help(t_symbol* name, sim_binbuf* out);

#ifdef __cplusplus
}
#endif
