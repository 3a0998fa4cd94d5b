// zeb.dline~: records its signal inlet into a named delay line, one vector
// per perform call, keeping the line's time in step with the package time.
// Its one signal outlet only orders the host's chain; it is never written.
#pragma once

#include <stdint.h>

#include "core/delayline_client.h"
#include "host/kmr.h"
#include "host/max.h"

struct zeb_dline {
    hxs_object header;       // built by maxext_init
    zeb_dline_client client; // time-base client, name, line
    int32_t frozen;          // nonzero: only the line's time moves; a relaxed atomic word
};

void* zeb_dline_new(t_symbol* s, short count, t_atom* atoms);
void zeb_dline_free(zeb_dline* o);

// kmrlib handlers.
void zeb_dline_set(zeb_dline* o, short count, t_atom* atoms);
void zeb_dline_set_scope(zeb_dline* o, t_symbol* scope);
void zeb_dline_clear(zeb_dline* o);
void zeb_dline_freeze(zeb_dline* o, short count, t_atom* atoms);

// Host methods.
void zeb_dline_freeze_method(zeb_dline* o, t_symbol* s, short count, t_atom* atoms);
void zeb_dline_dsp(zeb_dline* o, t_signal** signals, short* connections);
intptr_t* zeb_dline_perform(intptr_t* w);
