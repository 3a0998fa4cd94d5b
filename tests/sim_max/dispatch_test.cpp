// Message delivery: int, float, list and named methods, fallbacks, inlets, private methods.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"

namespace {

// Sends messages to boxes whose classes differ in the handlers they declare, and checks which
// handler runs, what it sees, and what the console says when none does. The handlers append to the
// shared vector calls, which is emptied before each test and again before each row of the table.
// The classes are registered once for the suite, while boxes live in a patcher made for one test
// and freed after it.
struct call {
    std::string method;
    int32_t inlet;
    double value;
    std::string selector;
    int argc;
};

std::vector<call> calls;

struct probe {
    t_object ob;
    int32_t spare;
};

void* probe_new(t_symbol* s, short argc, t_atom* argv) {
    (void)argc;
    (void)argv;
    t_object* x = sim_object_new(sim_class_find(s));
    // Inlets 0 to 2 exist: the nested send goes to 2, and the range test uses 3 as the first one
    // past the end.
    sim_object_set_inlets(x, 3);
    return x;
}

void on_int(t_object* x, int32_t v) {
    // The value is widened to double so that both number handlers share one field; a double holds
    // every int32_t exactly, so the table can compare for equality.
    calls.push_back({"int", proxy_getinlet(x), static_cast<double>(v), "", 1});
}
void on_float(t_object* x, double v) {
    calls.push_back({"float", proxy_getinlet(x), v, "", 1});
}
void on_list(t_object* x, t_symbol* s, short argc, t_atom* argv) {
    (void)argv;
    // Only the selector and the count are kept. The value stays 0 and the table test does not
    // compare it for lists.
    calls.push_back({"list", proxy_getinlet(x), 0.0, s->s_name, argc});
}
void on_named(t_object* x, t_symbol* s, short argc, t_atom* argv) {
    (void)argv;
    calls.push_back({"named", proxy_getinlet(x), 0.0, s->s_name, argc});
}
void on_bang(t_object* x) {
    calls.push_back({"bang", proxy_getinlet(x), 0.0, "", 0});
}
void on_private(t_object* x) {
    calls.push_back({"private", proxy_getinlet(x), 0.0, "", 0});
}
// Sends on to inlet 2 of itself, then records the inlet it sees afterwards.
void on_nest(t_object* x, t_symbol*, short, t_atom*) {
    t_atom a = int_atom(7);
    // Delivery is immediate: on_int has already recorded inlet 2 when this returns. The push below
    // then reads whichever inlet the host put back, which is 1 when "nest" came in at 1.
    sim_send(x, 2, gensym("int"), 1, &a);
    calls.push_back({"after-nest", proxy_getinlet(x), 0.0, "", 0});
}

// The add calls apply to the class just made, so no other class may be created between them. Only
// the int, float and list handlers vary; the other four messages are declared for each class, so
// they work even in "msg.none".
t_class* make_class(const char* name, bool with_int, bool with_float, bool with_list) {
    t_class* c = sim_class_new_named(gensym(name), reinterpret_cast<t_method>(probe_new), nullptr,
                                     sizeof(probe));
    if (with_int)
        addint(reinterpret_cast<t_method>(on_int));
    if (with_float)
        addfloat(reinterpret_cast<t_method>(on_float));
    if (with_list)
        addmess(reinterpret_cast<t_method>(on_list), "list", ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(on_named), "named", ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(on_bang), "bang", 0);
    addmess(reinterpret_cast<t_method>(on_nest), "nest", ARG_VARARGS, 0);
    addmess(reinterpret_cast<t_method>(on_private), "secret", ARG_PRIVATE, 0);
    return c;
}

class Dispatch : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        make_class("msg.all", true, true, true);
        make_class("msg.int", true, false, false);
        make_class("msg.float", false, true, false);
        make_class("msg.list", false, false, true);
        make_class("msg.none", false, false, false);
    }
    void SetUp() override {
        patcher = sim_patcher_new(nullptr);
        calls.clear();
    }
    void TearDown() override { sim_patcher_free(patcher); }

    t_object* box(const char* cls) { return sim_box_new(patcher, gensym(cls), 0, nullptr); }

    sim_patcher* patcher = nullptr;
};

struct dispatch_case {
    const char* cls;
    const char* selector;
    std::vector<t_atom> atoms;
    const char* method; // nullptr: not understood
    // Compared only when the int or float handler ran.
    double value;
};

