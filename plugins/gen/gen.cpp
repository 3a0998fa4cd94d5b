// zeb.gen=: frames in, waveform added in place, the same frames out.
#include "plugins/gen/gen.h"

#include <math.h>

#include "core/atoms.h"
#include "core/dspstate.h"
#include "core/startup.h"
#include "core/timebase.h"
#include "plugins/gen/accumulate.h"

namespace {

constexpr int32_t zeb_gen_table_bits = 12;
constexpr int32_t zeb_gen_table_size = 1 << zeb_gen_table_bits;

} // namespace

t_symbol* zeb_gen_s_cosine = nullptr;
t_symbol* zeb_gen_s_sine = nullptr;
float* zeb_gen_cosine_table = nullptr;
float* zeb_gen_sine_table = nullptr;

// ---- parameters and phase --------------------------------------------------

int32_t zeb_gen_type_of(t_symbol* s) {
    if (s == zeb_gen_s_cosine)
        return zeb_gen_type_cosine;
    if (s == zeb_gen_s_sine)
        return zeb_gen_type_sine;
    return zeb_gen_type_none;
}

void zeb_gen_set_type(zeb_gen* o, int32_t type) {
    if (type == zeb_gen_type_cosine && !zeb_gen_cosine_table) {
        zeb_gen_cosine_table = hxs_fftab_get_cosine(zeb_gen_table_size);
        zeb_gen_accumulate_prepare(zeb_gen_cosine_table, zeb_gen_table_bits);
    } else if (type == zeb_gen_type_sine && !zeb_gen_sine_table) {
        zeb_gen_sine_table = hxs_fftab_get_sine(zeb_gen_table_size);
        zeb_gen_accumulate_prepare(zeb_gen_sine_table, zeb_gen_table_bits);
    }
    o->freq = 0.0;
    o->amp = 1.0;
    o->phase = -1.0;
    o->type = type;
    zeb_gen_kernel_select(&o->kernel,
                          type == zeb_gen_type_sine ? zeb_gen_sine_table : zeb_gen_cosine_table,
                          zeb_gen_table_bits);
}

void zeb_gen_set_params(zeb_gen* o, short n, t_atom* at) {
    double x;
    if (n < 2)
        o->amp = 1.0;
    if (n < 3)
        o->phase = -1.0;
    if (n >= 3 && zeb_atom_number(&at[2], &x))
        o->phase = x - floor(x);
    if (n >= 2 && zeb_atom_number(&at[1], &x))
        o->amp = x;
    if (n >= 1 && zeb_atom_number(&at[0], &x))
        o->freq = x;
}

void zeb_gen_set(zeb_gen* o, short ac, t_atom* at) {
    if (ac < 1 || at[0].a_type != ATOM_SYMBOL)
        return;
    t_symbol* s = at[0].a_w.w_sym;
    // a repeated type message keeps the type and its parameters as they are
    if (s == o->type_sym)
        return;
    const int32_t type = zeb_gen_type_of(s);
    if (type == zeb_gen_type_none) {
        kmrext_error(o, "unknown generator type: %s", s->s_name);
        return;
    }
    zeb_gen_set_type(o, type);
    zeb_gen_set_params(o, static_cast<short>(ac - 1), at + 1);
    o->type_sym = s;
}

void zeb_gen_process(zeb_gen* o, fmat* matrix) {
    if (o->phase >= 0.0) {
        o->run_phase = o->phase;
    } else {
        // a free-running oscillator: the time since the last such frame at
        // the frequency that frame had
        const double now = zeb_time_get_now();
        const double d = (now - o->last_time) * o->last_freq;
        const double x = d / zeb_dsp_get_sample_rate() + o->run_phase;
        // a phase that overflowed to infinity or NaN would stick for good;
        // such a frame starts at 0 instead
        o->run_phase = isfinite(x) ? x - floor(x) : 0.0;
        o->last_freq = o->freq;
        o->last_time = now;
    }
    // the kernel chosen for the type's table (zeb_gen_set_type)
    zeb_gen_kernel_run(&o->kernel, matrix, o->freq, o->amp, o->run_phase);
}

// ---- inlets ----------------------------------------------------------------

void zeb_gen_input(zeb_gen* o, short ac, t_atom* at) {
    const int32_t inlet = proxy_getinlet(&o->header.host);
    fmat* frame = nullptr;
    if (inlet == 0) {
        if (ac < 1)
            return;
        const hxs_class* c = kmrrte_atom_get_class(at);
        if (c && c == fmat_class)
            frame = static_cast<fmat*>(at[0].a_w.w_obj);
        ac--;
        at++;
    } else if (inlet != 1) {
        return;
    }
    // parameters that follow a frame already apply to it
    if (ac > 0)
        zeb_gen_set_params(o, ac, at);
    if (frame) {
        zeb_gen_process(o, frame);
        kmrext_outlet_object(o, 0, frame);
    }
}

