// Patchers, boxes, connections and messages: a thin layer over the stand-in
// that keeps track of which boxes and sub-patchers each patcher holds.
#include <algorithm>
#include <iterator>

#include "internal.h"

namespace embed {

struct Box {
    t_object* object;
    Patcher* owner;
};

struct Patcher {
    sim_patcher* sim;
    Patcher* parent;
    std::vector<Box*> boxes;
    std::vector<Patcher*> children;
};

namespace {

// "1 inlet", "2 inlets", "0 outlets".
std::string count_of(int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Forgets the wrappers of a patcher's contents once the stand-in has freed
// them (or is about to).
void drop_contents(Patcher* p) {
    for (Patcher* child : p->children) {
        drop_contents(child);
        delete child;
    }
    p->children.clear();
    for (Box* b : p->boxes) {
        detail::forget_sources(b->object);
        delete b;
    }
    p->boxes.clear();
}

} // namespace

Patcher* root() {
    detail::ensure_init();
    static auto* r = new Patcher{sim_patcher_root(), nullptr, {}, {}};
    return r;
}

Patcher* patcher_new(Patcher* parent) {
    detail::ensure_init();
    std::lock_guard<sim::host_lock> lock(detail::chain_mutex());
    sim_patcher* sim = sim_patcher_new(parent ? parent->sim : nullptr);
    if (!sim)
        return nullptr;
    auto* p = new Patcher{sim, parent, {}, {}};
    if (parent)
        parent->children.push_back(p);
    return p;
}

void patcher_free(Patcher* p) {
    if (!p)
        return;
    std::lock_guard<sim::host_lock> lock(detail::chain_mutex());
    if (p == root()) {
        // The root stays: empty it, newest first like any patcher.
        while (!p->children.empty())
            patcher_free(p->children.back());
        while (!p->boxes.empty())
            box_free(p->boxes.back());
        return;
    }
    sim_patcher_free(p->sim);
    drop_contents(p);
    if (p->parent) {
        auto& siblings = p->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), p), siblings.end());
    }
    delete p;
}

Box* box_new(Patcher* p, const std::string& class_name, const std::vector<t_atom>& args,
             std::string* error) {
    detail::ensure_init();
    if (!p)
        p = root();
    if (args.size() > 32767) {
        if (error)
            *error = "too many arguments";
        return nullptr;
    }
    std::string why;
    // Loading first gives the reason when the class cannot be had at all.
    if (!load_class(class_name, &why)) {
        if (error)
            *error = "no class '" + std::string(class_name.c_str()) + "': " + why;
        return nullptr;
    }
    std::vector<t_atom> argv = args; // the creation routine may take non-const atoms
    t_object* x;
    {
        std::lock_guard<sim::host_lock> lock(detail::chain_mutex());
        x = sim_box_new(p->sim, gensym(class_name.c_str()), static_cast<short>(argv.size()),
                        argv.empty() ? nullptr : argv.data());
    }
    if (!x) {
        if (error)
            *error = "class '" + class_name + "' refused the arguments";
        return nullptr;
    }
    auto* b = new Box{x, p};
    p->boxes.push_back(b);
    return b;
}

void box_free(Box* b) {
    if (!b)
        return;
    std::lock_guard<sim::host_lock> lock(detail::chain_mutex());
    sim_box_free(b->object);
    detail::forget_sources(b->object);
    // From the newest, as patchers free their boxes.
    auto& boxes = b->owner->boxes;
    auto at = std::find(boxes.rbegin(), boxes.rend(), b);
    if (at != boxes.rend())
        boxes.erase(std::next(at).base());
    delete b;
}

bool name_value(Patcher* p, const std::string& name, t_atom* value) {
    if (!p)
        p = root();
    const t_atom* a = hxs_name_get_value(kmrsim_patcher_space(p->sim), gensym(name.c_str()));
    if (!a || a->a_type == ATOM_NONE)
        return false;
    if (value)
        *value = *a;
    return true;
}

