// Boxes of every class made and freed a thousand times while signal
// processing runs (the sanitizer build checks that nothing leaks and nothing
// is used after it is freed), and the package's shared parts made once per
// process whatever the order in which the plug-ins load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/package.h"
#include "embed/embed.h"
#include "support/boxes.h"

namespace {

using zeb_test::make;
using zeb_test::send;

const char* const banner = "Zebrant, multi-representation overlap add audio processing for KMR 2.2";

struct Order {
    const char* name;
    std::vector<const char*> classes;
};

class Cycles : public testing::TestWithParam<Order> {};

} // namespace

TEST_P(Cycles, AThousandBoxesOfEachClassWhileProcessingRuns) {
    embed::console_set_echo(false);
    embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
    const int faults = embed::host_fault_count();
    std::string error;
    for (const char* name : GetParam().classes)
        ASSERT_TRUE(embed::load_class(name, &error)) << error;

    // One banner, one record, one delayline class in the process.
    zeb_package* record = zeb_package_get();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->delayline_class, nullptr);
    hxs_class* delayline_class = record->delayline_class;
    int banners = 0;
    for (const std::string& line : embed::console_take())
        banners += line == banner;
    EXPECT_EQ(banners, 1);

    // A line for the overlap-add boxes to find, and the chain running.
    embed::Box* keeper = make("zeb.dline~", {embed::atom_symbol("cycles_line")});
    embed::DspSettings settings;
    settings.vector_size = 16;
    settings.io_vector_size = 32;
    embed::dsp_on(settings);
    fmat* frame = embed::matrix_make("cycles_frame", 16, 2);
    for (int cycle = 0; cycle < 1000; ++cycle) {
        embed::Box* gen = make("zeb.gen=", {embed::atom_symbol(cycle % 2 ? "sine" : "cosine"),
                                            embed::atom_int(cycle), embed::atom_float(0.5f)});
        embed::Box* line =
            make("zeb.dline~", {embed::atom_symbol(cycle % 3 ? "cycles_line" : "own"),
                                embed::atom_int(10 + cycle % 50)});
        embed::Box* ola =
            make("zebex.ola~", {embed::atom_symbol("cycles_line"), embed::atom_int(cycle)});
        embed::Box* print = make("print", {embed::atom_symbol("cycles")});
        ASSERT_TRUE(gen && line && ola && print);
        ASSERT_TRUE(embed::connect(gen, 0, ola, 0, &error)) << error;
        ASSERT_TRUE(embed::connect(gen, 0, print, 0, &error)) << error;
        if (cycle % 10 == 0)
            embed::dsp_on(settings); // a restart, beside the rebuilds that signal boxes make
        send(gen, 0, "obj", {embed::atom_object(frame)});
        send(line, 0, "freeze", {embed::atom_int(cycle % 2)});
        send(line, 0, "clear", {});
        embed::run_vectors(2);
        // Freed in another order each time, some while in the chain.
        std::vector<embed::Box*> order = {gen, line, ola, print};
        std::rotate(order.begin(), order.begin() + cycle % 4, order.end());
        for (embed::Box* b : order)
            embed::box_free(b);
        embed::run_vectors(1);
    }
    embed::dsp_none();
    embed::box_free(keeper);
    EXPECT_EQ(zeb_package_get(), record);
    EXPECT_EQ(record->delayline_class, delayline_class);
    for (const embed::ConsoleLine& line : embed::console_take_lines())
        if (line.kind != embed::ConsoleLine::Post) {
            // zebex.ola~ says that TIME "cycle" is under the line's block
            if (line.text.starts_with("zebex.ola~: TIME "))
                continue;
            EXPECT_NE(line.text.find("is already in use"), std::string::npos) << line.text;
        }
    EXPECT_EQ(embed::host_fault_count(), faults);
}

INSTANTIATE_TEST_SUITE_P(
    LoadOrders, Cycles,
    testing::Values(Order{"GenFirst", {"zeb.gen=", "zeb.dline~", "zebex.ola~"}},
                    Order{"DlineFirst", {"zeb.dline~", "zeb.gen=", "zebex.ola~"}},
                    Order{"ExampleFirst", {"zebex.ola~", "zeb.dline~", "zeb.gen="}}),
    [](const testing::TestParamInfo<Order>& info) { return std::string(info.param.name); });
