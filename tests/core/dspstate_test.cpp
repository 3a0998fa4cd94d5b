// The DSP state queries against states bound to "dsp": records written byte
// by byte where the host keeps the fields, and the ones the stand-in binds.
#include <gtest/gtest.h>

#include <cstring>

#include "core/dspstate.h"
#include "sim/sim.h"

namespace {

// What the five queries must return for one table row. The block size is derived, not stored: it
// equals vector_size when synchronous is nonzero and io_vector_size otherwise.
struct Expected {
    int32_t synchronous;
    int32_t io_vector_size;
    int32_t vector_size;
    double sample_rate;
    int32_t block_size;
};

// One row of the table. When bound is false, state is still written into the records but the
// symbol points nowhere, so the queries must ignore it; override_rec counts only with
// has_override.
struct Case {
    const char* name;
    bool bound;
    sim_dsp_values state;
    bool has_override;
    sim_dsp_override_values override_rec;
    Expected expected;
};

// The sample rate is compared exactly. That works because the rates used, such as 44099.25 and
// 22050.5, have exact double representations.
void check(const Expected& e) {
    EXPECT_EQ(zeb_dsp_is_synchronous(), e.synchronous);
    EXPECT_EQ(zeb_dsp_get_io_vector_size(), e.io_vector_size);
    EXPECT_EQ(zeb_dsp_get_vector_size(), e.vector_size);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), e.sample_rate);
    EXPECT_EQ(zeb_dsp_get_block_size(), e.block_size);
}

// Copies the bytes instead of casting the pointer, so the read needs no alignment and breaks no
// aliasing rule.
int32_t word_at(const unsigned char* bytes, size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

void put(unsigned char* bytes, size_t offset, const void* value, size_t size) {
    std::memcpy(bytes + offset, value, size);
}

// A state and an override record as the host lays them out, written by raw
// offsets into blocks of a pattern: a query that read any other bytes would
// find 0xa5a5a5a5, not the value.
struct HostRecords {
    // Eight-byte alignment puts the pointer at 16 and, in the override, the double at 72 on their
    // natural boundaries for the code that reads them. The sizes leave pattern bytes after the
    // last fields, which end at 468 and 80.
    alignas(8) unsigned char state[512];
    alignas(8) unsigned char override_rec[128];
    // The pattern must go down before the fields, or it would wipe them. The state stores the
    // address of this object's own override_rec, so a copied HostRecords would still point into
    // the original.
    HostRecords(const sim_dsp_values& s, const sim_dsp_override_values* o) {
        std::memset(state, 0xa5, sizeof state);
        std::memset(override_rec, 0xa5, sizeof override_rec);
        put(state, 452, &s.sample_rate, 4);
        put(state, 456, &s.io_vector_size, 4);
        put(state, 460, &s.vector_size, 4);
        put(state, 464, &s.synchronous, 4);
        void* pointer = nullptr;
        if (o) {
            put(override_rec, 64, &o->io_vector_size, 4);
            put(override_rec, 68, &o->vector_size, 4);
            // The override's rate is an eight-byte double, unlike the state's four-byte integer,
            // which is how 44099.25 keeps its fraction.
            put(override_rec, 72, &o->sample_rate, 8);
            pointer = override_rec;
        }
        // Written even when there is no override: left as pattern, these bytes would read as a
        // non-null pointer and be followed.
        put(state, 16, &pointer, sizeof pointer);
    }
};

} // namespace

