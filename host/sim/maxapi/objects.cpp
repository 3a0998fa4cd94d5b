// Objects, boxes, patchers, connections and message delivery.
//
// One lock guards the graph (boxes, patchers, connections, the live-object
// set). It is never held while object code runs: deliveries copy what they
// need, drop the lock, then call the method.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "maxapi_internal.h"

// Keeps the host's graph of objects and patchers, with links from outlets to inlets, and carries
// messages along those links. Creating a box runs the class's creation routine, which calls back
// into sim_object_new; the new box is listed only once the routine has returned that same object.
// A message goes through send_checked, which checks the target and the nesting depth, and then
// dispatch, which picks the method by selector. sim_outlet_send does this for a copy of the
// outlet's links. Freeing unlinks a box first, runs the hooks and the free routine while the
// object still counts as live, and gives the memory back last.
struct link_end {
    t_object* object;
    int32_t index; // inlet or outlet number at that end
};

// The host's record of one object. Links are kept at both ends: an entry {B, 2} in A's out[0] has
// its twin {A, 0} in B's into[2]. Code that adds or drops one must do the same to the other under
// the graph lock, or a freed object stays reachable through the stale end.
struct host_box {
    // Null until the creation routine makes its first object; sim_object_new reads this to tell
    // whether the box is still to be filled.
    t_object* object = nullptr;
    host_class* cls = nullptr;
    sim_patcher* patcher = nullptr; // null for objects made outside a box
    // Both signal counts are part of the totals, not added to them: raising one grows into or out
    // as needed, and shrinking the inlets or outlets clamps it.
    int32_t signal_inlets = 0;
    int32_t signal_outlets = 0;
    std::vector<std::vector<link_end>> into; // per inlet: sources, in connection order
    std::vector<std::vector<link_end>> out;  // per outlet: targets, in connection order
    bool placed = false;                     // in its patcher and in the creation order
    // Set before the links are dropped. From then on a second free and new connections are
    // refused, though the object is still live for its hooks and free routine.
    bool freeing = false;
};

struct sim_patcher {
    sim_patcher* parent = nullptr;
    std::vector<sim_patcher*> children;
    std::vector<t_object*> boxes; // creation order
    // The host does not interpret this word: it hands out its address and passes the value to the
    // slot destructor when the patcher is freed.
    void* kmr_slot = nullptr;
    // Once set, new boxes and child patchers are refused here, so that the emptying loops in
    // sim_patcher_free are not fed while they run.
    bool freeing = false;
};

