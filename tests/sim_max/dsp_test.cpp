// The DSP state record, the chain of perform routines and its signals.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"

namespace {

// Two signal inlets and one signal outlet; perform: out = in0 + in1, and the
// first sample of each input is logged.
struct unit {
    t_object ob;
    int32_t id;
    std::vector<float>* first_samples;
};

struct dsp_call {
    int32_t id;
    int32_t n;
    float sr;
    std::vector<short> counts;
    bool distinct_buffers;
    const float* in0; // the inlets' vectors
    const float* in1;
};

std::vector<dsp_call> dsp_calls;
std::vector<int32_t> perform_order;
std::atomic<int32_t> perform_counts[64]; // by unit id, for runs on another thread
int32_t next_id = 0;
int32_t scribbler = 0; // the unit that writes 5s into its inlet 1's vector

void* unit_new(t_symbol* s, short, t_atom*) {
    unit* x = reinterpret_cast<unit*>(sim_object_new(sim_class_find(s)));
    x->id = ++next_id;
    x->first_samples = new std::vector<float>;
    sim_object_set_inlets(&x->ob, 3); // the third is a message inlet
    sim_object_set_outlets(&x->ob, 1);
    sim_object_set_signals(&x->ob, 2, 1);
    return x;
}

void unit_free(unit* x) {
    delete x->first_samples;
}

intptr_t* unit_perform(intptr_t* w) {
    unit* x = reinterpret_cast<unit*>(w[1]);
    int32_t n = static_cast<int32_t>(w[2]);
    const float* in0 = reinterpret_cast<const float*>(w[3]);
    const float* in1 = reinterpret_cast<const float*>(w[4]);
    float* out = reinterpret_cast<float*>(w[5]);
    perform_counts[x->id % 64].fetch_add(1, std::memory_order_relaxed);
    perform_order.push_back(x->id);
    x->first_samples->push_back(in0[0]);
    x->first_samples->push_back(in1[0]);
    for (int32_t i = 0; i < n; ++i)
        out[i] = in0[i] + in1[i];
    if (x->id == scribbler) // at both ends
        const_cast<float*>(in1)[0] = const_cast<float*>(in1)[n - 1] = 5.0f;
    return w + 6;
}

void unit_dsp(unit* x, t_signal** sp, short* counts) {
    dsp_calls.push_back({x->id,
                         sp[0]->s_n,
                         sp[0]->s_sr,
                         {counts[0], counts[1]},
                         sp[0]->s_vec != sp[1]->s_vec && sp[1]->s_vec != sp[2]->s_vec,
                         sp[0]->s_vec,
                         sp[1]->s_vec});
    intptr_t words[] = {
        reinterpret_cast<intptr_t>(x), sp[0]->s_n, reinterpret_cast<intptr_t>(sp[0]->s_vec),
        reinterpret_cast<intptr_t>(sp[1]->s_vec), reinterpret_cast<intptr_t>(sp[2]->s_vec)};
    dsp_addv(unit_perform, 5, words);
}

// A signal-less class that has a "dsp" method anyway: never in the chain.
void* plain_new(t_symbol* s, short, t_atom*) {
    t_object* x = sim_object_new(sim_class_find(s));
    sim_object_set_outlets(x, 1);
    return x;
}

void ramp_fill(float* out, int32_t n, void* ctx) {
    float* next = static_cast<float*>(ctx);
    for (int32_t i = 0; i < n; ++i)
        out[i] = (*next)++;
}

void const_fill(float* out, int32_t n, void* ctx) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = *static_cast<float*>(ctx);
}

class Dsp : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        t_class* c = sim_class_new_named(gensym("dsp.unit"), reinterpret_cast<t_method>(unit_new),
                                         reinterpret_cast<t_method>(unit_free), sizeof(unit));
        z_add_signalmethod();
        EXPECT_EQ(sim_class_is_signal(c), 1);
        addmess(reinterpret_cast<t_method>(unit_dsp), "dsp", ARG_PRIVATE, 0);
        sim_class_new_named(gensym("dsp.plain"), reinterpret_cast<t_method>(plain_new), nullptr,
                            sizeof(t_object));
        addmess(reinterpret_cast<t_method>(unit_dsp), "dsp", ARG_PRIVATE, 0);
    }
    void SetUp() override {
        patcher = sim_patcher_new(nullptr);
        dsp_calls.clear();
        perform_order.clear();
        sim_dsp_unbind();
    }
    void TearDown() override {
        sim_dsp_stop();
        sim_patcher_free(patcher);
        sim_dsp_unbind();
    }
    unit* make(const char* cls = "dsp.unit") {
        return reinterpret_cast<unit*>(sim_box_new(patcher, gensym(cls), 0, nullptr));
    }

    sim_patcher* patcher = nullptr;
};

