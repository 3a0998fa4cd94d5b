// Atoms as text and the host class print.
#include <atomic>
#include <chrono>
#include <thread>

#include "embed_fixture.h"

using namespace embed_test;

TEST_F(Embed, AtomTexts) {
    fmat* m = zh::matrix_make("atom-text", 3, 0);
    fvec* v = fvec_create(m, 0, 3, 1);
    // Floats are written with the fewest characters that give the same float back: 0.1 rather than
    // its longer exact value, 1e+06 rather than 1000000, but 100 rather than 1e+02. A matrix shows
    // its size even with no columns; other objects show their class name, and a null object has a
    // text of its own.
    struct Case {
        t_atom atom;
        std::string text;
    } cases[] = {
        {zh::atom_int(-7), "-7"},
        {zh::atom_int(INT32_MIN), "-2147483648"},
        {zh::atom_float(0.25f), "0.25"},
        {zh::atom_float(0.1f), "0.1"},
        {zh::atom_float(1.0f / 3.0f), "0.33333334"},
        {zh::atom_float(16777216.0f), "16777216"},
        {zh::atom_float(1e6f), "1e+06"},
        {zh::atom_float(100.0f), "100"},
        {zh::atom_float(1e10f), "1e+10"},
        {zh::atom_float(-2.5e-8f), "-2.5e-08"},
        {zh::atom_symbol("two words"), "two words"},
        {zh::atom_object(m), "<fmat 3x0>"},
        {zh::atom_object(v), std::string("<") + hxs_class_get_name(fvec_class)->s_name + ">"},
        {zh::atom_object(nullptr), "<null>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zh::atom_text(c.atom), c.text);
    // The vector belongs to the test, while the matrix remains the host's.
    hxs_object_destroy(v);
}

TEST_F(Embed, PrintWritesEachMessageAsOneLine) {
    fmat* m = zh::matrix_make("print-me", 4, 2);
    zh::Box* p = make(zh::root(), "print", {zh::atom_symbol("p")});
    // Without an argument the class name serves as the prefix, as in the last expected line.
    zh::Box* unnamed = make(zh::root(), "print");
    ASSERT_TRUE(p && unnamed);
    send(p, "int", {zh::atom_int(5)});
    send(p, "float", {zh::atom_float(0.25f)});
    send(p, "list", {zh::atom_int(1), zh::atom_float(2.5f), zh::atom_symbol("foo")});
    send(p, "obj", {zh::atom_object(m)});
    send(p, "set", {zh::atom_int(1), zh::atom_symbol("x")});
    send(p, "bang");
    send(unnamed, "int", {zh::atom_int(-1)});
    // Lines are compared in the order sent, and a bang, having no atoms, ends after its selector.
    EXPECT_EQ(zh::console_take(),
              (Lines{"p: int 5", "p: float 0.25", "p: list 1 2.5 foo", "p: obj <fmat 4x2>",
                     "p: set 1 x", "p: bang", "print: int -1"}));
    zh::box_free(p);
    zh::box_free(unnamed);
}