namespace {

struct graph_state {
    std::recursive_mutex lock;
    // The test of whether an object pointer may be followed: the set is searched by address, so a
    // pointer to a freed object is turned down without being read.
    std::unordered_set<t_object*> live;
    std::unordered_set<sim_patcher*> patchers;
    std::vector<t_object*> creation_order;
    sim_patcher* root = nullptr;
    void (*slot_destructor)(void*) = nullptr;
    std::vector<void (*)(t_object*)> free_hooks;
};

// Made on first use and never deleted, so it can still be used by code that runs while static
// objects are being destroyed.
graph_state& graph() {
    static graph_state* g = new graph_state;
    return *g;
}

using guard = std::lock_guard<std::recursive_mutex>;

// The box whose creation routine is running on this thread.
thread_local host_box* constructing = nullptr;
// Nested deliveries on this thread; a feedback loop stops here. Once the
// limit trips, the whole delivery unwinds: every send on this thread is
// dropped until the outermost one has returned, as a host's stack-overflow
// guard stops the loop rather than each branch of it.
thread_local int32_t send_depth = 0;
thread_local bool send_unwinding = false;
constexpr int32_t max_send_depth = 256;

// Call with the graph lock held, and use the box only as long as the lock, or some other
// guarantee, keeps it from being freed. Null covers both a null pointer and an object that is not
// live.
host_box* box_of(t_object* x) {
    graph_state& g = graph();
    if (!x || !g.live.count(x))
        return nullptr;
    return x->o_box;
}

const char* class_text(t_object* x) {
    return x->o_class && x->o_class->name ? x->o_class->name->s_name : "?";
}

// Erases one end of a link, leaving the others in connection order. sim_connect refuses
// duplicates, so at most one entry matches.
void erase_link(std::vector<link_end>& links, t_object* object, int32_t index) {
    links.erase(
        std::remove_if(links.begin(), links.end(),
                       [&](const link_end& l) { return l.object == object && l.index == index; }),
        links.end());
}

// Drops the connections into inlets (or out of outlets) from `first` on.
void drop_inlets_from(host_box* b, size_t first) {
    // The far end of each link is erased first, while this box's own lists still say where it is.
    // Dropping from 1 when A's outlet 0 feeds inlet 2 erases {this object, 2} from A's out[0],
    // then cuts into to one inlet. A box linked to itself is no trouble, since the loop walks into
    // and erases from out.
    for (size_t i = first; i < b->into.size(); ++i)
        for (const link_end& src : b->into[i])
            erase_link(src.object->o_box->out[static_cast<size_t>(src.index)], b->object,
                       static_cast<int32_t>(i));
    if (first < b->into.size())
        b->into.resize(first);
}

// The mirror of drop_inlets_from: walks out and erases the twins from the targets' into lists.
void drop_outlets_from(host_box* b, size_t first) {
    for (size_t i = first; i < b->out.size(); ++i)
        for (const link_end& dst : b->out[i])
            erase_link(dst.object->o_box->into[static_cast<size_t>(dst.index)], b->object,
                       static_cast<int32_t>(i));
    if (first < b->out.size())
        b->out.resize(first);
}

void remove_from(std::vector<t_object*>& list, t_object* x) {
    auto at = std::find(list.begin(), list.end(), x);
    if (at != list.end())
        list.erase(at);
}

// Converts with every input defined, as a plain cast of a value out of range is undefined in C++.
// NaN gives 0, 3e9 gives INT32_MAX, and the rest is cut toward zero: 2.9 gives 2 and -2.9 gives
// -2.
int32_t to_int(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Tells by the atom's own type whether it is an int or a float. For any other type it returns
// false and leaves both outputs as they were.
bool number_of(const t_atom* a, double* value, bool* is_int) {
    if (a->a_type == ATOM_INT) {
        *value = a->a_w.w_int;
        *is_int = true;
        return true;
    }
    if (a->a_type == ATOM_FLOAT) {
        *value = a->a_w.w_float;
        *is_int = false;
        return true;
    }
    return false;
}

// Methods are stored under one generic function type, so each call_ helper casts back to the
// signature the method must really have; a method registered under the wrong kind would be called
// with mismatched arguments.
void call_int(t_method m, t_object* x, int32_t v) {
    reinterpret_cast<void (*)(void*, int32_t)>(m)(x, v);
}

void call_float(t_method m, t_object* x, double v) {
    reinterpret_cast<void (*)(void*, double)>(m)(x, v);
}

void call_varargs(t_method m, t_object* x, t_symbol* s, short argc, t_atom* argv) {
    reinterpret_cast<void (*)(void*, t_symbol*, short, t_atom*)>(m)(x, s, argc, argv);
}

// A number to the int method, else the float method, else the list method.
bool deliver_number(host_class* c, t_object* x, double v, bool is_int, short argc, t_atom* argv,
                    bool try_list) {
    static t_symbol* const s_list = gensym("list");
    // The method of the number's own type comes first, the other is the fallback. With only an int
    // method, a float 2.7 arrives as 2; with only a float method, an int 3 arrives as 3.0.
    t_method first = is_int ? c->int_method : c->float_method;
    t_method second = is_int ? c->float_method : c->int_method;
    if (first) {
        if (is_int)
            call_int(first, x, to_int(v));
        else
            call_float(first, x, v);
        return true;
    }
    if (second) {
        if (is_int)
            call_float(second, x, v);
        else
            call_int(second, x, to_int(v));
        return true;
    }
    // dispatch passes false here when it has just found that the class has no list method, which
    // spares a second look-up.
    if (try_list) {
        if (const host_method* m = maxapi::class_method(c, s_list)) {
            if (m->kind == ARG_VARARGS)
                call_varargs(m->fn, x, s_list, argc, argv);
            else
                reinterpret_cast<void (*)(void*)>(m->fn)(x);
            return true;
        }
    }
    return false;
}

// 0 delivered, 1 not understood.
int32_t dispatch(t_object* x, t_symbol* sel, short argc, t_atom* argv) {
    static t_symbol* const s_int = gensym("int");
    static t_symbol* const s_float = gensym("float");
    static t_symbol* const s_list = gensym("list");
    host_class* c = x->o_class;
    double v = 0.0;
    bool is_int = false;

    // Selectors are compared as pointers, which works because gensym gives one symbol per name.
    if (sel == s_int || sel == s_float) {
        if (argc < 1 || !number_of(&argv[0], &v, &is_int)) {
            maxapi::error("%s: %s: expects a number", class_text(x), sel->s_name);
            return 1;
        }
        // The selector decides the type, not the atom: "int" with a float atom 2.7 goes to the int
        // method as 2. Atoms after the first count only if the message ends up at the list method.
        if (deliver_number(c, x, v, sel == s_int, argc, argv, true))
            return 0;
    } else if (sel == s_list) {
        if (const host_method* m = maxapi::class_method(c, s_list)) {
            if (m->kind == ARG_VARARGS)
                call_varargs(m->fn, x, sel, argc, argv);
            else
                reinterpret_cast<void (*)(void*)>(m->fn)(x);
            return 0;
        }
        // A list of one number is treated as that number when there is no list method, and here
        // the atom's type decides between int and float. Longer lists, or one symbol, fall through
        // to the error.
        if (argc == 1 && number_of(&argv[0], &v, &is_int) &&
            deliver_number(c, x, v, is_int, argc, argv, false))
            return 0;
    } else if (const host_method* m = maxapi::class_method(c, sel)) {
        if (m->kind == ARG_VARARGS)
            call_varargs(m->fn, x, sel, argc, argv);
        else
            reinterpret_cast<void (*)(void*)>(m->fn)(x);
        return 0;
    }
    maxapi::error("%s: doesn't understand \"%s\"", class_text(x), sel->s_name);
    return 1;
}

// Returns -1 when the object or inlet does not exist, 1 when the message is refused or not
// understood, and 0 when delivered. quiet_if_gone is for outlet sends, where an earlier target may
// properly have freed a later one.
int32_t send_checked(t_object* x, int32_t inlet, t_symbol* sel, short argc, t_atom* argv,
                     bool quiet_if_gone) {
    {
        // The lock covers only this check and is let go before the method runs, so that object
        // code may call back into the host or wait for another thread.
        graph_state& g = graph();
        guard hold(g.lock);
        host_box* b = box_of(x);
        if (!b) {
            if (!quiet_if_gone)
                maxapi::error("sim_send: not an object of this host");
            return -1;
        }
        if (inlet < 0 || static_cast<size_t>(inlet) >= b->into.size())
            return -1;
    }
    if (!sel) {
        maxapi::error("%s: message without a selector", class_text(x));
        return 1;
    }
    if (argc < 0 || (argc > 0 && !argv)) {
        maxapi::error("%s: %s: bad argument list", class_text(x), sel->s_name);
        return 1;
    }
    // Refused without a console line: the loop was reported once, when the limit tripped.
    if (send_unwinding)
        return 1;
    // With 256 deliveries already nested, the next one is refused and the flag makes the sends of
    // all the unwinding methods fail too. Without it, a loop with two branches per level would try
    // the other branch at each level on the way back.
    if (send_depth >= max_send_depth) {
        maxapi::error("%s: stack overflow: messages nested too deep (a feedback loop?)",
                      class_text(x));
        send_unwinding = true;
        return 1;
    }
    // The inlet of the message being delivered; another thread may deliver
    // to the same box, so the word is accessed atomically.
    std::atomic_ref<int32_t> current(x->o_inlet);
    // Kept so that an outer method still sees its own inlet after a nested send. If a method at
    // inlet 1 sends something that loops back to inlet 0 of the same object, the word goes 1, 0,
    // and back to 1.
    int32_t previous = current.load(std::memory_order_relaxed);
    current.store(inlet, std::memory_order_relaxed);
    ++send_depth;
    int32_t result = dispatch(x, sel, argc, argv);
    // Depth 0 means the outermost delivery has returned, so the thread may send again.
    if (--send_depth == 0)
        send_unwinding = false;
    // The method may have freed its own object.
    graph_state& g = graph();
    guard hold(g.lock);
    // The word lies in the object's own memory, so it is written back only if the object is still
    // live.
    if (g.live.count(x))
        current.store(previous, std::memory_order_relaxed);
    return result;
}

// Call with the graph lock held: it changes the parent's list and the set of patchers.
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
t_object* new_object(host_class* c, host_box* box) {
    t_object* x = reinterpret_cast<t_object*>(sysmem_newptrclear(static_cast<size_t>(c->size)));
    // An object made outside a box gets a record of its own, with no patcher, so that links,
    // messages and sim_box_free work on it just the same.
    if (!box)
        box = new host_box;
    box->object = x;
    box->cls = c;
    // A new object starts with one inlet and no outlets until its creation routine asks for
    // others.
    box->into.resize(1);
    x->o_class = c;
    x->o_box = box;
    graph_state& g = graph();
    guard hold(g.lock);
    g.live.insert(x);
    return x;
}

} // namespace

// Within a creation routine, the first object made fills the box under construction and later ones
// stand alone. A routine that makes helper objects must therefore make its own object first, since
// sim_box_new accepts only the one in the box.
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
    // Links into the inlets that go away must be dropped before the resize. Going from 3 inlets to
    // 1 unlinks inlets 1 and 2 and keeps inlet 0 with its sources; growing drops nothing and adds
    // empty inlets.
    drop_inlets_from(b, static_cast<size_t>(count));
    b->into.resize(static_cast<size_t>(count));
    b->signal_inlets = std::min(b->signal_inlets, count);
}

