// zeb.gen=: adds a generated waveform (cosine or sine of a given frequency,
// amplitude and phase) to every incoming frame and sends the frame on. The
// phase runs on from frame to frame on the package time unless fixed.
#pragma once

#include <stdint.h>

#include "host/kmr.h"
#include "host/max.h"
#include "plugins/gen/accumulate.h"

// Generator type codes; an object holds none only inside its creation routine.
enum { zeb_gen_type_none = 0, zeb_gen_type_cosine = 1, zeb_gen_type_sine = 2 };

struct zeb_gen {
    hxs_object header;  // built by maxext_init
    int32_t type;       // zeb_gen_type_*
    t_symbol* type_sym; // of the last type message that changed the type
    double freq;        // Hz; 0: one period per frame
    double amp;
    double phase;     // < 0: continuous; else every frame starts here, in [0, 1)
    double run_phase; // phase at which the frame being processed starts
    double last_time; // samples, package time of the last continuous-phase frame
    double last_freq; // freq at that frame
    // The kernel for the type's table, chosen when the type is set, with the
    // increment of the last frame's frequency and rate.
    zeb_gen_kernel kernel;
};

extern t_symbol* zeb_gen_s_cosine;
extern t_symbol* zeb_gen_s_sine;
extern float* zeb_gen_cosine_table;
extern float* zeb_gen_sine_table;

void* zeb_gen_new(t_symbol* s, short ac, t_atom* at);

// Host methods.
void zeb_gen_int(zeb_gen* o, int32_t n);
void zeb_gen_float(zeb_gen* o, double f);
void zeb_gen_list(zeb_gen* o, t_symbol* s, short ac, t_atom* at);
void zeb_gen_object(zeb_gen* o, t_symbol* s, short ac, t_atom* at);
void zeb_gen_set_method(zeb_gen* o, t_symbol* s, short ac, t_atom* at);

// What arrives at either inlet: a frame (inlet 0) and/or parameters.
void zeb_gen_input(zeb_gen* o, short ac, t_atom* at);

// zeb_gen_type_cosine, zeb_gen_type_sine, or zeb_gen_type_none for any other symbol.
int32_t zeb_gen_type_of(t_symbol* s);
// Selects a type (fetching its table once) and resets the parameters.
void zeb_gen_set_type(zeb_gen* o, int32_t type);
// Frequency, amplitude, phase by position; fewer than three reset the rest.
void zeb_gen_set_params(zeb_gen* o, short n, t_atom* at);
// The type message: a type symbol, then parameters.
void zeb_gen_set(zeb_gen* o, short ac, t_atom* at);
// Adds the waveform to the matrix in place.
void zeb_gen_process(zeb_gen* o, fmat* matrix);
