// What a core test fixture plug-in shows of its own copy of the core.
#pragma once

#include <stdint.h>

struct zeb_package;
struct zeb_timebase;
struct symbol;
struct hxs_class;

struct zebcoretest_view {
    zeb_package* record;        // zeb_package_record
    zeb_timebase* timebase;     // zeb_package_timebase
    symbol* dsp_symbol;         // zeb_dsp_symbol
    zeb_package* setup;         // what main's zeb_package_setup returned
    hxs_class* delayline_class; // zeb_delayline_class
    float* synth_cosine;        // zeb_synth_cosine
    float* synth_sine;          // zeb_synth_sine
    float* synth_window;        // zeb_synth_window
    uint32_t synth_seed;        // zeb_synth_seed
};

extern "C" typedef void (*zebcoretest_view_routine)(zebcoretest_view* out);
// zeb_synth_tables_init in the plug-in's copy of the core.
extern "C" typedef void (*zebcoretest_synth_init_routine)();
// zeb_synth_random_phase in the plug-in's copy of the core: cos, sin.
extern "C" typedef void (*zebcoretest_random_phase_routine)(float* cos, float* sin);
