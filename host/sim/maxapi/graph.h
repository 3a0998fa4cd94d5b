// The object graph shared by the MaxAPI sources: boxes, patchers and their
// connections, under one lock. The lock is never held while object code
// runs: deliveries copy what they need, drop the lock, then call the method.
#pragma once

#include <mutex>
#include <unordered_set>
#include <vector>

#include "maxapi_internal.h"

struct link_end {
    t_object* object;
    int32_t index; // inlet or outlet number at that end
};

struct host_box {
    t_object* object = nullptr;
    host_class* cls = nullptr;
    sim_patcher* patcher = nullptr; // null for objects made outside a box
    int32_t signal_inlets = 0;
    int32_t signal_outlets = 0;
    std::vector<std::vector<link_end>> into; // per inlet: sources, in connection order
    std::vector<std::vector<link_end>> out;  // per outlet: targets, in connection order
    bool placed = false;                     // in its patcher and in the creation order
    bool freeing = false;
};

struct sim_patcher {
    sim_patcher* parent = nullptr;
    std::vector<sim_patcher*> children;
    std::vector<t_object*> boxes; // creation order
    void* kmr_slot = nullptr;
    bool freeing = false;
};

namespace maxapi {

struct graph_state {
    std::recursive_mutex lock;
    std::unordered_set<t_object*> live;
    // Objects box_of found lately, by address, each with the count of
    // changes to `live` then: while that count holds, the object is live
    // without a look-up in the set.
    uint64_t live_changes = 0;
    struct seen_live {
        t_object* object = nullptr;
        uint64_t at = 0;
    };
    seen_live recent[64];
    std::unordered_set<sim_patcher*> patchers;
    std::vector<t_object*> creation_order;
    sim_patcher* root = nullptr;
    void (*slot_destructor)(void*) = nullptr;
    std::vector<void (*)(t_object*)> free_hooks;
    void (*signal_graph_hook)(void) = nullptr;
    // While patchers are being freed, signal-graph changes wait for the end.
    int32_t batch_depth = 0;
    bool batch_changed = false;
};

graph_state& graph();

using guard = std::lock_guard<std::recursive_mutex>;

// The box of a live object, or null; under the graph's lock.
host_box* box_of(t_object* x);
const char* class_text(t_object* x);
// Drops the connections into inlets (or out of outlets) from `first` on.
void drop_inlets_from(host_box* b, size_t first);
void drop_outlets_from(host_box* b, size_t first);
void remove_from(std::vector<t_object*>& list, t_object* x);
// Tells MaxAudio that the signal network changed (or, inside a batch, marks
// it for the batch's end). Called without the graph's lock.
void signal_graph_changed();
void batch_begin();
void batch_end();

} // namespace maxapi
