// A minimal plug-in carrying its own copy of the core: main runs the package
// start-up and declares a class of the name it was loaded for, and a few
// extra exports let the test read this copy's globals and call into it.
#include "fixture_plugin.h"
#include "core/delayline.h"
#include "core/dspstate.h"
#include "core/package.h"
#include "core/startup.h"
#include "core/synth.h"

#define FIXTURE_EXPORT extern "C" HOST_EXPORT

static zeb_package* fixture_setup_result = nullptr;
static t_class* fixture_class = nullptr;

static void* fixture_new(t_symbol*, short, t_atom*) {
    return nullptr; // no test makes one
}

FIXTURE_EXPORT int main(void) {
    fixture_setup_result = zeb_package_setup();
    if (!fixture_setup_result)
        return 0;
    setup(&fixture_class, reinterpret_cast<t_method>(fixture_new), nullptr,
          static_cast<int32_t>(sizeof(t_object)), nullptr, ARG_VARARGS, ARG_END);
    return 1;
}

FIXTURE_EXPORT void zebcoretest_view_globals(zebcoretest_view* out) {
    out->record = zeb_package_record;
    out->timebase = zeb_package_timebase;
    out->dsp_symbol = zeb_dsp_symbol;
    out->setup = fixture_setup_result;
    out->delayline_class = zeb_delayline_class;
    out->synth_cosine = zeb_synth_cosine;
    out->synth_sine = zeb_synth_sine;
    out->synth_window = zeb_synth_window;
    out->synth_seed = zeb_synth_seed;
}

FIXTURE_EXPORT void zebcoretest_synth_tables_init(void) {
    zeb_synth_tables_init();
}

FIXTURE_EXPORT void zebcoretest_synth_random_phase(float* cos, float* sin) {
    const zeb_synth_cos_sin p = zeb_synth_random_phase();
    *cos = p.cos;
    *sin = p.sin;
}
