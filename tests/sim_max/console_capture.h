// Collects console lines for the duration of a test.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

// Redirects console lines into vectors while an instance lives, and builds single atoms for tests
// to send. The constructor hands the sink a pointer to the instance, so the instance must stay
// where it was made. The destructor clears the sink altogether, so of two overlapping captures the
// first to end silences the other.
struct console_capture {
    std::vector<std::string> lines;
    std::vector<void*> objects; // what each line is about

    console_capture() {
        sim_console_set_sink(
            [](const sim_console_entry* e, void* ctx) {
                static_cast<console_capture*>(ctx)->lines.emplace_back(e->text);
                static_cast<console_capture*>(ctx)->objects.push_back(e->object);
            },
            this);
    }
    ~console_capture() { sim_console_set_sink(nullptr, nullptr); }

    bool has(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

inline t_atom int_atom(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    // Clears the whole word first, so that bytes the value does not cover are zero.
    a.a_w.w_raw = 0;
    a.a_w.w_int = v;
    return a;
}

inline t_atom float_atom(float v) {
    t_atom a;
    a.a_type = ATOM_FLOAT;
    a.a_w.w_raw = 0;
    a.a_w.w_float = v;
    return a;
}

inline t_atom symbol_atom(const char* s) {
    t_atom a;
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_sym = gensym(s);
    return a;
}
