// The DSP state queries against states the stand-in binds to "dsp".
#include <gtest/gtest.h>

#include "core/dspstate.h"
#include "sim/sim.h"

namespace {

struct Expected {
    int32_t synchronous;
    int32_t io_vector_size;
    int32_t vector_size;
    double sample_rate;
    int32_t block_size;
};

struct Case {
    const char* name;
    bool bound;
    t_dsp_state state;
    bool has_override;
    t_dsp_override override_rec;
    Expected expected;
};

void check(const Expected& e) {
    EXPECT_EQ(zeb_dsp_is_synchronous(), e.synchronous);
    EXPECT_EQ(zeb_dsp_get_io_vector_size(), e.io_vector_size);
    EXPECT_EQ(zeb_dsp_get_vector_size(), e.vector_size);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), e.sample_rate);
    EXPECT_EQ(zeb_dsp_get_block_size(), e.block_size);
}

} // namespace

TEST(DspState, QueryTable) {
    const Case cases[] = {
        {"no state", false, {}, false, {}, {0, 0, 0, 1.0, 0}},
        {"asynchronous: block is the I/O vector",
         true,
         {44100, 512, 64, 0, nullptr},
         false,
         {},
         {0, 512, 64, 44100.0, 512}},
        {"synchronous: block is the signal vector",
         true,
         {48000, 512, 64, 1, nullptr},
         false,
         {},
         {1, 512, 64, 48000.0, 64}},
        {"any nonzero flag is synchronous",
         true,
         {48000, 256, 32, -7, nullptr},
         false,
         {},
         {1, 256, 32, 48000.0, 32}},
        {"override: its sizes and fractional rate",
         true,
         {44100, 512, 64, 0, nullptr},
         true,
         {1024, 128, 44099.25},
         {0, 1024, 128, 44099.25, 1024}},
        {"override: flag still from the state",
         true,
         {44100, 512, 64, 1, nullptr},
         true,
         {1024, 128, 22050.5},
         {1, 1024, 128, 22050.5, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bound)
            sim_dsp_bind(&c.state, c.has_override ? &c.override_rec : nullptr);
        else
            sim_dsp_unbind();
        check(c.expected);
        if (c.bound) {
            t_dsp_state* state = zeb_dsp_get_state();
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state, gensym("dsp")->s_thing);
            EXPECT_EQ(state->override_rec != nullptr, c.has_override);
        } else {
            EXPECT_EQ(zeb_dsp_get_state(), nullptr);
        }
    }
    sim_dsp_unbind();
}

// Nothing is cached but the symbol: a rebinding shows at the next query.
TEST(DspState, FollowsRebinding) {
    const t_dsp_state first{44100, 512, 64, 0, nullptr};
    const t_dsp_state second{96000, 128, 16, 0, nullptr};
    sim_dsp_bind(&first, nullptr);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 44100.0);
    EXPECT_EQ(zeb_dsp_symbol, gensym("dsp"));
    sim_dsp_bind(&second, nullptr);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 96000.0);
    EXPECT_EQ(zeb_dsp_get_block_size(), 128);
    sim_dsp_unbind();
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 1.0);
    EXPECT_EQ(zeb_dsp_get_block_size(), 0);
}
