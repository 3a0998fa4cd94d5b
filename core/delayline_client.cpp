#include "core/delayline_client.h"

#include "core/atoms.h"

namespace {

// Lets go of the client's name and line: the name stops denoting the line,
// and the last holder destroys it.
void zeb_dline_client_release(void* object) {
    zeb_dline_client* c = zeb_dline_client_of(object);
    if (c->name) {
        hxs_name_set_value(static_cast<hxs_object*>(object)->space, c->name, hxs_null);
        c->name = nullptr;
    }
    if (zeb_delayline* line = c->delay_line) {
        c->delay_line = nullptr;
        zeb_object_release(&line->header);
    }
}

} // namespace

void zeb_dline_client_init(void* object) {
    zeb_dline_client* c = zeb_dline_client_of(object);
    c->name = nullptr;
    c->delay_line = nullptr;
    zeb_timebase_client_init(object, nullptr, 0.0);
}

void zeb_dline_client_bind(void* object, short count, t_atom* atoms, int32_t type) {
    if (count <= 0 || !atoms)
        return;
    zeb_dline_client* c = zeb_dline_client_of(object);
    hxs_namespace* space = static_cast<hxs_object*>(object)->space;
    const t_atom first = atoms[0];
    if (space) {
        if (first.a_type != ATOM_SYMBOL || !first.a_w.w_sym)
            return;
        t_symbol* name = first.a_w.w_sym;
        double length_ms = 100.0;
        double x;
        if (count >= 2 && zeb_atom_number(&atoms[1], &x))
            length_ms = x;
        // Bound again: the first line and name go before the new ones come.
        zeb_dline_client_release(object);
        zeb_delayline* line =
            static_cast<zeb_delayline*>(hxs_object_create(zeb_delayline_class, 0, nullptr));
        if (!line)
            return;
        zeb_object_hold(&line->header);
        line->type = type;
        line->length_ms = length_ms;
        c->delay_line = line;
        if (hxs_name_get_unused(space, name) != name) {
            kmrext_error(object, "name '%s' is already in use", name->s_name);
            return;
        }
        t_atom value;
        value.a_type = ATOM_OBJECT;
        value.a_w.w_raw = 0;
        value.a_w.w_obj = line;
        hxs_name_set_value(space, name, &value);
        hxs_name_set_global(space, name);
        if (!hxs_name_is_global(space, name))
            kmrext_error(object, "name '%s' already defined with global scope (set to local)",
                         name->s_name);
        c->name = name;
        return;
    }
    // Only an atom that holds a delayline object is ever taken as a line.
    if (first.a_type != ATOM_OBJECT || kmrrte_atom_get_class(&first) != zeb_delayline_class)
        return;
    zeb_delayline* line = static_cast<zeb_delayline*>(first.a_w.w_obj);
    if (line->type != type) {
        // The reports name the codes by what the requiring client does, not
        // by the creation argument that gives them: the writer requires the
        // code of "read" and asks for a line of type 'write'.
        if (type == zeb_delayline_access_read)
            kmrext_error(object, "delay line of type 'write' required");
        else if (type == zeb_delayline_access_write)
            kmrext_error(object, "delay line of type 'read' required");
        return;
    }
    // Held first, so that letting go of the same line cannot destroy it.
    zeb_object_hold(&line->header);
    zeb_dline_client_release(object);
    c->delay_line = line;
}

void zeb_dline_client_set_scope(void* object, t_symbol* scope) {
    if (scope != hxs_s_local && scope != hxs_s_global) {
        kmrext_error(object, "invalid argument for scope");
        return;
    }
    zeb_dline_client* c = zeb_dline_client_of(object);
    hxs_namespace* space = static_cast<hxs_object*>(object)->space;
    if (!space || !c->name)
        return;
    if (scope == hxs_s_local) {
        hxs_name_set_local(space, c->name);
        return;
    }
    hxs_name_set_global(space, c->name);
    if (!hxs_name_is_global(space, c->name))
        kmrext_error(object, "name '%s' already defined with global scope (set to local)",
                     c->name->s_name);
}

void zeb_dline_client_free(void* object) {
    zeb_timebase_client_remove(object);
    zeb_dline_client_release(object);
}

void zeb_dline_client_dsp(void* object, int32_t n, double sr) {
    if (!zeb_dline_client_of(object)->delay_line)
        kmrext_error(object, "no delay line defined");
    zeb_timebase_client_reset(object, n, sr);
}
