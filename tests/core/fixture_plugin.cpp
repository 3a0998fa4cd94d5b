// A minimal plug-in carrying its own copy of the core: main runs the package
// start-up, and one extra export lets the test read this copy's globals.
#include "fixture_plugin.h"
#include "core/dspstate.h"
#include "core/package.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

static zeb_package* fixture_setup_result = nullptr;

FIXTURE_EXPORT int main(void) {
    fixture_setup_result = zeb_package_setup();
    return fixture_setup_result ? 1 : 0;
}

FIXTURE_EXPORT void zebcoretest_view_globals(zebcoretest_view* out) {
    out->record = zeb_package_record;
    out->timebase = zeb_package_timebase;
    out->dsp_symbol = zeb_dsp_symbol;
    out->setup = fixture_setup_result;
}
