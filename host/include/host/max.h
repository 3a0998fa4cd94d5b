/* Max host interface (MaxAPI and MaxAudio) as the package calls it.
 *
 * Everything here has C linkage. Types follow the host's t_ convention. The
 * stand-in implementation lives in host/sim; the plug-ins link against it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define HOST_IMPORT __declspec(dllimport)
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_IMPORT __attribute__((visibility("default")))
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

#if defined(MAXAPI_BUILD)
#define MAXAPI HOST_EXPORT
#else
#define MAXAPI HOST_IMPORT
#endif
#if defined(MAXAUDIO_BUILD)
#define MAXAUDIO HOST_EXPORT
#else
#define MAXAUDIO HOST_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- symbols ---------------------------------------------------------- */

/* One symbol per text, compared by identity. s_thing is what the host (or a
 * script) binds to the symbol: the patcher being loaded for "#P", the DSP
 * state record for "dsp". */
typedef struct symbol {
    char* s_name;
    void* s_thing;
} t_symbol;

MAXAPI t_symbol* gensym(const char* text);

/* ---- atoms ------------------------------------------------------------ */

enum {
    ATOM_NONE = 0,
    ATOM_INT = 1,   /* signed 32-bit */
    ATOM_FLOAT = 2, /* 32-bit float */
    ATOM_SYMBOL = 3,
    ATOM_OBJECT = 75 /* a kmrlib object (matrix, delay line, ...) */
};

/* Method argument kinds for setup/addmess. */
enum {
    ARG_END = 0,
    ARG_VARARGS = 8, /* method(object, selector, count, atoms) */
    ARG_PRIVATE = 9  /* called by the host only, never by a message */
};

#pragma pack(push, 2)
typedef union word {
    int32_t w_int;
    float w_float;
    t_symbol* w_sym;
    void* w_obj;
    intptr_t w_raw; /* makes the word pointer-sized */
} t_word;

/* Packed: a 16-bit kind, then a pointer-sized value word. */
typedef struct atom {
    int16_t a_type;
    t_word a_w;
} t_atom;
#pragma pack(pop)

#if UINTPTR_MAX == 0xffffffffu
#ifdef __cplusplus
static_assert(sizeof(t_atom) == 6, "atoms are 6 bytes on 32-bit targets");
#else
_Static_assert(sizeof(t_atom) == 6, "atoms are 6 bytes on 32-bit targets");
#endif
#endif

/* ---- objects, classes, methods ---------------------------------------- */

typedef struct host_class t_class;
typedef struct host_box t_box;

/* First field of every object the host creates from a class. */
typedef struct object {
    t_class* o_class;
    t_box* o_box;    /* host bookkeeping: inlets, outlets, connections */
    int32_t o_inlet; /* inlet of the message being delivered */
    int32_t o_spare;
} t_object;

/* Generic method pointer; the kind list given at registration says how the
 * host calls it. */
typedef void (*t_method)(void);

/* Creation routine of an ARG_VARARGS class: (class symbol, count, atoms). */
typedef void* (*t_newmethod)(t_symbol* s, short argc, t_atom* argv);

/* Makes *slot a new class and the current one for addmess/addint/addfloat.
 * Called as setup(slot, create, free, size, 0, 8, 0). */
MAXAPI void setup(t_class** slot, t_method create, t_method free_routine, int32_t size,
                  t_method menu, int kind, ...);

/* addmess(method, name, kinds..., 0). Kind list:
 *   8     -> method(object, selector, short count, t_atom* atoms)
 *   9     -> private; signature fixed by the name ("dsp", "assist", "save", ...)
 *   empty -> method(object) */
MAXAPI void addmess(t_method m, const char* name, int kind, ...);
MAXAPI void addint(t_method m);   /* method(object, int32_t) */
MAXAPI void addfloat(t_method m); /* method(object, double) */

/* Index of the inlet that received the message being delivered (0 = left). */
MAXAPI int32_t proxy_getinlet(t_object* x);

/* ---- console ---------------------------------------------------------- */

