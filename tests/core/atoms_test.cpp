// The shared helpers: atoms read as numbers, doubles held in 32 bits, and
// counted references that the last holder lets go of.
#include <math.h>

#include <gtest/gtest.h>

#include "core/atoms.h"

namespace {

TEST(Atoms, OnlyIntegersAndFloatsAreNumbers) {
    struct Row {
        t_atom atom;
        bool number;
        double value;
    };
    t_atom i{}, f{}, s{}, o{}, none{};
    i.a_type = ATOM_INT;
    i.a_w.w_int = -7;
    f.a_type = ATOM_FLOAT;
    f.a_w.w_float = 2.5f;
    s.a_type = ATOM_SYMBOL;
    // The text looks like a number on purpose: the atom's type tag decides, so this symbol must
    // still be refused.
    s.a_w.w_sym = gensym("3");
    o.a_type = ATOM_OBJECT;
    none.a_type = ATOM_NONE;
    const Row rows[] = {
        {i, true, -7.0}, {f, true, 2.5}, {s, false, 0}, {o, false, 0}, {none, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.atom.a_type);
        // 99.0 occurs in no row, so finding it afterwards shows that a refused atom left the
        // output untouched. The 0 in the refused rows is never compared.
        double value = 99.0;
        EXPECT_EQ(zeb_atom_number(&row.atom, &value), row.number);
        EXPECT_EQ(value, row.number ? row.value : 99.0);
    }
}

// 2147483646.9 must give 2147483646, one below the limit, so the fraction is dropped and not
// rounded up. NaN compares false with both limits and needs its own result, 0.
TEST(Atoms, ClampTruncatesTowardZeroInside32Bits) {
    const struct {
        double in;
        int32_t out;
    } rows[] = {{1.9, 1},
                {-1.9, -1},
                {0.7, 0},
                {-0.7, 0},
                {2147483646.9, 2147483646},
                {2147483647.0, INT32_MAX},
                {1e30, INT32_MAX},
                {INFINITY, INT32_MAX},
                {-2147483648.0, INT32_MIN},
                {-1e30, INT32_MIN},
                {-INFINITY, INT32_MIN},
                {NAN, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(zeb_clamp_int32(row.in), row.out);
    }
}

// File-wide because the delete method gets no pointer to the test's locals.
int deletes = 0;

int32_t count_delete(void*, t_symbol*, short, t_atom*) {
    ++deletes;
    return 0;
}

int32_t held_class_init(hxs_class* c) {
    return hxs_class_init(c, sizeof(hxs_object), nullptr, count_delete, nullptr);
}

TEST(Atoms, TheLastHolderDestroysTheObject) {
    // Static, so repeating the test in one process installs the class only once.
    static hxs_class* held = hxs_class_install_private(gensym("atoms.held"), held_class_init);
    auto* x = static_cast<hxs_object*>(hxs_object_create(held, 0, nullptr));
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->refcount, 0); // made unheld
    zeb_object_hold(x);
    zeb_object_hold(x);
    EXPECT_EQ(x->refcount, 2);
    // Cleared here so that only the releases below are counted.
    deletes = 0;
    zeb_object_release(x);
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(x->refcount, 1);
    // From here x must not be read, so the counter stands in for its refcount.
    zeb_object_release(x); // the last holder
    EXPECT_EQ(deletes, 1);
    zeb_object_release(nullptr); // ignored
}

} // namespace
