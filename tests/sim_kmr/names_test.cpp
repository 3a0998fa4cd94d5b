// Names and scopes: one name space per patcher, nested like the patchers.
#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

// Binds one name to small integers in the name spaces of a few nested patchers and checks which
// spaces see which value. SetUp builds a new patcher tree for each test, and space_of puts a box
// into a patcher to read the space from the box's header. Tests then set, clear or change the
// scope of the name in one space and look it up from others. TearDown frees the patchers and with
// them their globals, so the next test finds the name free.
t_atom int_atom(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_int = v;
    return a;
}

// Spaces are reached the way boxes reach them: a box created in a patcher
// gets the patcher's name space in its header.
struct KmrNames : ::testing::Test {
    // root
    //  +- a
    //  |   +- a_child
    //  +- b
    sim_patcher* a = nullptr;
    sim_patcher* a_child = nullptr;
    sim_patcher* b = nullptr;
    hxs_namespace* sa = nullptr;
    hxs_namespace* sac = nullptr;
    hxs_namespace* sb = nullptr;
    t_symbol* name = gensym("line");
    t_atom one = int_atom(1), two = int_atom(2), three = int_atom(3);

    // Shared by the suite, since the class is registered once while the fixture is built anew for
    // each test.
    static kmrext_class* box_class;

    static void* box_new(t_symbol* s, short argc, t_atom* argv) {
        // The patcher arrives through the s_thing of #P; none of the constructor's own arguments
        // carries it.
        return maxext_init(s, gensym("#P")->s_thing, &argc, &argv);
    }

    static void box_free(void* x) { maxext_delete(x); }

    // Runs once before the first test. The name registered here has to match the one space_of
    // passes to sim_box_new.
    static void SetUpTestSuite() {
        t_symbol* n = gensym("kmr.namebox");
        box_class = kmrext_class_new(n);
        // The box has no fields beyond the header, and space_of relies on that header being at the
        // start of the object.
        box_class->host_class =
            sim_class_new_named(n, (t_method)box_new, (t_method)box_free, sizeof(hxs_object));
    }

    // Each call leaves another box in the patcher. A failed creation is reported and gives null;
    // ASSERT cannot be used here because it returns without a value.
    hxs_namespace* space_of(sim_patcher* p) {
        t_object* x = sim_box_new(p, gensym("kmr.namebox"), 0, nullptr);
        EXPECT_NE(x, nullptr);
        hxs_namespace* s = x ? ((hxs_object*)x)->space : nullptr;
        EXPECT_NE(s, nullptr);
        return s;
    }

    void SetUp() override {
        a = sim_patcher_new(sim_patcher_root());
        // Needs a to exist already, as the child is nested in it.
        a_child = sim_patcher_new(a);
        b = sim_patcher_new(sim_patcher_root());
        sa = space_of(a);
        sac = space_of(a_child);
        sb = space_of(b);
    }

    void TearDown() override {
        // a_child is not freed on its own, because it lies inside a.
        sim_patcher_free(a);
        sim_patcher_free(b);
    }

    int32_t value_seen(hxs_namespace* s) {
        const t_atom* v = hxs_name_get_value(s, name);
        // 0 stands for no visible definition, which is unambiguous because the tests bind only 1,
        // 2 and 3.
        return v ? v->a_w.w_int : 0;
    }
};

kmrext_class* KmrNames::box_class = nullptr;

TEST_F(KmrNames, ABoxOfAPatcherGetsThatPatchersSpace) {
    // A second box in the same patcher has to find the existing space, not get a new one.
    EXPECT_EQ(space_of(a), sa);
    EXPECT_NE(sa, sac);
    EXPECT_NE(sa, sb);
}

TEST_F(KmrNames, LocalIsSeenInTheSpaceAndBelowOnly) {
    hxs_name_set_value(sa, name, &one);
    EXPECT_EQ(value_seen(sa), 1);
    EXPECT_EQ(value_seen(sac), 1);
    EXPECT_EQ(value_seen(sb), 0);
    EXPECT_EQ(hxs_name_is_global(sa, name), 0);
    hxs_name_set_value(sa, name, &two); // replaces the value
    EXPECT_EQ(value_seen(sa), 2);
}

TEST_F(KmrNames, GlobalIsSeenFromASiblingUntilMadeLocal) {
    hxs_name_set_value(sa, name, &one);
    hxs_name_set_global(sa, name);
    EXPECT_EQ(hxs_name_is_global(sa, name), 1);
    EXPECT_EQ(value_seen(sb), 1);
    EXPECT_EQ(hxs_name_is_global(sb, name), 0); // b has no definition of its own
    hxs_name_set_value(sa, name, &two);         // a new value keeps the scope
    EXPECT_EQ(value_seen(sb), 2);
    hxs_name_set_local(sa, name);
    EXPECT_EQ(hxs_name_is_global(sa, name), 0);
    EXPECT_EQ(value_seen(sb), 0);
    EXPECT_EQ(value_seen(sa), 2);
}

