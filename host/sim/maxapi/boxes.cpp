// Objects and boxes: creation and freeing, inlets and outlets, connections,
// and the creation order the DSP chain follows.
#include <algorithm>
#include <iterator>
#include <new>
#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "graph.h"

namespace maxapi {

graph_state& graph() {
    static graph_state* g = new graph_state;
    return *g;
}

namespace {

// Capacity for `live` boxes at most half full (64 slots at least).
size_t capacity_for(size_t live) {
    size_t capacity = 64;
    while (capacity < 2 * (live + 1))
        capacity *= 2;
    return capacity;
}

void put_slot(live_table& t, t_object* x, host_box* b) {
    for (size_t i = live_hash(x);; ++i) {
        live_table::slot& s = t.slots[i & t.mask];
        t_object* at = s.object.load(std::memory_order_relaxed);
        if (at && at != removed_slot)
            continue;
        // the box before the object: a reader that finds the object finds its box
        s.box.store(b, std::memory_order_release);
        s.object.store(x, std::memory_order_seq_cst);
        if (!at)
            ++t.used;
        ++t.live;
        return;
    }
}

void destroy_table(void* t) {
    delete static_cast<live_table*>(t);
}

void destroy_wiring(void* w) {
    ::operator delete(w);
}

} // namespace

void live_insert(t_object* x, host_box* b) {
    live_table* t = live_boxes.load(std::memory_order_relaxed);
    // Too full (of live or removed slots): a new table of the live ones.
    if (!t || 4 * (t->used + 1) > 3 * (t->mask + 1)) {
        auto* fresh = new live_table(capacity_for(t ? t->live : 0));
        if (t)
            for (size_t i = 0; i <= t->mask; ++i) {
                t_object* at = t->slots[i].object.load(std::memory_order_relaxed);
                if (at && at != removed_slot)
                    put_slot(*fresh, at, t->slots[i].box.load(std::memory_order_relaxed));
            }
        live_boxes.store(fresh, std::memory_order_seq_cst);
        if (t)
            retire(t, destroy_table);
        t = fresh;
    }
    put_slot(*t, x, b);
}

void live_erase(t_object* x) {
    live_table* t = live_boxes.load(std::memory_order_relaxed);
    if (!t || !x)
        return;
    for (size_t i = live_hash(x), n = 0; n <= t->mask; ++i, ++n) {
        live_table::slot& s = t->slots[i & t->mask];
        t_object* at = s.object.load(std::memory_order_relaxed);
        if (!at)
            return;
        if (at == x) {
            s.object.store(removed_slot, std::memory_order_seq_cst);
            --t->live;
            return;
        }
    }
}

void rewire(host_box* b) {
    size_t count = 0;
    for (const std::vector<link_end>& targets : b->out)
        count += targets.size();
    // the targets first (the most aligned), then the outlets' first targets
    const size_t at_first = sizeof(box_wiring) + sizeof(wired_target) * count;
    char* block =
        static_cast<char*>(::operator new(at_first + sizeof(uint32_t) * (b->out.size() + 1)));
    auto* w = new (block) box_wiring;
    auto* targets = reinterpret_cast<wired_target*>(block + sizeof(box_wiring));
    auto* first = reinterpret_cast<uint32_t*>(block + at_first);
    w->inlets = static_cast<int32_t>(b->into.size());
    w->outlets = static_cast<int32_t>(b->out.size());
    w->first = first;
    w->targets = targets;
    uint32_t k = 0;
    for (size_t i = 0; i < b->out.size(); ++i) {
        first[i] = k;
        for (const link_end& l : b->out[i])
            new (targets + k++) wired_target{l.object, box_of(l.object), l.index};
    }
    first[b->out.size()] = k;
    const box_wiring* old = b->wiring.exchange(w, std::memory_order_seq_cst);
    if (old)
        retire(const_cast<box_wiring*>(old), destroy_wiring);
}

void retire(void* what, void (*destroy)(void*)) {
    graph_state& g = graph();
    g.retired_list.push_back({what, destroy});
    retired_waiting.store(true, std::memory_order_relaxed);
    reclaim_if_quiet();
}

namespace {

#if defined(__linux__) && defined(SYS_membarrier)
// Asked for once, as the library loads; the process must register for the
// expedited barrier before it may use it.
const bool have_barrier = [] {
    const bool ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    asymmetric_fences.store(ok, std::memory_order_relaxed);
    return ok;
}();

#endif

} // namespace

bool have_process_barrier() {
    return asymmetric_fences.load(std::memory_order_relaxed);
}

#if defined(__linux__) && defined(SYS_membarrier)
void process_barrier() {
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}
#else
void process_barrier() {}
#endif

namespace {

// Gives the thread's word back when the thread ends; a delivery made later
// in its ending (another thread-local's destructor) counts itself in the
// shared count.
struct slot_owner {
    delivery_slot* slot = nullptr;
    ~slot_owner() {
        this_thread.slot = nullptr;
        this_thread.slot_returned = true;
        if (slot)
            slot->taken.store(false, std::memory_order_release);
    }
};

} // namespace

delivery_slot* delivery_scope::claim_slot() {
    if (!asymmetric_fences.load(std::memory_order_relaxed) || this_thread.slot_returned)
        return nullptr;
    for (delivery_slot& s : delivery_slots) {
        bool free = false;
        // a full barrier on this thread: a change that missed the word
        // published before it, and this thread's reads see what it published
        if (!s.taken.load(std::memory_order_relaxed) &&
            s.taken.compare_exchange_strong(free, true, std::memory_order_seq_cst)) {
            static thread_local slot_owner owner;
            owner.slot = &s;
            this_thread.slot = &s;
            return &s;
        }
    }
    return nullptr;
}

// Not in a real-time section, which frees nothing. The changes published
// what replaced the retired blocks with sequentially consistent stores, and
// the words are read so too: a word taken before is seen (the process
// barrier then orders its thread's mark), one taken after was taken with a
// sequentially consistent exchange, so its deliveries read what replaced
// them. A delivery counted in the shared count likewise.
void reclaim_if_quiet() {
    graph_state& g = graph();
    if (g.retired_list.empty() || sim_realtime_section() > 0)
        return;
    bool others = false;
    for (delivery_slot& s : delivery_slots)
        if (s.taken.load(std::memory_order_seq_cst) && &s != this_thread.slot)
            others = true;
    if (others)
        process_barrier();
    if (deliveries.load(std::memory_order_seq_cst) != 0)
        return;
    for (delivery_slot& s : delivery_slots)
        if (s.active.load(std::memory_order_acquire) != 0)
            return;
    std::vector<graph_state::retired> quiet;
    quiet.swap(g.retired_list);
    retired_waiting.store(false, std::memory_order_relaxed);
    for (const graph_state::retired& r : quiet)
        r.destroy(r.what);
}

// Without waiting for the lock: a thread holding it frees the blocks at its
// next change, or the next delivery that ends does.
void delivery_scope::reclaim_after_delivery() {
    graph_state& g = graph();
    std::unique_lock<std::recursive_mutex> hold(g.lock, std::try_to_lock);
    if (hold.owns_lock())
        reclaim_if_quiet();
}

const char* class_text(t_object* x) {
    return x->o_class && x->o_class->name ? x->o_class->name->s_name : "?";
}

void erase_link(std::vector<link_end>& links, t_object* object, int32_t index) {
    links.erase(
        std::remove_if(links.begin(), links.end(),
                       [&](const link_end& l) { return l.object == object && l.index == index; }),
        links.end());
}

// Drops the connections into inlets (or out of outlets) from `first` on.
// The sources' outlets change: their wiring is published anew; the box's own
// is the caller's to publish.
void drop_inlets_from(host_box* b, size_t first) {
    for (size_t i = first; i < b->into.size(); ++i)
        for (const link_end& src : b->into[i]) {
            host_box* from = src.object->o_box;
            erase_link(from->out[static_cast<size_t>(src.index)], b->object,
                       static_cast<int32_t>(i));
            if (from != b)
                rewire(from);
        }
    if (first < b->into.size())
        b->into.resize(first);
}

void drop_outlets_from(host_box* b, size_t first) {
    for (size_t i = first; i < b->out.size(); ++i)
        for (const link_end& dst : b->out[i])
            erase_link(dst.object->o_box->into[static_cast<size_t>(dst.index)], b->object,
                       static_cast<int32_t>(i));
    if (first < b->out.size())
        b->out.resize(first);
}

// Searched from the newest: a patcher frees its boxes newest first, so
// tearing one down is linear.
void remove_from(std::vector<t_object*>& list, t_object* x) {
    auto at = std::find(list.rbegin(), list.rend(), x);
    if (at != list.rend())
        list.erase(std::next(at).base());
}

void signal_graph_changed() {
    graph_state& g = graph();
    void (*hook)(void);
    {
        guard hold(g.lock);
        if (g.batch_depth > 0) {
            g.batch_changed = true;
            return;
        }
        hook = g.signal_graph_hook;
    }
    if (hook)
        hook();
}

void batch_begin() {
    graph_state& g = graph();
    guard hold(g.lock);
    ++g.batch_depth;
}

void batch_end() {
    graph_state& g = graph();
    {
        guard hold(g.lock);
        if (--g.batch_depth > 0 || !g.batch_changed)
            return;
        g.batch_changed = false;
    }
    signal_graph_changed();
}

} // namespace maxapi