void zeb_gen_int(zeb_gen* o, int32_t n) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_raw = 0;
    a.a_w.w_int = n;
    zeb_gen_input(o, 1, &a);
}

void zeb_gen_float(zeb_gen* o, double f) {
    t_atom a;
    a.a_type = ATOM_FLOAT;
    a.a_w.w_raw = 0;
    a.a_w.w_float = static_cast<float>(f);
    zeb_gen_input(o, 1, &a);
}

void zeb_gen_list(zeb_gen* o, t_symbol*, short ac, t_atom* at) {
    zeb_gen_input(o, ac, at);
}

void zeb_gen_object(zeb_gen* o, t_symbol*, short ac, t_atom* at) {
    if (ac == 1)
        zeb_gen_input(o, 1, at);
    else
        kmrext_error(o, "inlet %d: invalid KMR object message",
                     static_cast<int>(proxy_getinlet(&o->header.host)));
}

void zeb_gen_set_method(zeb_gen* o, t_symbol*, short ac, t_atom* at) {
    zeb_gen_set(o, ac, at);
}

// ---- creation ----------------------------------------------------------------

void* zeb_gen_new(t_symbol* s, short ac, t_atom* at) {
    // A host that keeps the class of a refused start-up still gets no object.
    if (!zeb_package_ready())
        return nullptr;
    zeb_gen* o = static_cast<zeb_gen*>(maxext_init(s, gensym("#P")->s_thing, &ac, &at));
    const int32_t count = kmrext_init_get_argument_count(ac, at);
    if (!o || count < 0)
        return nullptr;
    o->run_phase = 0.0;
    o->type = zeb_gen_type_none;
    o->type_sym = nullptr;
    o->last_freq = 0.0;
    o->last_time = zeb_time_get_now();
    zeb_gen_set_type(o, zeb_gen_type_cosine);
    maxext_init_finalize(o, ac, at);
    return o;
}

// ---- registration --------------------------------------------------------------

extern "C" HOST_EXPORT int main() {
    // No free routine of its own: the object owns nothing, kmrlib frees it.
    kmrext_class* c = zeb_package_class_new("zeb.gen=", reinterpret_cast<t_method>(zeb_gen_new),
                                            reinterpret_cast<t_method>(maxext_delete),
                                            static_cast<int32_t>(sizeof(zeb_gen)));
    if (!c)
        return 0;
    kmrext_class_descr(c, "add a generated waveform/function to an incoming frame, grain or wave",
                       "Adds a chosen (and parametrized) waveform/function to the incomming fmat "
                       "(column by column).The user can chose among various waveforms/functions");
    zeb_gen_s_cosine = gensym("cosine");
    zeb_gen_s_sine = gensym("sine");
    kmrext_class_argument(c, 0, kmrext_pseudoclass_varargs, reinterpret_cast<t_method>(zeb_gen_set),
                          hxs_nix, "init generator type (and parameters)");
    addmess(reinterpret_cast<t_method>(zeb_gen_set_method), "set", ARG_VARARGS, ARG_END);
    kmrext_class_message(c, "set", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zeb_gen_set),
                         "set generator type (and parameters)");
    addint(reinterpret_cast<t_method>(zeb_gen_int));
    addfloat(reinterpret_cast<t_method>(zeb_gen_float));
    addmess(reinterpret_cast<t_method>(zeb_gen_object), kmr_str_obj, ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zeb_gen_list), "list", ARG_VARARGS, ARG_END);
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_varargs, reinterpret_cast<t_method>(zeb_gen_input),
                       "vector (fmat of fvec) to which the waveform/function will be added");
    // The same four again before inlet 1 is declared, as the class declares
    // its methods inlet by inlet; the host keeps one method per message for
    // all inlets, so this registers the same handlers once more.
    addint(reinterpret_cast<t_method>(zeb_gen_int));
    addfloat(reinterpret_cast<t_method>(zeb_gen_float));
    addmess(reinterpret_cast<t_method>(zeb_gen_object), kmr_str_obj, ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zeb_gen_list), "list", ARG_VARARGS, ARG_END);
    kmrext_class_inlet(c, 1, kmrext_pseudoclass_varargs, reinterpret_cast<t_method>(zeb_gen_input),
                       "set generator type (and parameters)");
    kmrext_class_outlet(c, 0, 0, "vector (fmat of fvec) with added waveform/function");
    return 1;
}
