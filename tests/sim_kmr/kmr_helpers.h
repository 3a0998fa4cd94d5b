// Small helpers of the stand-in kmrlib's tests: atoms of each kind, and a
// holder's release of a counted reference.
#pragma once

#include "sim/sim.h"

inline t_atom int_atom(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_int = v;
    return a;
}

inline t_atom object_atom(void* o) {
    t_atom a;
    a.a_type = ATOM_OBJECT;
    a.a_w.w_obj = o;
    return a;
}

inline t_atom symbol_atom(const char* s) {
    t_atom a;
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_sym = gensym(s);
    return a;
}

// True when every byte holds what fresh memory holds (the block's start word
// aligned, as the host fills it).
inline bool holds_fresh(const void* block, size_t bytes) {
    const uint32_t word = SIM_FRESH_WORD;
    const unsigned char* p = (const unsigned char*)block;
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != ((const unsigned char*)&word)[i % sizeof word])
            return false;
    return true;
}

// How a package holder releases a reference.
inline void release(void* object) {
    hxs_object* o = (hxs_object*)object;
    if (--o->refcount <= 0)
        hxs_object_destroy(o);
}
