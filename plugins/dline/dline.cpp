// zeb.dline~: a signal into a named delay line.
#include "plugins/dline/dline.h"

#include <math.h>

#include <atomic>

#include "core/atoms.h"
#include "core/startup.h"
#include "core/timebase.h"

namespace {

// frozen is written by "freeze" in a message thread and read by the perform
// routine: a relaxed atomic word, since nothing else is ordered by it.
void zeb_dline_store_frozen(zeb_dline* o, int32_t value) {
    std::atomic_ref<int32_t>(o->frozen).store(value, std::memory_order_relaxed);
}

int32_t zeb_dline_load_frozen(zeb_dline* o) {
    return std::atomic_ref<int32_t>(o->frozen).load(std::memory_order_relaxed);
}

} // namespace

// ---- creation and freeing ------------------------------------------------------

void* zeb_dline_new(t_symbol* s, short count, t_atom* atoms) {
    // A host that keeps the class of a refused start-up still gets no object.
    if (!zeb_package_ready())
        return nullptr;
    zeb_dline* o = static_cast<zeb_dline*>(maxext_init(s, gensym("#P")->s_thing, &count, &atoms));
    const int32_t k = kmrext_init_get_argument_count(count, atoms);
    if (!o || k < 0)
        return nullptr;
    zeb_dline_client_init(o);
    zeb_dline_store_frozen(o, 0);
    maxext_init_finalize(o, count, atoms);
    return o;
}

void zeb_dline_free(zeb_dline* o) {
    maxext_delete(o);
    zeb_dline_client_free(o);
}

// ---- handlers --------------------------------------------------------------------

void zeb_dline_set(zeb_dline* o, short count, t_atom* atoms) {
    // The writer requires the code that the creation argument "read" gives
    // (and reports a line of another code as not of type 'write').
    zeb_dline_client_bind(o, count, atoms, zeb_delayline_access_read);
}

void zeb_dline_set_scope(zeb_dline* o, t_symbol* scope) {
    zeb_dline_client_set_scope(o, scope);
}

// In the time base's critical region, so that it never meets a write half done.
void zeb_dline_clear(zeb_dline* o) {
    if (!o->client.delay_line)
        return;
    zeb_timebase_client_lock(o);
    zeb_delayline_clear(o->client.delay_line);
    zeb_timebase_client_unlock(o);
}

// A value between -1 and 1 exclusive unfreezes; no atom freezes.
void zeb_dline_freeze(zeb_dline* o, short count, t_atom* atoms) {
    if (count <= 0 || !atoms) {
        zeb_dline_store_frozen(o, 1);
        return;
    }
    if (atoms[0].a_type == ATOM_INT) {
        zeb_dline_store_frozen(o, atoms[0].a_w.w_int);
    } else if (atoms[0].a_type == ATOM_FLOAT) {
        const double v = static_cast<double>(atoms[0].a_w.w_float);
        if (isnan(v))
            return;
        // Held in the 32-bit range; the sign and zero-ness are what count.
        zeb_dline_store_frozen(o, zeb_clamp_int32(v));
    }
}

void zeb_dline_freeze_method(zeb_dline* o, t_symbol*, short count, t_atom* atoms) {
    zeb_dline_freeze(o, count, atoms);
}

// ---- signal processing -------------------------------------------------------------

void zeb_dline_dsp(zeb_dline* o, t_signal** signals, short* connections) {
    hxs_object* h = &o->header;
    for (int32_t i = 0; i < h->sig_inlets; i++)
        h->connections[i] = connections[i];
    const int32_t n = signals[0]->s_n;
    const double sr = static_cast<double>(signals[0]->s_sr);
    zeb_dline_client_dsp(o, n, sr);
    if (zeb_delayline* line = o->client.delay_line) {
        // The ring may move: adders running from clock tasks must not see it
        // half sized.
        zeb_timebase_client_lock(o);
        zeb_delayline_prepare(line, n, sr);
        line->line_time = 0.0;
        line->host_time = kmrrte_get_time();
        zeb_timebase_client_unlock(o);
    }
    maxext_dsp_add(o, zeb_dline_perform, signals, h->sig_inlets + h->sig_outlets);
}

// w[1] object, w[2] vector size, w[3] inlet, w[4] outlet (never touched).
intptr_t* zeb_dline_perform(intptr_t* w) {
    zeb_dline* o = reinterpret_cast<zeb_dline*>(w[1]);
    const int32_t n = static_cast<int32_t>(w[2]);
    const float* in = reinterpret_cast<const float*>(w[3]);
    zeb_timebase_client_lock(o);
    zeb_timebase_client_advance(o);
    if (zeb_delayline* line = o->client.delay_line)
        zeb_delayline_write(line, n, in, zeb_dline_load_frozen(o));
    zeb_timebase_client_unlock(o);
    return w + 3 + o->header.sig_inlets + o->header.sig_outlets;
}

// ---- registration --------------------------------------------------------------------

extern "C" HOST_EXPORT int main() {
    kmrext_class* c = zeb_package_class_new("zeb.dline~", reinterpret_cast<t_method>(zeb_dline_new),
                                            reinterpret_cast<t_method>(zeb_dline_free),
                                            static_cast<int32_t>(sizeof(zeb_dline)));
    if (!c)
        return 0;
    z_add_signalmethod();
    kmrext_class_dsp(c);
    addmess(reinterpret_cast<t_method>(zeb_dline_dsp), "dsp", ARG_PRIVATE, ARG_END);
    kmrext_class_argument(c, 0, kmrext_pseudoclass_varargs,
                          reinterpret_cast<t_method>(zeb_dline_set), hxs_nix, "set delayline");
    kmrext_class_attribute(c, "scope", hxs_symbol_class,
                           reinterpret_cast<t_method>(zeb_dline_set_scope),
                           "<'local'|'global'> ... set delayline name scope");
    addmess(reinterpret_cast<t_method>(zeb_dline_clear), "clear", ARG_END);
    kmrext_class_message(c, "clear", hxs_void_class, reinterpret_cast<t_method>(zeb_dline_clear),
                         "zero delay line");
    addmess(reinterpret_cast<t_method>(zeb_dline_freeze_method), "freeze", ARG_VARARGS, ARG_END);
    kmrext_class_message(c, "freeze", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zeb_dline_freeze),
                         "[<num: on>] ... freeze delay line");
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_signal, nullptr, "write signal into delay line");
    kmrext_class_outlet(c, 0, kmrext_pseudoclass_signal, "thru output (for order-forcing)");
    return 1;
}
