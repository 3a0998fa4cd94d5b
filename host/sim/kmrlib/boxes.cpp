// The box side of declared classes: creation with arguments and attributes,
// deletion, assistance, the DSP chain, errors and object outlets.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "extclass.h"

namespace {

// Set at load: outlets may be driven from clock tasks, which must not wait
// on the symbol table.
t_symbol* obj_selector = nullptr;

} // namespace

namespace kmr {

// Returns null both for a null object and for one whose header carries no declared class, so
// callers need a single test.
kmrext_class* box_class(void* object) {
    return object ? ((hxs_object*)object)->ext : nullptr;
}

// Checks the pointer as well as the kind, so code behind this test may follow a_w.w_sym without a
// null check.
bool is_symbol(const t_atom& a) {
    return a.a_type == ATOM_SYMBOL && a.a_w.w_sym;
}

// The declared type picks the call form: a symbol type passes the first atom's symbol and ignores
// later atoms, the void type passes the object alone, and other types pass count and atoms. The
// type must therefore match the handler's real signature. An attribute without a handler is
// skipped silently.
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

// The leading '@' alone decides, so a symbol value that begins with '@' is read as the next
// attribute's name.
bool is_attribute_name(const t_atom& a) {
    return is_symbol(a) && a.a_w.w_sym->s_name && a.a_w.w_sym->s_name[0] == '@';
}

// Returns the index of the first @name that has no value before the next @name or the end, else
// -1. For "5 @a @b 1" it returns 1, because atom 2 is a name too.
int32_t valueless_attribute(short argc, const t_atom* argv) {
    for (int32_t i = 0; argv && i < argc; ++i)
        if (is_attribute_name(argv[i]) && (i + 1 >= argc || is_attribute_name(argv[i + 1])))
            return i;
    return -1;
}

// Tries the declared class, then the kmrlib class, then the host class, so that a message names
// its source as closely as the header allows.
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

// The text is formatted first and then passed as an argument, so a percent sign in it is not read
// as a conversion. Anything past 1023 characters is cut.
void fault(void* object, const char* fmt, ...) {
    char message[1024] = "";
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    sim_host_fault(object, "%s: %s", object_name(object), message);
}

// Has to run before kmrext_outlet_object, which sends whatever obj_selector holds at that moment.
void set_selectors() {
    obj_selector = gensym(kmr_str_obj);
}

} // namespace kmr

using namespace kmr;