namespace {

void collect_name(void* ctx, t_symbol* name, const t_atom* value, int32_t global) {
    static_cast<std::vector<NameDefinition>*>(ctx)->push_back(
        NameDefinition{name->s_name, *value, global != 0});
}

} // namespace

std::vector<NameDefinition> names_defined(Patcher* p) {
    if (!p)
        p = root();
    std::vector<NameDefinition> out;
    kmrsim_space_names(kmrsim_patcher_space(p->sim), collect_name, &out);
    return out;
}

std::vector<NameDefinition> global_names() {
    detail::ensure_init();
    std::vector<NameDefinition> out;
    kmrsim_space_names(nullptr, collect_name, &out);
    return out;
}

uint64_t names_changes() {
    detail::ensure_init();
    return kmrsim_names_changes();
}

t_object* box_object(Box* b) {
    return b ? b->object : nullptr;
}
int box_inlets(Box* b) {
    return b ? sim_object_inlets(b->object) : 0;
}
int box_outlets(Box* b) {
    return b ? sim_object_outlets(b->object) : 0;
}

bool connect(Box* from, int outlet, Box* to, int inlet, std::string* error) {
    std::string why;
    if (!from || !to)
        why = "no such box";
    else if (outlet < 0 || outlet >= box_outlets(from))
        why = "outlet " + std::to_string(outlet) + " out of range (the box has " +
              count_of(box_outlets(from), "outlet") + ")";
    else if (inlet < 0 || inlet >= box_inlets(to))
        why = "inlet " + std::to_string(inlet) + " out of range (the box has " +
              count_of(box_inlets(to), "inlet") + ")";
    if (why.empty()) {
        std::lock_guard<sim::host_lock> lock(detail::chain_mutex());
        const int32_t refused = sim_connect(from->object, outlet, to->object, inlet);
        if (refused == 0)
            return true;
        if (refused == sim_connect_signal_to_message)
            why = "outlet " + std::to_string(outlet) + " sends a signal, and inlet " +
                  std::to_string(inlet) + " takes no signal (the host connects signal outlets " +
                  "to signal inlets only)";
        else
            why = "the host refused the connection";
    }
    if (error)
        *error = why;
    return false;
}

bool send(Box* b, int inlet, const std::string& selector, const std::vector<t_atom>& atoms,
          std::string* error) {
    if (atoms.size() > 32767) {
        if (error)
            *error = "too many atoms";
        return false;
    }
    std::vector<t_atom> argv = atoms;
    return send_atoms(b, inlet, gensym(selector == "obj" ? kmr_str_obj : selector.c_str()),
                      static_cast<short>(argv.size()), argv.empty() ? nullptr : argv.data(), error);
}

namespace {

// Says why a message to the inlet was refused (out of the way of a
// delivery); false.
[[gnu::noinline]] bool refused(Box* b, int inlet, std::string* error) {
    if (!error)
        return false;
    if (!b)
        *error = "no such box";
    else if (inlet < 0 || inlet >= box_inlets(b))
        *error = "inlet " + std::to_string(inlet) + " out of range (the box has " +
                 count_of(box_inlets(b), "inlet") + ")";
    else
        *error = "inlet " + std::to_string(inlet) + " does not exist";
    return false;
}

} // namespace

bool send_atoms(Box* b, int inlet, t_symbol* selector, short count, t_atom* atoms,
                std::string* error) {
    // The host refuses an inlet it does not have; the range is asked for only
    // then, and for the print class, whose messages do not reach the host.
    if (b && inlet >= 0) {
        if (detail::is_print_box(b->object) && inlet < box_inlets(b) &&
            detail::print_message_any(b->object, selector, count, atoms))
            return true;
        if (sim_send(b->object, inlet, selector, count, count > 0 ? atoms : nullptr) >= 0)
            return true;
    }
    return refused(b, inlet, error);
}

} // namespace embed
