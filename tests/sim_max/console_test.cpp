// The console: lines of any length, and the default sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"

TEST(Console, PostFormatsLinesOfAnyLength) {
    console_capture console;
    post("value %d of %s", 42, "them");
    std::string long_text(5000, 'x');
    post("<%s>", long_text.c_str());
    sim_console_line("raw line");
    ASSERT_EQ(console.lines.size(), 3u);
    EXPECT_EQ(console.lines[0], "value 42 of them");
    EXPECT_EQ(console.lines[1], "<" + long_text + ">");
    EXPECT_EQ(console.lines[2], "raw line");
}

TEST(Console, DefaultSinkWritesLinesToStdout) {
    testing::internal::CaptureStdout();
    post("first %d", 1);
    sim_console_line("second");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first 1\nsecond\n");
}