void sim_object_set_outlets(t_object* x, int32_t count) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    if (!b || count < 0) {
        maxapi::error("sim_object_set_outlets: %s", b ? "negative count" : "no such object");
        return;
    }
    // As for inlets: the links of the outlets that go away are dropped from their targets before
    // the list shrinks.
    drop_outlets_from(b, static_cast<size_t>(count));
    b->out.resize(static_cast<size_t>(count));
    b->signal_outlets = std::min(b->signal_outlets, count);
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
    // Only ever grows: 3 signal inlets on a new object give it 3 inlets, while going back to 1
    // leaves all 3 in place with one of them a signal inlet.
    if (b->into.size() < static_cast<size_t>(inlets))
        b->into.resize(static_cast<size_t>(inlets));
    if (b->out.size() < static_cast<size_t>(outlets))
        b->out.resize(static_cast<size_t>(outlets));
}

// The four count queries give 0 for an object that is not live, which cannot be told from a real
// count of 0.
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

// Makes an object of the named class in a patcher, the root if p is null. It returns null on
// failure, and then nothing of the attempt stays in the graph.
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
        // The loader gets one chance to register the class; its result is ignored, as the second
        // look-up decides. If the class is still missing, null is returned with no message from
        // here.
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
    // While the creation routine runs, "#P" is bound to the patcher, so the routine can find where
    // it is being made. The old binding and the outer box are saved because a creation routine may
    // itself create boxes, and both must be back in place when the inner creation returns.
    void* bound = s_patcher->s_thing;
    host_box* outer = constructing;
    s_patcher->s_thing = p;
    constructing = box;
    void* made;
    // A class without a creation routine gets a bare object. Otherwise create_varargs decides
    // which signature the routine is called with.
    if (!c->create)
        made = sim_object_new(c);
    else if (c->create_varargs)
        made = reinterpret_cast<t_newmethod>(c->create)(class_name, argc, argv);
    else
        made = reinterpret_cast<void* (*)(void)>(c->create)();
    constructing = outer;
    s_patcher->s_thing = bound;

    t_object* x = box->object;
    // Null means the routine gave up, perhaps after making its object; any other mismatch means it
    // returned something that is not the box's object. Either way the box's object, if there is
    // one, is taken down here without running the class's free routine.
    if (!made || made != x) {
        if (made)
            maxapi::error("%s: creation gave an object the host did not make", class_name->s_name);
        if (x) {
            graph_state& g = graph();
            {
                guard hold(g.lock);
                // The object has been live since sim_object_new, so it may have gained links
                // during creation; they go before its memory does.
                drop_inlets_from(box, 0);
                drop_outlets_from(box, 0);
                g.live.erase(x);
            }
            sysmem_freeptr(x);
        }
        delete box;
        return nullptr;
    }
    graph_state& g = graph();
    guard hold(g.lock);
    // Only now do the patcher's list, sim_box_count and sim_box_at show the object, so they never
    // offer one whose creation is still running or has failed.
    box->placed = true;
    p->boxes.push_back(x);
    g.creation_order.push_back(x);
    return x;
}

