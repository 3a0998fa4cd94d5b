// Classes: setup names a class after the load that makes it and checks the
// kinds it is given; a refused load withdraws its classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"

namespace {

// Registers classes through setup between sim_load_begin and sim_load_end, then checks lookups and
// box creation after accepted and refused loads. setup writes the class through its first argument
// and makes it current, and the add calls that follow apply to that current class, so the order is
// begin, setup, add methods, end. The constructors look their class up by name, so they depend on
// the load having named it first.
struct probe {
    t_object ob;
    int32_t spare;
};

void* probe_new(t_symbol* s, short, t_atom*) {
    t_object* x = sim_object_new(sim_class_find(s));
    sim_object_set_inlets(x, 3);
    return x;
}

void on_named(t_object*, t_symbol*, short, t_atom*) {}
void on_int(t_object*, int32_t) {}

} // namespace

TEST(Classes, SetupNamesTheClassByTheLoadAndChecksKinds) {
    console_capture console;
    t_class* made = nullptr;
    sim_load_begin(gensym("loaded.class"));
    setup(&made, reinterpret_cast<t_method>(probe_new), nullptr, sizeof(probe), nullptr,
          ARG_VARARGS, 0);
    EXPECT_EQ(sim_class_current(), made);
    // Each of these two declarations costs one console line quoting the message name, and neither
    // handler can be reached: the sends below return 1.
    addmess(reinterpret_cast<t_method>(on_named), "twice", ARG_VARARGS, ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(on_named), "odd", 3, 0);
    sim_load_end(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(sim_class_find(gensym("loaded.class")), made);
    EXPECT_EQ(sim_class_name(made), gensym("loaded.class"));
    EXPECT_EQ(sim_class_size(made), static_cast<int32_t>(sizeof(probe)));
    EXPECT_EQ(console.lines.size(), 2u);
    EXPECT_TRUE(console.has("\"twice\""));
    EXPECT_TRUE(console.has("\"odd\""));

    sim_patcher* p = sim_patcher_new(nullptr);
    t_object* x = sim_box_new(p, gensym("loaded.class"), 0, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(sim_send(x, 0, gensym("twice"), 0, nullptr), 1);
    EXPECT_EQ(sim_send(x, 0, gensym("odd"), 0, nullptr), 1);

    // Outside a load there is no name to give a class.
    t_class* orphan = reinterpret_cast<t_class*>(1);
    // The pointer starts out non-null so that the check below proves setup itself stores null when
    // it has no name to use.
    setup(&orphan, reinterpret_cast<t_method>(probe_new), nullptr, sizeof(probe), nullptr,
          ARG_VARARGS, 0);
    EXPECT_EQ(orphan, nullptr);
    EXPECT_EQ(sim_class_current(), nullptr);
    addint(reinterpret_cast<t_method>(on_int)); // no current class: an error, nothing else
    sim_patcher_free(p);
}

TEST(Classes, RefusedLoadWithdrawsItsClasses) {
    t_class* made = nullptr;
    sim_load_begin(gensym("refused.class"));
    setup(&made, reinterpret_cast<t_method>(probe_new), nullptr, sizeof(probe), nullptr,
          ARG_VARARGS, 0);
    sim_load_end(0);
    // The refused load leaves this pointer as setup wrote it. Only the lookup by name and the
    // current class are gone, so a non-null pointer does not mean that boxes can be made.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(sim_class_find(gensym("refused.class")), nullptr);
    EXPECT_EQ(sim_class_current(), nullptr);
    EXPECT_EQ(sim_box_new(nullptr, gensym("refused.class"), 0, nullptr), nullptr);
}

void* no_argument_new() {
    return sim_object_new(sim_class_find(gensym("noargs.class")));
}

TEST(Classes, EmptyKindListCreatesWithoutArguments) {
    t_class* made = nullptr;
    sim_load_begin(gensym("noargs.class"));
    // The kind list is only its closing 0, so the constructor runs without parameters even though
    // the box below is given an atom.
    setup(&made, reinterpret_cast<t_method>(no_argument_new), nullptr, sizeof(t_object), nullptr,
          0);
    sim_load_end(1);
    ASSERT_NE(made, nullptr);
    t_atom a = int_atom(3);
    t_object* x = sim_box_new(nullptr, gensym("noargs.class"), 1, &a);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->o_class, made);
    sim_box_free(x);
}
