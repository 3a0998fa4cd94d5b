// Atoms as text and the host class print.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, AtomTexts) {
    fmat* m = embed::matrix_make("atom-text", 3, 0);
    fvec* v = fvec_create(m, 0, 3, 1);
    struct Case {
        t_atom atom;
        std::string text;
    } cases[] = {
        {embed::atom_int(-7), "-7"},
        {embed::atom_int(INT32_MIN), "-2147483648"},
        {embed::atom_float(0.25f), "0.25"},
        {embed::atom_float(0.1f), "0.1"},
        {embed::atom_float(1.0f / 3.0f), "0.33333334"},
        {embed::atom_float(16777216.0f), "16777216"},
        {embed::atom_float(1e6f), "1e+06"},
        {embed::atom_float(100.0f), "100"},
        {embed::atom_float(1e10f), "1e+10"},
        {embed::atom_float(-2.5e-8f), "-2.5e-08"},
        {embed::atom_symbol("two words"), "two words"},
        {embed::atom_object(m), "<fmat 3x0>"},
        {embed::atom_object(v), std::string("<") + hxs_class_get_name(fvec_class)->s_name + ">"},
        {embed::atom_object(nullptr), "<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(embed::atom_text(c.atom), c.text);
    hxs_object_destroy(v);
}

TEST_F(Embed, PrintWritesEachMessageAsOneLine) {
    fmat* m = embed::matrix_make("print-me", 4, 2);
    embed::Box* p = make(embed::root(), "print", {embed::atom_symbol("p")});
    embed::Box* unnamed = make(embed::root(), "print");
    ASSERT_TRUE(p && unnamed);
    send(p, "int", {embed::atom_int(5)});
    send(p, "float", {embed::atom_float(0.25f)});
    send(p, "list", {embed::atom_int(1), embed::atom_float(2.5f), embed::atom_symbol("foo")});
    send(p, "obj", {embed::atom_object(m)});
    send(p, "set", {embed::atom_int(1), embed::atom_symbol("x")});
    send(p, "bang");
    send(unnamed, "int", {embed::atom_int(-1)});
    EXPECT_EQ(embed::console_take(),
              (Lines{"p: int 5", "p: float 0.25", "p: list 1 2.5 foo", "p: obj <fmat 4x2>",
                     "p: set 1 x", "p: bang", "print: int -1"}));
    embed::box_free(p);
    embed::box_free(unnamed);
}
