// Patchers, boxes, connections and messages.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, BadInletsAndOutletsAreRefusedUnknownSelectorsReported) {
    zh::Box* p = make(zh::root(), "print");
    zh::Box* a = make(zh::root(), "zebtest.c");
    ASSERT_TRUE(p && a);
    std::string error;
    // print has a single inlet and no outlets, so these indices lie just outside its range on
    // either side.
    EXPECT_FALSE(zh::send(p, 1, "int", {zh::atom_int(1)}, &error));
    EXPECT_TRUE(contains(error, "inlet 1 out of range")) << error;
    EXPECT_FALSE(zh::send(p, -1, "int", {zh::atom_int(1)}, &error));
    EXPECT_FALSE(zh::connect(p, 0, a, 0, &error));
    EXPECT_TRUE(contains(error, "outlet 0 out of range")) << error;
    EXPECT_FALSE(zh::connect(a, 0, p, 3, &error));
    EXPECT_TRUE(contains(error, "inlet 3 out of range")) << error;
    EXPECT_TRUE(zh::connect(a, 0, p, 0, &error)) << error;
    // Loading zebtest.c may have posted its main line; it is dropped so that only the complaint is
    // compared.
    zh::console_take();
    // The inlet is valid, so send succeeds; the unknown selector is reported on the console only.
    EXPECT_TRUE(zh::send(a, 0, "nonsense", {}, &error));
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.c: doesn't understand \"nonsense\""}));
    EXPECT_EQ(zh::box_new(zh::root(), "zebtest.c", {zh::atom_symbol("refuse")}, &error), nullptr);
    EXPECT_TRUE(contains(error, "refused")) << error;
    zh::box_free(a);
    zh::box_free(p);
}

TEST_F(Embed, FreeingAPatcherFreesItsBoxesAndSubPatchers) {
    zh::Patcher* outer = zh::patcher_new(nullptr);
    zh::Patcher* inner = zh::patcher_new(outer);
    ASSERT_TRUE(outer && inner);
    make(outer, "zebtest.c");
    make(inner, "zebtest.c");
    zh::console_take();
    // Only the outer patcher is freed. The second "freed" line has to come from the box in the
    // inner one, reached through its parent.
    zh::patcher_free(outer);
    EXPECT_EQ(zh::console_take(), (Lines{"zebtest.c freed", "zebtest.c freed"}));
}
