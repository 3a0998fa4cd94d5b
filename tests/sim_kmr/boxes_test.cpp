// Declared classes and boxes: creation header, arguments and attributes,
// attribute messages, assistance, saving, help text, errors, object outlets
// and the perform words of maxext_dsp_add.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kmr_helpers.h"

namespace {

std::vector<std::string> calls;   // what the handlers saw, in order
std::vector<std::string> console; // console lines

// Puts a space before each atom, so callers append the result straight to a handler's name: the
// atoms 1 and foo give " 1 foo", and an empty list gives "". Floats go through std::to_string and
// so carry six decimals, 2.5 becoming "2.500000".
std::string atoms_text(short argc, const t_atom* argv) {
    std::string s;
    for (short i = 0; i < argc; ++i) {
        s += ' ';
        switch (argv[i].a_type) {
        case ATOM_INT:
            s += std::to_string(argv[i].a_w.w_int);
            break;
        case ATOM_FLOAT:
            s += std::to_string(argv[i].a_w.w_float);
            break;
        case ATOM_SYMBOL:
            s += argv[i].a_w.w_sym->s_name;
            break;
        default:
            s += "?";
            break;
        }
    }
    return s;
}

t_atom int_atom(int32_t v) {
    t_atom a;
    a.a_type = ATOM_INT;
    a.a_w.w_int = v;
    return a;
}

t_atom float_atom(float v) {
    t_atom a;
    a.a_type = ATOM_FLOAT;
    a.a_w.w_float = v;
    return a;
}

// Symbols come from gensym, which returns one pointer per name, so tests can compare symbols by
// pointer.
t_atom sym(const char* s) {
    t_atom a;
    a.a_type = ATOM_SYMBOL;
    a.a_w.w_sym = gensym(s);
    return a;
}

// ---- a small plug-in class, declared the way the plug-ins declare theirs ----

struct testbox {
    // The header has to stay first: testbox_free and the tests cast the box pointer straight to
    // hxs_object*.
    hxs_object header;
    // No code here writes this field, so it still holds the host's fill pattern when
    // HeaderCountsSpaceAndConnections looks at the body after the header.
    int32_t state;
};

// What a box's header held when its free routine ran maxext_delete.
hxs_namespace* freed_space = nullptr;
// The starting values differ from what the header test expects after a free (1 and null), so a
// free routine that never ran cannot pass.
int32_t freed_sig_inlets = -1;
int32_t* freed_connections = (int32_t*)1;

// Works in three steps: maxext_init makes the object, the argument count validates the atoms, and
// maxext_init_finalize hands them to the declared handlers. A malformed attribute tail gives a
// count of -1 and returns before the last step, so no handler is called for it.
void* testbox_new(t_symbol* s, short argc, t_atom* argv) {
    void* x = maxext_init(s, gensym("#P")->s_thing, &argc, &argv);
    int32_t k = kmrext_init_get_argument_count(argc, argv);
    if (!x || k < 0)
        return nullptr;
    // This is where on_args and the attribute handlers run, so everything they would touch in the
    // box must be set up before this call.
    maxext_init_finalize(x, argc, argv);
    return x;
}

// Reads the header after maxext_delete on purpose: the routine must leave the object's memory
// readable, keep space and sig_inlets, and null connections.
void testbox_free(void* x) {
    maxext_delete(x);
    hxs_object* h = (hxs_object*)x;
    freed_space = h->space;
    freed_sig_inlets = h->sig_inlets;
    freed_connections = h->connections;
}

void on_args(void*, short argc, t_atom* argv) {
    calls.push_back("args" + atoms_text(argc, argv));
}

void on_scope(void*, t_symbol* s) {
    calls.push_back(std::string("scope ") + s->s_name);
}

void on_mode(void*, short argc, t_atom* argv) {
    calls.push_back("mode" + atoms_text(argc, argv));
}

// Serves both the attribute and the message named reset. It takes no values, so "@reset 0" is
// logged as plain "reset".
void on_reset(void*) {
    calls.push_back("reset");
}

// Slots 0 to 4 are filled from w[1] to w[5]: the object, the vector size and three signal vectors.
intptr_t* perform_words[8];
int perform_calls = 0;

int32_t dsp_add_count = 3;  // signals testbox_dsp hands to maxext_dsp_add
// Six is the routine's own word w[0] plus the five argument words that follow it, which puts the
// returned pointer on the next entry of the chain.
int32_t perform_return = 6; // words past w that testbox_perform returns

// Reads five words whatever dsp_add_count says, so it relies on the host not running it when the
// count is wrong; the misuse test expects zero calls in those rows.
intptr_t* testbox_perform(intptr_t* w) {
    ++perform_calls;
    for (int i = 0; i < 5; ++i)
        perform_words[i] = (intptr_t*)w[i + 1];
    return w + perform_return;
}

int32_t dsp_vector_size = 0;
float* dsp_vectors[3];

// Keeps the vector size and the three vector pointers as the signals give them, for comparison
// with the words testbox_perform receives later. It reads three signals even when dsp_add_count
// passes on another number.
void testbox_dsp(void* x, t_signal** signals, short*) {
    dsp_vector_size = signals[0]->s_n;
    for (int i = 0; i < 3; ++i)
        dsp_vectors[i] = signals[i]->s_vec;
    maxext_dsp_add(x, testbox_perform, signals, dsp_add_count);
}

t_symbol* receiver_selector = nullptr;
t_atom receiver_atom;
// Starts at -1 so that "no message came" differs from a message with no atoms.
short receiver_count = -1;

// An empty message leaves receiver_atom as it was, so check receiver_count before reading the
// atom.
void receiver_obj(void*, t_symbol* s, short argc, t_atom* argv) {
    receiver_selector = s;
    receiver_count = argc;
    if (argc > 0)
        receiver_atom = argv[0];
}

// Keeps the text of each entry whatever its kind, so a test that expects an empty console rules
// out plain posts as well as errors.
void collect(const sim_console_entry* e, void*) {
    console.push_back(e->text);
}

// Longer than the 512-byte buffer of the assistance test, which forces truncation there, while the
// help listing must print all 700 characters.
const std::string long_help(700, 'h');

// The classes are registered once for the suite; the patcher, the call log and the console log
// start fresh for each test.
struct KmrBoxes : ::testing::Test {
    static kmrext_class* cls;
    sim_patcher* patcher = nullptr;