MAXAPI void post(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* ---- clocks ----------------------------------------------------------- */

typedef struct host_clock t_clock;

/* routine(owner) runs in the scheduler when the clock falls due. */
MAXAPI t_clock* clock_new(void* owner, t_method routine);
MAXAPI void clock_fdelay(t_clock* c, double delay_ms); /* may be called from the audio thread */
MAXAPI void clock_unset(t_clock* c);
MAXAPI void clock_free(t_clock* c);
/* Nonzero while the calling thread runs a clock routine of the scheduler. */
MAXAPI int32_t systhread_istimerthread(void);

/* ---- critical regions ------------------------------------------------- */

typedef struct host_critical* t_critical;

MAXAPI void critical_new(t_critical* region);
MAXAPI void critical_enter(t_critical region);
MAXAPI void critical_exit(t_critical region);
MAXAPI void critical_free(t_critical region);

/* ---- memory ----------------------------------------------------------- */

MAXAPI char* sysmem_newptr(size_t bytes);
MAXAPI char* sysmem_newptrclear(size_t bytes);
MAXAPI char* sysmem_resizeptr(void* block, size_t bytes);
MAXAPI void sysmem_freeptr(void* block);

/* ---- signal processing (MaxAudio) ------------------------------------- */

/* A signal as the "dsp" method sees it: vector size first, sample rate third. */
typedef struct signal {
    int32_t s_n;
    float* s_vec;
    float s_sr;
} t_signal;

/* A perform routine gets the word array [routine, object, n, vectors...] at
 * w[0..] and returns the word after its own last one. */
typedef intptr_t* (*t_perfroutine)(intptr_t* w);

/* Signature of a signal class's private "dsp" method. */
typedef void (*t_dspmethod)(void* object, t_signal** signals, short* connections);

/* The DSP state the host binds to the symbol "dsp", and its override record,
 * laid out where the host keeps the fields the package reads; the rest of
 * each record is the host's own (reserved_* below, never read). The state's
 * override pointer is a pointer-sized word at byte 16 (bytes 16-19 on 32-bit
 * Windows, 16-23 on a 64-bit build); the four 32-bit words at 452-464 and
 * the override's fields at 64-72 are at the same bytes on every build. */
typedef struct dsp_override {
    char reserved_0[64];
    int32_t io_vector_size; /* byte 64, samples */
    int32_t vector_size;    /* byte 68, samples */
    double sample_rate;     /* byte 72, Hz, may be fractional */
} t_dsp_override;

typedef struct dsp_state {
    char reserved_0[16];
    t_dsp_override* override_rec; /* byte 16; when set, replaces the sizes and the rate */
    char reserved_1[452 - 16 - sizeof(t_dsp_override*)];
    int32_t sample_rate;    /* byte 452, Hz */
    int32_t io_vector_size; /* byte 456, samples */
    int32_t vector_size;    /* byte 460, samples */
    int32_t synchronous;    /* byte 464; nonzero: one host block is one signal vector */
} t_dsp_state;

#ifdef __cplusplus
#define HOST_STATIC_ASSERT static_assert
#else
#define HOST_STATIC_ASSERT _Static_assert
#endif
HOST_STATIC_ASSERT(offsetof(t_dsp_override, io_vector_size) == 64, "override I/O vector size");
HOST_STATIC_ASSERT(offsetof(t_dsp_override, vector_size) == 68, "override vector size");
HOST_STATIC_ASSERT(offsetof(t_dsp_override, sample_rate) == 72, "override sample rate");
HOST_STATIC_ASSERT(offsetof(t_dsp_state, override_rec) == 16, "override pointer");
HOST_STATIC_ASSERT(offsetof(t_dsp_state, sample_rate) == 452, "sample rate");
HOST_STATIC_ASSERT(offsetof(t_dsp_state, io_vector_size) == 456, "I/O vector size");
HOST_STATIC_ASSERT(offsetof(t_dsp_state, vector_size) == 460, "signal vector size");
HOST_STATIC_ASSERT(offsetof(t_dsp_state, synchronous) == 464, "synchronous flag");
#if UINTPTR_MAX == 0xffffffffu
HOST_STATIC_ASSERT(sizeof(t_dsp_state*) == 4, "the override pointer is one 32-bit word");
#endif
#undef HOST_STATIC_ASSERT

MAXAUDIO int32_t sys_getdspstate(void);
/* Makes the current class (the one of the last setup) a signal class. */
MAXAUDIO void z_add_signalmethod(void);
/* Appends routine with words w[1..n] to the chain being built. */
MAXAUDIO void dsp_addv(t_perfroutine routine, int n, intptr_t* words);

#ifdef __cplusplus
}
#endif
