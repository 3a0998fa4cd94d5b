// Start-up across plug-ins: one record and one banner per process, while
// every plug-in keeps its own copy of the core's globals. Process state is
// the subject here, so the whole story runs as one sequence.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/delayline.h"
#include "core/dspstate.h"
#include "core/framequeue.h"
#include "core/package.h"
#include "core/startup.h"
#include "embed/embed.h"
#include "fixture_plugin.h"
#include "sim/sim.h"

namespace {

const char* const banner = "Zebrant, multi-representation overlap add audio processing for KMR 2.2";

// A fixture plug-in loaded by class name, as the host loads one.
struct Fixture {
    bool loaded = false;
    std::string error;
    zebcoretest_view_routine view_routine = nullptr;

    zebcoretest_view view() const {
        zebcoretest_view v{};
        view_routine(&v);
        return v;
    }
};

Fixture load(const char* class_name) {
    Fixture f;
    f.loaded = embed::load_class(class_name, &f.error);
    f.view_routine = reinterpret_cast<zebcoretest_view_routine>(
        embed::plugin_symbol(class_name, "zebcoretest_view_globals"));
    EXPECT_NE(f.view_routine, nullptr);
    return f;
}

} // namespace

TEST(PackageStartUp, OneRecordAndBannerPerProcessGlobalsPerPlugin) {
    embed::clear_plugin_paths();
    embed::add_plugin_path(ZEB_TEST_PLUGIN_DIR);
    embed::console_set_echo(false);
    embed::console_take();

    // A failed kmrlib_init: nothing posted, nothing fetched, nothing set, and
    // the plug-in refuses to load.
    kmrsim_set_init_failure(1);
    Fixture a = load("zebcoretest.a");
    ASSERT_TRUE(a.view_routine);
    EXPECT_FALSE(a.loaded);
    zebcoretest_view va = a.view();
    EXPECT_EQ(va.setup, nullptr);
    EXPECT_EQ(va.record, nullptr);
    EXPECT_EQ(va.timebase, nullptr);
    EXPECT_EQ(va.delayline_class, nullptr);
    EXPECT_EQ(va.dsp_symbol, nullptr);
    EXPECT_TRUE(embed::console_take().empty());
    kmrsim_set_init_failure(0);

    // The first successful start-up creates the record and the time base in
    // its own copy of the core and posts the banner.
    Fixture b = load("zebcoretest.b");
    ASSERT_TRUE(b.view_routine);
    EXPECT_TRUE(b.loaded) << b.error;
    zebcoretest_view vb = b.view();
    ASSERT_NE(vb.record, nullptr);
    EXPECT_EQ(vb.setup, vb.record);
    EXPECT_EQ(vb.timebase, &vb.record->timebase);
    EXPECT_EQ(vb.dsp_symbol, gensym("dsp")); // the init callback asked for the DSP state
    EXPECT_EQ(vb.record->banner_posted, 1);
    // The first start-up installed the delayline class, and its copy of the
    // core holds it too.
    ASSERT_NE(vb.record->delayline_class, nullptr);
    EXPECT_EQ(vb.delayline_class, vb.record->delayline_class);
    EXPECT_EQ(hxs_class_get_name(vb.record->delayline_class), gensym("delayline"));
    EXPECT_EQ(vb.record->synth_tables, nullptr);
    EXPECT_NE(vb.record->frame_heap, nullptr);
    EXPECT_NE(vb.record->timebase.clock, nullptr);
    EXPECT_NE(vb.record->timebase.critical, nullptr);
    EXPECT_EQ(embed::console_take(), std::vector<std::string>{banner});

    // The other plug-in's globals are its own and still untouched.
    va = a.view();
    EXPECT_EQ(va.record, nullptr);
    EXPECT_EQ(va.timebase, nullptr);
    EXPECT_EQ(va.delayline_class, nullptr);

    // A later start-up reuses the record without running the init callback
    // (which would ask for the DSP state) and posts nothing.
    zeb_package* shared = vb.record;
    t_clock* clock = shared->timebase.clock;
    hxs_heap* heap = shared->frame_heap;
    hxs_class* delayline_class = shared->delayline_class;
    Fixture c = load("zebcoretest.c");
    ASSERT_TRUE(c.view_routine);
    EXPECT_TRUE(c.loaded) << c.error;
    zebcoretest_view vc = c.view();
    EXPECT_EQ(vc.record, shared);
    EXPECT_EQ(vc.timebase, &shared->timebase);
    EXPECT_EQ(vc.dsp_symbol, nullptr);
    EXPECT_EQ(shared->timebase.clock, clock);
    EXPECT_EQ(shared->frame_heap, heap);
    // Installed once per process: the later plug-in copies the same class.
    EXPECT_EQ(shared->delayline_class, delayline_class);
    EXPECT_EQ(vc.delayline_class, delayline_class);
    EXPECT_TRUE(embed::console_take().empty());

    // This program's own copy of the core: a first get fetches the same
    // record; a second returns the cached pointer.
    EXPECT_EQ(zeb_package_record, nullptr);
    EXPECT_EQ(zeb_package_get(), shared);
    EXPECT_EQ(zeb_package_record, shared);
    EXPECT_EQ(zeb_package_get(), shared);
    EXPECT_EQ(zeb_package_timebase, nullptr); // only the start-up points it
    EXPECT_EQ(zeb_package_setup(), shared);
    EXPECT_EQ(zeb_package_timebase, &shared->timebase);
    EXPECT_EQ(zeb_delayline_class, delayline_class);
    EXPECT_TRUE(embed::console_take().empty());
    // The plug-ins stay loaded: the shared time base's clock routine is the
    // code of plug-in b.
}
