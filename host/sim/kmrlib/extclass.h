// Declared classes, shared by the kmrlib sources that declare them, make
// their boxes and save them.
#pragma once

#include <string>
#include <vector>

#include "kmrlib_internal.h"

namespace kmr {

struct arg_decl {
    int32_t index;
    hxs_class* type;
    t_method handler;
    bool has_default;
    t_atom default_value;
    std::string help;
};

struct named_decl { // messages and attributes
    std::string name;
    hxs_class* type;
    t_method handler;
    std::string help;
};

struct port_decl { // inlets and outlets
    int32_t index;
    hxs_class* type;
    t_method handler;
    std::string help;
};

} // namespace kmr

struct kmrext_class_private {
    std::string brief;
    std::string text;
    std::vector<kmr::arg_decl> arguments;  // by index
    std::vector<kmr::named_decl> messages; // in declaration order
    std::vector<kmr::named_decl> attributes;
    std::vector<kmr::port_decl> inlets; // by index
    std::vector<kmr::port_decl> outlets;
    bool dsp = false;
};

namespace kmr {

typedef void (*varargs_handler)(void* object, short argc, t_atom* argv);
typedef void (*symbol_handler)(void* object, t_symbol* s);
typedef void (*void_handler)(void* object);

// The declared class of that name, or null.
kmrext_class* find_class(t_symbol* name);
// The declared class of a box, or null.
kmrext_class* box_class(void* object);
const char* text_or_empty(const char* s);
bool is_symbol(const t_atom& a);
named_decl* find_named(std::vector<named_decl>& v, const char* name);
void apply_attribute(void* object, const named_decl& attr, short argc, t_atom* argv);
bool is_attribute_name(const t_atom& a);
// Index of the first @name with no value before the next @name or the end; -1 if none.
int32_t valueless_attribute(short argc, const t_atom* argv);
// Keeps the box's creation text for maxext_save, and forgets it.
void save_arguments(void* object, short argc, t_atom* argv);
void forget_saved(void* object);

} // namespace kmr
