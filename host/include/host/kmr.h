/* Host object library interface (kmrlib) as the package calls it.
 *
 * C linkage throughout; kmrlib's own prefixes (hxs_, kmrext_, maxext_,
 * kmrrte_, fmat_, fvec_). The stand-in implementation lives in host/sim. */
#pragma once

#include "host/max.h"

#if defined(KMRLIB_BUILD)
#define KMRAPI HOST_EXPORT
#else
#define KMRAPI HOST_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hxs_class hxs_class;         /* opaque */
typedef struct hxs_namespace hxs_namespace; /* opaque */
typedef struct hxs_heap hxs_heap;           /* opaque */

/* ---- library and package data ----------------------------------------- */

/* 1 when this kmrlib (version 2.2) serves the requested version, else 0. */
KMRAPI int32_t kmrlib_init(int32_t major, int32_t minor);

/* One block of `size` bytes per symbol per process, not cleared; the call
 * that creates it runs init(block) before returning. */
KMRAPI void* kmrext_package_data(t_symbol* name, void (*init)(void* block), size_t size);

/* Host time in milliseconds. */
KMRAPI double kmrrte_get_time(void);

/* 32 random bits. */
KMRAPI uint32_t hxs_random(void);

/* ---- objects ---------------------------------------------------------- */

/* Header of every kmrlib object. Objects of the plug-ins' classes (boxes)
 * also use the host part and the name space / signal fields; objects made
 * with hxs_object_create leave those zero. */
typedef struct hxs_object {
    t_object host;        /* the host's object header (boxes only) */
    int32_t refcount;     /* +1 per holder; destroy at 0 or below */
    int32_t sig_inlets;   /* signal inlets (signal classes) */
    hxs_class* cls;       /* kmrlib class, null for boxes */
    hxs_namespace* space; /* name space of the patcher the box lives in */
    int32_t sig_outlets;  /* signal outlets (signal classes) */
    int32_t spare;
    int32_t* connections;     /* one connection count per signal inlet */
    struct kmrext_class* ext; /* the box's declared class, null otherwise */
} hxs_object;

/* Methods of a kmrlib class: (object, selector, count, atoms) -> 0. */
typedef int32_t (*hxs_method)(void* object, t_symbol* s, short argc, t_atom* argv);
typedef int32_t (*hxs_class_init_routine)(hxs_class* cls);

/* Installs a class that only its installer knows; init(class) is called at
 * once and is expected to call hxs_class_init. */
KMRAPI hxs_class* hxs_class_install_private(t_symbol* name, hxs_class_init_routine init);
KMRAPI int32_t hxs_class_init(hxs_class* cls, size_t size, hxs_method init, hxs_method del,
                              void* reserved);
KMRAPI t_symbol* hxs_class_get_name(hxs_class* cls);

/* Allocates an object of the class with its header set (refcount 0, the
 * host part, name space and signal fields zero) and runs its init method
 * with the arguments. The fields after the header are not cleared. */
KMRAPI void* hxs_object_create(hxs_class* cls, short argc, t_atom* argv);
/* Runs the delete method and frees the object. */
KMRAPI void hxs_object_destroy(void* object);

/* The kmrlib class of an object atom; null for numbers, symbols, nothing. */
KMRAPI hxs_class* kmrrte_atom_get_class(const t_atom* atom);

/* ---- matrices and vectors --------------------------------------------- */

/* Single-precision matrix, m rows by n columns, row after row. */
typedef struct fmat {
    hxs_object o;
    float* values;
    int32_t m;
    int32_t n;
    int32_t capacity; /* elements the value block holds */
    int32_t spare;
    double onset;    /* time offset of the frame, samples */
    double duration; /* nominal length in rows; 0 or less: none */
} fmat;

/* A strided view of a matrix's values. */
typedef struct fvec {
    hxs_object o;
    fmat* matrix;   /* holds one reference */
    int32_t offset; /* first element */
    int32_t size;   /* elements */
    int32_t stride; /* elements between two of the view */
    int32_t spare;
} fvec;

KMRAPI extern hxs_class* fmat_class;
KMRAPI extern hxs_class* fvec_class;

/* A matrix of m x n elements whose values are not set; onset and duration 0. */
KMRAPI fmat* fmat_create(int32_t m, int32_t n);
/* New row count; the column count stays, and so do the values of the rows
 * kept; the values of new rows are not set. */
