// Save buffers.
#include <gtest/gtest.h>

#include "console_capture.h"

// Appends two lines to a text buffer and checks that each append ends its line with a newline.
TEST(Binbuf, OneLinePerAppend) {
    sim_binbuf* b = sim_binbuf_new();
    EXPECT_STREQ(sim_binbuf_text(b), "");
    sim_binbuf_append(b, "first line");
    sim_binbuf_append(b, "second");
    EXPECT_STREQ(sim_binbuf_text(b), "first line\nsecond\n");
    sim_binbuf_free(b);
}
