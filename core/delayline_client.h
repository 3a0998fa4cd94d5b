// Delay-line clients: the fields of an object that binds a delay line by
// name (or takes one from an atom), the name's scope, and the reports at the
// start of signal processing. The ring itself is core/delayline.h.
#pragma once

#include <stdint.h>

#include "core/delayline.h"
#include "core/timebase.h"
#include "host/kmr.h"

// The fields of an object that uses a delay line, right after its kmrlib
// object header.
struct zeb_dline_client {
    zeb_timebase_client timebase_client; // held inside, first
    t_symbol* name;                      // the name this client defined, or null
    zeb_delayline* delay_line;           // one counted reference while set
};

struct zeb_dline_client_object {
    hxs_object header;
    zeb_dline_client client;
};

inline zeb_dline_client* zeb_dline_client_of(void* object) {
    return &static_cast<zeb_dline_client_object*>(object)->client;
}

void zeb_dline_client_init(void* object);
// Creation arguments: a name (and a length in ms) to create a line under, or,
// without a name space, an atom holding an existing line of the required type.
// type is the access code the client requires (zeb_delayline_access_*).
void zeb_dline_client_bind(void* object, short count, t_atom* atoms, int32_t type);
void zeb_dline_client_set_scope(void* object, t_symbol* scope);
void zeb_dline_client_free(void* object);
// At the start of signal processing: reports a missing line and resets the
// package time base for this vector size and sample rate.
void zeb_dline_client_dsp(void* object, int32_t n, double sr);
