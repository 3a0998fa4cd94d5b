// kmrlib classes and objects: installation, creation, destruction.
#include "kmrlib_internal.h"

extern "C" {

KMRAPI hxs_class* hxs_class_install_private(t_symbol* name, hxs_class_init_routine init) {
    // Classes live for the life of the process.
    hxs_class* cls = new hxs_class{name, sizeof(hxs_object), nullptr, nullptr};
    if (init)
        init(cls);
    return cls;
}

KMRAPI int32_t hxs_class_init(hxs_class* cls, size_t size, hxs_method init, hxs_method del,
                              void* reserved) {
    (void)reserved;
    if (!cls)
        return -1;
    // Every object starts with the header, whatever size the class asks for.
    cls->size = size < sizeof(hxs_object) ? sizeof(hxs_object) : size;
    cls->init = init;
    cls->del = del;
    return 0;
}

KMRAPI t_symbol* hxs_class_get_name(hxs_class* cls) {
    return cls ? cls->name : nullptr;
}

KMRAPI void* hxs_object_create(hxs_class* cls, short argc, t_atom* argv) {
    if (!cls || cls->size == 0) {
        kmrext_error(nullptr, "object of no class");
        return nullptr;
    }
    // kmrlib sets the header; the fields after it are the class's to set in
    // its init method, and hold what fresh memory holds until then.
    hxs_object* x = (hxs_object*)sysmem_newptr(cls->size);
    if (!x) {
        kmrext_error(nullptr, "no memory for a %s object", cls->name ? cls->name->s_name : "?");
        return nullptr;
    }
    x->host = t_object{nullptr, nullptr, 0, 0};
    x->refcount = 0;
    x->sig_inlets = 0;
    x->cls = cls;
    x->space = nullptr;
    x->sig_outlets = 0;
    x->spare = 0;
    x->connections = nullptr;
    x->ext = nullptr;
    cls->live.fetch_add(1, std::memory_order_relaxed);
    if (argc < 0 || !argv)
        argc = 0;
    if (cls->init)
        cls->init(x, nullptr, argc, argv);
    return x;
}

KMRAPI void hxs_object_destroy(void* object) {
    hxs_object* x = (hxs_object*)object;
    if (!x)
        return;
    // Boxes belong to the host and are freed by it, never here.
    if (!x->cls) {
        kmr::fault(nullptr, "destroy of an object that is not a kmrlib object");
        return;
    }
    // Destroyed by its last holder only: a positive count means others still
    // hold it, and destroying it would leave them with freed memory.
    if (x->refcount > 0) {
        kmr::fault(x, "destroy of an object still held by %d (not destroyed)", (int)x->refcount);
        return;
    }
    if (x->cls->del)
        x->cls->del(x, nullptr, 0, nullptr);
    x->cls->live.fetch_sub(1, std::memory_order_relaxed);
    sysmem_freeptr(x);
}

KMRAPI int32_t kmrsim_live_objects(hxs_class* cls) {
    return cls ? cls->live.load(std::memory_order_relaxed) : 0;
}

KMRAPI hxs_class* kmrrte_atom_get_class(const t_atom* atom) {
    if (!atom || atom->a_type != ATOM_OBJECT)
        return nullptr;
    hxs_object* x = (hxs_object*)atom->a_w.w_obj;
    return x ? x->cls : nullptr;
}

} // extern "C"
