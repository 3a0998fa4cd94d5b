// Private parts shared by the MaxAPI sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/sim.h"

struct host_box;

struct host_method {
    t_symbol* name;
    t_method fn;
    int kind; // ARG_END: method(object); ARG_VARARGS: method(object, s, argc, argv)
};

struct host_class {
    t_symbol* name;
    t_method create;
    t_method free_routine;
    int32_t size;
    bool create_varargs; // creation routine takes (symbol, count, atoms)
    std::atomic<int32_t> is_signal{0};
    t_method int_method = nullptr;     // method(object, int32_t)
    t_method float_method = nullptr;   // method(object, double)
    std::vector<host_method> methods;  // reachable by message
    std::vector<host_method> privates; // reachable only through sim_class_private
    // The index in methods of the one found last: a class's objects mostly
    // get one selector after another (a frame at a time).
    std::atomic<uint32_t> last_found{0};
};

// Thread-locals read on every message or perform call: initial-exec, since
// the library is linked, not opened at run time, so no look-up per access.
#if defined(__ELF__)
#define MAXAPI_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define MAXAPI_FAST_TLS
#endif

namespace maxapi {

// Whether process_barrier works here (Linux's expedited membarrier,
// registered as the library loads).
bool have_process_barrier();
// Every thread of the process runs a full barrier before this returns: what
// each stored before is visible here, and what was published here before
// is visible to each.
void process_barrier();

host_class* class_find(t_symbol* name);
const host_method* class_method(host_class* c, t_symbol* name);
int32_t (*class_loader())(t_symbol* name);

// What the host keeps per thread, read on every delivery: one block, so
// that a delivery looks up the thread's block once.
struct thread_state {
    t_object* method_box = nullptr; // the box whose method runs (sim_method_box)
    host_box* delivering = nullptr; // the box of the innermost delivery's message
    int32_t send_depth = 0;         // deliveries nested in each other
    int32_t scope_depth = 0;        // delivery scopes nested in each other
    // The thread's word in the table of deliveries under way (null until its
    // first delivery, or when the table was full), and whether the delivery
    // under way counted itself in the shared count instead.
    struct delivery_slot* slot = nullptr;
    bool counted = false;
    bool slot_returned = false; // the thread is ending: its word is another's now
    // Once a feedback loop trips the depth limit, every send on the thread is
    // dropped until the outermost one has returned.
    bool send_unwinding = false;
};
inline constinit MAXAPI_FAST_TLS thread_local thread_state this_thread;

// Around each clock routine the scheduler calls (on its thread): the regions
// the routine enters are the ones its entries' progress keeps alive.
void clock_task_begin();
void clock_task_end();

// Console error line, printf style.
void error(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace maxapi
