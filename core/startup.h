// The start-up every plug-in's main runs: kmrlib, the class and its
// kmrlib methods, the package record, the banner and the classes the
// package installs (the delay line's). It stands above the record and the
// classes, so that neither needs the other's names.
#pragma once

#include <stdint.h>

#include "core/package.h"
#include "host/kmr.h"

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