// Frees a box, or an object that stands alone. The hooks and the free routine run without the
// lock, so they may call into the host.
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
        // Objects outside a box, and those freed during their own creation, are in neither list
        // and have nothing to remove.
        if (b->placed) {
            remove_from(b->patcher->boxes, x);
            remove_from(g.creation_order, x);
            b->placed = false;
        }
        // Copied so that the hooks can run unlocked, even if one of them registers another.
        hooks = g.free_hooks;
    }
    for (auto hook : hooks)
        hook(x);
    // The free routine may still read the object and ask about its inlets.
    if (b->cls->free_routine)
        reinterpret_cast<void (*)(void*)>(b->cls->free_routine)(x);
    {
        guard hold(g.lock);
        // Taken out of the live set before the memory is released, so that look-ups from here on
        // turn the pointer down.
        g.live.erase(x);
    }
    sysmem_freeptr(x);
    delete b;
}

sim_patcher* sim_box_patcher(t_object* x) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* b = box_of(x);
    return b ? b->patcher : nullptr;
}

// Gives 0 when the link exists afterwards, including when it was there already, and -1 for a
// missing or dying object or a number out of range. Loops are allowed here; the depth limit in
// send_checked deals with them.
int32_t sim_connect(t_object* from, int32_t outlet, t_object* to, int32_t inlet) {
    graph_state& g = graph();
    guard hold(g.lock);
    host_box* src = box_of(from);
    host_box* dst = box_of(to);
    if (!src || !dst || src->freeing || dst->freeing)
        return -1;
    if (outlet < 0 || static_cast<size_t>(outlet) >= src->out.size() || inlet < 0 ||
        static_cast<size_t>(inlet) >= dst->into.size())
        return -1;
    std::vector<link_end>& targets = src->out[static_cast<size_t>(outlet)];
    for (const link_end& l : targets)
        if (l.object == to && l.index == inlet)
            return 0; // connected already
    // Both ends are added under the same lock. The order of the pushes is the order in which
    // targets get messages.
    targets.push_back({to, inlet});
    dst->into[static_cast<size_t>(inlet)].push_back({from, outlet});
    return 0;
}