using namespace maxapi;

namespace {

// The box whose creation routine is running on this thread.
thread_local host_box* constructing = nullptr;

void destroy_box(void* b) {
    auto* box = static_cast<host_box*>(b);
    ::operator delete(const_cast<box_wiring*>(box->wiring.load(std::memory_order_relaxed)));
    delete box;
}

// A delivery may still be reading the box: it goes with its wiring once
// none is. Under the graph's lock.
void retire_box(host_box* b) {
    retire(b, destroy_box);
}

t_object* new_object(host_class* c, host_box* box) {
    // The host sets its header; the rest of the object is as fresh memory
    // leaves it, for the creation routine to set.
    t_object* x = reinterpret_cast<t_object*>(sysmem_newptr(static_cast<size_t>(c->size)));
    if (!x)
        return nullptr;
    if (!box)
        box = new host_box;
    box->object = x;
    box->cls = c;
    box->into.resize(1);
    x->o_class = c;
    x->o_box = box;
    x->o_inlet = 0;
    x->o_spare = 0;
    if (box == constructing)
        this_thread.method_box = x; // the rest of the creation routine is this box's
    graph_state& g = graph();
    guard hold(g.lock);
    rewire(box);
    live_insert(x, box);
    return x;
}

} // namespace

t_object* sim_object_new(t_class* c) {
    if (!c) {
        maxapi::error("sim_object_new: no class");
        return nullptr;
    }
    host_box* box = constructing;
    if (box && box->object)
        box = nullptr; // the box has its object already: this one stands alone
    return new_object(c, box);
}

