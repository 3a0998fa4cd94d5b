// Classes and their methods: setup, addmess, addint, addfloat.
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "maxapi_internal.h"

namespace {

// Keeps the object classes in a table by name and fills it as plug-ins load. sim_load_begin pushes
// the name that setup gives its class; setup makes that class current, and addmess, addint and
// addfloat then write to whichever class is current, so they must follow a call that made one.
// sim_load_end closes the innermost load and, if it is refused, takes the classes setup made in it
// out of the table. Message delivery finds its methods here through maxapi::class_method. Changes
// run under one recursive lock, which setup already holds when make_class takes it again.
struct class_registry {
    std::recursive_mutex lock;
    std::unordered_map<t_symbol*, host_class*> by_name;
    std::vector<t_symbol*> loading;             // names given to sim_load_begin, innermost last
    std::vector<std::vector<host_class*>> made; // classes made by setup, per open load
    std::vector<host_class*> withdrawn;         // of refused loads, kept for the process
    // Null after a failed setup, so the addmess calls that follow report an error instead of
    // adding to an earlier class.
    host_class* current = nullptr;
    int32_t (*loader)(t_symbol* name) = nullptr;
};

// Made on first use and never deleted, so it can be used while other static objects are being
// initialised and still exists while the process shuts down.
class_registry& registry() {
    static class_registry* r = new class_registry;
    return *r;
}

// A kind list ends at 0; longer than this it is surely not terminated.
constexpr int max_kinds = 16;

// `first` is passed apart from ap because it is the caller's last named parameter and va_start
// begins after it. ARG_END there gives 0 and reads nothing from ap; ARG_VARARGS followed by
// ARG_END gives 1.
int read_kinds(int first, va_list ap, int* kinds) {
    int count = 0;
    for (int kind = first; kind != ARG_END && count < max_kinds; kind = va_arg(ap, int))
        kinds[count++] = kind;
    return count;
}

host_class* make_class(t_symbol* name, t_method create, t_method free_routine, int32_t size,
                       bool create_varargs, const char* who) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    if (!name) {
        maxapi::error("%s: no class name (classes are made while a plug-in loads)", who);
        r.current = nullptr;
        return nullptr;
    }
    // The class that holds the name stays as it is; the caller gets null and no class is current.
    if (r.by_name.count(name)) {
        maxapi::error("%s: class %s already exists", who, name->s_name);
        r.current = nullptr;
        return nullptr;
    }
    // Every object starts with the host's header.
    if (size < static_cast<int32_t>(sizeof(t_object)))
        size = static_cast<int32_t>(sizeof(t_object));
    host_class* c = new host_class;
    c->name = name;
    c->create = create;
    c->free_routine = free_routine;
    c->size = size;
    c->create_varargs = create_varargs;
    r.by_name[name] = c;
    r.current = c;
    return c;
}

// Keeps a name in one of the two lists at most: it is taken out of `other`, then replaced in
// `into` or appended. Adding a public name again as private therefore makes it private, and adding
// it twice to one list keeps the last function.
void put_method(std::vector<host_method>& into, std::vector<host_method>& other, t_symbol* name,
                t_method m, int kind) {
    for (size_t i = 0; i < other.size(); ++i) {
        if (other[i].name == name) {
            other.erase(other.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    for (host_method& existing : into) {
        if (existing.name == name) {
            existing.fn = m;
            existing.kind = kind;
            return;
        }
    }
    into.push_back({name, m, kind});
}

host_class* current_for(const char* who) {
    host_class* c = registry().current;
    if (!c)
        maxapi::error("%s: no current class", who);
    return c;
}

} // namespace

void sim_load_begin(t_symbol* name) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    // `loading` and `made` grow and shrink together, so the last entry of each belongs to the same
    // load.
    r.loading.push_back(name);
    r.made.emplace_back();
}

// A load that is not kept withdraws the classes its set-up made; they stay
// allocated, since declarations elsewhere may still point at them.
void sim_load_end(int32_t keep) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    if (r.loading.empty())
        return;
    if (!keep) {
        // A nested load that was kept has already popped its own entry, so its classes stay
        // registered when the outer load is refused. Erasing a name lets a later load use it
        // again.
        for (host_class* c : r.made.back()) {
            r.by_name.erase(c->name);
            r.withdrawn.push_back(c);
            // Otherwise a later addmess would add to a withdrawn class.
            if (r.current == c)
                r.current = nullptr;
        }
    }
    r.loading.pop_back();
    r.made.pop_back();
}

