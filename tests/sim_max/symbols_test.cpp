// The symbol table: one symbol per text, from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"

// Checks that gensym maps equal text to one t_symbol pointer, also when threads race to create the
// symbol. The second test covers the lifetime of the caller's buffer and null input.
TEST(Symbols, OnePerTextFromManyThreads) {
    constexpr int threads = 8;
    constexpr int names = 200;
    std::vector<std::vector<t_symbol*>> seen(threads, std::vector<t_symbol*>(names));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < names; ++i) {
                // Each thread walks the names in its own order.
                int k = (i * 7 + t * 31) % names;
                // As 7 and 200 share no factor, each thread reaches every k once: thread 1 starts
                // at 31, then 38. Each writes only its own row, so seen needs no lock.
                seen[t][k] = gensym(("thread-sym-" + std::to_string(k)).c_str());
            }
        });
    for (std::thread& w : workers)
        w.join();
    for (int i = 0; i < names; ++i) {
        std::string text = "thread-sym-" + std::to_string(i);
        t_symbol* s = gensym(text.c_str());
        EXPECT_STREQ(s->s_name, text.c_str());
        EXPECT_EQ(s->s_thing, nullptr);
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(seen[t][i], s);
    }
}

TEST(Symbols, TextIsCopiedAndNullIsTheEmptySymbol) {
    char text[] = "mutable-text";
    t_symbol* s = gensym(text);
    // A table that kept the caller's pointer would now read "Xutable-text".
    text[0] = 'X';
    EXPECT_STREQ(s->s_name, "mutable-text");
    EXPECT_EQ(gensym("mutable-text"), s);
    EXPECT_NE(gensym("Xutable-text"), s);
    EXPECT_EQ(gensym(nullptr), gensym(""));
}