    static void SetUpTestSuite() {
        ASSERT_EQ(kmrlib_init(2, 2), 1);
        t_symbol* name = gensym("kmr.testbox");
        cls = kmrext_class_new(name);
        // Filling host_class is what makes the declared class usable:
        // UndeclaredClassesGiveNoObject shows that a class without it gives no object.
        cls->host_class = sim_class_new_named(name, (t_method)testbox_new, (t_method)testbox_free,
                                              sizeof(testbox));
        sim_class_set_signal(cls->host_class);
        // addmess takes no class argument, so it must follow the creation of the class it is meant
        // for; the receiver's addmess below likewise comes right after its own class.
        addmess((t_method)testbox_dsp, "dsp", ARG_PRIVATE, ARG_END);
        kmrext_class_dsp(cls);
        kmrext_class_descr(cls, "a box for tests", "It records what it is given.");
        kmrext_class_argument(cls, 0, kmrext_pseudoclass_varargs, (t_method)on_args, hxs_nix,
                              "anything");
        kmrext_class_attribute(cls, "scope", hxs_symbol_class, (t_method)on_scope,
                               "<'local'|'global'>");
        kmrext_class_attribute(cls, "mode", kmrext_pseudoclass_varargs, (t_method)on_mode,
                               "numbers");
        kmrext_class_attribute(cls, "reset", hxs_void_class, (t_method)on_reset, "starts over");
        // The same name is declared as an attribute and as a message, and the help text must list
        // both.
        kmrext_class_message(cls, "reset", hxs_void_class, (t_method)on_reset, "starts over");
        kmrext_class_inlet(cls, 0, kmrext_pseudoclass_signal, nullptr, "signal in");
        // Index 1 is left undeclared on purpose. The box still gets three inlets, since the
        // highest index counts, and the gap must give an empty assistance text.
        kmrext_class_inlet(cls, 2, kmrext_pseudoclass_varargs, (t_method)on_mode,
                           long_help.c_str());
        kmrext_class_outlet(cls, 0, kmrext_pseudoclass_signal, "thru");
        kmrext_class_outlet(cls, 1, kmrext_pseudoclass_signal, "copy");
        // Index 2 is skipped, so the box has four outlets. This one has no signal type and is the
        // outlet that sends objects.
        kmrext_class_outlet(cls, 3, nullptr, "frames");

        t_symbol* rname = gensym("kmr.receiver");
        // A bare target for object messages: it has no creation or free routine and needs no more
        // than the t_object itself.
        sim_class_new_named(rname, nullptr, nullptr, sizeof(t_object));
        addmess((t_method)receiver_obj, kmr_str_obj, ARG_VARARGS, ARG_END);
    }