TEST_F(Dispatch, DispatchAndFallbacks) {
    // A missing handler falls back to another: an int to float or list, a float to int or list, a
    // list of one number to int or float. Going to int cuts toward zero, so -2.75 gives -2 and 3.9
    // gives 3, and 1e20 is held at the largest int32_t, 2147483647. A list of two atoms, or of one
    // symbol, has no such way to the int handler and is not understood. Fractions expected back,
    // such as 2.5 and 0.25, are exact in binary, so plain equality works.
    const dispatch_case cases[] = {
        {"msg.all", "int", {int_atom(5)}, "int", 5},
        {"msg.all", "float", {float_atom(2.5f)}, "float", 2.5},
        {"msg.all", "list", {int_atom(1), int_atom(2)}, "list", 0},
        {"msg.all", "list", {int_atom(9)}, "list", 0},
        {"msg.float", "int", {int_atom(5)}, "float", 5},
        {"msg.int", "float", {float_atom(-2.75f)}, "int", -2},
        {"msg.int", "float", {float_atom(1e20f)}, "int", 2147483647.0},
        {"msg.list", "int", {int_atom(5)}, "list", 0},
        {"msg.list", "float", {float_atom(1.5f)}, "list", 0},
        {"msg.int", "list", {int_atom(3)}, "int", 3},
        {"msg.int", "list", {float_atom(3.9f)}, "int", 3},
        {"msg.float", "list", {float_atom(0.25f)}, "float", 0.25},
        {"msg.float", "list", {int_atom(4)}, "float", 4},
        {"msg.int", "list", {int_atom(1), int_atom(2)}, nullptr, 0},
        {"msg.int", "list", {symbol_atom("a")}, nullptr, 0},
        {"msg.none", "int", {int_atom(1)}, nullptr, 0},
        {"msg.all", "named", {int_atom(1), symbol_atom("b")}, "named", 0},
        {"msg.all", "bang", {int_atom(1)}, "bang", 0},
        {"msg.all", "secret", {}, nullptr, 0}, // private: never by message
        {"msg.all", "unknown", {}, nullptr, 0},
    };
    for (const dispatch_case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.selector);
        t_object* x = box(c.cls);
        ASSERT_NE(x, nullptr);
        calls.clear();
        // Made anew for each row, so the line counts below concern this message alone.
        console_capture console;
        std::vector<t_atom> atoms = c.atoms;
        // Inlet 1 differs from the resting value 0, so the test can tell a delivered inlet from
        // one that was never set. The result is 0 when a handler ran and 1 when the message was
        // refused.
        int32_t result =
            sim_send(x, 1, gensym(c.selector), static_cast<short>(atoms.size()), atoms.data());
        if (!c.method) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(calls.empty());
            ASSERT_EQ(console.lines.size(), 1u);
            EXPECT_EQ(console.lines[0],
                      std::string(c.cls) + ": doesn't understand \"" + c.selector + "\"");
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(console.lines.empty());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, c.method);
        EXPECT_EQ(calls[0].inlet, 1);
        if (calls[0].method == "int" || calls[0].method == "float") {
            EXPECT_EQ(calls[0].value, c.value);
        }
        if (calls[0].method == "list" || calls[0].method == "named") {
            EXPECT_EQ(calls[0].argc, static_cast<int>(atoms.size()));
            // A number that falls back to the list handler arrives under the selector "list" with
            // one atom, not under "int" or "float".
            EXPECT_EQ(calls[0].selector, calls[0].method == "list" ? "list" : c.selector);
        }
        EXPECT_EQ(x->o_inlet, 0); // restored after delivery
    }
}

TEST_F(Dispatch, NumbersWithoutANumberAreRefused) {
    t_object* x = box("msg.all");
    console_capture console;
    t_atom s = symbol_atom("x");
    EXPECT_EQ(sim_send(x, 0, gensym("int"), 1, &s), 1);
    EXPECT_EQ(sim_send(x, 0, gensym("float"), 0, nullptr), 1);
    // A count of 3 with no atoms behind it must be refused before on_named runs, though that
    // handler takes any arguments.
    EXPECT_EQ(sim_send(x, 0, gensym("named"), 3, nullptr), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(console.lines.size(), 3u);
    EXPECT_TRUE(console.has("msg.all: int: expects a number"));
}

TEST_F(Dispatch, InletOutOfRangeDeliversNothing) {
    t_object* x = box("msg.all");
    t_atom a = int_atom(1);
    console_capture console;
    // A wrong inlet gives -1 and no console line, unlike a message that is not understood, which
    // gives 1 and one line.
    EXPECT_EQ(sim_send(x, 3, gensym("int"), 1, &a), -1);
    EXPECT_EQ(sim_send(x, -1, gensym("int"), 1, &a), -1);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(console.lines.empty());
}

TEST_F(Dispatch, InletIsRestoredAfterNestedDelivery) {
    t_object* x = box("msg.all");
    EXPECT_EQ(sim_send(x, 1, gensym("nest"), 0, nullptr), 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "int");
    // The nested int sees its own inlet, 2, and the outer method sees 1 again afterwards; a host
    // that reset the inlet to 0 instead of restoring it would fail here.
    EXPECT_EQ(calls[0].inlet, 2);
    EXPECT_EQ(calls[1].method, "after-nest");
    EXPECT_EQ(calls[1].inlet, 1);
}

TEST_F(Dispatch, PrivateMethodsOnlyThroughTheHost) {
    t_class* c = sim_class_find(gensym("msg.all"));
    EXPECT_EQ(sim_class_private(c, "secret"), reinterpret_cast<t_method>(on_private));
    // A public method gives null just as an undeclared name does, so null does not tell the caller
    // which of the two it met.
    EXPECT_EQ(sim_class_private(c, "named"), nullptr);
    EXPECT_EQ(sim_class_private(c, "nothing"), nullptr);
}

} // namespace
