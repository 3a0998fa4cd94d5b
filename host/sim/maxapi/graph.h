// The object graph shared by the MaxAPI sources: boxes, patchers and their
// connections, changed under one lock, which is never held while object code
// runs. Deliveries take no lock: they find a box in the live table and read
// its wiring, both published whole by the changes (the slots of the table
// one at a time), and what a change replaces is freed only once no delivery
// is under way on any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "maxapi_internal.h"

struct link_end {
    t_object* object;
    int32_t index; // inlet or outlet number at that end
};

// A target as a delivery reads it: its box too, which outlives the wiring
// that names it (both are freed once no delivery is under way).
struct wired_target {
    t_object* object;
    struct host_box* box;
    int32_t index; // the inlet
};

// What a delivery reads of a box: its inlet count and each outlet's targets,
// in one block (this, the outlets' first targets, the targets). Never changed
// once published; a change publishes a new one.
struct box_wiring {
    int32_t inlets;
    int32_t outlets;
    const uint32_t* first;       // outlet i: targets[first[i]] up to targets[first[i + 1]]
    const wired_target* targets; // in connection order
};

struct host_box {
    t_object* object = nullptr;
    host_class* cls = nullptr;
    sim_patcher* patcher = nullptr; // null for objects made outside a box
    int32_t signal_inlets = 0;
    int32_t signal_outlets = 0;
    std::vector<std::vector<link_end>> into; // per inlet: sources, in connection order
    std::vector<std::vector<link_end>> out;  // per outlet: targets, in connection order
    std::atomic<const box_wiring*> wiring{nullptr};
    std::atomic<bool> gone{false}; // its object is freed (the box may outlive it a while)
    bool placed = false;           // in its patcher and in the creation order
    bool freeing = false;
};

// The live boxes by object address, open addressing with linear probing. A
// slot goes from empty to an object, from an object to removed and from
// removed to another object; a table too full of removed slots is replaced.
struct live_table {
    struct slot {
        std::atomic<t_object*> object{nullptr};
        std::atomic<host_box*> box{nullptr};
    };
    explicit live_table(size_t capacity) : mask(capacity - 1), slots(new slot[capacity]) {}
    size_t mask;     // capacity - 1, a power of 2
    size_t used = 0; // slots not empty: live and removed
    size_t live = 0;
    std::unique_ptr<slot[]> slots;
};

struct sim_patcher {
    sim_patcher* parent = nullptr;
    std::vector<sim_patcher*> children;
    std::vector<t_object*> boxes; // creation order
    void* kmr_slot = nullptr;
    bool freeing = false;
};

namespace maxapi {

// The live table, and the deliveries under way on all threads: read on every
// delivery, so not behind graph(). A thread marks its outermost delivery in a
// word of its own, a plain store; the change that wants to free what it
// replaced makes every thread's earlier stores visible to it first, with one
// process-wide barrier (the asymmetric fence), and then reads the words.
// Where there is no such barrier, or every word is taken, a delivery counts
// itself in the shared count with an atomic add.
struct alignas(64) delivery_slot {
    std::atomic<int32_t> active{0}; // an outermost delivery is under way
    std::atomic<bool> taken{false}; // a thread owns the word
};
inline constinit std::atomic<live_table*> live_boxes{nullptr};
inline constexpr size_t delivery_slot_count = 128;
inline constinit delivery_slot delivery_slots[delivery_slot_count];
inline constinit std::atomic<bool> asymmetric_fences{false};
inline constinit std::atomic<int32_t> deliveries{0};
// What the changes replaced is waiting to be freed when no delivery is.
inline constinit std::atomic<bool> retired_waiting{false};

struct graph_state {
    std::recursive_mutex lock;
    struct retired {
        void* what;
        void (*destroy)(void*);
    };
    std::vector<retired> retired_list;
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

// A removed slot's object.
inline t_object* const removed_slot = reinterpret_cast<t_object*>(alignof(t_object));

inline size_t live_hash(const t_object* x) {
    return static_cast<size_t>(
        (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(x)) * 0x9e3779b97f4a7c15ull) >> 32);
}

// The box of a live object, or null: under the graph's lock, or inside a
// delivery (the box read stays valid until the delivery ends). The loads are
// sequentially consistent, so that a delivery that counted itself in after
// a change reads what the change published (plain loads on x86).
inline host_box* box_of(t_object* x) {
    if (!x || x == removed_slot)
        return nullptr;
    const live_table* t = live_boxes.load(std::memory_order_seq_cst);
    if (!t)
        return nullptr;
    for (size_t i = live_hash(x), n = 0; n <= t->mask; ++i, ++n) {
        const live_table::slot& s = t->slots[i & t->mask];
        t_object* at = s.object.load(std::memory_order_seq_cst);
        if (at == x)
            return s.box.load(std::memory_order_acquire);
        if (!at)
            return nullptr;
    }
    return nullptr;
}

inline const box_wiring* wiring_of(host_box* b) {
    return b->wiring.load(std::memory_order_seq_cst);
}

// Under the graph's lock: a box joins or leaves the live table; its wiring
// is published anew from its inlets and outlets (after any change to their
// counts or to its outgoing connections).
void live_insert(t_object* x, host_box* b);
void live_erase(t_object* x);
void rewire(host_box* b);
// Under the graph's lock: frees `what` with `destroy` once no delivery is
// under way (now, if none is).
void retire(void* what, void (*destroy)(void*));
void reclaim_if_quiet();

// Marks a delivery as under way for as long as it lives (the outermost on
// its thread).
class delivery_scope {
  public:
    delivery_scope() {
        if (this_thread.scope_depth++ != 0)
            return;
        delivery_slot* s = this_thread.slot;
        if (s || (s = claim_slot())) {
            s->active.store(1, std::memory_order_relaxed);
            // the reads of the delivery stay after the store: the other
            // side's barrier orders the rest
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            this_thread.counted = true;
            deliveries.fetch_add(1, std::memory_order_seq_cst);
        }
    }
    ~delivery_scope() {
        if (--this_thread.scope_depth != 0)
            return;
        if (this_thread.counted) {
            this_thread.counted = false;
            deliveries.fetch_sub(1, std::memory_order_seq_cst);
        } else {
            // the delivery's reads are done before the word says so
            this_thread.slot->active.store(0, std::memory_order_release);
        }
        if (retired_waiting.load(std::memory_order_relaxed))
            reclaim_after_delivery();
    }
    delivery_scope(const delivery_scope&) = delete;
    delivery_scope& operator=(const delivery_scope&) = delete;

  private:
    // The thread's own word, or null (no asymmetric fence, or none free).
    static delivery_slot* claim_slot();
    static void reclaim_after_delivery();
};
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