    void SetUp() override {
        calls.clear();
        console.clear();
        sim_console_set_sink(collect, nullptr);
        patcher = sim_patcher_new(sim_patcher_root());
    }

    // The patcher goes first, while the sink is still installed, so lines printed during its
    // freeing still reach the console log.
    void TearDown() override {
        sim_patcher_free(patcher);
        sim_console_set_sink(nullptr, nullptr);
    }

    // Takes the vector by value because the host call wants a non-const atom pointer. The result
    // is null when testbox_new refuses the arguments.
    t_object* make(std::vector<t_atom> args) {
        return sim_box_new(patcher, gensym("kmr.testbox"), (short)args.size(), args.data());
    }
};

kmrext_class* KmrBoxes::cls = nullptr;

// The count covers the atoms before the first symbol that starts with '@', and is -1 if an
// attribute has no value. In "@mode @scope local" the atom after @mode is itself an attribute, so
// @mode has none and the whole list is refused.
TEST(KmrArguments, CountBeforeTheFirstAttributeAndMalformedTails) {
    struct {
        std::vector<t_atom> atoms;
        int32_t count;
    } cases[] = {
        {{}, 0},
        {{int_atom(1), sym("x")}, 2},
        {{sym("x@y"), float_atom(2)}, 2}, // '@' only counts at the start
        {{int_atom(1), sym("@scope"), sym("local")}, 1},
        {{sym("@scope"), sym("local")}, 0},
        {{sym("@mode"), int_atom(1), int_atom(2), sym("@scope"), sym("global")}, 0},
        {{sym("@mode"), int_atom(1), sym("loose")}, 0}, // the symbol is a value
        {{int_atom(1), sym("@scope")}, -1},
        {{sym("@mode"), sym("@scope"), sym("local")}, -1},
        {{sym("@mode"), int_atom(1), sym("@scope")}, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(kmrext_init_get_argument_count((short)c.atoms.size(), c.atoms.data()), c.count)
            << atoms_text((short)c.atoms.size(), c.atoms.data());
    // A negative count, or a positive count with no atoms behind it, is refused like a malformed
    // list.
    EXPECT_EQ(kmrext_init_get_argument_count(-1, nullptr), -1);
    EXPECT_EQ(kmrext_init_get_argument_count(2, nullptr), -1);
}

TEST_F(KmrBoxes, HeaderCountsSpaceAndConnections) {
    t_object* x = make({});
    ASSERT_NE(x, nullptr);
    hxs_object* h = (hxs_object*)x;
    EXPECT_EQ(h->refcount, 1);
    EXPECT_EQ(h->ext, cls);
    EXPECT_EQ(h->cls, nullptr);
    EXPECT_NE(h->space, nullptr);
    EXPECT_EQ(h->sig_inlets, 1);
    EXPECT_EQ(h->sig_outlets, 2);
    EXPECT_EQ(h->spare, 0);
    ASSERT_NE(h->connections, nullptr);
    // The counts are the "dsp" method's to write; the body is not cleared.
    EXPECT_EQ((uint32_t)h->connections[0], SIM_FRESH_WORD);
    // The body starts right after the header, at h + 1, and its length is the class size less the
    // header.
    EXPECT_TRUE(holds_fresh(h + 1, (size_t)sim_class_size(x->o_class) - sizeof *h));
    EXPECT_EQ(sim_object_inlets(x), 3);  // highest inlet index + 1
    EXPECT_EQ(sim_object_outlets(x), 4); // highest outlet index + 1
    EXPECT_EQ(sim_object_signal_inlets(x), 1);
    EXPECT_EQ(sim_object_signal_outlets(x), 2);

    // Boxes of one patcher share its space.
    t_object* y = make({});
    EXPECT_EQ(((hxs_object*)y)->space, h->space);

    // Copied before the free, because h must not be used once the box is gone; the freed_ globals
    // carry what testbox_free saw.
    hxs_namespace* space = h->space;
    sim_box_free(x);
    EXPECT_EQ(freed_space, space); // still readable after maxext_delete
    EXPECT_EQ(freed_sig_inlets, 1);
    EXPECT_EQ(freed_connections, nullptr);
}

TEST_F(KmrBoxes, UndeclaredClassesGiveNoObject) {
    short n = 0;
    t_atom* none = nullptr;
    EXPECT_EQ(maxext_init(gensym("kmr.nosuchbox"), nullptr, &n, &none), nullptr);
    kmrext_class_new(gensym("kmr.unset")); // declared, but setup never filled the slot
    EXPECT_EQ(maxext_init(gensym("kmr.unset"), nullptr, &n, &none), nullptr);
    // One line for each refused creation: the unknown name and the class that was never set up.
    EXPECT_EQ(console.size(), 2u);
}

TEST_F(KmrBoxes, FinalizeGivesArgumentsThenAttributesInOrder) {
    ASSERT_NE(make({int_atom(1), sym("foo"), sym("@mode"), int_atom(2), int_atom(3), sym("@scope"),
                    sym("global"), sym("@reset"), int_atom(0)}),
              nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"args 1 foo", "mode 2 3", "scope global", "reset"}));
    calls.clear();
    ASSERT_NE(make({sym("@scope"), sym("local")}), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"args", "scope local"})); // also with no arguments
    EXPECT_TRUE(console.empty());
}

