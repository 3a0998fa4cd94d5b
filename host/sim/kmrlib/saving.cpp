// Saving and restoring boxes: kmrlib keeps each box's creation text, which
// is all it saves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "extclass.h"

namespace kmr {
namespace {

std::mutex& saved_lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::map<void*, std::string>& saved_texts() {
    static auto* s = new std::map<void*, std::string>;
    return *s;
}

bool reads_as_number(const char* s) {
    if (!*s)
        return false;
    char* end = nullptr;
    std::strtod(s, &end);
    return end && *end == 0;
}

void append_atom_text(std::string& out, const t_atom& a) {
    char buf[64];
    switch (a.a_type) {
    case ATOM_INT:
        std::snprintf(buf, sizeof buf, "%d", (int)a.a_w.w_int);
        out += buf;
        break;
    case ATOM_FLOAT:
        // Always with a point or exponent, so that it reads back as a float.
        std::snprintf(buf, sizeof buf, "%.9g", (double)a.a_w.w_float);
        out += buf;
        if (!std::strpbrk(buf, ".eEni"))
            out += ".0";
        break;
    case ATOM_SYMBOL: {
        const char* s = a.a_w.w_sym ? text_or_empty(a.a_w.w_sym->s_name) : "";
        if (!*s || std::strpbrk(s, " \t\"") || reads_as_number(s)) {
            out += '"';
            out += s;
            out += '"';
        } else {
            out += s;
        }
        break;
    }
    case ATOM_OBJECT: {
        // An object cannot be written down; its class name keeps the place.
        hxs_class* c = kmrrte_atom_get_class(&a);
        t_symbol* n = hxs_class_get_name(c);
        out += "<";
        out += n ? n->s_name : "object";
        out += ">";
        break;
    }
    default:
        out += "<none>";
        break;
    }
}

std::string creation_text(t_symbol* class_name, short argc, const t_atom* argv) {
    std::string text = class_name ? class_name->s_name : "";
    for (short i = 0; argv && i < argc; ++i) {
        text += ' ';
        append_atom_text(text, argv[i]);
    }
    return text;
}

} // namespace

void save_arguments(void* object, short argc, t_atom* argv) {
    kmrext_class* c = box_class(object);
    if (!c)
        return;
    std::string text = creation_text(c->name, argc, argv);
    std::lock_guard<std::mutex> guard(saved_lock());
    saved_texts()[object] = std::move(text);
}

// Forgets the creation text of a box that goes.
void forget_saved(void* object) {
    std::lock_guard<std::mutex> guard(saved_lock());
    saved_texts().erase(object);
}

} // namespace kmr

using namespace kmr;

extern "C" {

KMRAPI void maxext_save(void* object, void* binbuf) {
    if (!object || !binbuf)
        return;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(saved_lock());
        auto it = saved_texts().find(object);
        if (it != saved_texts().end())
            text = it->second;
    }
    if (text.empty()) {
        kmrext_class* c = box_class(object);
        if (!c)
            return;
        text = c->name->s_name;
    }
    sim_binbuf_append((sim_binbuf*)binbuf, text.c_str());
}

// Nothing of kmrlib's own is saved beyond the creation text, so there is
// nothing to restore.
KMRAPI void maxext_restore_kmr(void* object, t_symbol* s, short argc, t_atom* argv) {
    (void)object, (void)s, (void)argc, (void)argv;
}

// A saved scope goes to the class's "scope" attribute, when it declares one.
KMRAPI void maxext_restore_scope(void* object, t_symbol* s, short argc, t_atom* argv) {
    (void)s;
    kmrext_class* c = box_class(object);
    named_decl* attr = c ? find_named(c->priv->attributes, "scope") : nullptr;
    if (attr)
        apply_attribute(object, *attr, argc, argv);
}

// New absolute arguments replace the saved creation arguments, so that the
// next save writes them. The argument handlers are not run again: a box
// takes its arguments once, at creation.
KMRAPI void maxext_restore_absargs(void* object, t_symbol* s, short argc, t_atom* argv) {
    (void)s;
    if (argc < 0)
        argc = 0;
    save_arguments(object, argc, argv);
}

// Redefinition is the host's re-creation of the box; kmrlib only keeps the
// new arguments for saving, as for restored absolute arguments.
KMRAPI void maxext_redefine(void* object, t_symbol* s, short argc, t_atom* argv) {
    maxext_restore_absargs(object, s, argc, argv);
}

} // extern "C"
