// Declared classes (the plug-ins' object classes) and the box side of kmrlib:
// creation, arguments and attributes, saving, assistance, DSP, errors.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kmrlib_internal.h"

namespace {

// Records what each object class declares and uses those records to create, configure, describe
// and save its boxes. Declarations collect in a per-class record found through a locked registry.
// maxext_init then makes the box and its header from the declared ports, and maxext_init_finalize
// feeds the creation atoms to the argument and attribute handlers. A second locked table maps each
// box to its creation text, which maxext_save writes and maxext_delete drops. DSP set-up, help
// texts, errors and object outlets work from the same header.
struct arg_decl {
    int32_t index;
    hxs_class* type;
    t_method handler;
    bool has_default;
    t_atom default_value;
    std::string help;
};

// The type decides how an attribute's handler is called, so the two must be declared to match; see
// apply_attribute.
struct named_decl { // messages and attributes
    std::string name;
    hxs_class* type;
    t_method handler;
    std::string help;
};

// A type of kmrext_pseudoclass_signal makes the port count as a signal port in maxext_init.
// Outlets leave the handler null.
struct port_decl { // inlets and outlets
    int32_t index;
    hxs_class* type;
    t_method handler;
    std::string help;
};

} // namespace

// Reached through the priv pointer of kmrext_class. Arguments and ports stay sorted by index, with
// one entry per index, because they are added through put_by_index.
struct kmrext_class_private {
    std::string brief;
    std::string text;
    std::vector<arg_decl> arguments;  // by index
    std::vector<named_decl> messages; // in declaration order
    std::vector<named_decl> attributes;
    std::vector<port_decl> inlets; // by index
    std::vector<port_decl> outlets;
    // Set by kmrext_class_dsp and printed in the class help; the signal counts of a box come from
    // its ports instead.
    bool dsp = false;
};

