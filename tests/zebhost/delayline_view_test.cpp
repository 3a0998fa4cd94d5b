// zebhost reads delay lines through its own declaration of their record
// (tools/zebhost/delayline_view.h); it must match the package's field for
// field: same types, same offsets, same size. A line made and sized by the
// core then reads the same through both.
#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/delayline.h"
#include "core/delayline_client.h"
#include "core/startup.h"
#include "plugins/dline/dline.h"
#include "sim/sim.h"
#include "tools/zebhost/delayline_view.h"

namespace {

using View = zebhost::DelaylineView;

#define ZEB_SAME_FIELD(field)                                                                      \
    static_assert(std::is_same_v<decltype(zeb_delayline::field), decltype(View::field)>,           \
                  "type of " #field);                                                              \
    static_assert(offsetof(zeb_delayline, field) == offsetof(View, field), "offset of " #field)

ZEB_SAME_FIELD(header);
ZEB_SAME_FIELD(type);
ZEB_SAME_FIELD(buffer);
ZEB_SAME_FIELD(length_samples);
ZEB_SAME_FIELD(size);
ZEB_SAME_FIELD(guard);
ZEB_SAME_FIELD(capacity);
ZEB_SAME_FIELD(length_ms);
ZEB_SAME_FIELD(channels);
ZEB_SAME_FIELD(write_pos);
ZEB_SAME_FIELD(line_time);
ZEB_SAME_FIELD(host_time);
ZEB_SAME_FIELD(sample_rate);
ZEB_SAME_FIELD(vector_size);
ZEB_SAME_FIELD(vector_ms);
ZEB_SAME_FIELD(block_size);
static_assert(sizeof(zeb_delayline) == sizeof(View));
static_assert(std::is_standard_layout_v<zeb_delayline> && std::is_standard_layout_v<View>);

// The writer's record, as far as zebhost reads it.
using Writer = zebhost::WriterView;
static_assert(offsetof(zeb_dline, client.timebase_client) == offsetof(Writer, timebase_client));
static_assert(sizeof(zeb_timebase_client) == sizeof(Writer::timebase_client));
static_assert(offsetof(zeb_dline, client.name) == offsetof(Writer, name));
static_assert(offsetof(zeb_dline, client.delay_line) == offsetof(Writer, delay_line));
static_assert(offsetof(zeb_dline, frozen) == offsetof(Writer, frozen));
static_assert(std::is_same_v<decltype(zeb_dline::frozen), decltype(Writer::frozen)>);
static_assert(std::is_same_v<decltype(zeb_dline_client::name), decltype(Writer::name)>);
static_assert(sizeof(*zeb_dline_client{}.delay_line) == sizeof(*Writer{}.delay_line));

TEST(DelaylineView, ReadsWhatTheCoreWrote) {
    ASSERT_NE(zeb_package_setup(), nullptr);
    EXPECT_STREQ(hxs_class_get_name(zeb_delayline_class)->s_name, zebhost::delayline_class_name);
    const sim_dsp_values state{8000, 128, 64, 0};
    sim_dsp_bind(&state, nullptr);
    auto* line = static_cast<zeb_delayline*>(hxs_object_create(zeb_delayline_class, 0, nullptr));
    zeb_delayline_prepare(line, 64, 8000.0);
    line->write_pos = 320;
    line->line_time = 12345.5;
    const View* v = reinterpret_cast<const View*>(line);
    EXPECT_EQ(v->type, zeb_delayline_access_none);
    EXPECT_EQ(v->buffer, line->buffer);
    EXPECT_EQ(v->length_samples, 801);
    EXPECT_EQ(v->size, 960);
    EXPECT_EQ(v->capacity, 960);
    EXPECT_EQ(v->guard, 2);
    EXPECT_EQ(v->length_ms, 100.0);
    EXPECT_EQ(v->channels, 1);
    EXPECT_EQ(v->write_pos, 320);
    EXPECT_EQ(v->line_time, 12345.5);
    EXPECT_EQ(v->sample_rate, 8000.0);
    EXPECT_EQ(v->vector_size, 64);
    EXPECT_EQ(v->vector_ms, 8.0);
    EXPECT_EQ(v->block_size, 128);
    hxs_object_destroy(line);
    sim_dsp_unbind();
}

} // namespace
