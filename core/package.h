// The package record: one per host process, kept by kmrlib under "zeb" and
// shared by every plug-in of the package (the start-up that fills it is
// core/startup.h).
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
