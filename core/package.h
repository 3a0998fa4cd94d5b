// The package record: one per host process, kept by kmrlib under "zeb" and
// shared by every plug-in of the package; and the start-up each plug-in's
// main calls.
#pragma once

#include <stdint.h>

#include "core/timebase.h"
#include "host/kmr.h"

struct zeb_synth_tables;

struct zeb_package {
    int32_t banner_posted;          // 1 once the banner is on the console
    hxs_class* delayline_class;     // null until the class is installed
    zeb_synth_tables* synth_tables; // null until first use
    zeb_timebase timebase;          // held inside, not a pointer
    hxs_heap* frame_heap;           // blocks of one zeb_frame_cell
};

// This plug-in's pointer to the shared record; null until zeb_package_get.
extern zeb_package* zeb_package_record;

zeb_package* zeb_package_get();
// kmrlib's init callback for the record, run once per process.
void zeb_package_init(void* record);
// Null when kmrlib cannot serve version 2.2.
zeb_package* zeb_package_setup();
void zeb_package_post_banner();

// A plug-in whose start-up got no record must not be loaded: its main posts
// this and returns 0, and its creation routine makes nothing while
// zeb_package_ready() is 0.
void zeb_package_report_failure(const char* class_name);
int32_t zeb_package_ready();

// The steps that open every plug-in's main, in this order: kmrlib for
// version 2.2, the class with its creation routine (variable arguments), free
// routine and object size, kmrlib's methods for restoring, saving,
// redefinition and assistance, then the package start-up. Null when a step
// fails, after the host's or the package's failure report: main then
// returns 0.
kmrext_class* zeb_package_class_new(const char* class_name, t_method create, t_method free_routine,
                                    int32_t size);