void sim_object_set_inlets(t_object* x, int32_t count) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    if (!b || count < 0) {
        maxapi::error("sim_object_set_inlets: %s", b ? "negative count" : "no such object");
        return;
    }
    drop_inlets_from(b, static_cast<size_t>(count));
    b->into.resize(static_cast<size_t>(count));
    b->signal_inlets = std::min(b->signal_inlets, count);
    rewire(b);
}

void sim_object_set_outlets(t_object* x, int32_t count) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    if (!b || count < 0) {
        maxapi::error("sim_object_set_outlets: %s", b ? "negative count" : "no such object");
        return;
    }
    drop_outlets_from(b, static_cast<size_t>(count));
    b->out.resize(static_cast<size_t>(count));
    b->signal_outlets = std::min(b->signal_outlets, count);
    rewire(b);
}

// Signal inlets and outlets are the first ones; there are at least as many
// inlets and outlets in all.
void sim_object_set_signals(t_object* x, int32_t inlets, int32_t outlets) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    if (!b || inlets < 0 || outlets < 0) {
        maxapi::error("sim_object_set_signals: %s", b ? "negative count" : "no such object");
        return;
    }
    b->signal_inlets = inlets;
    b->signal_outlets = outlets;
    if (b->into.size() < static_cast<size_t>(inlets))
        b->into.resize(static_cast<size_t>(inlets));
    if (b->out.size() < static_cast<size_t>(outlets))
        b->out.resize(static_cast<size_t>(outlets));
    rewire(b);
}