KMRAPI void fmat_set_m(fmat* x, int32_t m);
/* New shape; no value is set. */
KMRAPI void fmat_set_size(fmat* x, int32_t m, int32_t n);
KMRAPI float* fmat_get_ptr(fmat* x);
KMRAPI int32_t fmat_get_m(const fmat* x);
KMRAPI int32_t fmat_get_n(const fmat* x);

/* A view of `size` elements of the matrix from `offset`, `stride` apart. */
KMRAPI fvec* fvec_create(fmat* matrix, int32_t offset, int32_t size, int32_t stride);
/* Values, size and stride of the view. Returns 1. */
KMRAPI int32_t fvec_vector(fvec* v, float** values, int32_t* size, int32_t* stride);
/* A matrix (its first column, or its one row when m is 1) or a view; 0 for
 * anything else, with the outputs untouched. */
KMRAPI int32_t fmat_or_slice_vector(void* object, float** values, int32_t* size, int32_t* stride);

/* ---- names ------------------------------------------------------------ */

KMRAPI extern t_symbol* hxs_s_local;
KMRAPI extern t_symbol* hxs_s_global;
KMRAPI extern t_symbol* hxs_s_read;
KMRAPI extern t_symbol* hxs_s_write;
KMRAPI extern t_atom* hxs_null; /* the empty value: clears a name */
KMRAPI extern t_atom* hxs_nix;  /* "no default" for declared arguments */

/* `name` when no definition visible from `space` holds it, else another
 * name that none holds. */
KMRAPI t_symbol* hxs_name_get_unused(hxs_namespace* space, t_symbol* name);
/* Defines the name in `space` (a local definition), or clears it with hxs_null. */
KMRAPI void hxs_name_set_value(hxs_namespace* space, t_symbol* name, const t_atom* value);
KMRAPI void hxs_name_set_local(hxs_namespace* space, t_symbol* name);
/* Makes the name global unless another global of that name exists. */
KMRAPI void hxs_name_set_global(hxs_namespace* space, t_symbol* name);
KMRAPI int32_t hxs_name_is_global(hxs_namespace* space, t_symbol* name);
/* The value a lookup from `space` sees: local definitions of the space and
 * its parents, then the globals. Null when none. */
KMRAPI const t_atom* hxs_name_get_value(hxs_namespace* space, t_symbol* name);

/* ---- time bases ------------------------------------------------------- */

typedef void (*hxs_timebase_callback)(void* object, double value);

typedef struct hxs_timebase hxs_timebase;

/* An entry: its first word is 0 exactly while it is not scheduled. */
typedef struct hxs_timebase_entry {
    int32_t scheduled;
    int32_t spare;
    double time;
    hxs_timebase* timebase;
    void* object;
    hxs_timebase_callback callback;
    double value;
    struct hxs_timebase_entry* next; /* schedule, in time order */
    struct hxs_timebase_entry* prev;
    struct hxs_timebase_entry* lnext; /* the time base's listeners */
    struct hxs_timebase_entry* lprev;
    struct hxs_timebase_entry* onext; /* the object's next entry on this time base */
} hxs_timebase_entry;

/* First field: the current time. */
struct hxs_timebase {
    double time;
    hxs_timebase_entry* first;     /* earliest scheduled entry */
    hxs_timebase_entry* last;      /* latest scheduled entry */
    hxs_timebase_entry* listeners; /* every initialised entry */
    int32_t running;               /* inside hxs_timebase_advance */
    int32_t spare;
};

KMRAPI void hxs_timebase_init(hxs_timebase* tb);
KMRAPI void hxs_timebase_reset(hxs_timebase* tb);
/* Runs every entry due by `time`, earliest first, with the current time set
 * to each entry's time while it runs; then the current time is `time`. */
KMRAPI void hxs_timebase_advance(hxs_timebase* tb, double time);
KMRAPI void hxs_timebase_entry_init(hxs_timebase* tb, hxs_timebase_entry* e, void* object,
                                    hxs_timebase_callback callback, double value);
KMRAPI void hxs_timebase_entry_schedule(hxs_timebase* tb, hxs_timebase_entry* e, double time);
KMRAPI void hxs_timebase_entry_remove(hxs_timebase* tb, hxs_timebase_entry* e);
/* The time base no longer refers to the object's entries as listeners. Their
 * schedule is the caller's: unschedule them first. */
KMRAPI void hxs_timebase_remove_listener(hxs_timebase* tb, void* object);

/* ---- heaps and tables ------------------------------------------------- */

KMRAPI hxs_heap* hxs_heap_new(size_t cell_size);
KMRAPI void* hxs_heap_alloc(hxs_heap* heap);
KMRAPI void hxs_heap_free(void* cell, hxs_heap* heap);

