// Private parts shared by the kmrlib sources.
// kmrlib's registries are made once and never destroyed, so that kmrlib stays
// usable while static destructors of other libraries run.
#pragma once

#include <atomic>
#include <cstddef>

#include "sim/sim.h"

struct hxs_class {
    t_symbol* name;
    size_t size; // bytes of an object, header included
    hxs_method init;
    hxs_method del;
    std::atomic<int32_t> live{0}; // objects made and not yet destroyed
};

namespace kmr {

// Called once, from the library constructor.
void cubic_table_fill();
void install_matrix_classes();
void set_selectors();

} // namespace kmr

namespace kmr {

// The class name an object is reported under: its declared class, its
// kmrlib class or its host class; "kmrlib" for none.
const char* object_name(void* object);

// A caller fault, reported as "CLASS: message" and counted as a host fault.
void fault(void* object, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The name space of a patcher, made on first use (null for no patcher).
hxs_namespace* patcher_space(sim_patcher* p);

} // namespace kmr