extern "C" {

// Makes the box and fills its header, but runs no argument or attribute handler;
// maxext_init_finalize does that later. Each refusal returns null, so the creation routine must
// test the result.
KMRAPI void* maxext_init(t_symbol* class_name, void* patcher, short* argc, t_atom** argv) {
    kmrext_class* c = class_name ? find_class(class_name) : nullptr;
    if (!c || !c->host_class) {
        kmrext_error(nullptr, "no declared class '%s'",
                     class_name ? text_or_empty(class_name->s_name) : "");
        return nullptr;
    }
    // The header is written through a cast below, so a smaller object would be written past its
    // end.
    if (sim_class_size(c->host_class) < (int32_t)sizeof(hxs_object)) {
        kmrext_error(nullptr, "class '%s' is smaller than a kmrlib object header",
                     class_name->s_name);
        return nullptr;
    }
    // A malformed tail is refused before anything is made, since the
    // creation routine then returns no object and nothing would free it.
    short n = argc ? *argc : 0;
    t_atom* atoms = argv && n > 0 ? *argv : nullptr;
    if (n > 0 && !atoms)
        n = 0;
    int32_t bad = valueless_attribute(n, atoms);
    if (bad >= 0) {
        // No object exists yet for kmrext_error to take a name from, so the class name is printed
        // directly; the + 1 skips the '@'.
        post("%s: no value for attribute '%s'", class_name->s_name,
             atoms[bad].a_w.w_sym->s_name + 1);
        return nullptr;
    }
    t_object* obj = sim_object_new(c->host_class);
    if (!obj)
        return nullptr;
    hxs_object* x = (hxs_object*)obj;
    const kmrext_class_private& p = *c->priv;
    int32_t inlets = 1, outlets = 0, sig_inlets = 0, sig_outlets = 0;
    // The highest index sets the number of inlets: declarations at 0 and 3 give 4 inlets, and none
    // at all still gives 1. Signal inlets are counted one by one.
    for (const port_decl& d : p.inlets) {
        inlets = std::max(inlets, d.index + 1);
        sig_inlets += d.type == kmrext_pseudoclass_signal;
    }
    for (const port_decl& d : p.outlets) {
        outlets = std::max(outlets, d.index + 1);
        sig_outlets += d.type == kmrext_pseudoclass_signal;
    }
    // The header is kmrlib's to set, field by field; the connection counts
    // are the class's "dsp" method's to write.
    x->refcount = 1;
    x->ext = c;
    x->cls = nullptr;
    x->space = kmr::patcher_space((sim_patcher*)patcher);
    x->sig_inlets = sig_inlets;
    x->sig_outlets = sig_outlets;
    x->spare = 0;
    x->connections =
        sig_inlets > 0 ? (int32_t*)sysmem_newptr((size_t)sig_inlets * sizeof(int32_t)) : nullptr;
    // Keeps the count in step with the missing array; the host is told the same reduced number
    // below.
    if (sig_inlets > 0 && !x->connections)
        x->sig_inlets = 0;
    sim_object_set_inlets(obj, inlets);
    sim_object_set_outlets(obj, outlets);
    sim_object_set_signals(obj, x->sig_inlets, sig_outlets);
    save_arguments(x, n, atoms);
    return x;
}

// Counts the plain arguments before the first @name, so "1 2 @a 3" gives 2. A result of -1 means
// an unusable list or an attribute without a value.
KMRAPI int32_t kmrext_init_get_argument_count(short argc, t_atom* argv) {
    if (argc < 0 || (argc > 0 && !argv) || valueless_attribute(argc, argv) >= 0)
        return -1;
    int32_t k = 0;
    while (k < argc && !is_attribute_name(argv[k]))
        ++k;
    return k;
}

KMRAPI void maxext_init_finalize(void* object, short argc, t_atom* argv) {
    kmrext_class* c = box_class(object);
    if (!c) {
        kmrext_error(object, "finalize of an object of no declared class");
        return;
    }
    int32_t k = kmrext_init_get_argument_count(argc, argv);
    if (k < 0) {
        // The count is also refused when it is negative or the atoms are missing, and then there
        // is no attribute to name.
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
            // Clamping to k gives an empty list when too few atoms came: index 2 with k = 1 starts
            // at 1 and passes 0 atoms.
            int32_t first = std::min(a.index, k);
            ((varargs_handler)a.handler)(object, (short)(k - first), argv ? argv + first : nullptr);
            continue;
        }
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
    // At the top of each pass argv[i] is an @name, since both k and end stop only at one or at
    // argc.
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

// Frees the connection array, not the object itself.
KMRAPI void maxext_delete(void* object) {
    hxs_object* x = (hxs_object*)object;
    if (!x)
        return;
    if (x->connections)
        sysmem_freeptr(x->connections);
    x->connections = nullptr;
    forget_saved(object);
}

KMRAPI void maxext_assist(void* object, void* box, int32_t msg, int32_t arg, char* dst) {
    (void)box;
    if (!dst)
        return;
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
            // The caller's buffer must hold 512 bytes; longer help is cut to fit.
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
    // Objects without a declared class have no port counts to compare with, so they skip this
    // check.
    if (x->ext && n != x->sig_inlets + x->sig_outlets) {
        kmr::fault(object, "maxext_dsp_add: %d signals, the box has %d (routine not added)", (int)n,
                   (int)(x->sig_inlets + x->sig_outlets));
        return;
    }
    // These become w[1] onwards in the perform routine: object, vector size, then the vectors.
    // With 2 signals that is 4 words, and the routine returns w + 5.
    std::vector<intptr_t> words((size_t)n + 2);
    words[0] = (intptr_t)object;
    words[1] = n > 0 && signals[0] ? signals[0]->s_n : sim_dsp_vector_size();
    for (int32_t i = 0; i < n; ++i)
        words[(size_t)i + 2] = signals[i] ? (intptr_t)signals[i]->s_vec : 0;
    dsp_addv(perform, n + 2, words.data());
}

// A null format still prints the object's name, with an empty message.
KMRAPI void kmrext_error(void* object, const char* fmt, ...) {
    char message[1024] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
    }
    sim_console_error(object, "%s: %s", kmr::object_name(object), message);
}

KMRAPI void kmrext_outlet_object(void* object, int32_t outlet, void* kobject) {
    if (!object)
        return;
    t_atom a;
    a.a_type = ATOM_OBJECT;
    a.a_w.w_obj = kobject;
    sim_outlet_send((t_object*)object, outlet, obj_selector, 1, &a);
}

} // extern "C"