TEST_F(KmrBoxes, AttributeErrorsAreReportedAndTheBoxStays) {
    // Both attributes are bad in different ways, one unknown and one given an int where a symbol
    // is needed. Each is skipped with its own error, and the arguments are still delivered.
    EXPECT_NE(make({sym("@bogus"), int_atom(1), sym("@scope"), int_atom(5)}), nullptr);
    EXPECT_EQ(console,
              (std::vector<std::string>{"kmr.testbox: unknown attribute 'bogus'",
                                        "kmr.testbox: attribute 'scope' needs a symbol value"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"args"}));
}

TEST_F(KmrBoxes, AMalformedTailMakesNoBox) {
    EXPECT_EQ(make({int_atom(1), sym("@scope")}), nullptr);
    EXPECT_TRUE(calls.empty());
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console[0], "kmr.testbox: no value for attribute 'scope'");
}

TEST_F(KmrBoxes, AttributesAreMessagesToo) {
    t_object* x = make({});
    // Creation itself logs "args", which would otherwise come first in the list compared below.
    calls.clear();
    t_atom local = sym("local"), seven = int_atom(7);
    EXPECT_EQ(sim_send(x, 0, gensym("scope"), 1, &local), 0);
    EXPECT_EQ(sim_send(x, 0, gensym("mode"), 1, &seven), 0);
    // A wrong or absent value still counts as a delivered message, so sim_send returns 0; the
    // failure shows only on the console and in the handler not being called.
    EXPECT_EQ(sim_send(x, 0, gensym("scope"), 1, &seven), 0);
    EXPECT_EQ(sim_send(x, 0, gensym("scope"), 0, nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"scope local", "mode 7"}));
    EXPECT_EQ(console,
              (std::vector<std::string>{"kmr.testbox: attribute 'scope' needs a symbol value",
                                        "kmr.testbox: attribute 'scope' needs a symbol value"}));
}

