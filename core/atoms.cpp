/*
 * Converts atoms and doubles without undefined casts, and pairs hold with release so the last
 * release destroys the object.
 */
#include "core/atoms.h"

bool zeb_atom_number(const t_atom* a, double* value) {
    if (a->a_type == ATOM_INT) {
        *value = static_cast<double>(a->a_w.w_int);
        return true;
    }
    if (a->a_type == ATOM_FLOAT) {
        *value = static_cast<double>(a->a_w.w_float);
        return true;
    }
    return false;
}

int32_t zeb_clamp_int32(double v) {
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    // NaN fails both comparisons above, and casting it would be undefined.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(v);
}

void zeb_object_hold(hxs_object* object) {
    // Unlike release, this requires a non-null object.
    object->refcount += 1;
}

void zeb_object_release(hxs_object* object) {
    if (object && --object->refcount <= 0)
        hxs_object_destroy(object);
}
