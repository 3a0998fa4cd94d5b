// Matrices (fmat) and vector views of them (fvec).
#include <gtest/gtest.h>

#include <cstring>

#include "kmr_helpers.h"

namespace {

void fill_ramp(fmat* m) {
    for (int32_t i = 0; i < m->m * m->n; ++i)
        m->values[i] = (float)(i + 1);
}

// New values are not set: they hold what fresh memory holds.
TEST(KmrMatrix, CreateSetsNoValueAndNoTiming) {
    fmat* m = fmat_create(3, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fmat_get_m(m), 3);
    EXPECT_EQ(fmat_get_n(m), 2);
    EXPECT_EQ(m->o.refcount, 0);
    EXPECT_EQ(m->onset, 0.0);
    EXPECT_EQ(m->duration, 0.0);
    EXPECT_TRUE(holds_fresh(fmat_get_ptr(m), 6 * sizeof(float)));
    hxs_object_destroy(m);

    fmat* empty = fmat_create(0, 0);
    EXPECT_NE(fmat_get_ptr(empty), nullptr); // never a null block
    hxs_object_destroy(empty);
    fmat* negative = fmat_create(-4, 3);
    EXPECT_EQ(fmat_get_m(negative), 0);
    EXPECT_EQ(fmat_get_n(negative), 3);
    hxs_object_destroy(negative);
}

TEST(KmrMatrix, SetMKeepsColumnsAndOldValuesAndSetsNoNewOne) {
    fmat* m = fmat_create(2, 3);
    fill_ramp(m);
    fmat_set_m(m, 5); // grows past the block
    EXPECT_EQ(fmat_get_m(m), 5);
    EXPECT_EQ(fmat_get_n(m), 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->values[i], (float)(i + 1));
    EXPECT_TRUE(holds_fresh(m->values + 6, 9 * sizeof(float)));

    fill_ramp(m);
    fmat_set_m(m, 1); // shrink, then grow within the block
    fmat_set_m(m, 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->values[i], (float)(i + 1));
    EXPECT_TRUE(holds_fresh(m->values + 3, 9 * sizeof(float))); // not the old values

    fmat_set_m(m, -2);
    EXPECT_EQ(fmat_get_m(m), 0);
    EXPECT_EQ(fmat_get_n(m), 3);
    hxs_object_destroy(m);
}

TEST(KmrMatrix, SetSizeKeepsNoValue) {
    fmat* m = fmat_create(4, 4);
    fill_ramp(m);
    fmat_set_size(m, 2, 3);
    EXPECT_EQ(fmat_get_m(m), 2);
    EXPECT_EQ(fmat_get_n(m), 3);
    EXPECT_TRUE(holds_fresh(m->values, 6 * sizeof(float)));
    EXPECT_LE(6, m->capacity);
    hxs_object_destroy(m);
}

TEST(KmrMatrix, TooLargeAShapeIsRefusedAndTheMatrixKept) {
    fmat* m = fmat_create(2, 2);
    fmat_set_size(m, 1 << 20, 1 << 20);
    EXPECT_EQ(fmat_get_m(m), 2);
    EXPECT_EQ(fmat_get_n(m), 2);
    hxs_object_destroy(m);
}

TEST(KmrMatrix, OrSliceVector) {
    fmat* col = fmat_create(3, 2);
    fmat* row = fmat_create(1, 4);
    fmat* none = fmat_create(3, 0);
    col->o.refcount = 1;                    // the test's hold, beside the view's
    fvec* view = fvec_create(col, 1, 3, 2); // the second column
    // An object of another class is neither.
    static hxs_class* other_class = hxs_class_install_private(gensym("not-a-matrix"), nullptr);
    void* other = hxs_object_create(other_class, 0, nullptr);
    struct {
        void* object;
        int32_t ok;
        float* values;
        int32_t size, stride;
    } cases[] = {
        {col, 1, col->values, 3, 2},   {row, 1, row->values, 4, 1},
        {none, 1, none->values, 0, 0}, {view, 1, col->values + 1, 3, 2},
        {other, 0, nullptr, -7, -7},   {nullptr, 0, nullptr, -7, -7},
    };
    for (auto& c : cases) {
        float* values = nullptr;
        int32_t size = -7, stride = -7;
        EXPECT_EQ(fmat_or_slice_vector(c.object, &values, &size, &stride), c.ok);
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(stride, c.stride);
    }
    hxs_object_destroy(view);
    release(col);
    hxs_object_destroy(row);
    hxs_object_destroy(none);
    hxs_object_destroy(other);
}

TEST(KmrMatrix, ViewHoldsAReferenceAndStaysInsideTheMatrix) {
    fmat* m = fmat_create(4, 1);
    m->o.refcount = 1; // the test's hold
    fvec* v = fvec_create(m, 1, 3, 1);
    EXPECT_EQ(m->o.refcount, 2);
    EXPECT_EQ(v->o.refcount, 0);

    float* values = nullptr;
    int32_t size = 0, stride = 0;
    fmat_set_m(m, 2); // the view now reaches past the end
    EXPECT_EQ(fvec_vector(v, &values, &size, &stride), 1);
    EXPECT_EQ(values, m->values + 1);
    EXPECT_EQ(size, 1);
    fmat_set_m(m, 1);
    fvec_vector(v, &values, &size, &stride);
    EXPECT_EQ(size, 0);

    hxs_object_destroy(v);
    EXPECT_EQ(m->o.refcount, 1); // the view let go; the matrix lives
    release(m);

    // A view as the last holder destroys the matrix with it.
    fmat* owned = fmat_create(2, 2);
    fvec* last = fvec_create(owned, 0, 2, 2);
    hxs_object_destroy(last); // the sanitizer build checks that `owned` is freed
}

} // namespace