// In these cases message 1 asks about an inlet and 2 about an outlet. Undeclared indexes and the
// unknown message 3 must write an empty string, and the long text is cut to 511 characters plus
// the terminator.
TEST_F(KmrBoxes, AssistTextsOfInletsAndOutlets) {
    t_object* x = make({});
    char dst[512];
    struct {
        int32_t msg, arg;
        std::string text;
    } cases[] = {
        {1, 0, "signal in"}, {1, 1, ""},       {1, 2, long_help.substr(0, 511)},
        {2, 0, "thru"},      {2, 3, "frames"}, {2, 2, ""},
        {3, 0, ""},
    };
    for (auto& c : cases) {
        // Filled with a non-zero byte so that a buffer left untouched cannot pass for an empty
        // text.
        std::memset(dst, 'x', sizeof dst);
        maxext_assist(x, nullptr, c.msg, c.arg, dst);
        EXPECT_EQ(std::string(dst), c.text) << c.msg << " " << c.arg;
    }
}

TEST_F(KmrBoxes, SaveWritesTheCreationText) {
    t_object* x = make({sym("foo"), int_atom(-3), float_atom(2.5f), float_atom(2.0f),
                        sym("two words"), sym("@scope"), sym("global")});
    sim_binbuf* b = sim_binbuf_new();
    maxext_save(x, b);
    // The float 2.0 keeps its decimal so that it does not read back as an int, and the symbol with
    // a space is quoted so that it stays one atom.
    EXPECT_STREQ(sim_binbuf_text(b), "kmr.testbox foo -3 2.5 2.0 \"two words\" @scope global\n");
    // Restored absolute arguments are what the next save writes.
    t_atom args[1] = {sym("bar")};
    // The restored list replaces the whole creation text, attributes included: the second save
    // appends "kmr.testbox bar" to the same buffer, without @scope.
    maxext_restore_absargs(x, gensym(kmr_str_restore_absargs), 1, args);
    maxext_save(x, b);
    EXPECT_STREQ(sim_binbuf_text(b),
                 "kmr.testbox foo -3 2.5 2.0 \"two words\" @scope global\nkmr.testbox bar\n");
    sim_binbuf_free(b);

    calls.clear();
    t_atom local = sym("local");
    maxext_restore_scope(x, gensym(kmr_str_restore_scope), 1, &local);
    EXPECT_EQ(calls, (std::vector<std::string>{"scope local"}));
}

// Undeclared inlet 1 and outlet 2 get no line, and only signal inlets and outlets carry the
// "(signal)" mark. An unknown class returns 0.
TEST_F(KmrBoxes, HelpListsTheDeclarations) {
    sim_binbuf* b = sim_binbuf_new();
    EXPECT_EQ(kmrsim_class_help(gensym("kmr.testbox"), b), 1);
    EXPECT_EQ(std::string(sim_binbuf_text(b)), "kmr.testbox: a box for tests\n"
                                               "  It records what it is given.\n"
                                               "signal object\n"
                                               "argument 0: anything\n"
                                               "message reset: starts over\n"
                                               "attribute scope: <'local'|'global'>\n"
                                               "attribute mode: numbers\n"
                                               "attribute reset: starts over\n"
                                               "inlet 0 (signal): signal in\n"
                                               "inlet 2: " +
                                                   long_help +
                                                   "\n"
                                                   "outlet 0 (signal): thru\n"
                                                   "outlet 1 (signal): copy\n"
                                                   "outlet 3: frames\n");
    EXPECT_EQ(kmrsim_class_help(gensym("kmr.nosuchbox"), b), 0);
    sim_binbuf_free(b);
}

