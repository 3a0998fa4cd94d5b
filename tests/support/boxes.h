// Boxes for the tests that drive whole classes through the embedding layer:
// made (in the root patcher or another), connected and sent to with the
// reason of a failure shown, and freed newest first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "embed/embed.h"

namespace zeb_test {

// In the root patcher unless one is given.
inline zh::Box* make(const std::string& class_name, const std::vector<t_atom>& args,
                     zh::Patcher* p = nullptr) {
    std::string error;
    zh::Box* b = zh::box_new(p ? p : zh::root(), class_name, args, &error);
    EXPECT_TRUE(b) << class_name << ": " << error;
    return b;
}

inline void connect(zh::Box* from, int outlet, zh::Box* to, int inlet) {
    std::string error;
    EXPECT_TRUE(zh::connect(from, outlet, to, inlet, &error)) << error;
}

inline void send(zh::Box* b, int inlet, const std::string& selector,
                 const std::vector<t_atom>& atoms) {
    std::string error;
    EXPECT_TRUE(zh::send(b, inlet, selector, atoms, &error)) << error;
}

// Stops signal processing, then frees the boxes, newest first.
inline void free_all(std::vector<zh::Box*>& boxes) {
    zh::dsp_none();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        zh::box_free(*it);
    boxes.clear();
}

} // namespace zeb_test