TEST_F(Dsp, BindWritesTheValuesIntoTheHostsRecords) {
    t_symbol* s_dsp = gensym("dsp");
    EXPECT_EQ(s_dsp->s_thing, nullptr);
    sim_dsp_values state{48000, 512, 32, 1};
    sim_dsp_override_values over{256, 16, 22050.5};
    sim_dsp_bind(&state, &over);
    state.sample_rate = 1;
    over.vector_size = 1;
    const t_dsp_state* bound = static_cast<const t_dsp_state*>(s_dsp->s_thing);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->sample_rate, 48000);
    EXPECT_EQ(bound->io_vector_size, 512);
    EXPECT_EQ(bound->vector_size, 32);
    EXPECT_EQ(bound->synchronous, 1);
    ASSERT_NE(bound->override_rec, nullptr);
    EXPECT_EQ(bound->override_rec->io_vector_size, 256);
    EXPECT_EQ(bound->override_rec->vector_size, 16);
    EXPECT_EQ(bound->override_rec->sample_rate, 22050.5);

    // A rebind fills another record: one a reader still holds stays as it was.
    sim_dsp_bind(&state, nullptr);
    const t_dsp_state* rebound = static_cast<const t_dsp_state*>(s_dsp->s_thing);
    EXPECT_NE(rebound, bound);
    EXPECT_EQ(rebound->sample_rate, 1);
    EXPECT_EQ(rebound->override_rec, nullptr);
    EXPECT_EQ(bound->sample_rate, 48000);
    sim_dsp_unbind();
    EXPECT_EQ(s_dsp->s_thing, nullptr);
}

TEST_F(Dsp, VectorSizeAndRateFromTheBoundState) {
    make();
    struct settings_case {
        bool bind;
        sim_dsp_values state;
        bool with_override;
        sim_dsp_override_values over;
        int32_t n;
        float sr;
    };
    const settings_case cases[] = {
        {false, {}, false, {}, 64, 44100.0f},
        {true, {48000, 512, 128, 0}, false, {}, 128, 48000.0f},
        {true, {48000, 512, 128, 0}, true, {1024, 8, 96000.5}, 8, 96000.5f},
    };
    for (const settings_case& c : cases) {
        dsp_calls.clear();
        if (c.bind)
            sim_dsp_bind(&c.state, c.with_override ? &c.over : nullptr);
        else
            sim_dsp_unbind();
        sim_dsp_start();
        EXPECT_EQ(sys_getdspstate(), 1);
        EXPECT_EQ(sim_dsp_vector_size(), c.n);
        ASSERT_EQ(dsp_calls.size(), 1u);
        EXPECT_EQ(dsp_calls[0].n, c.n);
        EXPECT_EQ(dsp_calls[0].sr, c.sr);
        EXPECT_TRUE(dsp_calls[0].distinct_buffers);
    }
    sim_dsp_stop();
    EXPECT_EQ(sys_getdspstate(), 0);

    console_capture console;
    sim_dsp_values zero{44100, 0, 0, 0};
    sim_dsp_bind(&zero, nullptr);
    dsp_calls.clear();
    sim_dsp_start();
    EXPECT_EQ(sys_getdspstate(), 0);
    EXPECT_TRUE(dsp_calls.empty());
    EXPECT_TRUE(console.has("vector size 0"));
}

