// A plug-in for the tests of the Windows build. It counts the runs of its
// static constructors (MinGW puts a call of __main at the top of any
// function named main, which must not run them a second time in a DLL), and
// posts the atoms of a message as it reads them, so that host and plug-in
// are seen to agree on the 6-byte packed atom.
#include "host/kmr.h"

namespace {

int constructor_runs;

struct counted {
    counted() { ++constructor_runs; }
};
counted counted_instance;

struct probe {
    hxs_object header;
};

void* probe_new(t_symbol* s, short argc, t_atom* argv) {
    return maxext_init(s, gensym("#P")->s_thing, &argc, &argv);
}

void probe_free(void* x) {
    maxext_delete(x);
}

void probe_constructors(void*) {
    post("probe: constructors %d", constructor_runs);
}

void probe_atoms(void*, t_symbol*, short argc, t_atom* argv) {
    const int stride = argc > 1 ? static_cast<int>(reinterpret_cast<char*>(&argv[1]) -
                                                   reinterpret_cast<char*>(&argv[0]))
                                : 0;
    post("probe: %d atoms %d bytes apart", argc, stride);
    // a long list: its first and last atoms
    for (short i = 0; i<argc; i = argc> 8 && i == 0 ? static_cast<short>(argc - 1) : i + 1) {
        const t_atom& a = argv[i];
        if (a.a_type == ATOM_INT)
            post("probe: int %d", static_cast<int>(a.a_w.w_int));
        else if (a.a_type == ATOM_FLOAT)
            post("probe: float %.9g", static_cast<double>(a.a_w.w_float));
        else if (a.a_type == ATOM_SYMBOL)
            post("probe: symbol %s", a.a_w.w_sym->s_name);
        else
            post("probe: kind %d", static_cast<int>(a.a_type));
    }
}

} // namespace

extern "C" HOST_EXPORT int main(void) {
    post("probe: main, constructors %d", constructor_runs);
    if (!kmrlib_init(2, 2)) {
        maxext_setup_failed();
        return 0;
    }
    kmrext_class* c = kmrext_class_new(gensym("zebwin32.probe"));
    setup(&c->host_class, reinterpret_cast<t_method>(probe_new),
          reinterpret_cast<t_method>(probe_free), sizeof(probe), nullptr, ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(probe_constructors), "constructors", ARG_END);
    addmess(reinterpret_cast<t_method>(probe_atoms), "atoms", ARG_VARARGS, ARG_END);
    kmrext_class_descr(c, "probe of the Windows build", "Posts what it sees.");
    kmrext_class_message(c, "constructors", hxs_void_class,
                         reinterpret_cast<t_method>(probe_constructors),
                         "posts how often the static constructors ran");
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_varargs, nullptr, "messages");
    return 1;
}
