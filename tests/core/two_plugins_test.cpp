// zeb.gen= and zeb.dline~ in one process: one banner, one delayline class
// (installed by whichever starts first, here zeb.gen=), and one package
// time: the generator's phase follows the time base that zeb.dline~ resets.
// Process state is the subject, so the story runs as one sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/package.h"
#include "core/startup.h"
#include "core/timebase.h"
#include "embed/embed.h"
#include "plugins/dline/dline.h"
#include "plugins/gen/accumulate.h"

namespace {

using Lines = std::vector<std::string>;

constexpr double kFreq = 110.0;
constexpr double kRate = 8000.0;

std::vector<float> probe(embed::Box* gen) {
    fmat* m = embed::matrix_make("probe", 16, 1); // zeroed
    std::string error;
    EXPECT_TRUE(embed::send(gen, 0, "obj", {embed::atom_object(m)}, &error)) << error;
    return std::vector<float>(m->values, m->values + 16);
}

std::vector<float> cosine_from(double start) {
    std::vector<float> values(16, 0.0f);
    fmat m{};
    m.values = values.data();
    m.m = 16;
    m.n = 1;
    zeb_gen_accumulate_plain(&m, hxs_fftab_get_cosine(4096), 12, kFreq, 1.0, start);
    return values;
}

} // namespace

TEST(BothPlugins, OneBannerOneClassOnePackageTime) {
    embed::console_set_echo(false);
    embed::console_take();
    std::string error;
    ASSERT_TRUE(embed::load_class("zeb.gen=", &error)) << error;
    zeb_package* record = zeb_package_get();
    hxs_class* installed = record->delayline_class;
    ASSERT_NE(installed, nullptr);
    // The second load leaves kmrlib's tables alone: a clock task of the first
    // plug-in may be reading them.
    const float weight = hxs_cubic_table[100][1];
    hxs_cubic_table[100][1] = -7.0f;
    ASSERT_TRUE(embed::load_class("zeb.dline~", &error)) << error;
    EXPECT_EQ(hxs_cubic_table[100][1], -7.0f);
    hxs_cubic_table[100][1] = weight;
    EXPECT_EQ(embed::console_take(),
              Lines{"Zebrant, multi-representation overlap add audio processing for KMR 2.2"});
    EXPECT_EQ(record->delayline_class, installed);
    // This program's own copy of the core reads the package time.
    ASSERT_EQ(zeb_package_setup(), record);
    EXPECT_EQ(embed::console_take(), Lines{});

    embed::DspSettings settings;
    settings.sample_rate = static_cast<int32_t>(kRate);
    settings.vector_size = 64;
    settings.io_vector_size = 64;
    embed::dsp_on(settings);
    embed::Box* d = embed::box_new(embed::root(), "zeb.dline~", {embed::atom_symbol("x")}, &error);
    ASSERT_TRUE(d) << error;
    embed::Box* g = embed::box_new(
        embed::root(),
        "zeb.gen=", {embed::atom_symbol("cosine"), embed::atom_int(static_cast<int32_t>(kFreq))},
        &error);
    ASSERT_TRUE(g) << error;
    // zeb.dline~'s line is of the class zeb.gen= installed.
    zeb_delayline* line = reinterpret_cast<zeb_dline*>(embed::box_object(d))->client.delay_line;
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->header.cls, installed);

    embed::dsp_on(settings);
    embed::run_vectors(10);
    const double ta = zeb_time_get_now();
    EXPECT_NEAR(ta, 640.0, 1e-6);
    EXPECT_EQ(probe(g), cosine_from(0.0)); // the first frame starts at 0

    // zeb.dline~'s dsp method resets the one time base: three vectors on,
    // the generator's time is 192, not 832.
    embed::dsp_on(settings);
    embed::run_vectors(3);
    const double tb = zeb_time_get_now();
    EXPECT_NEAR(tb, 192.0, 1e-6);
    const double x = (tb - ta) * kFreq / kRate;
    EXPECT_EQ(probe(g), cosine_from(x - std::floor(x)));
    EXPECT_EQ(embed::console_take(), Lines{});

    embed::dsp_none();
    embed::box_free(g);
    embed::box_free(d);
}