// Returns the full number of sources, even when more than max: with 5 sources and max 2 it writes
// two entries and returns 5. Either array may be null, and max 0 just counts.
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

int32_t sim_send(t_object* x, int32_t inlet, t_symbol* selector, short argc, t_atom* argv) {
    return send_checked(x, inlet, selector, argc, argv, false);
}

void sim_outlet_send(t_object* x, int32_t outlet, t_symbol* selector, short argc, t_atom* argv) {
    // Up to 16 links are copied to the stack, so the usual send allocates nothing for them; more
    // go to the vector.
    link_end few[16];
    std::vector<link_end> many;
    link_end* targets = few;
    size_t count = 0;
    {
        graph_state& g = graph();
        guard hold(g.lock);
        host_box* b = box_of(x);
        if (!b) {
            maxapi::error("outlet: not an object of this host");
            return;
        }
        if (outlet < 0 || static_cast<size_t>(outlet) >= b->out.size()) {
            maxapi::error("%s: no outlet %d", class_text(x), static_cast<int>(outlet));
            return;
        }
        const std::vector<link_end>& links = b->out[static_cast<size_t>(outlet)];
        count = links.size();
        if (count > 16) {
            many = links;
            targets = many.data();
        } else {
            std::copy(links.begin(), links.end(), few);
        }
    }
    // A target freed by an earlier delivery is skipped.
    for (size_t i = 0; i < count; ++i)
        send_checked(targets[i].object, targets[i].index, selector, argc, argv, true);
}

