// kmrlib objects, package data, matrices and views, tables, heaps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim.h"

namespace {

t_atom int_atom(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_int = v;
    return a;
}

t_atom object_atom(void* o) {
    t_atom a;
    a.a_type = ATOM_OBJECT;
    a.a_w.w_obj = o;
    return a;
}

t_atom symbol_atom(const char* s) {
    t_atom a;
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_sym = gensym(s);
    return a;
}

// A class whose methods count their calls.
struct counted {
    hxs_object o;
    int32_t args_seen;
    int32_t first_arg;
    int32_t zero_check; // 0 at init: the block comes zeroed
};

int init_calls = 0;
int delete_calls = 0;

int32_t counted_init(void* object, t_symbol* s, short argc, t_atom* argv) {
    counted* x = (counted*)object;
    ++init_calls;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(x->zero_check, 0);
    x->args_seen = argc;
    x->first_arg = argc > 0 ? argv[0].a_w.w_int : -1;
    return 0;
}

int32_t counted_delete(void*, t_symbol*, short, t_atom*) {
    ++delete_calls;
    return 0;
}

int32_t counted_class_init(hxs_class* c) {
    return hxs_class_init(c, sizeof(counted), counted_init, counted_delete, nullptr);
}

hxs_class* counted_class() {
    static hxs_class* c = hxs_class_install_private(gensym("counted"), counted_class_init);
    return c;
}

// How a package holder releases a reference.
void release(void* object) {
    hxs_object* o = (hxs_object*)object;
    if (--o->refcount <= 0)
        hxs_object_destroy(o);
}

TEST(KmrLibrary, ExportsAreSetBeforeAnyInit) {
    // Nothing has called kmrlib_init in this process yet.
    EXPECT_EQ(hxs_s_local, gensym("local"));
    EXPECT_EQ(hxs_s_global, gensym("global"));
    EXPECT_EQ(hxs_s_read, gensym("read"));
    EXPECT_EQ(hxs_s_write, gensym("write"));
    ASSERT_NE(fmat_class, nullptr);
    ASSERT_NE(fvec_class, nullptr);
    EXPECT_EQ(hxs_class_get_name(fmat_class), gensym("fmat"));
    for (hxs_class* c :
         {kmrext_pseudoclass_varargs, kmrext_pseudoclass_signal, hxs_symbol_class, hxs_void_class})
        EXPECT_NE(c, nullptr);
    EXPECT_NE(hxs_null, hxs_nix);
    EXPECT_STREQ(kmr_str_obj, "obj");
    EXPECT_STREQ(kmr_str_restore_kmr, "kmr_restore");
    EXPECT_STREQ(kmr_str_restore_scope, "kmr_restore_scope");
    EXPECT_STREQ(kmr_str_restore_absargs, "kmr_restore_absargs");
    EXPECT_STREQ(kmr_str_redefine, "kmr_redefine");
    EXPECT_EQ(hxs_cubic_table[0][1], 1.0f);
}

TEST(KmrLibrary, InitServesVersionsUpTo22) {
    struct {
        int32_t major, minor, ok;
    } cases[] = {
        {2, 2, 1}, {2, 1, 1}, {2, 0, 1}, {1, 9, 1}, {2, 3, 0}, {3, 0, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(kmrlib_init(c.major, c.minor), c.ok) << c.major << "." << c.minor;
    kmrsim_set_init_failure(1);
    EXPECT_EQ(kmrlib_init(2, 2), 0);
    kmrsim_set_init_failure(0);
    EXPECT_EQ(kmrlib_init(2, 2), 1);
    EXPECT_EQ(hxs_s_local, gensym("local"));
}

TEST(KmrObjects, CreateRunsInitWithArgumentsOnAZeroedBlock) {
    init_calls = 0;
    t_atom args[2] = {int_atom(7), int_atom(8)};
    counted* x = (counted*)hxs_object_create(counted_class(), 2, args);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(init_calls, 1);
    EXPECT_EQ(x->o.cls, counted_class());
    EXPECT_EQ(x->o.refcount, 0);
    EXPECT_EQ(x->o.space, nullptr);
    EXPECT_EQ(x->args_seen, 2);
    EXPECT_EQ(x->first_arg, 7);
    hxs_object_destroy(x);
}

TEST(KmrObjects, ReferenceCountingDestroysOnceAtTheLastRelease) {
    delete_calls = 0;
    void* x = hxs_object_create(counted_class(), 0, nullptr);
    ((hxs_object*)x)->refcount++; // first holder
    ((hxs_object*)x)->refcount++; // second holder
    release(x);
    EXPECT_EQ(delete_calls, 0);
    // Destroying what another still holds is a host fault and destroys nothing.
    const int32_t faults = sim_host_fault_count();
    hxs_object_destroy(x);
    EXPECT_EQ(sim_host_fault_count(), faults + 1);
    EXPECT_EQ(delete_calls, 0);
    release(x);
    EXPECT_EQ(delete_calls, 1);
}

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

// ---- package data ------------------------------------------------------------

int package_inits = 0;
void* nested_block = nullptr;

void package_init(void* block) {
    ++package_inits;
    unsigned char* bytes = (unsigned char*)block;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(bytes[i], 0);
    // An init callback may itself ask kmrlib for package data.
    nested_block = kmrext_package_data(gensym("kmr-test-nested"), nullptr, 8);
}

TEST(KmrPackageData, OneBlockPerSymbolInitOnce) {
    package_inits = 0;
    void* a = kmrext_package_data(gensym("kmr-test-pkg"), package_init, 64);
    void* b = kmrext_package_data(gensym("kmr-test-pkg"), package_init, 64);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(package_inits, 1);
    EXPECT_NE(nested_block, nullptr);
    EXPECT_NE(kmrext_package_data(gensym("kmr-test-other"), nullptr, 64), a);
}

std::atomic<int> racing_inits{0};

void slow_init(void* block) {
    racing_inits++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *(int*)block = 42;
}

TEST(KmrPackageData, ConcurrentCallersWaitForTheInit) {
    std::vector<std::thread> threads;
    std::vector<void*> blocks(4);
    std::vector<int> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            blocks[i] = kmrext_package_data(gensym("kmr-test-race"), slow_init, sizeof(int));
            seen[i] = *(int*)blocks[i];
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(racing_inits.load(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(blocks[i], blocks[0]);
        EXPECT_EQ(seen[i], 42);
    }
}

TEST(KmrPackageData, ALargerRequestForAnExistingBlockIsRefused) {
    void* a = kmrext_package_data(gensym("kmr-test-small"), nullptr, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kmrext_package_data(gensym("kmr-test-small"), nullptr, 4), a);
    EXPECT_EQ(kmrext_package_data(gensym("kmr-test-small"), nullptr, 16), nullptr);
}

// ---- matrices ----------------------------------------------------------------

void fill_ramp(fmat* m) {
    for (int32_t i = 0; i < m->m * m->n; ++i)
        m->values[i] = (float)(i + 1);
}

TEST(KmrMatrix, CreateIsZeroedWithNoTiming) {
    fmat* m = fmat_create(3, 2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fmat_get_m(m), 3);
    EXPECT_EQ(fmat_get_n(m), 2);
    EXPECT_EQ(m->o.refcount, 0);
    EXPECT_EQ(m->onset, 0.0);
    EXPECT_EQ(m->duration, 0.0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(fmat_get_ptr(m)[i], 0.0f);
    hxs_object_destroy(m);

    fmat* empty = fmat_create(0, 0);
    EXPECT_NE(fmat_get_ptr(empty), nullptr); // never a null block
    hxs_object_destroy(empty);
    fmat* negative = fmat_create(-4, 3);
    EXPECT_EQ(fmat_get_m(negative), 0);
    EXPECT_EQ(fmat_get_n(negative), 3);
    hxs_object_destroy(negative);
}

TEST(KmrMatrix, SetMKeepsColumnsAndOldValuesAndZeroesNewOnes) {
    fmat* m = fmat_create(2, 3);
    fill_ramp(m);
    fmat_set_m(m, 5); // grows past the block
    EXPECT_EQ(fmat_get_m(m), 5);
    EXPECT_EQ(fmat_get_n(m), 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->values[i], (float)(i + 1));
    for (int i = 6; i < 15; ++i)
        EXPECT_EQ(m->values[i], 0.0f);

    fill_ramp(m);
    fmat_set_m(m, 1); // shrink, then grow within the block
    fmat_set_m(m, 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->values[i], (float)(i + 1));
    for (int i = 3; i < 12; ++i)
        EXPECT_EQ(m->values[i], 0.0f) << i;

    fmat_set_m(m, -2);
    EXPECT_EQ(fmat_get_m(m), 0);
    EXPECT_EQ(fmat_get_n(m), 3);
    hxs_object_destroy(m);
}

TEST(KmrMatrix, SetSizeZeroesEverything) {
    fmat* m = fmat_create(4, 4);
    fill_ramp(m);
    fmat_set_size(m, 2, 3);
    EXPECT_EQ(fmat_get_m(m), 2);
    EXPECT_EQ(fmat_get_n(m), 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m->values[i], 0.0f);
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
    void* other = hxs_object_create(counted_class(), 0, nullptr);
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

// ---- tables, heaps, random bits --------------------------------------------------

TEST(KmrTables, FftTablesHoldCosineAndSineBuiltOnce) {
    for (int32_t size : {4096, 64, 3}) {
        float* c = hxs_fftab_get_cosine(size);
        float* s = hxs_fftab_get_sine(size);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(hxs_fftab_get_cosine(size), c);
        EXPECT_EQ(hxs_fftab_get_sine(size), s);
        const double pi = 3.14159265358979323846;
        for (int32_t k = 0; k < size; ++k) {
            // Multiples of pi/2 are checked below: there a platform's libm
            // can be far off (MinGW's x87 one is).
            if (k != 0 && 4 * k % size == 0)
                continue;
            ASSERT_EQ(c[k], (float)std::cos(2 * pi * k / size)) << size << " " << k;
            ASSERT_EQ(s[k], (float)std::sin(2 * pi * k / size)) << size << " " << k;
        }
    }
    // The tiny values at multiples of pi/2, from constants that the compiler
    // folds (correctly rounded) rather than from the libm.
    constexpr double pi = 3.14159265358979323846;
    struct Quarter {
        int32_t size, k;
        float cos, sin;
    } quarters[] = {
        {4096, 1024, (float)std::cos(2 * pi * 1024 / 4096), (float)std::sin(2 * pi * 1024 / 4096)},
        {4096, 2048, (float)std::cos(2 * pi * 2048 / 4096), (float)std::sin(2 * pi * 2048 / 4096)},
        {4096, 3072, (float)std::cos(2 * pi * 3072 / 4096), (float)std::sin(2 * pi * 3072 / 4096)},
        {64, 16, (float)std::cos(2 * pi * 16 / 64), (float)std::sin(2 * pi * 16 / 64)},
        {64, 32, (float)std::cos(2 * pi * 32 / 64), (float)std::sin(2 * pi * 32 / 64)},
        {64, 48, (float)std::cos(2 * pi * 48 / 64), (float)std::sin(2 * pi * 48 / 64)},
    };
    for (const Quarter& q : quarters) {
        EXPECT_EQ(hxs_fftab_get_cosine(q.size)[q.k], q.cos) << q.size << " " << q.k;
        EXPECT_EQ(hxs_fftab_get_sine(q.size)[q.k], q.sin) << q.size << " " << q.k;
    }
    // cos of the double nearest pi/2: the distance between them
    EXPECT_EQ(hxs_fftab_get_cosine(4096)[1024], 0x1.1a6264p-54f);
    EXPECT_NE(hxs_fftab_get_cosine(64), hxs_fftab_get_cosine(128));
    EXPECT_EQ(hxs_fftab_get_cosine(0), nullptr);
    EXPECT_EQ(hxs_fftab_get_sine(-8), nullptr);
}

TEST(KmrTables, CubicRowsAreCatmullRomWeights) {
    const float* row0 = hxs_cubic_table[0];
    EXPECT_EQ(row0[0], 0.0f);
    EXPECT_EQ(row0[1], 1.0f);
    EXPECT_EQ(row0[2], 0.0f);
    EXPECT_EQ(row0[3], 0.0f);
    const float* half = hxs_cubic_table[128];
    EXPECT_FLOAT_EQ(half[0], -0.0625f);
    EXPECT_FLOAT_EQ(half[1], 0.5625f);
    EXPECT_FLOAT_EQ(half[2], 0.5625f);
    EXPECT_FLOAT_EQ(half[3], -0.0625f);
    // Every row sums to 1 and reproduces a straight line: p_i = i gives 1 + f.
    for (int r = 0; r < 256; ++r) {
        const float* w = hxs_cubic_table[r];
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-6) << r;
        EXPECT_NEAR(w[1] + 2 * w[2] + 3 * w[3], 1.0 + r / 256.0, 1e-6) << r;
    }
}

TEST(KmrHeap, CellsAreZeroedReusedAndApart) {
    static hxs_heap* h = hxs_heap_new(24); // heaps live for the process
    ASSERT_NE(h, nullptr);
    std::set<char*> cells;
    for (int i = 0; i < 100; ++i) { // several chunks
        char* c = (char*)hxs_heap_alloc(h);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((uintptr_t)c % alignof(double), 0u);
        for (int b = 0; b < 24; ++b)
            ASSERT_EQ(c[b], 0);
        std::memset(c, 0xab, 24);
        for (char* other : cells)
            ASSERT_TRUE(c + 24 <= other || other + 24 <= c) << "cells overlap";
        cells.insert(c);
    }
    char* freed = *cells.begin();
    hxs_heap_free(freed, h);
    char* again = (char*)hxs_heap_alloc(h);
    EXPECT_EQ(again, freed);
    for (int b = 0; b < 24; ++b)
        EXPECT_EQ(again[b], 0);
    hxs_heap_free(nullptr, h);
    EXPECT_EQ(hxs_heap_alloc(nullptr), nullptr);
}

TEST(KmrLibrary, RandomBitsVaryAndHostTimeIsTheSimClock) {
    std::set<uint32_t> seen;
    uint32_t ored = 0;
    for (int i = 0; i < 1000; ++i) {
        uint32_t r = hxs_random();
        seen.insert(r);
        ored |= r;
    }
    EXPECT_GT(seen.size(), 990u);
    EXPECT_EQ(ored, 0xffffffffu);

    sim_time_set(1234.5);
    EXPECT_EQ(kmrrte_get_time(), 1234.5);
    sim_time_set(0.0);
}

} // namespace
