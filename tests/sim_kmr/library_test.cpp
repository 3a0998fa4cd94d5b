// kmrlib as a library: its exports, the versions it serves, package data,
// random bits and the host time.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "kmr_helpers.h"

namespace {

// Checks what kmrlib shares across the whole process: exported symbols, classes and tables, the
// version answer, package data, random bits and host time. Symbols are compared by pointer, which
// works because gensym gives one symbol per name. This test has to run before those that call
// kmrlib_init, so it stays first. Since state outlives a test, later ones restore what they change
// and package tests use symbols of their own.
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

// A version is served when it is not newer than 2.2, major first: 1.9 passes although 9 is above
// 2, while 2.3 and 3.0 are refused.
TEST(KmrLibrary, InitServesVersionsUpTo22) {
    struct {
        int32_t major, minor, ok;
    } cases[] = {
        {2, 2, 1}, {2, 1, 1}, {2, 0, 1}, {1, 9, 1}, {2, 3, 0}, {3, 0, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(kmrlib_init(c.major, c.minor), c.ok) << c.major << "." << c.minor;
    // With the switch on, even a served version gets 0. It has to go back to 0, or later calls
    // would fail too.
    kmrsim_set_init_failure(1);
    EXPECT_EQ(kmrlib_init(2, 2), 0);
    kmrsim_set_init_failure(0);
    EXPECT_EQ(kmrlib_init(2, 2), 1);
    EXPECT_EQ(hxs_s_local, gensym("local"));
}

// Plug-ins call kmrlib_init as they load, perhaps while another plug-in's
// clock task reads the tables: it writes none of kmrlib's exports.
TEST(KmrLibrary, InitWritesNoExportedValue) {
    const float weight = hxs_cubic_table[17][2];
    t_symbol* const local = hxs_s_local;
    // No weight comes near -123, so a rebuild of the table during init would show.
    hxs_cubic_table[17][2] = -123.0f; // only this test writes them
    hxs_s_local = gensym("kmr-test-not-local");
    EXPECT_EQ(kmrlib_init(2, 2), 1);
    EXPECT_EQ(hxs_cubic_table[17][2], -123.0f);
    EXPECT_EQ(hxs_s_local, gensym("kmr-test-not-local"));
    // Later tests read both exports, so they are put back. The checks above are EXPECTs, which do
    // not return early, so this is reached even when one fails.
    hxs_cubic_table[17][2] = weight;
    hxs_s_local = local;
}

int package_inits = 0;
void* nested_block = nullptr;

void package_init(void* block) {
    ++package_inits;
    EXPECT_TRUE(holds_fresh(block, 64)); // not cleared: the callback sets it up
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

// Atomic because a wrongly repeated init would run on another thread at the same time.
std::atomic<int> racing_inits{0};

void slow_init(void* block) {
    racing_inits++;
    // The sleep comes before the write, so a caller let through too early would most likely read
    // something other than 42.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *(int*)block = 42;
}

TEST(KmrPackageData, ConcurrentCallersWaitForTheInit) {
    std::vector<std::thread> threads;
    std::vector<void*> blocks(4);
    std::vector<int> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes just its own element, so the vectors need no lock; they are read
            // after the joins.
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
    // The block has 8 bytes: a request for 4 gets the same block, one for 16 gets null.
    EXPECT_EQ(kmrext_package_data(gensym("kmr-test-small"), nullptr, 4), a);
    EXPECT_EQ(kmrext_package_data(gensym("kmr-test-small"), nullptr, 16), nullptr);
}

TEST(KmrLibrary, RandomBitsVaryAndHostTimeIsTheSimClock) {
    std::set<uint32_t> seen;
    uint32_t ored = 0;
    for (int i = 0; i < 1000; ++i) {
        uint32_t r = hxs_random();
        seen.insert(r);
        ored |= r;
    }
    // Among 1000 draws of 32 bits even one repeat is rare, so the bound leaves ample room for
    // chance.
    EXPECT_GT(seen.size(), 990u);
    // A bit that stayed 0 in every draw would leave a gap here.
    EXPECT_EQ(ored, 0xffffffffu);

    sim_time_set(1234.5);
    EXPECT_EQ(kmrrte_get_time(), 1234.5);
    sim_time_set(0.0);
}

} // namespace