int32_t sim_object_inlets(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? static_cast<int32_t>(b->into.size()) : 0;
}

int32_t sim_object_outlets(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? static_cast<int32_t>(b->out.size()) : 0;
}

int32_t sim_object_signal_inlets(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? b->signal_inlets : 0;
}

int32_t sim_object_signal_outlets(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? b->signal_outlets : 0;
}

t_object* sim_box_new(sim_patcher* p, t_symbol* class_name, short argc, t_atom* argv) {
    if (!class_name) {
        maxapi::error("sim_box_new: no class name");
        return nullptr;
    }
    if (argc < 0 || (argc > 0 && !argv)) {
        maxapi::error("%s: bad argument list", class_name->s_name);
        return nullptr;
    }
    if (!p)
        p = sim_patcher_root();
    {
        graph_state& g = graph();
        guard hold(g.lock);
        if (!g.patchers.count(p) || p->freeing) {
            maxapi::error("%s: no such patcher", class_name->s_name);
            return nullptr;
        }
    }
    host_class* c = maxapi::class_find(class_name);
    if (!c) {
        if (auto loader = maxapi::class_loader())
            loader(class_name);
        c = maxapi::class_find(class_name);
        if (!c)
            return nullptr;
    }

    host_box* box = new host_box;
    box->cls = c;
    box->patcher = p;
    static t_symbol* const s_patcher = gensym("#P");
    void* bound = s_patcher->s_thing;
    host_box* outer = constructing;
    t_object* outer_method_box = this_thread.method_box;
    s_patcher->s_thing = p;
    constructing = box;
    void* made;
    if (!c->create)
        made = sim_object_new(c);
    else if (c->create_varargs)
        made = reinterpret_cast<t_newmethod>(c->create)(class_name, argc, argv);
    else
        made = reinterpret_cast<void* (*)(void)>(c->create)();
    constructing = outer;
    this_thread.method_box = outer_method_box;
    s_patcher->s_thing = bound;

    t_object* x = box->object;
    if (!made || made != x) {
        if (made)
            maxapi::error("%s: creation gave an object the host did not make", class_name->s_name);
        graph_state& g = graph();
        {
            guard hold(g.lock);
            if (x) {
                drop_inlets_from(box, 0);
                drop_outlets_from(box, 0);
                live_erase(x);
                box->gone.store(true, std::memory_order_relaxed);
            }
            retire_box(box);
        }
        sysmem_freeptr(x);
        return nullptr;
    }
    {
        graph_state& g = graph();
        guard hold(g.lock);
        box->placed = true;
        p->boxes.push_back(x);
        g.creation_order.push_back(x);
    }
    if (sim_class_is_signal(c))
        signal_graph_changed();
    return x;
}