TEST_F(Dsp, ChainInCreationOrderWithConnectionCounts) {
    unit* a = make();
    t_object* plain = &make("dsp.plain")->ob;
    unit* b = make();
    unit* c = make();
    float level = 1.0f;
    ASSERT_EQ(sim_dsp_set_source(&a->ob, 0, const_fill, &level), 0);
    ASSERT_EQ(sim_dsp_set_source(&b->ob, 1, const_fill, &level), 0);
    sim_connect(&a->ob, 0, &b->ob, 1); // signal: counts
    sim_connect(&c->ob, 0, &b->ob, 1);
    sim_connect(plain, 0, &b->ob, 0); // from a box outside the chain: does not count
    sim_dsp_start();
    ASSERT_EQ(dsp_calls.size(), 3u);
    EXPECT_EQ(dsp_calls[0].id, a->id);
    EXPECT_EQ(dsp_calls[1].id, b->id);
    EXPECT_EQ(dsp_calls[2].id, c->id);
    EXPECT_EQ(dsp_calls[0].counts, (std::vector<short>{1, 0}));
    EXPECT_EQ(dsp_calls[1].counts, (std::vector<short>{0, 3}));
    EXPECT_EQ(dsp_calls[2].counts, (std::vector<short>{0, 0}));
}

TEST_F(Dsp, PerformRunsPerVectorWithSourcesAndConnections) {
    sim_dsp_values state{8000, 64, 4, 1};
    sim_dsp_bind(&state, nullptr);
    unit* a = make();
    unit* b = make();
    float next = 0.0f;
    float level = 100.0f;
    sim_dsp_set_source(&a->ob, 0, ramp_fill, &next);
    sim_dsp_set_source(&b->ob, 0, const_fill, &level);
    sim_connect(&a->ob, 0, &b->ob, 0); // adds to the source
    sim_connect(&a->ob, 0, &b->ob, 1);

    sim_dsp_run_vector(); // stopped: nothing runs
    EXPECT_TRUE(perform_order.empty());
    sim_dsp_start();
    sim_dsp_run_vector();
    sim_dsp_run_vector();
    EXPECT_EQ(perform_order, (std::vector<int32_t>{a->id, b->id, a->id, b->id}));
    EXPECT_EQ(*a->first_samples, (std::vector<float>{0, 0, 4, 0}));
    EXPECT_EQ(*b->first_samples, (std::vector<float>{100, 0, 104, 4}));

    // A source changed while running applies from the next vector on.
    sim_dsp_set_source(&a->ob, 0, nullptr, nullptr);
    sim_dsp_run_vector();
    EXPECT_EQ(a->first_samples->at(4), 0.0f);
    EXPECT_EQ(b->first_samples->at(4), 100.0f);
    sim_dsp_stop();
    sim_dsp_run_vector();
    EXPECT_EQ(perform_order.size(), 6u);
}

// Unconnected inlets read zeros the boxes share (inlet k of each box the
// same vector), never cleared. A perform routine that writes into them is a
// host fault: after the vector, on the first box that reads them (which the
// next vector does not hear), then, checked box by box, on the writer, once.
TEST_F(Dsp, UnconnectedInletsShareZerosThatStayZero) {
    unit* a = make();
    unit* b = make();
    unit* c = make();
    float level = 2.0f;
    sim_dsp_set_source(&c->ob, 1, const_fill, &level);
    sim_dsp_start();
    ASSERT_EQ(dsp_calls.size(), 3u);
    EXPECT_EQ(dsp_calls[0].in0, dsp_calls[1].in0);
    EXPECT_EQ(dsp_calls[0].in1, dsp_calls[1].in1);
    EXPECT_NE(dsp_calls[0].in0, dsp_calls[0].in1);
    EXPECT_EQ(dsp_calls[0].in0, dsp_calls[2].in0);
    EXPECT_NE(dsp_calls[0].in1, dsp_calls[2].in1); // c's inlet 1 hears its source

    console_capture console;
    const int32_t faults = sim_host_fault_count();
    scribbler = b->id;
    for (int k = 0; k < 3; ++k)
        sim_dsp_run_vector();
    scribbler = 0;
    sim_dsp_run_vector();
    EXPECT_EQ(sim_host_fault_count(), faults + 2);
    ASSERT_EQ(console.lines.size(), 2u);
    EXPECT_EQ(console.lines[0], "dsp.unit: a perform routine wrote into the zero vector that "
                                "unconnected signal inlets 1 share (this box or another of the "
                                "2 that read it; each is checked from now on)");
    EXPECT_EQ(console.objects[0], &a->ob);
    EXPECT_EQ(console.lines[1], "dsp.unit: perform routine wrote into the zero vector of its "
                                "unconnected signal inlet 1 (unconnected inlets share it)");
    EXPECT_EQ(console.objects[1], &b->ob);
    EXPECT_EQ(*a->first_samples, (std::vector<float>(8, 0.0f)));
    const float* shared = dsp_calls[0].in1;
    for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(shared[i], 0.0f) << i;
}

