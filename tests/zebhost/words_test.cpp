// The script's numbers at the ends of the 32-bit range: an int word beyond
// it is malformed, not wrapped; a float word beyond it is no whole number.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "words.h"

namespace {

using zebhost::Fault;
using zebhost::Word;

Word word(const std::string& text) {
    const std::vector<Word> w = zebhost::split_words(text);
    EXPECT_EQ(w.size(), 1u) << text;
    return w.empty() ? Word{} : w[0];
}

TEST(Words, IntsWithinThirtyTwoBitsAndNoFurther) {
    struct Case {
        const char* text;
        bool taken;
        int32_t value;
    } cases[] = {
        {"2147483647", true, INT32_MAX},    {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},           {"-2147483649", false, 0},
        {"-9223372036854775809", false, 0}, {"4294967296", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.taken) {
            try {
                zebhost::split_words(c.text);
                ADD_FAILURE() << "taken";
            } catch (const Fault& e) {
                EXPECT_EQ(std::string(e.what()), "malformed number '" + std::string(c.text) +
                                                     "' (outside the 32-bit range)");
            }
            continue;
        }
        const Word w = word(c.text);
        EXPECT_EQ(w.kind, Word::Int);
        EXPECT_EQ(w.i, c.value);
    }
}

// Whole floats are whole numbers within the range; below it, as above it,
// they are not (and are never converted to an int on the way).
TEST(Words, WholeFloatsOutsideTheRangeAreNoWholeNumbers) {
    struct Case {
        const char* text;
        bool whole;
        const char* index_fault; // what index_of says, or null when it takes it
    } cases[] = {
        {"2147483647.0", true, nullptr},
        {"-2147483648.0", true, "must be a whole number of 0 or more, not '-2147483648.0'"},
        {"-2147483649.0", false, "must be a whole number of 0 or more, not '-2147483649.0'"},
        {"-3e9", false, "must be a whole number of 0 or more, not '-3e9'"},
        {"-1e30", false, "must be a whole number of 0 or more, not '-1e30'"},
        {"3e9", false, "may be at most 2147483647, not '3e9'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Word w = word(c.text);
        ASSERT_EQ(w.kind, Word::Float);
        EXPECT_EQ(zebhost::is_whole(w), c.whole);
        for (auto* of : {zebhost::index_of, zebhost::positive_of}) {
            try {
                const int32_t v = of(w, "n");
                EXPECT_EQ(c.index_fault, nullptr) << "taken as " << v;
            } catch (const Fault& e) {
                ASSERT_NE(c.index_fault, nullptr) << e.what();
                const std::string said = e.what();
                if (of == zebhost::index_of)
                    EXPECT_EQ(said, std::string("n ") + c.index_fault);
                else
                    EXPECT_NE(said.find("n "), std::string::npos) << said;
            }
        }
    }
}

} // namespace
