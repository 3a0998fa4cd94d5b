// zebtest.takezeb: takes the package symbol "zeb" for a block of its own
// before any plug-in of the package loads, so that their start-up gets no
// record. Its class makes plain boxes.
#include "host/kmr.h"

#define FIXTURE_EXPORT extern "C" HOST_EXPORT

namespace {

void* takezeb_new(t_symbol* s, short argc, t_atom* argv) {
    return maxext_init(s, gensym("#P")->s_thing, &argc, &argv);
}

} // namespace

FIXTURE_EXPORT int main(void) {
    if (!kmrlib_init(2, 2)) {
        maxext_setup_failed();
        return 0;
    }
    kmrext_package_data(gensym("zeb"), nullptr, 1);
    kmrext_class* c = kmrext_class_new(gensym("zebtest.takezeb"));
    setup(&c->host_class, reinterpret_cast<t_method>(takezeb_new),
          reinterpret_cast<t_method>(maxext_delete), sizeof(hxs_object), nullptr, ARG_VARARGS, 0);
    kmrext_class_descr(c, "takes the package data 'zeb'", "");
    return 1;
}