TEST_F(KmrBoxes, ErrorsNameTheClass) {
    t_object* x = make({});
    // A matrix is no box, so its errors must take the name from its own class; a null object falls
    // back to the library's name.
    fmat* m = fmat_create(1, 1);
    kmrext_error(x, "value %d", 3);
    kmrext_error(m, "shape %dx%d", 1, 1);
    kmrext_error(nullptr, "%s", "plain");
    maxext_setup_failed();
    EXPECT_EQ(console, (std::vector<std::string>{"kmr.testbox: value 3", "fmat: shape 1x1",
                                                 "kmrlib: plain", "kmrlib: set-up failed"}));
    hxs_object_destroy(m);
}

TEST_F(KmrBoxes, ObjectOutletSendsTheObjectMessage) {
    t_object* x = make({});
    t_object* r = sim_box_new(patcher, gensym("kmr.receiver"), 0, nullptr);
    ASSERT_EQ(sim_connect(x, 3, r, 0), 0);
    fmat* m = fmat_create(2, 2);
    // Reset because the receiver's globals outlive a test, and an old count of 1 would hide a
    // message that never arrived.
    receiver_count = -1;
    kmrext_outlet_object(x, 3, m);
    EXPECT_EQ(receiver_selector, gensym("obj"));
    ASSERT_EQ(receiver_count, 1);
    EXPECT_EQ(receiver_atom.a_type, ATOM_OBJECT);
    void* got = receiver_atom.a_w.w_obj; // atoms are packed: copy before comparing
    EXPECT_EQ(got, (void*)m);
    // Destroyed only after the comparison. The receiver keeps the bare pointer and takes no
    // reference, so receiver_atom is stale from here on.
    hxs_object_destroy(m);
}

TEST_F(KmrBoxes, DspAddGivesObjectVectorSizeAndVectors) {
    t_object* x = make({});
    sim_dsp_values state = {8000, 64, 32, 1};
    // The host gets the address of a local, so it is unbound before the first ASSERT, which could
    // otherwise return with it still bound.
    sim_dsp_bind(&state, nullptr);
    perform_calls = 0;
    sim_dsp_start();
    sim_dsp_run_vector();
    sim_dsp_stop();
    sim_dsp_unbind();
    ASSERT_EQ(perform_calls, 1);
    EXPECT_EQ((void*)perform_words[0], (void*)x);
    EXPECT_EQ((intptr_t)perform_words[1], 32);
    EXPECT_EQ(dsp_vector_size, 32);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((void*)perform_words[i + 2], (void*)dsp_vectors[i]);
}

// The box has one signal inlet and two signal outlets: any other count for
// maxext_dsp_add, or a perform routine that returns another word than the one
// after its own, would break the real host's chain.
TEST_F(KmrBoxes, MisusesOfTheChainAreHostFaults) {
    // Each row runs two vectors. A wrong signal count is one fault and keeps the routine out of
    // the chain, giving 0 calls; a wrong return word lets both calls happen but is counted once.
    struct Row {
        const char* name;
        int32_t count, ret;
        int32_t faults, calls;
    } rows[] = {
        {"as the host expects", 3, 6, 0, 2},
        {"more signals than the box has", 4, 6, 1, 0},
        {"fewer signals", 2, 6, 1, 0},
        {"the wrong word returned, reported once", 3, 5, 1, 2},
    };
    sim_dsp_values state = {8000, 64, 32, 1};
    sim_dsp_bind(&state, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both globals must be set before sim_dsp_start, since testbox_dsp reads the count when
        // the chain is built.
        dsp_add_count = row.count;
        perform_return = row.ret;
        t_object* x = make({});
        // The fault counter runs on across rows, so only the difference is compared.
        const int32_t faults = sim_host_fault_count();
        perform_calls = 0;
        sim_dsp_start();
        sim_dsp_run_vector();
        sim_dsp_run_vector();
        sim_dsp_stop();
        EXPECT_EQ(sim_host_fault_count() - faults, row.faults);
        EXPECT_EQ(perform_calls, row.calls);
        // Freed within its row so that the next chain holds just one box; a leftover box would add
        // to perform_calls.
        sim_box_free(x);
    }
    // These globals are shared with the other tests, and DspAddGivesObjectVectorSizeAndVectors
    // needs the valid values.
    dsp_add_count = 3;
    perform_return = 6;
    sim_dsp_unbind();
}

} // namespace