void sim_box_free(t_object* x) {
    graph_state& g = graph();
    host_box* b;
    std::vector<void (*)(t_object*)> hooks;
    {
        guard hold(g.lock);
        b = box_of(x);
        if (!b || b->freeing) {
            maxapi::error("sim_box_free: %s", b ? "already being freed" : "no such object");
            return;
        }
        b->freeing = true;
        drop_inlets_from(b, 0);
        drop_outlets_from(b, 0);
        rewire(b);
        if (b->placed) {
            remove_from(b->patcher->boxes, x);
            remove_from(g.creation_order, x);
            b->placed = false;
        }
        hooks = g.free_hooks;
    }
    for (auto hook : hooks)
        hook(x);
    // The free routine may still read the object and ask about its inlets.
    if (b->cls->free_routine) {
        t_object* outer = this_thread.method_box;
        this_thread.method_box = x;
        reinterpret_cast<void (*)(void*)>(b->cls->free_routine)(x);
        this_thread.method_box = outer;
    }
    const bool signal = sim_class_is_signal(b->cls);
    {
        guard hold(g.lock);
        live_erase(x);
        b->gone.store(true, std::memory_order_relaxed);
        retire_box(b);
    }
    sysmem_freeptr(x);
    if (signal)
        signal_graph_changed();
}

sim_patcher* sim_box_patcher(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? b->patcher : nullptr;
}

int32_t sim_connect(t_object* from, int32_t outlet, t_object* to, int32_t inlet) {
    graph_state& g = graph();
    bool signal;
    {
        guard hold(g.lock);
        host_box* src = box_of(from);
        host_box* dst = box_of(to);
        if (!src || !dst || src->freeing || dst->freeing)
            return -1;
        if (outlet < 0 || static_cast<size_t>(outlet) >= src->out.size() || inlet < 0 ||
            static_cast<size_t>(inlet) >= dst->into.size())
            return -1;
        // As the host: a signal goes into signal inlets only. A signal inlet
        // takes messages too (an object's messages arrive at its inlets).
        const bool from_signal = outlet < src->signal_outlets;
        if (from_signal && inlet >= dst->signal_inlets)
            return sim_connect_signal_to_message;
        std::vector<link_end>& targets = src->out[static_cast<size_t>(outlet)];
        for (const link_end& l : targets)
            if (l.object == to && l.index == inlet)
                return 0; // connected already
        targets.push_back({to, inlet});
        dst->into[static_cast<size_t>(inlet)].push_back({from, outlet});
        rewire(src);
        signal = from_signal;
    }
    if (signal)
        signal_graph_changed();
    return 0;
}

int32_t sim_inlet_sources(t_object* to, int32_t inlet, t_object** from, int32_t* outlet,
                          int32_t max) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(to);
    if (!b || inlet < 0 || static_cast<size_t>(inlet) >= b->into.size())
        return 0;
    const std::vector<link_end>& sources = b->into[static_cast<size_t>(inlet)];
    for (size_t i = 0; i < sources.size() && static_cast<int32_t>(i) < max; ++i) {
        if (from)
            from[i] = sources[i].object;
        if (outlet)
            outlet[i] = sources[i].index;
    }
    return static_cast<int32_t>(sources.size());
}

int32_t sim_box_count(void) {
    graph_state& g = graph();
    guard hold(g.lock);
    return static_cast<int32_t>(g.creation_order.size());
}

t_object* sim_box_at(int32_t index) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (index < 0 || static_cast<size_t>(index) >= g.creation_order.size())
        return nullptr;
    return g.creation_order[static_cast<size_t>(index)];
}

int32_t sim_graph_retired(void) {
    graph_state& g = graph();
    guard hold(g.lock);
    return static_cast<int32_t>(g.retired_list.size());
}

void sim_set_signal_graph_hook(void (*hook)(void)) {
    graph_state& g = graph();
    guard hold(g.lock);
    g.signal_graph_hook = hook;
}

// Every hook given is kept and called in the order given; a second call with
// the same hook changes nothing.
void sim_set_box_free_hook(void (*hook)(t_object* x)) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (hook && std::find(g.free_hooks.begin(), g.free_hooks.end(), hook) == g.free_hooks.end())
        g.free_hooks.push_back(hook);
}