// A source for an inlet that reads the shared zeros is a new connection: the
// chain is built anew, the box told of it, and the inlet hears the source.
TEST_F(Dsp, SourceForAnUnconnectedInletWhileRunningBuildsTheChain) {
    unit* a = make();
    sim_dsp_start();
    sim_dsp_run_vector();
    ASSERT_EQ(dsp_calls.size(), 1u);
    float level = 3.0f;
    sim_dsp_set_source(&a->ob, 0, const_fill, &level);
    ASSERT_EQ(dsp_calls.size(), 2u);
    EXPECT_EQ(dsp_calls[1].counts, (std::vector<short>{1, 0}));
    sim_dsp_run_vector();
    EXPECT_EQ(*a->first_samples, (std::vector<float>{0, 0, 3, 0}));
    level = 4.0f;
    sim_dsp_set_source(&a->ob, 0, const_fill, &level); // another source: no new chain
    sim_dsp_set_source(&a->ob, 1, nullptr, nullptr);   // nothing to remove: none either
    EXPECT_EQ(dsp_calls.size(), 2u);
}

TEST_F(Dsp, SourcesOnlyOnSignalInlets) {
    unit* a = make();
    t_object* plain = &make("dsp.plain")->ob;
    float level = 1.0f;
    EXPECT_EQ(sim_dsp_set_source(&a->ob, 2, const_fill, &level), -1); // a message inlet
    EXPECT_EQ(sim_dsp_set_source(&a->ob, -1, const_fill, &level), -1);
    EXPECT_EQ(sim_dsp_set_source(plain, 0, const_fill, &level), -1);
    EXPECT_EQ(sim_dsp_set_source(&a->ob, 1, nullptr, nullptr), 0); // nothing to remove
}

TEST_F(Dsp, BoxFreedWhileRunningLeavesTheChain) {
    unit* a = make();
    unit* b = make();
    float level = 3.0f;
    sim_dsp_set_source(&a->ob, 0, const_fill, &level);
    sim_connect(&a->ob, 0, &b->ob, 0);
    sim_dsp_start();
    sim_dsp_run_vector();
    EXPECT_EQ(*b->first_samples, (std::vector<float>{3, 0}));
    int32_t a_id = a->id;
    sim_box_free(&a->ob);
    sim_dsp_run_vector();
    EXPECT_EQ(perform_order, (std::vector<int32_t>{a_id, b->id, b->id}));
    EXPECT_EQ(b->first_samples->at(2), 0.0f); // the connection went with it
    sim_dsp_stop();

    dsp_calls.clear();
    sim_dsp_start();
    ASSERT_EQ(dsp_calls.size(), 1u);
    EXPECT_EQ(dsp_calls[0].counts, (std::vector<short>{0, 0}));
}

