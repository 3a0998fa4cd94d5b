// Declarations of the plug-ins' object classes: description, arguments,
// messages, attributes, inlets and outlets with their help texts.
#include <algorithm>
#include <map>
#include <mutex>

#include "extclass.h"

namespace kmr {
namespace {

// Keeps the table of declared object classes and answers look-ups and help requests from it. Each
// class symbol maps to one record, made on first request under the registry lock; the declaring
// calls then fill its private part with arguments, messages, attributes and ports. Repeated
// declarations replace earlier ones, by index for arguments and ports and by name for the rest.
// The lock covers only the table, not the contents of a record. Attributes also become host
// methods when a host class is current, so they should be declared after setup.
std::mutex& registry_lock() {
    static auto* m = new std::mutex;
    return *m;
}

// Allocated once and not deleted, so the table stays usable while other static objects are being
// destroyed.
std::map<t_symbol*, kmrext_class*>& registry() {
    static auto* r = new std::map<t_symbol*, kmrext_class*>;
    return *r;
}

// Keeps the vector sorted with one entry per index. Adding 1 to entries 0 and 2 finds 2 and
// inserts before it; adding 2 again overwrites the old entry.
template <class T> void put_by_index(std::vector<T>& v, T d) {
    auto it = std::find_if(v.begin(), v.end(), [&](const T& x) { return x.index >= d.index; });
    if (it != v.end() && it->index == d.index)
        *it = std::move(d);
    else
        v.insert(it, std::move(d));
}

// The host method of every declared attribute: "NAME value..." sets it.
void attribute_method(void* object, t_symbol* s, short argc, t_atom* argv) {
    // One host method serves all attributes, so the selector is what tells them apart. The look-up
    // happens at each call, so a replaced declaration takes effect without registering again.
    kmrext_class* c = box_class(object);
    named_decl* attr = c && s ? find_named(c->priv->attributes, s->s_name) : nullptr;
    if (!attr) {
        kmrext_error(object, "unknown attribute '%s'", s ? s->s_name : "");
        return;
    }
    apply_attribute(object, *attr, argc, argv);
}

} // namespace

// Matches by symbol identity. The returned record stays valid after the lock is released, because
// no entry is erased from the table.
kmrext_class* find_class(t_symbol* name) {
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

const char* text_or_empty(const char* s) {
    return s ? s : "";
}

// The result points into the vector, so adding an element may leave it dangling; use it before the
// next declaration.
named_decl* find_named(std::vector<named_decl>& v, const char* name) {
    for (named_decl& d : v)
        if (d.name == name)
            return &d;
    return nullptr;
}

} // namespace kmr

using namespace kmr;

extern "C" {

KMRAPI kmrext_class* kmrext_class_new(t_symbol* name) {
    if (!name) {
        kmrext_error(nullptr, "class without a name");
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registry_lock());
    // The reference is to the table's own slot, null for a new name, so assigning to it below also
    // registers the record. Its host_class starts out null.
    kmrext_class*& c = registry()[name];
    // A second declaration of the same name gets the same record; the
    // declarations it repeats replace the first ones.
    if (!c)
        c = new kmrext_class{nullptr, name, new kmrext_class_private};
    return c;
}

KMRAPI void kmrext_class_descr(kmrext_class* c, const char* brief, const char* text) {
    if (!c)
        return;
    c->priv->brief = text_or_empty(brief);
    c->priv->text = text_or_empty(text);
}

KMRAPI void kmrext_class_argument(kmrext_class* c, int32_t index, hxs_class* type, t_method handler,
                                  const t_atom* default_value, const char* help) {
    if (!c || index < 0)
        return;
    arg_decl d{index, type, handler, false, {ATOM_NONE, {0}}, text_or_empty(help)};
    // The two marker pointers are ruled out before the atom is read, so either of them, like null
    // or an ATOM_NONE atom, means "no default".
    if (default_value && default_value != hxs_nix && default_value != hxs_null &&
        default_value->a_type != ATOM_NONE) {
        d.has_default = true;
        d.default_value = *default_value;
    }
    put_by_index(c->priv->arguments, std::move(d));
}

KMRAPI void kmrext_class_message(kmrext_class* c, const char* name, hxs_class* type,
                                 t_method handler, const char* help) {
    if (!c || !name)
        return;
    named_decl d{name, type, handler, text_or_empty(help)};
    if (named_decl* old = find_named(c->priv->messages, name))
        *old = std::move(d);
    else
        c->priv->messages.push_back(std::move(d));
}

KMRAPI void kmrext_class_attribute(kmrext_class* c, const char* name, hxs_class* type,
                                   t_method setter, const char* help) {
    if (!c || !name)
        return;
    named_decl d{name, type, setter, text_or_empty(help)};
    // A known name already has its host method if a class was current the first time, so only the
    // record changes here.
    if (named_decl* old = find_named(c->priv->attributes, name)) {
        *old = std::move(d);
        return;
    }
    c->priv->attributes.push_back(std::move(d));
    // addmess works on the current host class. Without one, the attribute is recorded but gets no
    // message of its own.
    if (sim_class_current())
        addmess((t_method)attribute_method, name, ARG_VARARGS, ARG_END);
}

KMRAPI void kmrext_class_inlet(kmrext_class* c, int32_t index, hxs_class* type, t_method handler,
                               const char* help) {
    if (!c || index < 0)
        return;
    put_by_index(c->priv->inlets, port_decl{index, type, handler, text_or_empty(help)});
}

KMRAPI void kmrext_class_outlet(kmrext_class* c, int32_t index, hxs_class* type, const char* help) {
    if (!c || index < 0)
        return;
    put_by_index(c->priv->outlets, port_decl{index, type, nullptr, text_or_empty(help)});
}

KMRAPI void kmrext_class_dsp(kmrext_class* c) {
    if (c)
        c->priv->dsp = true;
}

// Writes one line per declaration, such as "inlet 0 (signal): ...", and returns 1; an unknown
// class or a null buffer gives 0 with nothing written.
KMRAPI int32_t kmrsim_class_help(t_symbol* name, sim_binbuf* out) {
    kmrext_class* c = name ? find_class(name) : nullptr;
    if (!c || !out)
        return 0;
    const kmrext_class_private& p = *c->priv;
    auto line = [&](const std::string& s) { sim_binbuf_append(out, s.c_str()); };
    line(std::string(name->s_name) + ": " + p.brief);
    if (!p.text.empty())
        line("  " + p.text);
    if (p.dsp)
        line("signal object");
    for (const arg_decl& a : p.arguments)
        line("argument " + std::to_string(a.index) + ": " + a.help);
    for (const named_decl& m : p.messages)
        line("message " + m.name + ": " + m.help);
    for (const named_decl& a : p.attributes)
        line("attribute " + a.name + ": " + a.help);
    auto port = [&](const char* what, const port_decl& d) {
        line(std::string(what) + " " + std::to_string(d.index) +
             (d.type == kmrext_pseudoclass_signal ? " (signal)" : "") + ": " + d.help);
    };
    for (const port_decl& d : p.inlets)
        port("inlet", d);
    for (const port_decl& d : p.outlets)
        port("outlet", d);
    return 1;
}

} // extern "C"
