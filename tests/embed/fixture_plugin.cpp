// A small plug-in for the loader tests, built several times from this one
// source. Its plain global counters show whether each module keeps its own
// globals and whether main ran only once. Lines it posts begin with
// FIXTURE_NAME (the class name unless given).
#include "host/kmr.h"

#ifndef FIXTURE_NAME
#define FIXTURE_NAME FIXTURE_CLASS
#endif

#define FIXTURE_EXPORT extern "C" HOST_EXPORT

namespace {

[[maybe_unused]] int bumps; // per module: every plug-in carries its own copy
int main_calls;             // per module

struct [[maybe_unused]] fixture {
    hxs_object header;
    int32_t grumble; // an error when freed
};

[[maybe_unused]] void* fixture_new(t_symbol* s, short argc, t_atom* argv) {
    // "refuse" as the first argument makes the creation fail; "complain"
    // makes it fail once the object exists, with an error on it.
    if (argc > 0 && argv[0].a_type == ATOM_SYMBOL && argv[0].a_w.w_sym == gensym("refuse"))
        return nullptr;
    void* x = maxext_init(s, gensym("#P")->s_thing, &argc, &argv);
    if (x)
        static_cast<fixture*>(x)->grumble = 0;
    if (x && argc > 0 && argv[0].a_type == ATOM_SYMBOL && argv[0].a_w.w_sym == gensym("complain")) {
        kmrext_error(x, "complaining");
        return nullptr;
    }
    return x;
}

[[maybe_unused]] void fixture_free(void* x) {
    post("%s freed", FIXTURE_NAME);
    if (static_cast<fixture*>(x)->grumble)
        kmrext_error(x, "grumbling as it goes");
    maxext_delete(x);
}

[[maybe_unused]] void fixture_grumble(void* x) {
    static_cast<fixture*>(x)->grumble = 1;
}

[[maybe_unused]] void fixture_bump(void*) {
    ++bumps;
    post("%s bumps %d main %d", FIXTURE_NAME, bumps, main_calls);
}

} // namespace

#if !defined(FIXTURE_NO_MAIN)
FIXTURE_EXPORT int main(void) {
    ++main_calls;
    post("%s main", FIXTURE_NAME);
#if defined(FIXTURE_FAIL)
    return 0;
#elif defined(FIXTURE_NO_CLASS)
    return 1;
#else
    if (!kmrlib_init(2, 2)) {
        maxext_setup_failed();
        return 0;
    }
    kmrext_class* c = kmrext_class_new(gensym(FIXTURE_CLASS));
    setup(&c->host_class, reinterpret_cast<t_method>(fixture_new),
          reinterpret_cast<t_method>(fixture_free), sizeof(fixture), nullptr, ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(fixture_bump), "bump", ARG_END);
    addmess(reinterpret_cast<t_method>(fixture_grumble), "grumble", ARG_END);
    kmrext_class_descr(c, "loader test fixture", "Counts bumps in a global of its own.");
    kmrext_class_message(c, "bump", hxs_void_class, reinterpret_cast<t_method>(fixture_bump),
                         "adds one to the count and posts it");
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_varargs, nullptr, "bump");
    kmrext_class_outlet(c, 0, kmrext_pseudoclass_varargs, "nothing");
    return 1;
#endif
}
#else
FIXTURE_EXPORT int not_main(void) {
    return 1;
}
#endif
