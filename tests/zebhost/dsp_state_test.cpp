// zebhost's view of signal processing follows the host's: a "dsp on" whose
// settings the host refuses builds no chain, and nothing then runs.
#include <gtest/gtest.h>

#include "embed/embed.h"

namespace {

TEST(ZebhostDsp, RunningOnlyWhenTheHostStarted) {
    embed::DspSettings good;
    good.sample_rate = 8000;
    embed::DspSettings refused = good;
    refused.vector_size = 0; // out of the host's range
    embed::dsp_on(refused);
    EXPECT_FALSE(embed::dsp_running());
    const int64_t before = embed::samples_processed();
    embed::run_vectors(3);
    EXPECT_EQ(embed::samples_processed(), before);
    embed::dsp_on(good);
    EXPECT_TRUE(embed::dsp_running());
    embed::run_vectors(3);
    EXPECT_EQ(embed::samples_processed(), before + 3 * 64);
    embed::dsp_on(refused); // a refused restart stops the running chain
    EXPECT_FALSE(embed::dsp_running());
    embed::dsp_off();
    EXPECT_FALSE(embed::dsp_running());
    bool refusal_said = false;
    for (const std::string& line : embed::console_take())
        refusal_said = refusal_said || line.find("vector size 0 out of range") != std::string::npos;
    EXPECT_TRUE(refusal_said);
}

} // namespace
