// The plug-in loader: lazy loading by class name, each plug-in with its own
// globals, failures with their reasons, the search path in order.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, LoadsLazilyAndEachPluginKeepsItsOwnGlobals) {
    EXPECT_EQ(sim_class_find(gensym("zebtest.a")), nullptr);
    EXPECT_EQ(sim_class_find(gensym("zebtest.b")), nullptr);
    embed::Box* a1 = make(embed::root(), "zebtest.a");
    EXPECT_NE(sim_class_find(gensym("zebtest.a")), nullptr);
    EXPECT_EQ(sim_class_find(gensym("zebtest.b")), nullptr);
    embed::Box* a2 = make(embed::root(), "zebtest.a");
    embed::Box* b1 = make(embed::root(), "zebtest.b");
    ASSERT_TRUE(a1 && a2 && b1);
    send(a1, "bump");
    send(a2, "bump");
    send(b1, "bump");
    EXPECT_EQ(embed::console_take(),
              (Lines{"zebtest.a main", "zebtest.b main", "zebtest.a bumps 1 main 1",
                     "zebtest.a bumps 2 main 1", "zebtest.b bumps 1 main 1"}));
    embed::box_free(a1);
    embed::box_free(a2);
    embed::box_free(b1);
    EXPECT_EQ(embed::console_take(),
              (Lines{"zebtest.a freed", "zebtest.a freed", "zebtest.b freed"}));
}

TEST_F(Embed, LoaderFailuresGiveReasonsAndMainRunsOnce) {
    struct Case {
        std::string name;
        const char* reason;
    } cases[] = {
        {"zebtest.none", "no plug-in 'zebtest.none"},
        {"", "empty class name"},
        {"../test-plugins/zebtest.a", "may not begin with '.'"},
        {".zebtest.a", "may not begin with '.'"},
        {"test-plugins/zebtest.a", "may not contain"},
        {"test-plugins\\zebtest.a", "may not contain"},
        {std::string("zebtest.a\0x", 11), "may not contain"},
        {"zebtest.fail", "main returned 0"},
        {"zebtest.noclass", "defines no class 'zebtest.noclass'"},
        {"zebtest.nomain", "no entry routine 'main'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(embed::load_class(c.name, &error)) << c.name;
        EXPECT_TRUE(contains(error, c.reason)) << c.name << ": " << error;
        error.clear();
        EXPECT_EQ(embed::box_new(embed::root(), c.name, {}, &error), nullptr) << c.name;
        EXPECT_TRUE(contains(error, c.reason)) << c.name << ": " << error;
    }
    // Each failing main ran once although each class was asked for twice.
    EXPECT_EQ(embed::console_take(), (Lines{"zebtest.fail main", "zebtest.noclass main"}));
}

TEST_F(Embed, SearchesThePathInOrder) {
    // One class in two directories: the first directory of the path wins.
    fs::path fixtures = ZEB_TEST_PLUGIN_DIR;
    embed::clear_plugin_paths();
    embed::add_plugin_path((fixtures / "first").string());
    embed::add_plugin_path((fixtures / "second").string());
    embed::Box* b = make(embed::root(), "zebtest.order");
    embed::clear_plugin_paths();
    embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
    ASSERT_TRUE(b);
    send(b, "bump");
    embed::box_free(b);
    EXPECT_EQ(embed::console_take(), (Lines{"first main", "first bumps 1 main 1", "first freed"}));
}
