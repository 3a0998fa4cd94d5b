// Names: one name space per patcher, nested like the patchers, plus one
// registry of global names for the process. Names belong to the message
// thread; nothing here is called from perform routines or clock tasks.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kmrlib_internal.h"

namespace {

// Owned by the local map of one space. globals() only borrows the pointer, so a definition has to
// leave globals() before it is deleted.
struct definition {
    t_symbol* name;
    t_atom value;
};

} // namespace

struct hxs_namespace {
    // Null for a space with no enclosing one; name lookup climbs these links.
    hxs_namespace* parent;
    std::vector<hxs_namespace*> children;
    std::map<t_symbol*, definition*> local;
};

namespace {

// One more at every change of any name space: a definition made, changed or
// dropped, a scope changed, a space freed.
uint64_t changes = 0;

// The definition that holds each global name.
std::map<t_symbol*, definition*>& globals() {
    static auto* g = new std::map<t_symbol*, definition*>;
    return *g;
}

definition* find_local(hxs_namespace* space, t_symbol* name) {
    auto it = space->local.find(name);
    return it == space->local.end() ? nullptr : it->second;
}

// Compares the definition, not just the name: two spaces may both define "a", and only one of the
// two can be the registered global.
bool holds_global(definition* d) {
    auto& g = globals();
    auto it = g.find(d->name);
    return it != g.end() && it->second == d;
}

void drop_global(definition* d) {
    if (holds_global(d))
        globals().erase(d->name);
}

void space_free(void* slot_value) {
    hxs_namespace* space = (hxs_namespace*)slot_value;
    if (!space)
        return;
    ++changes;
    for (auto& [name, d] : space->local) {
        drop_global(d);
        delete d;
    }
    for (hxs_namespace* child : space->children)
        child->parent = nullptr;
    if (space->parent) {
        auto& siblings = space->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), space), siblings.end());
    }
    delete space;
}

} // namespace

namespace kmr {

hxs_namespace* patcher_space(sim_patcher* p) {
    if (!p)
        return nullptr;
    void** slot = sim_patcher_kmr_slot(p);
    if (!slot)
        return nullptr;
    if (!*slot) {
        static bool destructor_set = false;
        if (!destructor_set) {
            sim_patcher_set_slot_destructor(space_free);
            destructor_set = true;
        }
        hxs_namespace* space = new hxs_namespace{};
        // Recursion makes the missing spaces of all enclosing patchers first, so a new space is
        // linked to its whole chain at once.
        space->parent = patcher_space(sim_patcher_parent(p));
        if (space->parent)
            space->parent->children.push_back(space);
        *slot = space;
    }
    return (hxs_namespace*)*slot;
}

} // namespace kmr

extern "C" {

KMRAPI hxs_namespace* kmrsim_patcher_space(sim_patcher* p) {
    return kmr::patcher_space(p);
}

KMRAPI void kmrsim_space_names(hxs_namespace* space,
                               void (*each)(void* ctx, t_symbol* name, const t_atom* value,
                                            int32_t global),
                               void* ctx) {
    if (!each)
        return;
    // A copy of the pointers, so the callback does not run inside a map iteration. It must still
    // not clear names that are yet to be reported, as that deletes their definitions.
    std::vector<definition*> found;
    if (space) {
        for (auto& [name, d] : space->local)
            found.push_back(d);
    } else {
        for (auto& [name, d] : globals())
            found.push_back(d);
    }
    // The maps are ordered by symbol address, which differs between runs; sorting by text gives a
    // stable order.
    std::sort(found.begin(), found.end(), [](const definition* a, const definition* b) {
        return std::string(a->name->s_name) < b->name->s_name;
    });
    for (definition* d : found)
        each(ctx, d->name, &d->value, holds_global(d) ? 1 : 0);
}

KMRAPI uint64_t kmrsim_names_changes(void) {
    return changes;
}

// The nearest definition wins: the space itself, then its ancestors, then the globals. The result
// points into the definition, so it dangles once that name is cleared or its space is freed.
KMRAPI const t_atom* hxs_name_get_value(hxs_namespace* space, t_symbol* name) {
    if (!space || !name)
        return nullptr;
    for (hxs_namespace* s = space; s; s = s->parent)
        if (definition* d = find_local(s, name))
            return &d->value;
    auto& g = globals();
    auto it = g.find(name);
    return it == g.end() ? nullptr : &it->second->value;
}

KMRAPI t_symbol* hxs_name_get_unused(hxs_namespace* space, t_symbol* name) {
    if (!space || !name)
        return nullptr;
    if (!hxs_name_get_value(space, name))
        return name;
    // With "a" and "a-1" both visible from the space, k = 1 is refused and "a-2" is returned.
    // Nothing is reserved: a second call gives the same name until a value is set.
    for (int32_t k = 1;; ++k) {
        t_symbol* other = gensym((std::string(name->s_name) + "-" + std::to_string(k)).c_str());
        if (!hxs_name_get_value(space, other))
            return other;
    }
}

KMRAPI void hxs_name_set_value(hxs_namespace* space, t_symbol* name, const t_atom* value) {
    if (!space || !name)
        return;
    ++changes;
    definition* d = find_local(space, name);
    if (!value || value == hxs_null || value->a_type == ATOM_NONE) {
        if (d) {
            drop_global(d);
            space->local.erase(name);
            delete d;
        }
        return;
    }
    if (!d) {
        d = new definition{name, *value};
        space->local[name] = d;
    } else {
        d->value = *value; // keeps its scope
    }
}

KMRAPI void hxs_name_set_local(hxs_namespace* space, t_symbol* name) {
    if (!space || !name)
        return;
    ++changes;
    if (definition* d = find_local(space, name))
        drop_global(d);
}

KMRAPI void hxs_name_set_global(hxs_namespace* space, t_symbol* name) {
    if (!space || !name)
        return;
    ++changes;
    definition* d = find_local(space, name);
    if (!d)
        return;
    // Another space's global of that name wins; this one then stays local.
    auto& g = globals();
    if (g.find(name) == g.end())
        g[name] = d;
}

KMRAPI int32_t hxs_name_is_global(hxs_namespace* space, t_symbol* name) {
    if (!space || !name)
        return 0;
    definition* d = find_local(space, name);
    return d && holds_global(d) ? 1 : 0;
}

} // extern "C"
