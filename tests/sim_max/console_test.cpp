// The console: lines of any length, and the default sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"

// Checks what reaches the console: formatted and raw lines through a sink, the same kinds of line
// on stdout when none is set, and the box attached to each line. For the last, a small class posts
// from its constructor, free routine, int method and dsp method, while a sink records text and box
// in order. Its int method sends before it posts, so a nested delivery shows whether the outer box
// becomes current again.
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

namespace {

// Every routine of this class posts "WHAT ID": the lines must carry the box
// whose routine ran, and none outside them.
struct teller {
    t_object ob;
    int32_t id;
};

// Never reset, so the ids in the expected lines hold only if this test makes the first two tellers
// of the process.
int32_t tellers = 0;

void* teller_new(t_symbol* s, short, t_atom*) {
    // No object exists yet, so this line carries no box; the post after sim_object_new carries the
    // new one.
    post("before");
    teller* x = reinterpret_cast<teller*>(sim_object_new(sim_class_find(s)));
    x->id = ++tellers;
    sim_object_set_inlets(&x->ob, 1);
    sim_object_set_outlets(&x->ob, 1);
    sim_object_set_signals(&x->ob, 1, 0);
    post("made %d", x->id);
    return x;
}

void teller_free(teller* x) {
    post("free %d", x->id);
}

// Passes the number on, then posts: the box is its own again after the
// nested delivery.
void teller_int(teller* x, int32_t v) {
    t_atom less = int_atom(v - 1);
    // The target's whole method runs inside this call. When a gets 1, b gets 0 and posts "int 2 0"
    // before a posts "int 1 1".
    sim_outlet_send(&x->ob, 0, gensym("int"), 1, &less);
    post("int %d %d", x->id, v);
}

intptr_t* teller_perform(intptr_t* w) {
    // Steps over this routine's own word and the one argument given to dsp_addv, to reach the next
    // routine in the chain.
    return w + 2;
}

void teller_dsp(teller* x, t_signal**, short*) {
    post("dsp %d", x->id);
    intptr_t words[] = {reinterpret_cast<intptr_t>(x)};
    dsp_addv(teller_perform, 1, words);
}

struct entry_box {
    std::string text;
    t_object* box;
};

} // namespace

TEST(Console, LinesCarryTheBoxWhoseMethodRuns) {
    sim_class_new_named(gensym("console.teller"), reinterpret_cast<t_method>(teller_new),
                        reinterpret_cast<t_method>(teller_free), sizeof(teller));
    z_add_signalmethod();
    addint(reinterpret_cast<t_method>(teller_int));
    addmess(reinterpret_cast<t_method>(teller_dsp), "dsp", ARG_PRIVATE, 0);
    std::vector<entry_box> seen;
    sim_console_set_sink(
        [](const sim_console_entry* e, void* ctx) {
            static_cast<std::vector<entry_box>*>(ctx)->push_back({e->text, e->box});
        },
        &seen);
    sim_patcher* p = sim_patcher_new(nullptr);
    t_object* a = sim_box_new(p, gensym("console.teller"), 0, nullptr);
    t_object* b = sim_box_new(p, gensym("console.teller"), 0, nullptr);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sim_connect(a, 0, b, 0), 0);
    t_atom one = int_atom(1);
    sim_send(a, 0, gensym("int"), 1, &one);
    sim_dsp_start();
    sim_dsp_stop();
    sim_box_free(b);
    post("outside");
    // Freed while the sink is still set, so that "free 1" is recorded; the sink must then go
    // before seen does, as it holds a pointer to it.
    sim_patcher_free(p);
    sim_console_set_sink(nullptr, nullptr);
    const std::vector<entry_box> wanted = {
        {"before", nullptr}, {"made 1", a},        {"before", nullptr}, {"made 2", b},
        {"int 2 0", b},      {"int 1 1", a},       {"dsp 1", a},        {"dsp 2", b},
        {"free 2", b},       {"outside", nullptr}, {"free 1", a},
    };
    ASSERT_EQ(seen.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(seen[i].text, wanted[i].text) << i;
        EXPECT_EQ(seen[i].box, wanted[i].box) << i;
    }
    // With every routine finished, no box may be left as the current one.
    EXPECT_EQ(sim_method_box(), nullptr);
}
