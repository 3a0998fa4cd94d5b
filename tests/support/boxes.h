// Boxes for the tests that drive whole classes through the embedding layer:
// made (in the root patcher or another), connected and sent to with the
// reason of a failure shown, and freed newest first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/embed.h"

namespace zeb_test {

// Atoms, short: an int, a float, a symbol.
inline t_atom i(int32_t v) {
    return embed::atom_int(v);
}
inline t_atom f(float v) {
    return embed::atom_float(v);
}
inline t_atom s(const char* v) {
    return embed::atom_symbol(v);
}

// In the root patcher unless one is given.
inline embed::Box* make(const std::string& class_name, const std::vector<t_atom>& args,
                        embed::Patcher* p = nullptr) {
    std::string error;
    embed::Box* b = embed::box_new(p ? p : embed::root(), class_name, args, &error);
    EXPECT_TRUE(b) << class_name << ": " << error;
    return b;
}

inline void connect(embed::Box* from, int outlet, embed::Box* to, int inlet) {
    std::string error;
    EXPECT_TRUE(embed::connect(from, outlet, to, inlet, &error)) << error;
}

inline void send(embed::Box* b, int inlet, const std::string& selector,
                 const std::vector<t_atom>& atoms) {
    std::string error;
    EXPECT_TRUE(embed::send(b, inlet, selector, atoms, &error)) << error;
}

// Stops signal processing, then frees the boxes, newest first.
inline void free_all(std::vector<embed::Box*>& boxes) {
    embed::dsp_none();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        embed::box_free(*it);
    boxes.clear();
}

} // namespace zeb_test
