// Message delivery: int, float, list and named methods as a host would,
// with a guard against feedback loops, and outlets.
#include <atomic>

#include "graph.h"

using namespace maxapi;

namespace {

// Nested deliveries on this thread; a feedback loop stops here. Once the
// limit trips, the whole delivery unwinds: every send on this thread is
// dropped until the outermost one has returned, as a host's stack-overflow
// guard stops the loop rather than each branch of it.
constexpr int32_t max_send_depth = 256;

// The selectors that dispatch tells apart, interned as the library loads so
// that a delivery asks no guard whether they are.
t_symbol* const s_int = gensym("int");
t_symbol* const s_float = gensym("float");
t_symbol* const s_list = gensym("list");

int32_t to_int(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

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
    host_class* c = x->o_class;
    double v = 0.0;
    bool is_int = false;

    if (sel == s_int || sel == s_float) {
        if (argc < 1 || !number_of(&argv[0], &v, &is_int)) {
            sim_console_error(x, "%s: %s: expects a number", class_text(x), sel->s_name);
            return 1;
        }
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
    sim_console_error(x, "%s: doesn't understand \"%s\"", class_text(x), sel->s_name);
    return 1;
}

// Inside a delivery scope: the box and its wiring stay readable throughout.
int32_t send_to_box(host_box* b, t_object* x, int32_t inlet, t_symbol* sel, short argc,
                    t_atom* argv) {
    if (inlet < 0 || inlet >= wiring_of(b)->inlets)
        return -1;
    if (!sel) {
        sim_console_error(x, "%s: message without a selector", class_text(x));
        return 1;
    }
    if (argc < 0 || (argc > 0 && !argv)) {
        sim_console_error(x, "%s: %s: bad argument list", class_text(x), sel->s_name);
        return 1;
    }
    if (this_thread.send_unwinding)
        return 1;
    if (this_thread.send_depth >= max_send_depth) {
        sim_console_error(x, "%s: stack overflow: messages nested too deep (a feedback loop?)",
                          class_text(x));
        this_thread.send_unwinding = true;
        return 1;
    }
    // The inlet of the message being delivered; another thread may deliver
    // to the same box, so the word is accessed atomically.
    std::atomic_ref<int32_t> current(x->o_inlet);
    int32_t previous = current.load(std::memory_order_relaxed);
    current.store(inlet, std::memory_order_relaxed);
    ++this_thread.send_depth;
    t_object* outer = this_thread.method_box;
    host_box* outer_box = this_thread.delivering;
    this_thread.method_box = x;
    this_thread.delivering = b;
    int32_t result = dispatch(x, sel, argc, argv);
    this_thread.method_box = outer;
    this_thread.delivering = outer_box;
    if (--this_thread.send_depth == 0)
        this_thread.send_unwinding = false;
    // The method may have freed its own object.
    if (!b->gone.load(std::memory_order_relaxed))
        current.store(previous, std::memory_order_relaxed);
    return result;
}

// A target freed by an earlier delivery is skipped.
[[gnu::noinline]] void send_to(const wired_target* target, const wired_target* end,
                               t_symbol* selector, short argc, t_atom* argv) {
    for (; target != end; ++target)
        if (target->box && !target->box->gone.load(std::memory_order_acquire))
            send_to_box(target->box, target->object, target->index, selector, argc, argv);
}

} // namespace

int32_t sim_send(t_object* x, int32_t inlet, t_symbol* selector, short argc, t_atom* argv) {
    delivery_scope scope;
    host_box* b = box_of(x);
    if (!b) {
        maxapi::error("sim_send: not an object of this host");
        return -1;
    }
    return send_to_box(b, x, inlet, selector, argc, argv);
}

// The targets are read from the wiring of the moment: one connected
// meanwhile waits for the next message.
void sim_outlet_send(t_object* x, int32_t outlet, t_symbol* selector, short argc, t_atom* argv) {
    delivery_scope scope;
    host_box* b = this_thread.delivering;
    if (!b || b->object != x || b->gone.load(std::memory_order_relaxed))
        b = box_of(x);
    if (!b) {
        maxapi::error("outlet: not an object of this host");
        return;
    }
    const box_wiring* w = wiring_of(b);
    if (outlet < 0 || outlet >= w->outlets) {
        sim_console_error(x, "%s: no outlet %d", class_text(x), static_cast<int>(outlet));
        return;
    }
    const uint32_t first = w->first[static_cast<size_t>(outlet)];
    const uint32_t end = w->first[static_cast<size_t>(outlet) + 1];
    if (first < end) // else nobody listens
        send_to(w->targets + first, w->targets + end, selector, argc, argv);
}

int32_t proxy_getinlet(t_object* x) {
    return x ? std::atomic_ref<int32_t>(x->o_inlet).load(std::memory_order_relaxed) : 0;
}