sim_patcher* sim_patcher_root(void) {
    graph_state& g = graph();
    guard hold(g.lock);
    // Made on first request, and made afresh if the earlier root was freed.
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

// Empties the patcher before deleting it: boxes newest first, then child patchers newest first,
// each with its own contents, then the slot. The lock is let go around each free, since free
// routines and hooks run there.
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
    for (;;) {
        t_object* newest;
        {
            guard hold(g.lock);
            if (p->boxes.empty())
                break;
            // Read again on each turn rather than walked, because a free routine may free other
            // boxes of the same patcher.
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
    // The slot outlives the boxes and children, so their free routines can still use what it
    // holds. An empty slot is not passed on.
    if (p->kmr_slot && destroy)
        destroy(p->kmr_slot);
    guard hold(g.lock);
    // Leaving the parent's list is also what lets the parent's own loop over its children move on
    // to the next.
    if (p->parent) {
        auto& siblings = p->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), p), siblings.end());
    }
    g.patchers.erase(p);
    if (g.root == p)
        g.root = nullptr;
    delete p;
}

sim_patcher* sim_patcher_parent(sim_patcher* p) {
    graph_state& g = graph();
    guard hold(g.lock);
    return p && g.patchers.count(p) ? p->parent : nullptr;
}

// The address points into the patcher itself, so it must not be kept beyond the patcher's life.
void** sim_patcher_kmr_slot(sim_patcher* p) {
    graph_state& g = graph();
    guard hold(g.lock);
    return p && g.patchers.count(p) ? &p->kmr_slot : nullptr;
}

// One destructor serves all patchers and is looked up when each is freed; with null, slot values
// are left alone.
void sim_patcher_set_slot_destructor(void (*destroy)(void* slot_value)) {
    graph_state& g = graph();
    guard hold(g.lock);
    g.slot_destructor = destroy;
}

int32_t sim_box_count(void) {
    graph_state& g = graph();
    guard hold(g.lock);
    return static_cast<int32_t>(g.creation_order.size());
}

// Indexes run over all patchers and shift on a free: once the box at 0 is freed, the one at 1 is
// found at 0.
t_object* sim_box_at(int32_t index) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (index < 0 || static_cast<size_t>(index) >= g.creation_order.size())
        return nullptr;
    return g.creation_order[static_cast<size_t>(index)];
}

// Every hook given is kept and called in the order given; a second call with
// the same hook changes nothing.
void sim_set_box_free_hook(void (*hook)(t_object* x)) {
    graph_state& g = graph();
    guard hold(g.lock);
    if (hook && std::find(g.free_hooks.begin(), g.free_hooks.end(), hook) == g.free_hooks.end())
        g.free_hooks.push_back(hook);
}

// Reads the word send_checked sets around each delivery, atomically and without the lock, so it is
// cheap to call from within a method. A null object gives 0, but a non-null one is not looked up,
// so it must still exist.
int32_t proxy_getinlet(t_object* x) {
    return x ? std::atomic_ref<int32_t>(x->o_inlet).load(std::memory_order_relaxed) : 0;
}
