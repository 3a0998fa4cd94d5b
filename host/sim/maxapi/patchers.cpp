// Patchers: nested containers of boxes, each with a slot for kmrlib's name
// space. Freeing one frees its boxes (newest first), then its sub-patchers.
#include <algorithm>

#include "graph.h"

using namespace maxapi;

namespace {

sim_patcher* make_patcher(sim_patcher* parent) {
    graph_state& g = graph();
    sim_patcher* p = new sim_patcher;
    p->parent = parent;
    if (parent)
        parent->children.push_back(p);
    g.patchers.insert(p);
    return p;
}

// A zeroed object with its bookkeeping; attached to `box` when given.

} // namespace

sim_patcher* sim_patcher_root(void) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (!g.root)
        g.root = make_patcher(nullptr);
    return g.root;
}

// A null parent makes a top-level patcher beside the root.
sim_patcher* sim_patcher_new(sim_patcher* parent) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (parent && (!g.patchers.count(parent) || parent->freeing)) {
        maxapi::error("sim_patcher_new: no such parent patcher");
        return nullptr;
    }
    return make_patcher(parent);
}

void sim_patcher_free(sim_patcher* p) {
    graph_state& g = graph();
    {
        guard hold(g.lock);
        if (!p || !g.patchers.count(p) || p->freeing) {
            maxapi::error("sim_patcher_free: no such patcher");
            return;
        }
        p->freeing = true;
    }
    // The signal network changes once for the whole patcher.
    batch_begin();
    for (;;) {
        t_object* newest;
        {
            guard hold(g.lock);
            if (p->boxes.empty())
                break;
            newest = p->boxes.back();
        }
        sim_box_free(newest);
    }
    for (;;) {
        sim_patcher* child;
        {
            guard hold(g.lock);
            if (p->children.empty())
                break;
            child = p->children.back();
        }
        sim_patcher_free(child);
    }
    void (*destroy)(void*);
    {
        guard hold(g.lock);
        destroy = g.slot_destructor;
    }
    if (p->kmr_slot && destroy)
        destroy(p->kmr_slot);
    {
        guard hold(g.lock);
        if (p->parent) {
            auto& siblings = p->parent->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), p), siblings.end());
        }
        g.patchers.erase(p);
        if (g.root == p)
            g.root = nullptr;
        delete p;
    }
    batch_end();
}

sim_patcher* sim_patcher_parent(sim_patcher* p) {
    graph_state& g = graph();
    guard hold(g.lock);
    return p && g.patchers.count(p) ? p->parent : nullptr;
}

void** sim_patcher_kmr_slot(sim_patcher* p) {
    graph_state& g = graph();
    guard hold(g.lock);
    return p && g.patchers.count(p) ? &p->kmr_slot : nullptr;
}

void sim_patcher_set_slot_destructor(void (*destroy)(void* slot_value)) {
    graph_state& g = graph();
    guard hold(g.lock);
    g.slot_destructor = destroy;
}
