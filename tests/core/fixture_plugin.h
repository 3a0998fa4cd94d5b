// What a core test fixture plug-in shows of its own copy of the core.
#pragma once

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
};

extern "C" typedef void (*zebcoretest_view_routine)(zebcoretest_view* out);
