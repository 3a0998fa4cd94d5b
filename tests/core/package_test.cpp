// Start-up across plug-ins: one record and one banner per process, while
// every plug-in keeps its own copy of the core's globals. Process state is
// the subject here, so the whole story runs as one sequence.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dspstate.h"
#include "core/framequeue.h"
#include "core/package.h"
#include "fixture_plugin.h"
#include "host/sim/sim.h"

namespace {

const char* const banner = "Zebrant, multi-representation overlap add audio processing for KMR 2.2";

void collect(const char* line, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(line);
}

struct Fixture {
    void* handle = nullptr;
    int (*main)() = nullptr;
    zebcoretest_view_routine view_routine = nullptr;

    zebcoretest_view view() const {
        zebcoretest_view v{};
        view_routine(&v);
        return v;
    }
};

// Loads the fixture plug-in and calls its main the way the host does.
Fixture load(const char* class_name, int* main_result) {
    Fixture f;
    std::string path = std::string(ZEB_TEST_PLUGIN_DIR) + "/" + class_name + ZEB_PLUGIN_SUFFIX;
    f.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(f.handle, nullptr) << dlerror();
    if (!f.handle)
        return f;
    f.main = reinterpret_cast<int (*)()>(dlsym(f.handle, "main"));
    f.view_routine =
        reinterpret_cast<zebcoretest_view_routine>(dlsym(f.handle, "zebcoretest_view_globals"));
    EXPECT_NE(f.main, nullptr);
    EXPECT_NE(f.view_routine, nullptr);
    sim_load_begin(gensym(class_name));
    *main_result = f.main ? f.main() : -1;
    sim_load_end();
    return f;
}

} // namespace

TEST(PackageStartUp, OneRecordAndBannerPerProcessGlobalsPerPlugin) {
    std::vector<std::string> console;
    sim_console_set_sink(collect, &console);

    // A failed kmrlib_init: nothing posted, nothing fetched, nothing set.
    kmrsim_set_init_failure(1);
    int result = -1;
    Fixture a = load("zebcoretest.a", &result);
    ASSERT_TRUE(a.handle && a.view_routine);
    EXPECT_EQ(result, 0);
    zebcoretest_view va = a.view();
    EXPECT_EQ(va.setup, nullptr);
    EXPECT_EQ(va.record, nullptr);
    EXPECT_EQ(va.timebase, nullptr);
    EXPECT_EQ(va.dsp_symbol, nullptr);
    EXPECT_TRUE(console.empty());
    kmrsim_set_init_failure(0);

    // The first successful start-up creates the record and the time base in
    // its own copy of the core and posts the banner.
    Fixture b = load("zebcoretest.b", &result);
    ASSERT_TRUE(b.handle && b.view_routine);
    EXPECT_EQ(result, 1);
    zebcoretest_view vb = b.view();
    ASSERT_NE(vb.record, nullptr);
    EXPECT_EQ(vb.setup, vb.record);
    EXPECT_EQ(vb.timebase, &vb.record->timebase);
    EXPECT_EQ(vb.dsp_symbol, gensym("dsp")); // the init callback asked for the DSP state
    EXPECT_EQ(vb.record->banner_posted, 1);
    EXPECT_EQ(vb.record->delayline_class, nullptr);
    EXPECT_EQ(vb.record->synth_tables, nullptr);
    EXPECT_NE(vb.record->frame_heap, nullptr);
    EXPECT_NE(vb.record->timebase.clock, nullptr);
    EXPECT_NE(vb.record->timebase.critical, nullptr);
    EXPECT_EQ(console, std::vector<std::string>{banner});

    // The other plug-in's globals are its own and still untouched.
    va = a.view();
    EXPECT_EQ(va.record, nullptr);
    EXPECT_EQ(va.timebase, nullptr);

    // A later start-up reuses the record without running the init callback
    // (which would ask for the DSP state) and posts nothing.
    zeb_package* shared = vb.record;
    t_clock* clock = shared->timebase.clock;
    hxs_heap* heap = shared->frame_heap;
    sim_load_begin(gensym("zebcoretest.a"));
    EXPECT_EQ(a.main(), 1);
    sim_load_end();
    va = a.view();
    EXPECT_EQ(va.record, shared);
    EXPECT_EQ(va.timebase, &shared->timebase);
    EXPECT_EQ(va.dsp_symbol, nullptr);
    EXPECT_EQ(shared->timebase.clock, clock);
    EXPECT_EQ(shared->frame_heap, heap);
    EXPECT_EQ(console.size(), 1u);

    // This program's own copy of the core: a first get fetches the same
    // record; a second returns the cached pointer.
    EXPECT_EQ(zeb_package_record, nullptr);
    EXPECT_EQ(zeb_package_get(), shared);
    EXPECT_EQ(zeb_package_record, shared);
    EXPECT_EQ(zeb_package_get(), shared);
    EXPECT_EQ(zeb_package_timebase, nullptr); // only the start-up points it
    EXPECT_EQ(zeb_package_setup(), shared);
    EXPECT_EQ(zeb_package_timebase, &shared->timebase);
    EXPECT_EQ(console.size(), 1u);

    sim_console_set_sink(nullptr, nullptr);
    // The plug-ins stay loaded: the shared time base's clock routine is the
    // code of plug-in b.
}
