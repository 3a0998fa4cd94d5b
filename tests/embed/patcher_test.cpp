// Patchers, boxes, connections and messages.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, BadInletsAndOutletsAreRefusedUnknownSelectorsReported) {
    embed::Box* p = make(embed::root(), "print");
    embed::Box* a = make(embed::root(), "zebtest.c");
    ASSERT_TRUE(p && a);
    std::string error;
    EXPECT_FALSE(embed::send(p, 1, "int", {embed::atom_int(1)}, &error));
    EXPECT_TRUE(contains(error, "inlet 1 out of range")) << error;
    EXPECT_FALSE(embed::send(p, -1, "int", {embed::atom_int(1)}, &error));
    EXPECT_FALSE(embed::connect(p, 0, a, 0, &error));
    EXPECT_TRUE(contains(error, "outlet 0 out of range")) << error;
    EXPECT_FALSE(embed::connect(a, 0, p, 3, &error));
    EXPECT_TRUE(contains(error, "inlet 3 out of range")) << error;
    EXPECT_TRUE(embed::connect(a, 0, p, 0, &error)) << error;
    embed::console_take();
    EXPECT_TRUE(embed::send(a, 0, "nonsense", {}, &error));
    EXPECT_EQ(embed::console_take(), (Lines{"zebtest.c: doesn't understand \"nonsense\""}));
    EXPECT_EQ(embed::box_new(embed::root(), "zebtest.c", {embed::atom_symbol("refuse")}, &error),
              nullptr);
    EXPECT_TRUE(contains(error, "refused")) << error;
    embed::box_free(a);
    embed::box_free(p);
}

TEST_F(Embed, FreeingAPatcherFreesItsBoxesAndSubPatchers) {
    embed::Patcher* outer = embed::patcher_new(nullptr);
    embed::Patcher* inner = embed::patcher_new(outer);
    ASSERT_TRUE(outer && inner);
    make(outer, "zebtest.c");
    make(inner, "zebtest.c");
    embed::console_take();
    embed::patcher_free(outer);
    EXPECT_EQ(embed::console_take(), (Lines{"zebtest.c freed", "zebtest.c freed"}));
}
