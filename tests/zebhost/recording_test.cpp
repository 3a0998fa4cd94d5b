// A recording of a delay line's input while the threads that deliver and
// read the script stall: the audio thread takes every vector into the
// recording's own ring, so nothing falls behind and every sample is there
// at its time (a recording read by the script's thread lost what the ring
// of the line no longer held).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/own_folder.h"

namespace {

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The message thread stalls for 300 ms (some 37 vectors) while the audio
// thread runs on: a line's ring of two vectors cannot hold what passed, the
// recording's own ring can.
TEST(Recording, AStalledScriptLosesNoSampleOfARecording) {
    const std::string dir = zeb_test::own_folder().string();
    std::ofstream(dir + "/behind.zeb") << "object d zeb.dline~ ramp 1\n"
                                          "signal d 0 ramp\n"
                                          "object r zebtest.rec~\n"
                                          "dsp on sr 8000 vs 64 io 64\n"
                                          "run 2 vectors\n"
                                          "record delayline ramp in.csv\n"
                                          "run 2 vectors\n"
                                          "send r 0 stall 300\n"
                                          "run 4 vectors\n"
                                          "stop\n";
    const std::string command = "cd \"" + dir +
                                "\" && \"" ZEBHOST "\" --path \"" ZEB_PLUGIN_DIR
                                "\" --realtime behind.zeb > stdout.txt 2> stderr.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << text_of(dir + "/stderr.txt");
    const std::string out = text_of(dir + "/stdout.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("recorded ([0-9]+) samples of delay line ramp "
                                             "\\(input\\) into in.csv(, ([0-9]+) of them lost)?")))
        << out;
    const size_t recorded = std::stoul(m[1]);
    EXPECT_FALSE(m[3].matched) << out;
    std::vector<float> x;
    std::istringstream csv(text_of(dir + "/in.csv"));
    for (std::string line; std::getline(csv, line);)
        x.push_back(std::stof(line));
    ASSERT_EQ(x.size(), recorded);
    // the stall's vectors at least
    ASSERT_GE(x.size(), 30u * 64u);
    // The ramp counts samples: each frame is its time.
    for (size_t k = 0; k < x.size(); k++)
        ASSERT_EQ(x[k], x[0] + static_cast<float>(k)) << "frame " << k;
}

} // namespace
