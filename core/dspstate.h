// Queries of the host's DSP state (the record bound to the symbol "dsp"),
// with fixed defaults when the host has bound none. Nothing is cached but
// the symbol: the host may rebind the state at any time.
#pragma once

#include <stdint.h>

#include "host/max.h"

// The host symbol "dsp"; null until this plug-in's first query.
extern t_symbol* zeb_dsp_symbol;

t_dsp_state* zeb_dsp_get_state();
int32_t zeb_dsp_is_synchronous();
int32_t zeb_dsp_get_io_vector_size();
int32_t zeb_dsp_get_vector_size();
double zeb_dsp_get_sample_rate();
// Samples the host computes at one go: the signal vector when synchronous,
// else the I/O vector.
int32_t zeb_dsp_get_block_size();
