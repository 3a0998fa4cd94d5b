// Small helpers that the core, the plug-ins and the example objects share:
// an atom read as a number, a double held in the 32-bit range, and counted
// references to kmrlib objects.
#pragma once

#include <stdint.h>

#include "host/kmr.h"

// An integer or float atom as a double; false, with value untouched, for an
// atom of any other kind.
bool zeb_atom_number(const t_atom* a, double* value);

// Truncation toward zero, held inside the 32-bit range; NaN gives 0 (callers
// for whom NaN means "no value" test it first).
int32_t zeb_clamp_int32(double v);

// One counted reference more on a kmrlib object.
void zeb_object_hold(hxs_object* object);
// One fewer; the holder that brings the count to 0 or below destroys the
// object. A null object is ignored.
void zeb_object_release(hxs_object* object);
