// Atoms as text, and the host class "print", which writes each message it
// receives as one console line "NAME: SELECTOR ATOM...".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace embed {

// Builds atoms from plain values, turns atoms back into text, and implements a host class whose
// boxes write what they receive to the console. The int, float, list and object methods, and
// print_message_any for other selectors, all end in print_line, which joins the box's label, the
// selector and atom_text of each atom. register_print_class has to run before a box is made,
// because print_new allocates from the print_class it fills.
t_atom atom_int(int32_t v) {
    t_atom a{};
    a.a_type = ATOM_INT;
    a.a_w.w_int = v;
    return a;
}

t_atom atom_float(float v) {
    t_atom a{};
    a.a_type = ATOM_FLOAT;
    a.a_w.w_float = v;
    return a;
}

t_atom atom_symbol(const std::string& s) {
    t_atom a{};
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_sym = gensym(s.c_str());
    return a;
}

t_atom atom_object(void* object) {
    t_atom a{};
    a.a_type = ATOM_OBJECT;
    a.a_w.w_obj = object;
    return a;
}

namespace {

// The shortest "%g" text that reads back as the same float: "100", not
// "1e+02", though both read back.
std::string float_text(float v) {
    std::string best;
    char text[32];
    // Nine significant digits are enough to bring back any finite float, so best stays empty only
    // for nan.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        // For 100, one digit gives "1e+02" and three give "100", which is shorter and takes its
        // place; on equal length the text with fewer digits stays.
        if (std::strtof(text, nullptr) == v && (best.empty() || std::strlen(text) < best.size()))
            best = text;
    }
    return best.empty() ? text : best; // nan: no text reads back equal
}

} // namespace

std::string atom_text(const t_atom& a) {
    t_atom copy = a; // the packed field may be misaligned; read it from a copy
    switch (copy.a_type) {
    case ATOM_INT:
        return std::to_string(copy.a_w.w_int);
    case ATOM_FLOAT:
        return float_text(copy.a_w.w_float);
    case ATOM_SYMBOL:
        return copy.a_w.w_sym ? copy.a_w.w_sym->s_name : "";
    case ATOM_OBJECT: {
        hxs_class* cls = kmrrte_atom_get_class(&copy);
        if (!cls)
            return "<null>";
        // A matrix shows its shape, not its values: 2 rows by 3 columns gives "<fmat 2x3>".
        if (cls == fmat_class) {
            const fmat* m = static_cast<const fmat*>(copy.a_w.w_obj);
            return "<fmat " + std::to_string(fmat_get_m(m)) + "x" + std::to_string(fmat_get_n(m)) +
                   ">";
        }
        t_symbol* name = hxs_class_get_name(cls);
        return std::string("<") + (name ? name->s_name : "object") + ">";
    }
    default:
        return "<atom kind " + std::to_string(copy.a_type) + ">";
    }
}

namespace detail {
t_class* print_class = nullptr;
} // namespace detail

using detail::print_class;

namespace {

// The host header must stay the first field: the casts between t_object and print_object rely on
// both starting at the same address.
struct print_object {
    t_object ob;
    t_symbol* name;
};

void print_line(print_object* x, const char* selector, short argc, const t_atom* argv) {
    std::string line = std::string(x->name->s_name) + ": " + selector;
    for (short i = 0; i < argc; ++i) {
        line += ' ';
        line += atom_text(argv[i]);
    }
    sim_console_line(line.c_str());
}

// The label is the first argument as text, so a number works too: 5 gives "5". Further arguments
// are ignored. The label is set here in either case, since print_line reads it unchecked.
void* print_new(t_symbol*, short argc, t_atom* argv) {
    auto* x = reinterpret_cast<print_object*>(sim_object_new(print_class));
    if (!x)
        return nullptr;
    x->name = argc > 0 ? gensym(atom_text(argv[0]).c_str()) : gensym("print");
    sim_object_set_inlets(&x->ob, 1);
    sim_object_set_outlets(&x->ob, 0);
    return x;
}

void print_int(print_object* x, int32_t v) {
    t_atom a = atom_int(v);
    print_line(x, "int", 1, &a);
}

// The value arrives as a double and is narrowed first, so float_text looks for the shortest text
// of the float: 0.1 prints as "0.1".
void print_float(print_object* x, double v) {
    t_atom a = atom_float(static_cast<float>(v));
    print_line(x, "float", 1, &a);
}

void print_message(print_object* x, t_symbol* s, short argc, t_atom* argv) {
    print_line(x, s ? s->s_name : "anything", argc, argv);
}

} // namespace

namespace detail {

void register_print_class() {
    print_class = sim_class_new_named(gensym("print"), reinterpret_cast<t_method>(print_new),
                                      nullptr, static_cast<int32_t>(sizeof(print_object)));
    // These calls name no class and add to the current one, so they must follow its creation.
    addint(reinterpret_cast<t_method>(print_int));
    addfloat(reinterpret_cast<t_method>(print_float));
    addmess(reinterpret_cast<t_method>(print_message), "list", ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(print_message), kmr_str_obj, ARG_VARARGS, ARG_END);
}

std::vector<std::string> print_help() {
    return {
        "print: prints every message it receives as one console line",
        "  The line is LABEL: SELECTOR ATOM..., for example \"p: list 1 2.5 foo\"; a matrix "
        "prints as <fmat RxC>.",
        "argument 0: the label the lines start with (default: print; zebhost gives the box's "
        "label)",
        "inlet 0: any message",
    };
}

// False tells send_atoms to pass the message on to the host; true means the line is already
// written.
bool print_message_any(t_object* x, t_symbol* selector, short count, const t_atom* atoms) {
    if (!is_print_box(x))
        return false;
    // These selectors have methods of their own. gensym gives one pointer per name, so comparing
    // pointers is enough.
    static t_symbol* const handled[] = {gensym("int"), gensym("float"), gensym("list"),
                                        gensym(kmr_str_obj)};
    for (t_symbol* s : handled)
        if (selector == s)
            return false;
    print_line(reinterpret_cast<print_object*>(x), selector->s_name, count, atoms);
    return true;
}

} // namespace detail
} // namespace embed
