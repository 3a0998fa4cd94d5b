#include "core/dspstate.h"

#include <atomic>

t_symbol* zeb_dsp_symbol = nullptr;

// Any thread may ask, and the host may bind another state at any time: the
// symbol and its thing are read as atomic words (acquire, so that the
// record's fields are seen as the host wrote them before binding it).
t_dsp_state* zeb_dsp_get_state() {
    std::atomic_ref<t_symbol*> symbol(zeb_dsp_symbol);
    t_symbol* dsp = symbol.load(std::memory_order_relaxed);
    if (!dsp) {
        dsp = gensym("dsp");
        symbol.store(dsp, std::memory_order_relaxed);
    }
    return static_cast<t_dsp_state*>(
        std::atomic_ref<void*>(dsp->s_thing).load(std::memory_order_acquire));
}

// The override record, when set, replaces the vector sizes and the rate; the
// synchronous flag always comes from the state itself.
int32_t zeb_dsp_is_synchronous() {
    t_dsp_state* state = zeb_dsp_get_state();
    return state && state->synchronous != 0 ? 1 : 0;
}

int32_t zeb_dsp_get_io_vector_size() {
    t_dsp_state* state = zeb_dsp_get_state();
    if (!state)
        return 0;
    return state->override_rec ? state->override_rec->io_vector_size : state->io_vector_size;
}

int32_t zeb_dsp_get_vector_size() {
    t_dsp_state* state = zeb_dsp_get_state();
    if (!state)
        return 0;
    return state->override_rec ? state->override_rec->vector_size : state->vector_size;
}

double zeb_dsp_get_sample_rate() {
    t_dsp_state* state = zeb_dsp_get_state();
    if (!state)
        return 1.0;
    return state->override_rec ? state->override_rec->sample_rate
                               : static_cast<double>(state->sample_rate);
}

int32_t zeb_dsp_get_block_size() {
    return zeb_dsp_is_synchronous() ? zeb_dsp_get_vector_size() : zeb_dsp_get_io_vector_size();
}
