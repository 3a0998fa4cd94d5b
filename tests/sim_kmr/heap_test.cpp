// Heaps of fixed-size cells.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kmr_helpers.h"

namespace {

// Cells are not cleared: a new or reused one holds what fresh memory holds.
TEST(KmrHeap, CellsAreFreshReusedAndApart) {
    static hxs_heap* h = hxs_heap_new(24); // heaps live for the process
    ASSERT_NE(h, nullptr);
    std::set<char*> cells;
    for (int i = 0; i < 100; ++i) { // several chunks
        char* c = (char*)hxs_heap_alloc(h);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((uintptr_t)c % alignof(double), 0u);
        ASSERT_TRUE(holds_fresh(c, 24));
        std::memset(c, 0xab, 24);
        for (char* other : cells)
            ASSERT_TRUE(c + 24 <= other || other + 24 <= c) << "cells overlap";
        cells.insert(c);
    }
    char* freed = *cells.begin();
    hxs_heap_free(freed, h);
    char* again = (char*)hxs_heap_alloc(h);
    EXPECT_EQ(again, freed);
    EXPECT_TRUE(holds_fresh(again, 24));
    hxs_heap_free(nullptr, h);
    EXPECT_EQ(hxs_heap_alloc(nullptr), nullptr);
}

} // namespace
