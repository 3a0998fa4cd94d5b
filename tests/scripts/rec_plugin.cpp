// zebtest.rec~: a signal recorder for the script tests. "obj <matrix>" makes
// the matrix the target; each vector of the signal inlet is then written
// into its first column, row after row, until the matrix is full. Its "dsp"
// method posts what the host told it. "misuse" makes its perform routine
// return the wrong word, a misuse of the host; "allocate" makes it allocate;
// "stall MS" keeps the thread that sends it for MS milliseconds.
#include <cstdlib>

#include "host/kmr.h"

#define FIXTURE_EXPORT extern "C" HOST_EXPORT

namespace {

// The message thread changes the target while the audio thread may be
// recording into it.
t_critical rec_region = nullptr;

struct rec {
    hxs_object header;
    fmat* target; // counted reference
    int32_t row;  // next row to write
    int32_t misuse;
    int32_t allocate;
};

void rec_release(fmat* target) {
    if (target && --target->o.refcount <= 0)
        hxs_object_destroy(target);
}

void* rec_new(t_symbol* s, short argc, t_atom* argv) {
    rec* x = static_cast<rec*>(maxext_init(s, gensym("#P")->s_thing, &argc, &argv));
    if (!x)
        return nullptr;
    x->target = nullptr;
    x->row = 0;
    x->misuse = 0;
    x->allocate = 0;
    return x;
}

void rec_free(rec* x) {
    rec_release(x->target);
    maxext_delete(x);
}

void rec_obj(rec* x, t_symbol*, short argc, t_atom* argv) {
    if (argc < 1 || kmrrte_atom_get_class(&argv[0]) != fmat_class) {
        kmrext_error(x, "obj: a matrix expected");
        return;
    }
    t_atom a = argv[0];
    fmat* target = static_cast<fmat*>(a.a_w.w_obj);
    ++target->o.refcount;
    critical_enter(rec_region);
    fmat* old = x->target;
    x->target = target;
    x->row = 0;
    critical_exit(rec_region);
    rec_release(old);
}

intptr_t* rec_perform(intptr_t* w) {
    rec* x = reinterpret_cast<rec*>(w[1]);
    if (x->allocate) {
        void* volatile block = std::malloc(16);
        std::free(block);
    }
    int32_t n = static_cast<int32_t>(w[2]);
    const float* in = reinterpret_cast<const float*>(w[3]);
    critical_enter(rec_region);
    fmat* m = x->target;
    for (int32_t i = 0; m && i < n && x->row < m->m && m->n > 0; ++i, ++x->row)
        m->values[static_cast<int64_t>(x->row) * m->n] = in[i];
    critical_exit(rec_region);
    return x->misuse ? w + 3 : w + 4;
}

void rec_misuse(rec* x) {
    x->misuse = 1;
}

void rec_allocate(rec* x) {
    x->allocate = 1;
}

// Keeps the thread that delivers it for MS milliseconds of host time: in real
// time the audio thread runs on meanwhile, as behind a slow script.
void rec_stall(rec* x, t_symbol*, short argc, t_atom* argv) {
    if (argc != 1 || argv[0].a_type != ATOM_INT) {
        kmrext_error(x, "stall: milliseconds expected");
        return;
    }
    const double until = kmrrte_get_time() + static_cast<double>(argv[0].a_w.w_int);
    while (kmrrte_get_time() < until) {
    }
}

void rec_dsp(rec* x, t_signal** signals, short* connections) {
    post("rec: dsp n %d sr %.9g connections %d", static_cast<int>(signals[0]->s_n),
         static_cast<double>(signals[0]->s_sr), static_cast<int>(connections[0]));
    maxext_dsp_add(x, rec_perform, signals, 1);
}

} // namespace

FIXTURE_EXPORT int main(void) {
    if (!kmrlib_init(2, 2)) {
        maxext_setup_failed();
        return 0;
    }
    critical_new(&rec_region);
    kmrext_class* c = kmrext_class_new(gensym("zebtest.rec~"));
    setup(&c->host_class, reinterpret_cast<t_method>(rec_new), reinterpret_cast<t_method>(rec_free),
          sizeof(rec), nullptr, ARG_VARARGS, 0);
    z_add_signalmethod();
    addmess(reinterpret_cast<t_method>(rec_dsp), "dsp", ARG_PRIVATE, ARG_END);
    addmess(reinterpret_cast<t_method>(rec_obj), kmr_str_obj, ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(rec_misuse), "misuse", ARG_END);
    addmess(reinterpret_cast<t_method>(rec_allocate), "allocate", ARG_END);
    addmess(reinterpret_cast<t_method>(rec_stall), "stall", ARG_VARARGS, ARG_END);
    kmrext_class_descr(c, "signal recorder", "Records its signal into a matrix.");
    kmrext_class_message(c, kmr_str_obj, kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(rec_obj), "the matrix to record into");
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_signal, nullptr, "signal to record");
    kmrext_class_dsp(c);
    return 1;
}
