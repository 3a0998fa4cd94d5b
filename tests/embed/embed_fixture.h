// The fixture of the embedding layer's tests: the test plug-ins on the path,
// the console taken before each test, boxes made and messages sent.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "embed/embed.h"
#include "sim/sim.h"

namespace embed_test {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class Embed : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool once = [] {
            embed::console_set_echo(false);
            embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
            return true;
        }();
        (void)once;
        embed::console_take();
    }
    void TearDown() override { embed::dsp_none(); }

    embed::Box* make(embed::Patcher* p, const std::string& cls, std::vector<t_atom> args = {}) {
        std::string error;
        embed::Box* b = embed::box_new(p, cls, args, &error);
        EXPECT_TRUE(b) << cls << ": " << error;
        return b;
    }
    void send(embed::Box* b, const std::string& sel, std::vector<t_atom> atoms = {}) {
        std::string error;
        EXPECT_TRUE(embed::send(b, 0, sel, atoms, &error)) << error;
    }
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace embed_test