// As in the host, a change of the signal network while processing runs
// builds the chain anew, every box's "dsp" method again, at the settings it
// runs with; other changes, and any change while stopped, build nothing.
TEST_F(Dsp, SignalNetworkChangesWhileRunningBuildTheChainAgain) {
    auto ids = [] {
        std::vector<int32_t> out;
        for (const dsp_call& c : dsp_calls)
            out.push_back(c.id);
        dsp_calls.clear();
        return out;
    };
    unit* a = make();
    unit* b = make();
    sim_dsp_values state{8000, 64, 16, 1};
    sim_dsp_bind(&state, nullptr);
    sim_dsp_start();
    EXPECT_EQ(ids(), (std::vector<int32_t>{a->id, b->id}));
    sim_dsp_values other{48000, 64, 32, 1};
    sim_dsp_bind(&other, nullptr); // bound, not started: the chain keeps 16

    unit* c = make();
    ASSERT_EQ(dsp_calls.size(), 3u);
    EXPECT_EQ(dsp_calls[2].n, 16);
    EXPECT_EQ(ids(), (std::vector<int32_t>{a->id, b->id, c->id}));
    perform_order.clear();
    sim_dsp_run_vector();
    EXPECT_EQ(perform_order, (std::vector<int32_t>{a->id, b->id, c->id}));

    sim_connect(&a->ob, 0, &c->ob, 1);
    ASSERT_EQ(dsp_calls.size(), 3u);
    EXPECT_EQ(dsp_calls[2].counts, (std::vector<short>{0, 1}));
    dsp_calls.clear();
    sim_connect(&a->ob, 0, &c->ob, 1); // connected already
    sim_connect(&a->ob, 0, &c->ob, 2); // a message inlet
    t_object* plain = &make("dsp.plain")->ob;
    sim_connect(plain, 0, &c->ob, 0); // from a message outlet
    sim_box_free(plain);
    EXPECT_EQ(ids(), std::vector<int32_t>{});

    const int32_t b_id = b->id;
    sim_box_free(&b->ob);
    EXPECT_EQ(ids(), (std::vector<int32_t>{a->id, c->id}));
    perform_order.clear();
    sim_dsp_run_vector();
    EXPECT_EQ(perform_order, (std::vector<int32_t>{a->id, c->id}));
    EXPECT_NE(perform_order[0], b_id);

    // A patcher of signal boxes freed: one build at the end.
    sim_patcher* inner = sim_patcher_new(patcher);
    sim_box_new(inner, gensym("dsp.unit"), 0, nullptr);
    sim_box_new(inner, gensym("dsp.unit"), 0, nullptr);
    dsp_calls.clear();
    sim_patcher_free(inner);
    EXPECT_EQ(ids(), (std::vector<int32_t>{a->id, c->id}));

    sim_dsp_stop();
    make();
    sim_connect(&a->ob, 0, &c->ob, 0);
    EXPECT_EQ(ids(), std::vector<int32_t>{});
}

// Sources changed and boxes freed on this thread while another runs the
// chain (the thread-sanitizer build checks the locking): a freed box is never
// performed once its free has returned, and the others keep running.
TEST_F(Dsp, ChangesFromAnotherThreadWhileVectorsRun) {
    std::vector<unit*> units;
    for (int i = 0; i < 4; ++i)
        units.push_back(make());
    for (size_t i = 0; i + 1 < units.size(); ++i)
        sim_connect(&units[i]->ob, 0, &units[i + 1]->ob, 0);
    auto count = [](unit* u) { return perform_counts[u->id % 64].load(); };
    float level = 1.0f;
    sim_dsp_start();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop)
            sim_dsp_run_vector();
    });
    int32_t freed_at[2] = {0, 0}, kept_at = 0;
    const int32_t id0 = units[0]->id, id1 = units[1]->id;
    for (int round = 0; round < 200; ++round) {
        sim_dsp_set_source(&units[3]->ob, 1, round % 2 ? const_fill : nullptr, &level);
        if (round == 100) {
            sim_box_free(&units[1]->ob);
            freed_at[1] = perform_counts[id1 % 64].load();
            sim_box_free(&units[0]->ob);
            freed_at[0] = perform_counts[id0 % 64].load();
            kept_at = count(units[3]);
        }
    }
    while (count(units[3]) < kept_at + 10)
        std::this_thread::yield();
    stop = true;
    audio.join();
    sim_dsp_stop();
    EXPECT_EQ(perform_counts[id0 % 64].load(), freed_at[0]);
    EXPECT_EQ(perform_counts[id1 % 64].load(), freed_at[1]);
    EXPECT_EQ(sim_dsp_set_source(&units[3]->ob, 1, nullptr, nullptr), 0);
}

TEST_F(Dsp, AddOutsideADspMethodIsAnError) {
    console_capture console;
    intptr_t words[] = {0};
    dsp_addv(unit_perform, 1, words);
    EXPECT_TRUE(console.has("dsp_addv"));
}

// A signal class of two inlets with two perform routines, each logging the
// first sample of inlet 0 as it finds it; and one whose "dsp" method adds
// no routine at all.
std::vector<float> two_log;

