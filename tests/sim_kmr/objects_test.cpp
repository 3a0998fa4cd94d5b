// kmrlib objects: creation with arguments, reference counting, the class of an atom.
#include <gtest/gtest.h>

#include "kmr_helpers.h"

namespace {

// A class whose methods count their calls.
struct counted {
    // Has to come first: the same pointer is used both as a counted and as an hxs_object.
    hxs_object o;
    int32_t args_seen;
    int32_t first_arg;
    uint32_t fresh_check; // at init: what fresh memory holds, not cleared
};

// Kept outside the object because a deleted one can no longer be read. Tests that check a counter
// set it to 0 first.
int init_calls = 0;
int delete_calls = 0;

int32_t counted_init(void* object, t_symbol* s, short argc, t_atom* argv) {
    counted* x = (counted*)object;
    ++init_calls;
    EXPECT_EQ(s, nullptr);
    // Read before this function writes to the object, so it shows the block as kmrlib handed it
    // over.
    EXPECT_EQ(x->fresh_check, SIM_FRESH_WORD);
    x->args_seen = argc;
    // -1 marks creation without arguments, where argv may be null.
    x->first_arg = argc > 0 ? argv[0].a_w.w_int : -1;
    return 0;
}

int32_t counted_delete(void*, t_symbol*, short, t_atom*) {
    ++delete_calls;
    return 0;
}

int32_t counted_class_init(hxs_class* c) {
    // The size covers the whole struct, header included; with less, the class's own fields would
    // lie outside the block.
    return hxs_class_init(c, sizeof(counted), counted_init, counted_delete, nullptr);
}

hxs_class* counted_class() {
    // Installed on the first call and then reused, so class pointers can be compared.
    static hxs_class* c = hxs_class_install_private(gensym("counted"), counted_class_init);
    return c;
}

// kmrlib sets the header, the class its own fields.
TEST(KmrObjects, CreateRunsInitWithArgumentsOnAFreshBlock) {
    init_calls = 0;
    t_atom args[2] = {int_atom(7), int_atom(8)};
    counted* x = (counted*)hxs_object_create(counted_class(), 2, args);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(init_calls, 1);
    EXPECT_EQ(x->o.cls, counted_class());
    // A new object has no holder yet, so it can be destroyed directly.
    EXPECT_EQ(x->o.refcount, 0);
    EXPECT_EQ(x->o.space, nullptr);
    EXPECT_EQ(x->o.host.o_class, nullptr);
    EXPECT_EQ(x->o.host.o_box, nullptr);
    EXPECT_EQ(x->o.sig_inlets, 0);
    EXPECT_EQ(x->o.sig_outlets, 0);
    EXPECT_EQ(x->o.connections, nullptr);
    EXPECT_EQ(x->o.ext, nullptr);
    EXPECT_EQ(x->args_seen, 2);
    EXPECT_EQ(x->first_arg, 7);
    hxs_object_destroy(x);
}

TEST(KmrObjects, ReferenceCountingDestroysOnceAtTheLastRelease) {
    delete_calls = 0;
    void* x = hxs_object_create(counted_class(), 0, nullptr);
    ((hxs_object*)x)->refcount++; // first holder
    ((hxs_object*)x)->refcount++; // second holder
    // The count goes from 2 to 1 here and to 0 at the second release, which is the one that
    // deletes.
    release(x);
    EXPECT_EQ(delete_calls, 0);
    // Destroying what another still holds is a host fault and destroys nothing.
    const int32_t faults = sim_host_fault_count();
    hxs_object_destroy(x);
    // The fault count runs on through the process, so only the difference is checked.
    EXPECT_EQ(sim_host_fault_count(), faults + 1);
    EXPECT_EQ(delete_calls, 0);
    release(x);
    EXPECT_EQ(delete_calls, 1);
}

// Only an atom with a non-null object has a class. The symbol fmat gives null although a class has
// that name.
TEST(KmrObjects, AtomClass) {
    fmat* m = fmat_create(1, 1);
    void* c = hxs_object_create(counted_class(), 0, nullptr);
    struct {
        t_atom atom;
        hxs_class* cls;
    } cases[] = {
        {int_atom(75), nullptr},           {symbol_atom("fmat"), nullptr},
        {object_atom(nullptr), nullptr},   {object_atom(m), fmat_class},
        {object_atom(c), counted_class()},
    };
    for (auto& k : cases)
        EXPECT_EQ(kmrrte_atom_get_class(&k.atom), k.cls) << k.atom.a_type;
    EXPECT_EQ(kmrrte_atom_get_class(nullptr), nullptr);
    hxs_object_destroy(m);
    hxs_object_destroy(c);
}

} // namespace