/* Single-precision cos / sin of 2 pi k / size, built once per process. */
KMRAPI float* hxs_fftab_get_cosine(int32_t size);
KMRAPI float* hxs_fftab_get_sine(int32_t size);

/* 256 rows of 4 cubic interpolation weights, one row per 1/256 sample. */
KMRAPI extern float hxs_cubic_table[256][4];

/* ---- declared classes (the plug-ins' object classes) ------------------- */

typedef struct kmrext_class_private kmrext_class_private;

typedef struct kmrext_class {
    t_class* host_class; /* the slot that setup fills */
    t_symbol* name;
    kmrext_class_private* priv;
} kmrext_class;

/* Declaration types. */
KMRAPI extern hxs_class* kmrext_pseudoclass_varargs;
KMRAPI extern hxs_class* kmrext_pseudoclass_signal;
KMRAPI extern hxs_class* hxs_symbol_class;
KMRAPI extern hxs_class* hxs_void_class;

/* Selectors of kmrlib's host methods. */
KMRAPI extern const char kmr_str_obj[];
KMRAPI extern const char kmr_str_restore_kmr[];
KMRAPI extern const char kmr_str_restore_scope[];
KMRAPI extern const char kmr_str_restore_absargs[];
KMRAPI extern const char kmr_str_redefine[];

/* Handlers: argument, message and inlet handlers take (object, short count,
 * t_atom* atoms); messages of hxs_void_class take (object); attribute
 * setters of hxs_symbol_class take (object, t_symbol*). */
KMRAPI kmrext_class* kmrext_class_new(t_symbol* name);
KMRAPI void kmrext_class_descr(kmrext_class* c, const char* brief, const char* text);
KMRAPI void kmrext_class_argument(kmrext_class* c, int32_t index, hxs_class* type, t_method handler,
                                  const t_atom* default_value, const char* help);
KMRAPI void kmrext_class_message(kmrext_class* c, const char* name, hxs_class* type,
                                 t_method handler, const char* help);
/* Also adds a host method under the attribute's name to the current class,
 * so that "NAME value" sets it after creation. */
KMRAPI void kmrext_class_attribute(kmrext_class* c, const char* name, hxs_class* type,
                                   t_method setter, const char* help);
KMRAPI void kmrext_class_inlet(kmrext_class* c, int32_t index, hxs_class* type, t_method handler,
                               const char* help);
KMRAPI void kmrext_class_outlet(kmrext_class* c, int32_t index, hxs_class* type, const char* help);
KMRAPI void kmrext_class_dsp(kmrext_class* c);

/* Posts "CLASS: message" on the console. */
KMRAPI void kmrext_error(void* object, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Sends the object message (selector kmr_str_obj, one object atom). */
KMRAPI void kmrext_outlet_object(void* object, int32_t outlet, void* kobject);

/* Creation: builds the header and the declared inlets and outlets. */
KMRAPI void* maxext_init(t_symbol* class_name, void* patcher, short* argc, t_atom** argv);
/* Arguments before the first "@name value" pair; -1 when the tail is malformed. */
KMRAPI int32_t kmrext_init_get_argument_count(short argc, t_atom* argv);
/* Calls the argument handler with the arguments, then each attribute's setter. */
KMRAPI void maxext_init_finalize(void* object, short argc, t_atom* argv);
/* Releases kmrlib's part of a box; the host frees the memory afterwards. */
KMRAPI void maxext_delete(void* object);
KMRAPI void maxext_setup_failed(void);

KMRAPI void maxext_save(void* object, void* binbuf);
KMRAPI void maxext_restore_kmr(void* object, t_symbol* s, short argc, t_atom* argv);
KMRAPI void maxext_restore_scope(void* object, t_symbol* s, short argc, t_atom* argv);
KMRAPI void maxext_restore_absargs(void* object, t_symbol* s, short argc, t_atom* argv);
KMRAPI void maxext_redefine(void* object, t_symbol* s, short argc, t_atom* argv);
/* msg 1: inlet `arg`, 2: outlet `arg`; writes the help text into dst (512 bytes). */
KMRAPI void maxext_assist(void* object, void* box, int32_t msg, int32_t arg, char* dst);

/* Adds perform with w[1] object, w[2] signals[0]'s vector size, w[3..]
 * the n signals' vectors. */
KMRAPI void maxext_dsp_add(void* object, t_perfroutine perform, t_signal** signals, int32_t n);

#ifdef __cplusplus
}
#endif
