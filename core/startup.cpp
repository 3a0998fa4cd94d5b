#include "core/startup.h"

#include "core/delayline.h"
#include "core/timebase.h"

zeb_package* zeb_package_setup() {
    if (!kmrlib_init(2, 2))
        return nullptr;
    zeb_package* p = zeb_package_get();
    // kmrlib gave no record: treated like a failed set-up, nothing is touched.
    if (!p)
        return nullptr;
    zeb_package_timebase = &p->timebase;
    if (p->banner_posted == 0) {
        p->banner_posted = 1;
        zeb_package_post_banner();
    }
    zeb_delayline_install();
    return p;
}

void zeb_package_post_banner() {
    post("Zebrant, multi-representation overlap add audio processing for KMR %d.%d", 2, 2);
}

void zeb_package_report_failure(const char* class_name) {
    post("%s: package start-up failed: no package record", class_name);
}

int32_t zeb_package_ready() {
    return zeb_package_timebase ? 1 : 0;
}

kmrext_class* zeb_package_class_new(const char* class_name, t_method create, t_method free_routine,
                                    int32_t size) {
    if (kmrlib_init(2, 2) == 0) {
        maxext_setup_failed();
        return nullptr;
    }
    kmrext_class* c = kmrext_class_new(gensym(class_name));
    setup(&c->host_class, create, free_routine, size, nullptr, ARG_VARARGS, ARG_END);
    // Restoring takes the host's variable arguments; saving, redefinition
    // and assistance are private: only the host calls them.
    addmess(reinterpret_cast<t_method>(maxext_restore_kmr), kmr_str_restore_kmr, ARG_VARARGS,
            ARG_END);
    addmess(reinterpret_cast<t_method>(maxext_restore_scope), kmr_str_restore_scope, ARG_VARARGS,
            ARG_END);
    addmess(reinterpret_cast<t_method>(maxext_restore_absargs), kmr_str_restore_absargs,
            ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(maxext_save), "save", ARG_PRIVATE, ARG_END);
    addmess(reinterpret_cast<t_method>(maxext_redefine), kmr_str_redefine, ARG_PRIVATE, ARG_END);
    addmess(reinterpret_cast<t_method>(maxext_assist), "assist", ARG_PRIVATE, ARG_END);
    if (!zeb_package_setup()) {
        zeb_package_report_failure(class_name);
        return nullptr;
    }
    return c;
}
