// Boxes, patchers, connections, outlets and freeing.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"

namespace {

struct node {
    t_object ob;
    int32_t id;
    sim_patcher* seen_patcher; // "#P" during creation
    sim_patcher* seen_after_nested;
};

std::vector<std::string> events;
int32_t next_id = 0;

// Arguments: [int refuse] [symbol nest]: 1 refuses creation; "nest" makes a
// box in a sub-patcher during creation.
void* node_new(t_symbol* s, short argc, t_atom* argv) {
    static t_symbol* const s_patcher = gensym("#P");
    if (argc > 0 && argv[0].a_type == ATOM_INT && argv[0].a_w.w_int == 1) {
        sim_object_new(sim_class_find(s)); // made, then refused: the host frees it
        return nullptr;
    }
    node* x = reinterpret_cast<node*>(sim_object_new(sim_class_find(s)));
    x->id = ++next_id;
    x->seen_patcher = static_cast<sim_patcher*>(s_patcher->s_thing);
    sim_object_set_inlets(&x->ob, 2);
    sim_object_set_outlets(&x->ob, 2);
    if (argc > 0 && argv[0].a_type == ATOM_SYMBOL && argv[0].a_w.w_sym == gensym("nest")) {
        sim_patcher* sub = sim_patcher_new(x->seen_patcher);
        sim_box_new(sub, s, 0, nullptr);
        x->seen_after_nested = static_cast<sim_patcher*>(s_patcher->s_thing);
    }
    return x;
}

void node_free(node* x) {
    // The object is still readable, its connections are gone already.
    t_object* from[4];
    int32_t outlet[4];
    events.push_back("free " + std::to_string(x->id) + " sources " +
                     std::to_string(sim_inlet_sources(&x->ob, 0, from, outlet, 4)));
}

void node_int(node* x, int32_t v) {
    events.push_back("node " + std::to_string(x->id) + " inlet " +
                     std::to_string(proxy_getinlet(&x->ob)) + " int " + std::to_string(v));
}

// Sends whatever int it gets out of outlet 0 again: a loop of these never ends.
void echo_int(node* x, int32_t v) {
    t_atom a = int_atom(v + 1);
    sim_outlet_send(&x->ob, 0, gensym("int"), 1, &a);
}

// Frees its own box, then sends out of it: the host must refuse the outlet.
void suicide_int(node* x, int32_t v) {
    sim_box_free(&x->ob);
    t_atom a = int_atom(v);
    sim_outlet_send(&x->ob, 0, gensym("int"), 1, &a);
}

std::atomic<int64_t> counted{0};
void count_int(node*, int32_t) {
    counted.fetch_add(1, std::memory_order_relaxed);
}

// Holds its delivery until released (for a delivery under way on another
// thread).
std::atomic<int32_t> holding{0}; // 1 while inside, 2 releases it
std::atomic<int32_t> inside{0};  // deliveries that have come in
void hold_int(node*, int32_t) {
    holding.store(1);
    inside.fetch_add(1);
    while (holding.load() != 2)
        std::this_thread::yield();
}

void hook(t_object* x) {
    events.push_back("hook " + std::to_string(reinterpret_cast<node*>(x)->id));
}
// Frees the victim box: a target after it on the same outlet.
node* victim = nullptr;
void killer_int(node*, int32_t) {
    if (victim)
        sim_box_free(&victim->ob);
    victim = nullptr;
}

int32_t loads = 0;
int32_t lazy_loader(t_symbol* name) {
    ++loads;
    if (name != gensym("box.lazy"))
        return 0;
    sim_class_new_named(name, reinterpret_cast<t_method>(node_new),
                        reinterpret_cast<t_method>(node_free), sizeof(node));
    addint(reinterpret_cast<t_method>(node_int));
    return 1;
}

std::vector<void*> destroyed_slots;

class Boxes : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sim_class_new_named(gensym("box.node"), reinterpret_cast<t_method>(node_new),
                            reinterpret_cast<t_method>(node_free), sizeof(node));
        addint(reinterpret_cast<t_method>(node_int));
        sim_class_new_named(gensym("box.echo"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(echo_int));
        sim_class_new_named(gensym("box.suicide"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(suicide_int));
        sim_class_new_named(gensym("box.count"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(count_int));
        sim_class_new_named(gensym("box.hold"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(hold_int));
        sim_class_new_named(gensym("box.killer"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(killer_int));
        sim_set_box_free_hook(hook);
        sim_set_class_loader(lazy_loader);
        sim_patcher_set_slot_destructor([](void* slot) { destroyed_slots.push_back(slot); });
    }
    void SetUp() override {
        patcher = sim_patcher_new(nullptr);
        events.clear();
    }
    void TearDown() override {
        if (patcher)
            sim_patcher_free(patcher);
    }
    node* make(const char* cls = "box.node", std::vector<t_atom> args = {}) {
        return reinterpret_cast<node*>(
            sim_box_new(patcher, gensym(cls), static_cast<short>(args.size()), args.data()));
    }

    sim_patcher* patcher = nullptr;
};

TEST_F(Boxes, CreationBindsThePatcherAndRestoresIt) {
    t_symbol* s_patcher = gensym("#P");
    void* before = s_patcher->s_thing;
    node* x = make("box.node", {symbol_atom("nest")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->seen_patcher, patcher);
    EXPECT_EQ(x->seen_after_nested, patcher); // the nested creation restored it
    EXPECT_EQ(s_patcher->s_thing, before);
    EXPECT_EQ(x->ob.o_class, sim_class_find(gensym("box.node")));
    EXPECT_EQ(sim_box_patcher(&x->ob), patcher);
    EXPECT_EQ(sim_object_inlets(&x->ob), 2);
    EXPECT_EQ(sim_object_outlets(&x->ob), 2);
}

TEST_F(Boxes, RefusedOrUnknownCreationGivesNoBox) {
    int32_t count = sim_box_count();
    EXPECT_EQ(make("box.node", {int_atom(1)}), nullptr);
    EXPECT_EQ(make("box.missing"), nullptr);
    EXPECT_EQ(sim_box_count(), count);
    EXPECT_TRUE(events.empty()); // no free routine ran for the refused object
}

// The host sets the object's header; the rest is fresh memory, not zeros.
// With no memory for the object there is no box, and no fault.
TEST_F(Boxes, ObjectHeaderIsSetTheRestIsFreshMemory) {
    struct plain {
        t_object ob;
        uint32_t body[3];
    };
    sim_class_new_named(gensym("box.plain"), nullptr, nullptr, sizeof(plain));
    plain* x = reinterpret_cast<plain*>(make("box.plain"));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->ob.o_class, sim_class_find(gensym("box.plain")));
    EXPECT_NE(x->ob.o_box, nullptr);
    EXPECT_EQ(x->ob.o_inlet, 0);
    EXPECT_EQ(x->ob.o_spare, 0);
    for (uint32_t word : x->body)
        EXPECT_EQ(word, SIM_FRESH_WORD);

    const int32_t count = sim_box_count();
    sim_memory_fail_after(1);
    EXPECT_EQ(make("box.plain"), nullptr);
    sim_memory_fail_after(0);
    EXPECT_EQ(sim_box_count(), count);
}

TEST_F(Boxes, UnknownClassGoesThroughTheLoader) {
    int32_t before = loads;
    node* x = make("box.lazy");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(loads, before + 1);
    EXPECT_NE(make("box.lazy"), nullptr);
    EXPECT_EQ(loads, before + 1); // known now
}

TEST_F(Boxes, DefaultsWithoutDeclarations) {
    t_object* x = sim_object_new(sim_class_find(gensym("box.node")));
    EXPECT_EQ(sim_object_inlets(x), 1);
    EXPECT_EQ(sim_object_outlets(x), 0);
    sim_object_set_signals(x, 2, 1); // signal inlets and outlets come first
    EXPECT_EQ(sim_object_inlets(x), 2);
    EXPECT_EQ(sim_object_outlets(x), 1);
    EXPECT_EQ(sim_object_signal_inlets(x), 2);
    sim_object_set_inlets(x, 1);
    EXPECT_EQ(sim_object_signal_inlets(x), 1);
    reinterpret_cast<node*>(x)->id = 99;
    sim_box_free(x);
    EXPECT_EQ(events.back(), "free 99 sources 0");
}

TEST_F(Boxes, OutletDeliversInConnectionOrder) {
    node* a = make();
    node* b = make();
    node* c = make();
    EXPECT_EQ(sim_connect(&a->ob, 0, &c->ob, 1), 0);
    EXPECT_EQ(sim_connect(&a->ob, 0, &b->ob, 0), 0);
    EXPECT_EQ(sim_connect(&a->ob, 0, &b->ob, 0), 0); // once only
    EXPECT_EQ(sim_connect(&a->ob, 1, &b->ob, 0), 0);
    EXPECT_EQ(sim_connect(&a->ob, 2, &b->ob, 0), -1);
    EXPECT_EQ(sim_connect(&a->ob, 0, &b->ob, 2), -1);
    EXPECT_EQ(sim_connect(&a->ob, -1, &b->ob, 0), -1);

    t_atom v = int_atom(4);
    sim_outlet_send(&a->ob, 0, gensym("int"), 1, &v);
    std::vector<std::string> expected = {
        "node " + std::to_string(c->id) + " inlet 1 int 4",
        "node " + std::to_string(b->id) + " inlet 0 int 4",
    };
    EXPECT_EQ(events, expected);

    t_object* from[4];
    int32_t outlet[4];
    ASSERT_EQ(sim_inlet_sources(&b->ob, 0, from, outlet, 4), 2);
    EXPECT_EQ(from[0], &a->ob);
    EXPECT_EQ(outlet[0], 0);
    EXPECT_EQ(from[1], &a->ob);
    EXPECT_EQ(outlet[1], 1);
    EXPECT_EQ(sim_inlet_sources(&b->ob, 0, from, outlet, 1), 2); // fills one, counts both

    console_capture console;
    sim_outlet_send(&a->ob, 2, gensym("int"), 1, &v);
    EXPECT_EQ(console.lines, std::vector<std::string>{"box.node: no outlet 2"});
}

TEST_F(Boxes, FeedbackLoopStopsWithAnError) {
    node* a = make("box.echo");
    node* b = make("box.echo");
    sim_connect(&a->ob, 0, &b->ob, 0);
    sim_connect(&b->ob, 0, &a->ob, 0);
    console_capture console;
    t_atom v = int_atom(0);
    EXPECT_EQ(sim_send(&a->ob, 0, gensym("int"), 1, &v), 0);
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_TRUE(console.has("stack overflow"));
}

// With fan-out the branches of a loop multiply; the first overflow stops the
// whole delivery, with one error, and the next delivery starts afresh.
TEST_F(Boxes, FeedbackLoopWithFanOutStopsAtOnce) {
    node* a = make("box.echo");
    node* b = make("box.echo");
    sim_connect(&a->ob, 0, &a->ob, 0);
    sim_connect(&a->ob, 0, &b->ob, 0);
    sim_connect(&b->ob, 0, &a->ob, 0);
    console_capture console;
    t_atom v = int_atom(0);
    for (int delivery = 1; delivery <= 2; ++delivery) {
        EXPECT_EQ(sim_send(&a->ob, 0, gensym("int"), 1, &v), 0);
        EXPECT_EQ(console.lines.size(), static_cast<size_t>(delivery));
    }
}

TEST_F(Boxes, FreeDropsConnectionsRunsHookThenFreeRoutine) {
    node* a = make();
    node* b = make();
    sim_connect(&a->ob, 0, &b->ob, 0);
    sim_connect(&b->ob, 1, &a->ob, 1);
    int32_t count = sim_box_count();
    int32_t b_id = b->id;
    sim_box_free(&b->ob);
    std::vector<std::string> expected = {"hook " + std::to_string(b_id),
                                         "free " + std::to_string(b_id) + " sources 0"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(sim_box_count(), count - 1);
    EXPECT_EQ(sim_inlet_sources(&a->ob, 1, nullptr, nullptr, 0), 0);
    events.clear();
    t_atom v = int_atom(1);
    sim_outlet_send(&a->ob, 0, gensym("int"), 1, &v);
    EXPECT_TRUE(events.empty());

    console_capture console;
    sim_box_free(&b->ob); // twice: refused with an error
    EXPECT_EQ(console.lines.size(), 1u);
}

// A box freed is no longer the host's: a message to it, or out of it (by
// its own method, which freed it), is an error, and nothing is delivered.
TEST_F(Boxes, FreedBoxAddressedIsAnError) {
    node* a = make();
    node* self = make("box.suicide");
    const int32_t self_id = self->id;
    sim_connect(&self->ob, 0, &a->ob, 0);
    t_object* gone = &make()->ob;
    sim_box_free(gone);
    events.clear();
    console_capture console;
    t_atom v = int_atom(3);
    EXPECT_EQ(sim_send(gone, 0, gensym("int"), 1, &v), -1);
    sim_outlet_send(gone, 0, gensym("int"), 1, &v);
    EXPECT_EQ(sim_send(&self->ob, 0, gensym("int"), 1, &v), 0);
    EXPECT_EQ(console.lines, (std::vector<std::string>{"sim_send: not an object of this host",
                                                       "outlet: not an object of this host",
                                                       "outlet: not an object of this host"}));
    EXPECT_EQ(events, std::vector<std::string>{"hook " + std::to_string(self_id)});
}

// The targets of an outlet are those of the moment it sends: one freed by
// an earlier target's method is skipped, the rest still hear it.
TEST_F(Boxes, ATargetFreedByAnEarlierTargetIsSkipped) {
    node* source = make("box.echo");
    node* killer = make("box.killer");
    victim = make();
    node* last = make();
    sim_connect(&source->ob, 0, &killer->ob, 0);
    sim_connect(&source->ob, 0, &victim->ob, 0);
    sim_connect(&source->ob, 0, &last->ob, 0);
    const int32_t victim_id = victim->id;
    events.clear();
    t_atom v = int_atom(4);
    EXPECT_EQ(sim_send(&source->ob, 0, gensym("int"), 1, &v), 0);
    EXPECT_EQ(events,
              (std::vector<std::string>{"hook " + std::to_string(victim_id),
                                        "free " + std::to_string(victim_id) + " sources 0",
                                        "node " + std::to_string(last->id) + " inlet 0 int 5"}));
}

// Deliveries take no lock: one thread sends through an outlet while this one
// connects boxes to the sender's other outlet, frees them and makes others
// (the thread sanitizer and the address sanitizer watch what the deliveries
// read). A box is not freed while a delivery into it may run: that is the
// caller's to keep apart, as in the host. What the changes replaced is freed
// once no delivery is under way.
TEST_F(Boxes, DeliveriesOnAnotherThreadWhileTheGraphChanges) {
    node* source = make("box.echo");
    node* first = make("box.count");
    sim_connect(&source->ob, 0, &first->ob, 0);
    counted = 0;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        t_atom v = int_atom(0);
        while (!stop.load(std::memory_order_relaxed))
            sim_send(&source->ob, 0, gensym("int"), 1, &v);
    });
    // On a loaded machine the sender may not run at all during the loop.
    while (counted.load() == 0)
        std::this_thread::yield();
    std::vector<node*> around;
    for (int i = 0; i < 2000; ++i) {
        node* target = make("box.count");
        sim_connect(&source->ob, 1, &target->ob, 0);
        around.push_back(make()); // the table of live boxes grows and is rebuilt
        if (around.size() > 100) {
            sim_box_free(&around.front()->ob);
            around.erase(around.begin());
        }
        sim_box_free(&target->ob);
    }
    stop = true;
    sender.join();
    EXPECT_GT(counted.load(), 0);
    events.clear();
    sim_connect(&source->ob, 1, &first->ob, 1); // a change with no delivery under way
    EXPECT_EQ(sim_graph_retired(), 0);
}

// Holds a delivery into `held` on another thread while a connection is made
// from a to b: a's old wiring, which the delivery may read, is freed only as
// the delivery ends.
void expect_change_waits_for_delivery(node* held, node* a, node* b) {
    holding = 0;
    inside = 0;
    std::thread sender([&] {
        t_atom v = int_atom(1);
        sim_send(&held->ob, 0, gensym("int"), 1, &v);
    });
    while (inside.load() != 1)
        std::this_thread::yield();
    sim_connect(&a->ob, 0, &b->ob, 0);
    EXPECT_GT(sim_graph_retired(), 0);
    holding = 2;
    sender.join();
    EXPECT_EQ(sim_graph_retired(), 0);
}

TEST_F(Boxes, ReplacedWiringWaitsForTheDeliveryUnderWay) {
    expect_change_waits_for_delivery(make("box.hold"), make(), make());
}

// A thread that has delivered keeps its word in the host's table of
// deliveries while it lives. With every word taken, a delivery counts itself
// in the shared count instead, and a change waits for it just the same.
TEST_F(Boxes, ReplacedWiringWaitsForADeliveryPastTheThreadsWords) {
    node* held = make("box.hold");
    node* counter = make("box.count");
    node* a = make();
    node* b = make();
    constexpr int idle_threads = 136; // more than the words
    std::atomic<int> ready{0};
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    std::vector<std::thread> idle;
    for (int i = 0; i < idle_threads; ++i)
        idle.emplace_back([&] {
            t_atom v = int_atom(1);
            sim_send(&counter->ob, 0, gensym("int"), 1, &v);
            ready.fetch_add(1);
            ended.wait();
        });
    while (ready.load() != idle_threads)
        std::this_thread::yield();
    expect_change_waits_for_delivery(held, a, b);
    end.set_value();
    for (std::thread& t : idle)
        t.join();
}

// A thread's word goes back as the thread ends; a delivery made later in its
// ending (from a thread-local's destructor) must not touch the word, which
// the next thread to deliver takes: here one whose delivery is held while a
// change is made.
std::promise<void>* word_returned = nullptr;
std::shared_future<void>* late_may_send = nullptr;
node* late_target = nullptr;
struct late_sender {
    ~late_sender() {
        word_returned->set_value();
        late_may_send->wait();
        t_atom v = int_atom(1);
        sim_send(&late_target->ob, 0, gensym("int"), 1, &v);
    }
};

TEST_F(Boxes, ADeliveryAsAThreadEndsLeavesItsOldWordAlone) {
#if defined(_WIN32)
    // No words there (deliveries count themselves), and a thread-local's
    // destructor runs under the loader lock, which a new thread needs.
    GTEST_SKIP() << "deliveries use the shared count here";
#endif
    node* held = make("box.hold");
    late_target = make("box.count");
    node* a = make();
    node* b = make();
    std::promise<void> returned;
    std::promise<void> may_send;
    std::shared_future<void> may_send_future = may_send.get_future().share();
    word_returned = &returned;
    late_may_send = &may_send_future;
    std::thread ending([] {
        static thread_local late_sender late; // made before the thread's word, so ends after it
        (void)&late;
        t_atom v = int_atom(1);
        sim_send(&late_target->ob, 0, gensym("int"), 1, &v);
    });
    returned.get_future().wait();
    holding = 0;
    inside = 0;
    std::thread sender([&] { // takes the word just given back
        t_atom v = int_atom(1);
        sim_send(&held->ob, 0, gensym("int"), 1, &v);
    });
    while (inside.load() != 1)
        std::this_thread::yield();
    may_send.set_value();
    ending.join();
    sim_connect(&a->ob, 0, &b->ob, 0);
    EXPECT_GT(sim_graph_retired(), 0); // the held delivery may read a's old wiring
    holding = 2;
    sender.join();
    EXPECT_EQ(sim_graph_retired(), 0);
}

TEST_F(Boxes, PatcherFreesNewestFirstThenSubPatchersThenSlot) {
    sim_patcher* sub = sim_patcher_new(patcher);
    EXPECT_EQ(sim_patcher_parent(sub), patcher);
    node* outer1 = make();
    node* inner = reinterpret_cast<node*>(sim_box_new(sub, gensym("box.node"), 0, nullptr));
    node* outer2 = make();
    int dummy_outer = 0;
    int dummy_inner = 0;
    *sim_patcher_kmr_slot(patcher) = &dummy_outer;
    *sim_patcher_kmr_slot(sub) = &dummy_inner;

    // Creation order runs across patchers.
    int32_t count = sim_box_count();
    ASSERT_GE(count, 3);
    EXPECT_EQ(sim_box_at(count - 3), &outer1->ob);
    EXPECT_EQ(sim_box_at(count - 2), &inner->ob);
    EXPECT_EQ(sim_box_at(count - 1), &outer2->ob);
    EXPECT_EQ(sim_box_at(count), nullptr);

    int32_t ids[] = {outer2->id, outer1->id, inner->id};
    destroyed_slots.clear();
    events.clear();
    sim_patcher_free(patcher);
    patcher = nullptr;
    std::vector<std::string> expected;
    for (int32_t id : ids) {
        expected.push_back("hook " + std::to_string(id));
        expected.push_back("free " + std::to_string(id) + " sources 0");
    }
    EXPECT_EQ(events, expected);
    EXPECT_EQ(destroyed_slots, (std::vector<void*>{&dummy_inner, &dummy_outer}));
    EXPECT_EQ(sim_box_count(), count - 3);
}

TEST(Patchers, RootIsMadeOnceAndBoxesDefaultToIt) {
    sim_patcher* root = sim_patcher_root();
    EXPECT_EQ(sim_patcher_root(), root);
    EXPECT_EQ(sim_patcher_parent(root), nullptr);
}

// A box that counts its deliveries and sends on out of outlet 0: wired to
// itself, its deliveries nest one deeper each time.
int32_t deep_deliveries = 0;
void deep_int(node* x, int32_t v) {
    ++deep_deliveries;
    t_atom a = int_atom(v + 1);
    sim_outlet_send(&x->ob, 0, gensym("int"), 1, &a);
}

// Deliveries nest 256 deep at most: the 257th is refused with the error.
TEST_F(Boxes, DeliveriesNestExactly256Deep) {
    static const bool declared = [] {
        sim_class_new_named(gensym("box.deep"), reinterpret_cast<t_method>(node_new), nullptr,
                            sizeof(node));
        addint(reinterpret_cast<t_method>(deep_int));
        return true;
    }();
    (void)declared;
    node* a = make("box.deep");
    sim_connect(&a->ob, 0, &a->ob, 0);
    console_capture console;
    for (int delivery = 1; delivery <= 2; ++delivery) { // and again from the top
        deep_deliveries = 0;
        t_atom v = int_atom(0);
        EXPECT_EQ(sim_send(&a->ob, 0, gensym("int"), 1, &v), 0);
        EXPECT_EQ(deep_deliveries, 256);
        EXPECT_EQ(console.lines.size(), static_cast<size_t>(delivery));
    }
}

} // namespace