intptr_t* two_perform(intptr_t* w) {
    two_log.push_back(reinterpret_cast<const float*>(w[2])[0]);
    return w + 3;
}

void two_dsp(unit* x, t_signal** sp, short*) {
    intptr_t words[] = {reinterpret_cast<intptr_t>(x), reinterpret_cast<intptr_t>(sp[0]->s_vec)};
    dsp_addv(two_perform, 2, words);
    dsp_addv(two_perform, 2, words);
}

void idle_dsp(unit*, t_signal**, short*) {}

class DspEdges : public Dsp {
  protected:
    static void SetUpTestSuite() {
        if (!sim_class_find(gensym("dsp.unit"))) // not declared by the suite above
            Dsp::SetUpTestSuite();
        sim_class_new_named(gensym("dsp.two"), reinterpret_cast<t_method>(unit_new),
                            reinterpret_cast<t_method>(unit_free), sizeof(unit));
        z_add_signalmethod();
        addmess(reinterpret_cast<t_method>(two_dsp), "dsp", ARG_PRIVATE, 0);
        sim_class_new_named(gensym("dsp.idle"), reinterpret_cast<t_method>(unit_new),
                            reinterpret_cast<t_method>(unit_free), sizeof(unit));
        z_add_signalmethod();
        addmess(reinterpret_cast<t_method>(idle_dsp), "dsp", ARG_PRIVATE, 0);
    }
};

// A box's inlets are heard before its first routine: both routines see the
// vector of this pass.
TEST_F(DspEdges, InletsAreHeardBeforeTheFirstOfTwoRoutines) {
    unit* x = make("dsp.two");
    float next = 0.0f;
    sim_dsp_set_source(&x->ob, 0, ramp_fill, &next);
    two_log.clear();
    sim_dsp_start();
    sim_dsp_run_vector();
    sim_dsp_run_vector();
    EXPECT_EQ(two_log, (std::vector<float>{0, 0, 64, 64}));
}

// The source of a box without a routine still runs every vector: it keeps
// its own position, as the host's signal inputs do.
TEST_F(DspEdges, SourcesOfABoxWithoutARoutineRun) {
    unit* idle = make("dsp.idle");
    float next = 0.0f;
    sim_dsp_set_source(&idle->ob, 0, ramp_fill, &next);
    sim_dsp_start();
    for (int k = 0; k < 3; ++k)
        sim_dsp_run_vector();
    EXPECT_EQ(next, 3 * 64.0f);
}

// Freeing a patcher that holds no signal box changes nothing in the signal
// network: the chain is not built again.
TEST_F(DspEdges, APatcherWithoutSignalBoxesFreedBuildsNothing) {
    make();
    sim_dsp_start();
    ASSERT_EQ(dsp_calls.size(), 1u);
    sim_patcher* inner = sim_patcher_new(patcher);
    sim_box_new(inner, gensym("dsp.plain"), 0, nullptr);
    sim_patcher_free(inner);
    EXPECT_EQ(dsp_calls.size(), 1u);
    sim_patcher_free(sim_patcher_new(patcher)); // an empty one
    EXPECT_EQ(dsp_calls.size(), 1u);
}

// Vector sizes 1 to 65536 start; outside that, nothing is built and the
// console says why.
TEST_F(DspEdges, VectorSizesFromOneTo65536) {
    make();
    struct Case {
        int32_t n;
        bool starts;
    } cases[] = {{1, true}, {65536, true}, {0, false}, {65537, false}, {-64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        sim_dsp_values state{44100, c.n, c.n, 1};
        sim_dsp_bind(&state, nullptr);
        dsp_calls.clear();
        console_capture console;
        sim_dsp_start();
        if (c.starts) {
            ASSERT_EQ(dsp_calls.size(), 1u);
            EXPECT_EQ(dsp_calls[0].n, c.n);
            EXPECT_EQ(console.lines, std::vector<std::string>{});
        } else {
            EXPECT_EQ(dsp_calls.size(), 0u);
            EXPECT_EQ(console.lines,
                      std::vector<std::string>{"dsp: vector size " + std::to_string(c.n) +
                                               " out of range (1 to 65536)"});
        }
        sim_dsp_stop();
    }
}

} // namespace