TEST(DspState, QueryTable) {
    // Initializer order is rate, I/O vector, signal vector, flag for the state, but I/O vector,
    // signal vector, rate for the override. In the last row the override supplies 1024 and 128
    // while the state's flag is 1, so the block is 128.
    const Case cases[] = {
        {"no state", false, {44100, 512, 64, 0}, false, {}, {0, 0, 0, 1.0, 0}},
        {"asynchronous: block is the I/O vector",
         true,
         {44100, 512, 64, 0},
         false,
         {},
         {0, 512, 64, 44100.0, 512}},
        {"synchronous: block is the signal vector",
         true,
         {48000, 512, 64, 1},
         false,
         {},
         {1, 512, 64, 48000.0, 64}},
        {"any nonzero flag is synchronous",
         true,
         {48000, 256, 32, -7},
         false,
         {},
         {1, 256, 32, 48000.0, 32}},
        {"override: its sizes and fractional rate",
         true,
         {44100, 512, 64, 0},
         true,
         {1024, 128, 44099.25},
         {0, 1024, 128, 44099.25, 1024}},
        {"override: flag still from the state",
         true,
         {44100, 512, 64, 1},
         true,
         {1024, 128, 22050.5},
         {1, 1024, 128, 22050.5, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRecords host(c.state, c.has_override ? &c.override_rec : nullptr);
        gensym("dsp")->s_thing = c.bound ? host.state : nullptr;
        check(c.expected);
        EXPECT_EQ(zeb_dsp_get_state(), c.bound ? static_cast<void*>(host.state) : nullptr);
        // The records die at the end of this iteration, so the symbol must let go of them first.
        gensym("dsp")->s_thing = nullptr;
    }
}

// What the stand-in binds is found at the host's offsets too.
TEST(DspState, TheStandInBindsTheHostLayout) {
    const sim_dsp_values state{48000, 256, 32, 1};
    const sim_dsp_override_values over{1024, 16, 22050.5};
    sim_dsp_bind(&state, &over);
    const auto* bytes = static_cast<const unsigned char*>(gensym("dsp")->s_thing);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(word_at(bytes, 452), 48000);
    EXPECT_EQ(word_at(bytes, 456), 256);
    EXPECT_EQ(word_at(bytes, 460), 32);
    EXPECT_EQ(word_at(bytes, 464), 1);
    const unsigned char* over_bytes;
    // The override's address is itself stored in the state at offset 16, so it is copied out
    // before its fields can be read.
    std::memcpy(&over_bytes, bytes + 16, sizeof over_bytes);
    ASSERT_NE(over_bytes, nullptr);
    EXPECT_EQ(word_at(over_bytes, 64), 1024);
    EXPECT_EQ(word_at(over_bytes, 68), 16);
    double rate;
    std::memcpy(&rate, over_bytes + 72, sizeof rate);
    EXPECT_EQ(rate, 22050.5);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 22050.5);
    // The state is synchronous, so the block is the override's signal vector, 16, and not the
    // state's 32.
    EXPECT_EQ(zeb_dsp_get_block_size(), 16);
    // Binding again without an override must leave a null pointer at offset 16, and the rate falls
    // back to the state's own.
    sim_dsp_bind(&state, nullptr);
    bytes = static_cast<const unsigned char*>(gensym("dsp")->s_thing);
    std::memcpy(&over_bytes, bytes + 16, sizeof over_bytes);
    EXPECT_EQ(over_bytes, nullptr);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 48000.0);
    sim_dsp_unbind();
}

// Nothing is cached but the symbol: a rebinding shows at the next query.
TEST(DspState, FollowsRebinding) {
    const sim_dsp_values first{44100, 512, 64, 0};
    const sim_dsp_values second{96000, 128, 16, 0};
    sim_dsp_bind(&first, nullptr);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 44100.0);
    // Checked after a query has run, when the global must hold the very symbol gensym returns.
    EXPECT_EQ(zeb_dsp_symbol, gensym("dsp"));
    sim_dsp_bind(&second, nullptr);
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 96000.0);
    EXPECT_EQ(zeb_dsp_get_block_size(), 128);
    sim_dsp_unbind();
    // Without a state the rate is 1.0, not zero, while the sizes are 0.
    EXPECT_EQ(zeb_dsp_get_sample_rate(), 1.0);
    EXPECT_EQ(zeb_dsp_get_block_size(), 0);
}
