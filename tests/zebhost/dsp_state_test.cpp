// zebhost's view of signal processing follows the host's: a "dsp on" whose
// settings the host refuses builds no chain, and nothing then runs.
#include <gtest/gtest.h>

#include "embed/embed.h"

namespace {

TEST(ZebhostDsp, RunningOnlyWhenTheHostStarted) {
    zh::DspSettings good;
    good.sample_rate = 8000;
    zh::DspSettings refused = good;
    refused.vector_size = 0; // out of the host's range
    zh::dsp_on(refused);
    EXPECT_FALSE(zh::dsp_running());
    const int64_t before = zh::samples_processed();
    zh::run_vectors(3);
    EXPECT_EQ(zh::samples_processed(), before);
    zh::dsp_on(good);
    EXPECT_TRUE(zh::dsp_running());
    zh::run_vectors(3);
    EXPECT_EQ(zh::samples_processed(), before + 3 * 64);
    zh::dsp_on(refused); // a refused restart stops the running chain
    EXPECT_FALSE(zh::dsp_running());
    zh::dsp_off();
    EXPECT_FALSE(zh::dsp_running());
    bool refusal_said = false;
    for (const std::string& line : zh::console_take())
        refusal_said = refusal_said || line.find("vector size 0 out of range") != std::string::npos;
    EXPECT_TRUE(refusal_said);
}

} // namespace