namespace {

// Handlers are stored as plain t_method and must be cast back to their real signature before the
// call. These are the three forms in use here.
typedef void (*varargs_handler)(void* object, short argc, t_atom* argv);
typedef void (*symbol_handler)(void* object, t_symbol* s);
typedef void (*void_handler)(void* object);

// Set at load: outlets may be driven from clock tasks, which must not wait
// on the symbol table.
t_symbol* obj_selector = nullptr;

// Allocated once and not deleted, so the lock remains usable while static objects are being
// destroyed. It is not recursive: code holding it must not call find_class.
std::mutex& registry_lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::map<t_symbol*, kmrext_class*>& registry() {
    static auto* r = new std::map<t_symbol*, kmrext_class*>;
    return *r;
}

// Compares symbols by identity, not by text. The record may be used after the lock is released,
// since no entry is ever taken out of the registry.
kmrext_class* find_class(t_symbol* name) {
    std::lock_guard<std::mutex> guard(registry_lock());
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second;
}

// Creation text of each box, for maxext_save.
std::mutex& saved_lock() {
    static auto* m = new std::mutex;
    return *m;
}

// Keyed by the object's address. maxext_delete has to erase the entry, or a later box at the same
// address could be saved with the old text.
std::map<void*, std::string>& saved_texts() {
    static auto* s = new std::map<void*, std::string>;
    return *s;
}

const char* text_or_empty(const char* s) {
    return s ? s : "";
}

// Finds the first entry whose index is not below the new one, then replaces it if equal or inserts
// before it. With entries 0 and 2, adding 1 gives 0, 1, 2, while adding 2 replaces the last.
template <class T> void put_by_index(std::vector<T>& v, T d) {
    auto it = std::find_if(v.begin(), v.end(), [&](const T& x) { return x.index >= d.index; });
    if (it != v.end() && it->index == d.index)
        *it = std::move(d);
    else
        v.insert(it, std::move(d));
}

// Returns a pointer into the vector, which a later push_back may invalidate. Names are compared
// exactly, including case.
named_decl* find_named(std::vector<named_decl>& v, const char* name) {
    for (named_decl& d : v)
        if (d.name == name)
            return &d;
    return nullptr;
}

// Null covers both a null object and one that belongs to no declared class.
kmrext_class* box_class(void* object) {
    return object ? ((hxs_object*)object)->ext : nullptr;
}

// A symbol atom with a null pointer does not count, so callers may follow w_sym once this returns
// true.
bool is_symbol(const t_atom& a) {
    return a.a_type == ATOM_SYMBOL && a.a_w.w_sym;
}

// Shared by creation attributes, attribute messages and restored scopes, so all three obey the
// same rules. A symbol type needs a symbol as its first atom and ignores the rest; the void type
// ignores the atoms altogether; other types receive them all, with a null list when the count is
// zero.
void apply_attribute(void* object, const named_decl& attr, short argc, t_atom* argv) {
    if (!attr.handler)
        return;
    if (attr.type == hxs_symbol_class) {
        if (argc < 1 || !argv || !is_symbol(argv[0])) {
            kmrext_error(object, "attribute '%s' needs a symbol value", attr.name.c_str());
            return;
        }
        ((symbol_handler)attr.handler)(object, argv[0].a_w.w_sym);
    } else if (attr.type == hxs_void_class) {
        ((void_handler)attr.handler)(object);
    } else {
        ((varargs_handler)attr.handler)(object, argc, argc > 0 ? argv : nullptr);
    }
}

// The host method of every declared attribute: "NAME value..." sets it.
void attribute_method(void* object, t_symbol* s, short argc, t_atom* argv) {
    // The host calls this one routine for every attribute and the selector says which is meant.
    // Looking it up on each call lets a repeated declaration change the handler without a new
    // addmess.
    kmrext_class* c = box_class(object);
    named_decl* attr = c && s ? find_named(c->priv->attributes, s->s_name) : nullptr;
    if (!attr) {
        kmrext_error(object, "unknown attribute '%s'", s ? s->s_name : "");
        return;
    }
    apply_attribute(object, *attr, argc, argv);
}

// Only the first character is looked at, so a symbol starting with '@' cannot be passed as an
// attribute's value.
bool is_attribute_name(const t_atom& a) {
    return is_symbol(a) && a.a_w.w_sym->s_name && a.a_w.w_sym->s_name[0] == '@';
}

// Index of the first @name with no value before the next @name or the end; -1 if none.
int32_t valueless_attribute(short argc, const t_atom* argv) {
    for (int32_t i = 0; argv && i < argc; ++i)
        if (is_attribute_name(argv[i]) && (i + 1 >= argc || is_attribute_name(argv[i + 1])))
            return i;
    return -1;
}

// True only if strtod consumes the whole text: "10" and "1e3" pass, "10ms" does not. With nothing
// to convert, end stays at the start, where the character is not the terminator. Words such as
// "inf" and "nan" count as numbers as well.
bool reads_as_number(const char* s) {
    if (!*s)
        return false;
    char* end = nullptr;
    std::strtod(s, &end);
    return end && *end == 0;
}

// Writes an atom so that its kind can be told from the text: floats keep a point or exponent, and
// symbols that would read as numbers are quoted.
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
        // "%.9g" prints 2.0 as "2", which would read back as an int, so ".0" is added. The letters
        // n and i catch "inf" and "nan", which must stay as they are.
        if (!std::strpbrk(buf, ".eEni"))
            out += ".0";
        break;
    case ATOM_SYMBOL: {
        const char* s = a.a_w.w_sym ? text_or_empty(a.a_w.w_sym->s_name) : "";
        // Quotes keep an empty symbol visible, keep one with blanks in a single piece, and keep
        // the symbol "10" apart from the int 10.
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

// Joins the class name and the atoms with single spaces: class "foo" with int 3 and float 2 gives
// "foo 3 2.0". A null list gives the name alone.
std::string creation_text(t_symbol* class_name, short argc, const t_atom* argv) {
    std::string text = class_name ? class_name->s_name : "";
    for (short i = 0; argv && i < argc; ++i) {
        text += ' ';
        append_atom_text(text, argv[i]);
    }
    return text;
}

// Replaces any text already kept for this object. The text is built before the lock is taken, so
// other boxes wait only for the table update.
void save_arguments(void* object, short argc, t_atom* argv) {
    kmrext_class* c = box_class(object);
    if (!c)
        return;
    std::string text = creation_text(c->name, argc, argv);
    std::lock_guard<std::mutex> guard(saved_lock());
    saved_texts()[object] = std::move(text);
}

} // namespace

namespace kmr {

// Goes from the most specific name to the least: declared class, kmrlib class, host class, then a
// fixed word. It accepts null, which lets errors be reported before an object exists.
const char* object_name(void* object) {
    hxs_object* x = (hxs_object*)object;
    if (!x)
        return "kmrlib";
    if (x->ext && x->ext->name)
        return x->ext->name->s_name;
    if (x->cls && x->cls->name)
        return x->cls->name->s_name;
    if (x->host.o_class && sim_class_name(x->host.o_class))
        return sim_class_name(x->host.o_class)->s_name;
    return "kmrlib";
}

// Formats into a fixed buffer and passes the result as an argument, so percent signs in it are
// harmless; text beyond 1023 characters is cut.
void fault(void* object, const char* fmt, ...) {
    char message[1024] = "";
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    sim_host_fault("%s: %s", object_name(object), message);
}

// Fills obj_selector ahead of time; until it has run, kmrext_outlet_object would send a null
// selector.
void set_selectors() {
    obj_selector = gensym(kmr_str_obj);
}

} // namespace kmr

extern "C" {

// ---- declarations -----------------------------------------------------------

KMRAPI kmrext_class* kmrext_class_new(t_symbol* name) {
    if (!name) {
        kmrext_error(nullptr, "class without a name");
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(registry_lock());
    // operator[] creates a null slot for a new name, and the reference lets the assignment below
    // fill that slot in place.
    kmrext_class*& c = registry()[name];
    // A second declaration of the same name gets the same record; the
    // declarations it repeats replace the first ones.
    if (!c)
        c = new kmrext_class{nullptr, name, new kmrext_class_private};
    return c;
}

// Both texts are replaced together; a null one becomes empty, and an empty long text gets no line
// in the help.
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
    // hxs_nix and hxs_null are compared as pointers before the atom's kind is read. All the
    // excluded cases mean the argument is simply skipped when the box is created without it.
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
    // Returns before addmess, so repeating a declaration does not add the host method a second
    // time.
    if (named_decl* old = find_named(c->priv->attributes, name)) {
        *old = std::move(d);
        return;
    }
    c->priv->attributes.push_back(std::move(d));
    // The method is added to the current host class, so the class must have been set up first.
    // Otherwise the attribute still works as an @name at creation but not as a message.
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

// Arguments and ports are listed by index, messages and attributes in the order declared. Returns
// 1 when written, or 0 for an unknown class or a null buffer.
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

// ---- boxes ------------------------------------------------------------------

KMRAPI void* maxext_init(t_symbol* class_name, void* patcher, short* argc, t_atom** argv) {
    // A class that is declared but has no host class attached yet is refused too, since there
    // would be nothing to create an object from.
    kmrext_class* c = class_name ? find_class(class_name) : nullptr;
    if (!c || !c->host_class) {
        kmrext_error(nullptr, "no declared class '%s'",
                     class_name ? text_or_empty(class_name->s_name) : "");
        return nullptr;
    }
    // An object smaller than the header would be overrun by the field assignments below.
    if (sim_class_size(c->host_class) < (int32_t)sizeof(hxs_object)) {
        kmrext_error(nullptr, "class '%s' is smaller than a kmrlib object header",
                     class_name->s_name);
        return nullptr;
    }
    // A malformed tail is refused before anything is made, since the
    // creation routine then returns no object and nothing would free it.
    short n = argc ? *argc : 0;
    // The list is read only when the count is positive; a positive count without a list is then
    // treated as no atoms at all.
    t_atom* atoms = argv && n > 0 ? *argv : nullptr;
    if (n > 0 && !atoms)
        n = 0;
    int32_t bad = valueless_attribute(n, atoms);
    if (bad >= 0) {
        // Uses post with the class name, because without an object kmrext_error could only print
        // the fixed fallback name. The + 1 leaves out the '@'.
        post("%s: no value for attribute '%s'", class_name->s_name,
             atoms[bad].a_w.w_sym->s_name + 1);
        return nullptr;
    }
    t_object* obj = sim_object_new(c->host_class);
    if (!obj)
        return nullptr;
    hxs_object* x = (hxs_object*)obj;
    const kmrext_class_private& p = *c->priv;
    // A box has at least one inlet even if its class declares none, but it may have no outlets.
    int32_t inlets = 1, outlets = 0, sig_inlets = 0, sig_outlets = 0;
    // The largest index decides the inlet count, so gaps are filled: declarations at 0 and 2 make
    // 3 inlets. The comparison adds 1 for each signal inlet.
    for (const port_decl& d : p.inlets) {
        inlets = std::max(inlets, d.index + 1);
        sig_inlets += d.type == kmrext_pseudoclass_signal;
    }
    for (const port_decl& d : p.outlets) {
        outlets = std::max(outlets, d.index + 1);
        sig_outlets += d.type == kmrext_pseudoclass_signal;
    }
    x->refcount = 1;
    x->ext = c;
    x->cls = nullptr;
    x->space = kmr::patcher_space((sim_patcher*)patcher);
    x->sig_inlets = sig_inlets;
    x->sig_outlets = sig_outlets;
    // One cleared entry per signal inlet, so the counts read as 0 until something writes them.
    // maxext_delete frees the array.
    x->connections = sig_inlets > 0
                         ? (int32_t*)sysmem_newptrclear((size_t)sig_inlets * sizeof(int32_t))
                         : nullptr;
    // If the allocation failed, a count of zero stops readers from indexing a null array. It has
    // to come before the host is told the signal counts.
    if (sig_inlets > 0 && !x->connections)
        x->sig_inlets = 0;
    sim_object_set_inlets(obj, inlets);
    sim_object_set_outlets(obj, outlets);
    sim_object_set_signals(obj, x->sig_inlets, sig_outlets);
    // Saves the whole list, attributes included, so that a saved box can be written with
    // everything it was created with.
    save_arguments(x, n, atoms);
    return x;
}

// For "440 2 @mode a" the result is 2. An attribute without a value anywhere in the list gives -1,
// even if the plain arguments before it are fine.
KMRAPI int32_t kmrext_init_get_argument_count(short argc, t_atom* argv) {
    if (argc < 0 || (argc > 0 && !argv) || valueless_attribute(argc, argv) >= 0)
        return -1;
    int32_t k = 0;
    while (k < argc && !is_attribute_name(argv[k]))
        ++k;
    return k;
}

// Meant to be called once the object can take its handlers' calls, as they run from here:
// arguments first, in index order, then attributes in the order typed. An attribute can therefore
// override what an argument set. A malformed list returns before any handler has run.
KMRAPI void maxext_init_finalize(void* object, short argc, t_atom* argv) {
    kmrext_class* c = box_class(object);
    if (!c) {
        kmrext_error(object, "finalize of an object of no declared class");
        return;
    }
    int32_t k = kmrext_init_get_argument_count(argc, argv);
    if (k < 0) {
        // A negative count or a missing list also gives k < 0 but has no attribute to name, hence
        // the test of bad below.
        int32_t bad = valueless_attribute(argc, argv);
        kmrext_error(object, "no value for attribute '%s'",
                     bad >= 0 ? argv[bad].a_w.w_sym->s_name + 1 : "");
        return;
    }
    const kmrext_class_private& p = *c->priv;
    for (const arg_decl& a : p.arguments) {
        if (!a.handler)
            continue;
        if (a.type == kmrext_pseudoclass_varargs || !a.type) {
            // The rest of the plain arguments goes to one handler: with k = 4, index 1 passes 3
            // atoms from atom 1. An index beyond k is clamped and passes 0 atoms, so the handler
            // still runs.
            int32_t first = std::min(a.index, k);
            ((varargs_handler)a.handler)(object, (short)(k - first), argv ? argv + first : nullptr);
            continue;
        }
        // A local copy, so the handler may use the atom only during the call. A typed atom wins
        // over the default; with neither, the handler is not called.
        t_atom value;
        if (a.index < k)
            value = argv[a.index];
        else if (a.has_default)
            value = a.default_value;
        else
            continue;
        if (a.type == hxs_symbol_class && !is_symbol(value)) {
            kmrext_error(object, "argument %d needs a symbol", (int)a.index);
            continue;
        }
        ((varargs_handler)a.handler)(object, 1, &value);
    }
    // In "1 @a 2 3 @b 4", k is 1: the first pass takes atoms 2 to 3 for "a", the second takes atom
    // 5 for "b". Each pass starts on an @name, so reading its symbol needs no check, and an
    // unknown name is reported without stopping the rest.
    for (int32_t i = k; i < argc;) {
        const char* name = argv[i].a_w.w_sym->s_name + 1; // past the '@'
        int32_t first = i + 1, end = first;
        while (end < argc && !is_attribute_name(argv[end]))
            ++end;
        named_decl* attr = find_named(c->priv->attributes, name);
        if (attr)
            apply_attribute(object, *attr, (short)(end - first), argv + first);
        else
            kmrext_error(object, "unknown attribute '%s'", name);
        i = end;
    }
}

// Releases what maxext_init attached to the object; the object's own memory is left alone.
// Clearing the pointer keeps a repeated call from freeing the array twice.
KMRAPI void maxext_delete(void* object) {
    hxs_object* x = (hxs_object*)object;
    if (!x)
        return;
    if (x->connections)
        sysmem_freeptr(x->connections);
    x->connections = nullptr;
    std::lock_guard<std::mutex> guard(saved_lock());
    saved_texts().erase(object);
}

KMRAPI void maxext_save(void* object, void* binbuf) {
    if (!object || !binbuf)
        return;
    std::string text;
    {
        // The text is copied under the lock and appended after it is released, so the binbuf call
        // does not run with the table locked.
        std::lock_guard<std::mutex> guard(saved_lock());
        auto it = saved_texts().find(object);
        if (it != saved_texts().end())
            text = it->second;
    }
    // With no text kept, the class name alone is written, which stands for a box without
    // arguments.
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
    // The selector is ignored and "scope" is looked up by its fixed name; a class that does not
    // declare it drops the atoms without an error.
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

KMRAPI void maxext_assist(void* object, void* box, int32_t msg, int32_t arg, char* dst) {
    (void)box;
    if (!dst)
        return;
    // Emptied first, so an unknown class, message number or port leaves an empty string rather
    // than old text.
    dst[0] = 0;
    kmrext_class* c = box_class(object);
    if (!c)
        return;
    const std::vector<port_decl>* ports = msg == 1   ? &c->priv->inlets
                                          : msg == 2 ? &c->priv->outlets
                                                     : nullptr;
    if (!ports)
        return;
    for (const port_decl& d : *ports)
        if (d.index == arg) {
            // dst must have room for 512 bytes, terminator included.
            std::snprintf(dst, 512, "%s", d.help.c_str());
            return;
        }
}

KMRAPI void maxext_dsp_add(void* object, t_perfroutine perform, t_signal** signals, int32_t n) {
    if (!object || !perform)
        return;
    if (n < 0 || !signals)
        n = 0;
    // The host hands the dsp method exactly the box's signals; any other
    // count reads past them, or gives the routine fewer words than it takes.
    hxs_object* x = (hxs_object*)object;
    // A null signal list has become n = 0 above, so it is refused here for a box that has signals.
    // Objects of no declared class are not checked.
    if (x->ext && n != x->sig_inlets + x->sig_outlets) {
        kmr::fault(object, "maxext_dsp_add: %d signals, the box has %d (routine not added)", (int)n,
                   (int)(x->sig_inlets + x->sig_outlets));
        return;
    }
    // The perform routine sees these after its own address: w[1] is the object, w[2] the vector
    // size and w[3] the first vector. For 3 signals, 5 words are added and the routine returns w +
    // 6.
    std::vector<intptr_t> words((size_t)n + 2);
    words[0] = (intptr_t)object;
    // Without a first signal to ask, the host's current vector size is used, so a routine with no
    // signals still gets a length.
    words[1] = n > 0 && signals[0] ? signals[0]->s_n : sim_dsp_vector_size();
    for (int32_t i = 0; i < n; ++i)
        words[(size_t)i + 2] = signals[i] ? (intptr_t)signals[i]->s_vec : 0;
    dsp_addv(perform, n + 2, words.data());
}

// ---- console and outlets --------------------------------------------------------

KMRAPI void kmrext_error(void* object, const char* fmt, ...) {
    // Starts empty so that a null format prints just the name. Formatting here and posting through
    // "%s" keeps percent signs in the message from being read as conversions.
    char message[1024] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
    }
    post("%s: %s", kmr::object_name(object), message);
}

KMRAPI void kmrext_outlet_object(void* object, int32_t outlet, void* kobject) {
    if (!object)
        return;
    // The atom lives on the stack, so it holds only for the duration of the send. The object
    // pointer is passed on as given, with no reference taken here.
    t_atom a;
    a.a_type = ATOM_OBJECT;
    a.a_w.w_obj = kobject;
    sim_outlet_send((t_object*)object, outlet, obj_selector, 1, &a);
}

} // extern "C"