void setup(t_class** slot, t_method create, t_method free_routine, int32_t size, t_method menu,
           int kind, ...) {
    (void)menu;
    int kinds[max_kinds];
    va_list ap;
    va_start(ap, kind);
    int count = read_kinds(kind, ap, kinds);
    va_end(ap);

    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    t_symbol* name = r.loading.empty() ? nullptr : r.loading.back();
    host_class* c = nullptr;
    if (count > 1 || (count == 1 && kinds[0] != ARG_VARARGS)) {
        maxapi::error("setup: %s: unsupported creation argument kinds (first %d)",
                      name ? name->s_name : "?", kinds[0]);
        r.current = nullptr;
    } else {
        // count is 0 or 1 here, and 1 means ARG_VARARGS, so it doubles as the create_varargs flag.
        c = make_class(name, create, free_routine, size, count == 1, "setup");
        if (c && !r.made.empty())
            r.made.back().push_back(c);
    }
    // Written on failure too: the slot then holds null rather than its old value.
    if (slot)
        *slot = c;
}

void addmess(t_method m, const char* name, int kind, ...) {
    int kinds[max_kinds];
    va_list ap;
    va_start(ap, kind);
    int count = read_kinds(kind, ap, kinds);
    va_end(ap);

    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    host_class* c = current_for("addmess");
    if (!c)
        return;
    if (!name || !m) {
        maxapi::error("addmess: %s: no %s", c->name->s_name, name ? "method" : "name");
        return;
    }
    // Symbols are interned, so the same text gives the same pointer and the lists can be searched
    // by comparing pointers.
    t_symbol* s = gensym(name);
    if (count == 0)
        put_method(c->methods, c->privates, s, m, ARG_END);
    else if (count == 1 && kinds[0] == ARG_VARARGS)
        put_method(c->methods, c->privates, s, m, ARG_VARARGS);
    else if (count == 1 && kinds[0] == ARG_PRIVATE)
        put_method(c->privates, c->methods, s, m, ARG_PRIVATE);
    else
        maxapi::error("addmess: %s: unsupported argument kinds for \"%s\" (first %d); ignored",
                      c->name->s_name, name, kinds[0]);
}

void addint(t_method m) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    if (host_class* c = current_for("addint"))
        c->int_method = m;
}

void addfloat(t_method m) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    if (host_class* c = current_for("addfloat"))
        c->float_method = m;
}

// Makes the class current as setup does, but does not enter it in `made`, so a refused load leaves
// it registered.
t_class* sim_class_new_named(t_symbol* name, t_method create, t_method free_routine, int32_t size) {
    return make_class(name, create, free_routine, size, true, "sim_class_new_named");
}

t_class* sim_class_find(t_symbol* name) {
    return maxapi::class_find(name);
}

t_symbol* sim_class_name(t_class* c) {
    return c ? c->name : nullptr;
}

int32_t sim_class_size(t_class* c) {
    return c ? c->size : 0;
}

int32_t sim_class_is_signal(t_class* c) {
    return c ? c->is_signal.load(std::memory_order_acquire) : 0;
}

// The release store pairs with the acquire load in sim_class_is_signal: a thread that reads 1 also
// sees what was written before the flag was set.
void sim_class_set_signal(t_class* c) {
    if (c)
        c->is_signal.store(1, std::memory_order_release);
    else
        maxapi::error("sim_class_set_signal: no class");
}

t_class* sim_class_current(void) {
    return registry().current;
}

// Looks where class_method does not, so a message that names a private method is answered as not
// understood, while this call still finds it.
t_method sim_class_private(t_class* c, const char* name) {
    if (!c || !name)
        return nullptr;
    t_symbol* s = gensym(name);
    for (const host_method& m : c->privates)
        if (m.name == s)
            return m.fn;
    return nullptr;
}

void sim_set_class_loader(int32_t (*loader)(t_symbol* name)) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    r.loader = loader;
}

namespace maxapi {

host_class* class_find(t_symbol* name) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    auto found = r.by_name.find(name);
    return found == r.by_name.end() ? nullptr : found->second;
}

const host_method* class_method(host_class* c, t_symbol* name) {
    const std::vector<host_method>& methods = c->methods;
    // Only a hint: put_method may have erased or shifted entries since it was stored, so the index
    // is checked against the size and the name before it is used. The pointer returned leads into
    // c->methods, and a later addmess can invalidate it.
    const uint32_t last = c->last_found.load(std::memory_order_relaxed);
    if (last < methods.size() && methods[last].name == name)
        return &methods[last];
    for (uint32_t i = 0; i < methods.size(); ++i)
        if (methods[i].name == name) {
            c->last_found.store(i, std::memory_order_relaxed);
            return &methods[i];
        }
    return nullptr;
}

// Copies the pointer out under the lock and lets go of it before returning, so the caller does not
// run the loader under a lock taken here.
int32_t (*class_loader())(t_symbol* name) {
    class_registry& r = registry();
    std::lock_guard<std::recursive_mutex> hold(r.lock);
    return r.loader;
}

} // namespace maxapi