TEST_F(KmrNames, ASecondGlobalOfTheNameStaysLocal) {
    hxs_name_set_value(sa, name, &one);
    hxs_name_set_global(sa, name);
    hxs_name_set_value(sb, name, &two);
    // Refused without an error, because a already holds the global; b keeps its value 2 as a
    // local.
    hxs_name_set_global(sb, name);
    EXPECT_EQ(hxs_name_is_global(sb, name), 0);
    EXPECT_EQ(hxs_name_is_global(sa, name), 1);
    EXPECT_EQ(value_seen(sb), 2); // its own local comes first
    // a_child finds a's 1 on the way up and is not affected by b.
    EXPECT_EQ(value_seen(sac), 1);
    // Once a's global is gone, b can take the name.
    hxs_name_set_local(sa, name);
    hxs_name_set_global(sb, name);
    EXPECT_EQ(hxs_name_is_global(sb, name), 1);
}

// Each step adds a nearer definition that hides the one before, so a_child reads 3, then 2, then
// 1.
TEST_F(KmrNames, LookupGoesUpThenToTheGlobals) {
    hxs_name_set_value(sb, name, &three);
    hxs_name_set_global(sb, name);
    EXPECT_EQ(value_seen(sac), 3); // the global
    hxs_name_set_value(sa, name, &two);
    EXPECT_EQ(value_seen(sac), 2); // the parent's local
    hxs_name_set_value(sac, name, &one);
    EXPECT_EQ(value_seen(sac), 1); // its own local
}

TEST_F(KmrNames, ClearingDropsTheDefinitionAndItsGlobal) {
    hxs_name_set_value(sa, name, &one);
    hxs_name_set_global(sa, name);
    // Setting hxs_null removes the definition instead of storing a value.
    hxs_name_set_value(sa, name, hxs_null);
    EXPECT_EQ(hxs_name_get_value(sa, name), nullptr);
    EXPECT_EQ(hxs_name_get_value(sb, name), nullptr);
    EXPECT_EQ(hxs_name_is_global(sa, name), 0);
    hxs_name_set_value(sb, name, &two);
    // Succeeds only if clearing also freed the global slot; a leftover entry would keep b local.
    hxs_name_set_global(sb, name);
    EXPECT_EQ(hxs_name_is_global(sb, name), 1);
    hxs_name_set_value(sa, name, hxs_null); // nothing left to clear
    // a has no definition now and sees b's global 2, so the second clear did not touch another
    // space's global.
    EXPECT_EQ(value_seen(sa), 2);
}

TEST_F(KmrNames, UnusedNames) {
    // A name not visible from the space is returned unchanged; otherwise a number is appended,
    // counting up from 1 past the names in use.
    EXPECT_EQ(hxs_name_get_unused(sa, name), name);
    hxs_name_set_value(sb, name, &one); // local to a sibling: not visible
    EXPECT_EQ(hxs_name_get_unused(sa, name), name);
    hxs_name_set_value(sa, name, &one);
    EXPECT_EQ(hxs_name_get_unused(sa, name), gensym("line-1"));
    EXPECT_EQ(hxs_name_get_unused(sac, name), gensym("line-1")); // seen from below too
    hxs_name_set_value(sa, gensym("line-1"), &two);
    // Both line and line-1 are taken by now, so the search goes on to 2.
    EXPECT_EQ(hxs_name_get_unused(sa, name), gensym("line-2"));
}

TEST_F(KmrNames, FreeingAPatcherDropsItsGlobals) {
    sim_patcher* c = sim_patcher_new(sim_patcher_root());
    hxs_namespace* sc = space_of(c);
    hxs_name_set_value(sc, name, &one);
    hxs_name_set_global(sc, name);
    EXPECT_EQ(value_seen(sb), 1);
    // sc is not used after this; the effect is checked from b, which then takes the global itself.
    sim_patcher_free(c);
    EXPECT_EQ(hxs_name_get_value(sb, name), nullptr);
    hxs_name_set_value(sb, name, &two);
    hxs_name_set_global(sb, name);
    EXPECT_EQ(hxs_name_is_global(sb, name), 1);
}

TEST_F(KmrNames, NullSpaceAndNullNameAreHarmless) {
    hxs_name_set_value(sa, name, &one);
    hxs_name_set_global(sa, name);
    // a's global 1 is in place first, so if a null space were taken for the global one, b would
    // read 2 at the end.
    hxs_name_set_value(nullptr, name, &two);
    hxs_name_set_global(nullptr, name);
    hxs_name_set_local(nullptr, name);
    hxs_name_set_value(sa, nullptr, &two);
    EXPECT_EQ(hxs_name_get_value(nullptr, name), nullptr);
    EXPECT_EQ(hxs_name_get_unused(nullptr, name), nullptr);
    EXPECT_EQ(hxs_name_is_global(nullptr, name), 0);
    EXPECT_EQ(value_seen(sb), 1);
    EXPECT_EQ(hxs_name_get_value(sa, nullptr), nullptr);
}

} // namespace
