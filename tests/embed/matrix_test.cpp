// The host's named matrices.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, HostMatricesAreKeptByName) {
    EXPECT_EQ(embed::matrix("kept"), nullptr);
    fmat* m = embed::matrix_make("kept", 2, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->o.refcount, 1);
    m->values[5] = 4.0f;
    m->onset = 3.0;
    EXPECT_EQ(embed::matrix("kept"), m);
    EXPECT_EQ(embed::matrix_make("kept", 4, 1), m); // reset in place
    EXPECT_EQ(m->m, 4);
    EXPECT_EQ(m->n, 1);
    EXPECT_EQ(m->onset, 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m->values[i], 0.0f);
    EXPECT_EQ(m->o.refcount, 1);
}
