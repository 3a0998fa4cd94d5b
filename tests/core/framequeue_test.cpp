// The frame queue for an owner that is a time-base client, with cells from
// the package's frame heap.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/framequeue.h"
#include "core/startup.h"
#include "core/timebase.h"
#include "sim/sim.h"

namespace {

// The client calls receive the address of the Owner itself, so object has to stay the first member
// for that address to be the client object's too.
struct Owner {
    zeb_timebase_client_object object{};
    int runs = 0;
};

// Counts the run without consuming a frame, so whatever was pending stays pending afterwards.
void count_run(void* object, double) {
    static_cast<Owner*>(object)->runs += 1;
}

// Each test gets a fresh queue and owner on the package's shared time base. Tests play both sides:
// produce writes frames, while peek and next consume them. The cells run from head (consumed
// cells) through current (oldest pending frame) to tail (the write slot), and current equal to
// tail means nothing is pending.
class FrameQueueTest : public ::testing::Test {
  protected:
    zeb_timebase* tb = nullptr;
    Owner owner;
    zeb_frame_queue queue{};

    void SetUp() override {
        ASSERT_NE(zeb_package_setup(), nullptr);
        tb = zeb_package_timebase;
        // Bound before the client is set up. The horizon of 448 is what decides below whether a
        // following frame is scheduled at once.
        const sim_dsp_values state{44100, 512, 64, 0}; // horizon 448
        sim_dsp_bind(&state, nullptr);
        sim_time_set(0.0);
        zeb_timebase_client_init(&owner, count_run, 0.0);
        zeb_timebase_client_reset(&owner, 64, 44100.0);
        zeb_frame_queue_init(&queue, &owner);
    }
    void TearDown() override {
        // A test may have freed the queue itself, which leaves head null.
        if (queue.head)
            zeb_frame_queue_free(&queue);
        // The owner is a member of the fixture and dies with it, so its entry and its client are
        // taken off the time base, which outlives it.
        zeb_timebase_client_unschedule(&owner);
        zeb_timebase_client_remove(&owner);
        zeb_timebase_reset(tb, 64, 44100.0);
        sim_dsp_unbind();
    }

    zeb_timebase_client& client() { return owner.object.client; }
    bool scheduled() { return client().entry.scheduled != 0; }

    // Stamps the write slot at the owner's time and makes it pending.
    fmat* produce(double local_time) {
        // The stamp is taken from the owner's local time, and the setting stays: a later step
        // advances from here. The returned matrix belongs to the cell that was the write slot
        // before the append moved the tail on.
        client().local_time = local_time;
        fmat* m = zeb_frame_queue_stamp_tail(&queue);
        zeb_frame_queue_append(&queue);
        return m;
    }
    // Counts the whole list, including consumed cells not yet reused and the empty write slot, so
    // two pending frames in a new queue give 3.
    int cells() const {
        int n = 0;
        for (zeb_frame_cell* c = queue.head; c; c = c->next)
            ++n;
        return n;
    }
};

} // namespace

TEST_F(FrameQueueTest, NewQueueHasOneEmptyCell) {
    zeb_frame_cell* cell = queue.head;
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(queue.current, cell);
    EXPECT_EQ(queue.tail, cell);
    EXPECT_EQ(queue.owner, &owner);
    EXPECT_EQ(cell->queue, &queue);
    EXPECT_EQ(cell->next, nullptr);
    ASSERT_NE(cell->matrix, nullptr);
    EXPECT_EQ(cell->matrix->o.refcount, 1);
    EXPECT_EQ(fmat_get_m(cell->matrix), 0);
    EXPECT_EQ(fmat_get_n(cell->matrix), 0);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), nullptr);
}

TEST_F(FrameQueueTest, StampedFramesComeOutOldestFirst) {
    zeb_frame_cell* first = queue.tail;
    fmat* m1 = produce(128.0);
    EXPECT_EQ(m1, first->matrix);
    EXPECT_EQ(first->time, 128.0);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), m1);
    fmat* m2 = produce(192.0);
    EXPECT_NE(m2, m1);
    EXPECT_EQ(cells(), 3);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), m1);

    // The next frame, 192, lies within tick end + horizon (0 + 448).
    zeb_frame_queue_next(&queue);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), m2);
    EXPECT_TRUE(scheduled());
    EXPECT_EQ(client().entry.time, 192.0);
    // Moving to the next frame schedules the entry but does not set the clock; the step does that.
    EXPECT_EQ(tb->clock_pending, 0);

    // Consuming the last frame leaves the entry alone.
    zeb_timebase_client_unschedule(&owner);
    zeb_frame_queue_next(&queue);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), nullptr);
    EXPECT_EQ(queue.current, queue.tail);
    EXPECT_FALSE(scheduled());
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);

    // With nothing pending there is nothing to move past.
    zeb_frame_queue_next(&queue);
    EXPECT_EQ(queue.current, queue.tail);
    // Consuming does not shorten the list; the two consumed cells wait at the head for reuse.
    EXPECT_EQ(cells(), 3);
}

TEST_F(FrameQueueTest, FrameBeyondTheHorizonIsScheduledByTheStep) {
    produce(0.0);
    produce(1000.0);
    zeb_frame_queue_next(&queue); // 1000 is not below 0 + 448
    EXPECT_FALSE(scheduled());
    zeb_frame_queue_step(&queue); // no horizon test here
    // produce left the local time at 1000 and the step adds one vector of 64.
    EXPECT_EQ(client().local_time, 1064.0);
    EXPECT_TRUE(scheduled());
    EXPECT_EQ(client().entry.time, 1000.0);
    EXPECT_EQ(tb->clock_pending, 1);
}

TEST_F(FrameQueueTest, StepWithoutPendingFramesOnlyAdvances) {
    zeb_frame_queue_step(&queue);
    EXPECT_EQ(client().local_time, 64.0);
    EXPECT_EQ(tb->tick_end, 64.0);
    EXPECT_FALSE(scheduled());
    EXPECT_EQ(tb->clock_pending, 0);
    EXPECT_EQ(sim_scheduler_next_due(), -1.0);
}

TEST_F(FrameQueueTest, StepSchedulesTheOldestFrameForTheClockTask) {
    zeb_frame_queue_step(&queue); // tick [0, 64]
    produce(client().local_time); // stamped 64
    // The argument is 64 + 256 = 320. This later frame must not displace the entry's time: the
    // client has one entry, and it goes to the oldest pending frame, 64.
    produce(client().local_time + 256.0);
    zeb_frame_queue_step(&queue); // tick [64, 128]
    EXPECT_EQ(client().entry.time, 64.0);
    zeb_frame_queue_step(&queue); // already scheduled: keeps its time
    EXPECT_EQ(client().entry.time, 64.0);
    sim_scheduler_run_due();
    EXPECT_EQ(owner.runs, 1);
    EXPECT_EQ(tb->clock_pending, 0);
}

TEST_F(FrameQueueTest, AppendReusesTheConsumedHeadWithItsMatrix) {
    zeb_frame_cell* first = queue.head;
    fmat* m = produce(128.0);
    // Four by two makes eight values, so index 7 is the last one and shows that the contents
    // survive reuse as well as the size.
    fmat_set_size(m, 4, 2);
    m->values[7] = 0.5f;
    zeb_frame_queue_next(&queue);
    ASSERT_NE(queue.head, queue.current);

    // Head lies behind current, so the append moves that cell to the end instead of making one.
    // Its matrix and old stamp, 128, stay as they were until the slot is stamped again, so a
    // producer cannot count on finding it empty.
    zeb_frame_cell* reused = zeb_frame_queue_append(&queue);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(reused->next, nullptr);
    EXPECT_EQ(queue.tail, first);
    EXPECT_EQ(queue.head, queue.current);
    EXPECT_EQ(reused->matrix, m);
    EXPECT_EQ(fmat_get_m(m), 4);
    EXPECT_EQ(m->values[7], 0.5f);
    EXPECT_EQ(reused->time, 128.0);
    EXPECT_EQ(m->o.refcount, 1);
    EXPECT_EQ(cells(), 2);
}

// Once the queue holds as many cells as frames are in flight, no cell and
// no matrix is made per frame.
TEST_F(FrameQueueTest, SteadyStreamMakesNoNewCells) {
    // The consumer trails by lag frames. With a lag of 3, vectors 0 to 3 each append a new cell,
    // giving 5 with the first one; vector 3 then consumes a frame, and from vector 4 on each
    // append finds a consumed head to reuse. With a lag of 0 it settles at 2.
    for (int lag : {0, 3}) {
        SCOPED_TRACE(lag);
        // Starts again from one cell, so that cells made for the previous lag are not counted.
        zeb_frame_queue_free(&queue);
        zeb_frame_queue_init(&queue, &owner);
        std::set<zeb_frame_cell*> cell_set;
        std::set<fmat*> matrices;
        for (int vector = 0; vector < 40; ++vector) {
            fmat* m = zeb_frame_queue_stamp_tail(&queue);
            fmat_set_size(m, 8, 1);
            matrices.insert(m);
            cell_set.insert(zeb_frame_queue_append(&queue));
            zeb_frame_queue_step(&queue);
            if (vector >= lag) {
                ASSERT_NE(zeb_frame_queue_peek(&queue), nullptr);
                zeb_frame_queue_next(&queue);
            }
        }
        cell_set.insert(queue.head);
        EXPECT_EQ(cells(), lag + 2);
        EXPECT_EQ(cell_set.size(), size_t(lag + 2));
        EXPECT_EQ(matrices.size(), size_t(lag + 2));
    }
}

TEST_F(FrameQueueTest, FreeReleasesCellsAndTheirReferences) {
    // Each cell holds a matrix of its own: freeing the queue destroys them
    // all but the one another holder keeps.
    const int32_t matrices = kmrsim_live_objects(fmat_class) - cells();
    fmat* kept = produce(64.0);
    produce(128.0);
    kept->o.refcount += 1; // another holder
    zeb_frame_queue_free(&queue);
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.current, nullptr);
    EXPECT_EQ(queue.tail, nullptr);
    EXPECT_EQ(kept->o.refcount, 1);
    EXPECT_EQ(kmrsim_live_objects(fmat_class), matrices + 1);
    // The queue gave up its reference, so the test's is the last one and whoever drops it has to
    // destroy the object.
    if (--kept->o.refcount <= 0)
        hxs_object_destroy(kept);
    EXPECT_EQ(kmrsim_live_objects(fmat_class), matrices);

    zeb_frame_queue_init(&queue, &owner); // usable again after init
    EXPECT_EQ(cells(), 1);
}

// The cells behind the head drop out of the list, so clearing frees them.
TEST_F(FrameQueueTest, ClearKeepsTheHeadAsWriteSlotAndFreesTheRest) {
    // Unlike the free test, this baseline includes the head's matrix, because clearing keeps that
    // cell.
    const int32_t matrices = kmrsim_live_objects(fmat_class);
    zeb_frame_cell* head = queue.head;
    produce(64.0);
    fmat* behind = produce(128.0);
    produce(192.0);
    // The extra reference keeps this matrix alive through the clear, so its count can still be
    // read: 2 before, 1 after.
    behind->o.refcount += 1;
    zeb_frame_queue_clear(&queue);
    EXPECT_EQ(queue.head, head);
    EXPECT_EQ(queue.current, head);
    EXPECT_EQ(queue.tail, head);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), nullptr);
    EXPECT_EQ(behind->o.refcount, 1);
    if (--behind->o.refcount <= 0)
        hxs_object_destroy(behind);
    EXPECT_EQ(kmrsim_live_objects(fmat_class), matrices); // the head's alone

    // The kept head is the write slot again, so the next frame is stamped into its matrix and one
    // new cell follows it.
    fmat* m = produce(256.0);
    EXPECT_EQ(m, head->matrix);
    EXPECT_EQ(cells(), 2);
    EXPECT_EQ(zeb_frame_queue_peek(&queue), m);
}

// The consumer holds a matrix from peek while its entry runs, inside the
// region; a clear from another thread waits until it is done with it.
TEST_F(FrameQueueTest, ClearWaitsForTheConsumer) {
    produce(10.0);
    produce(20.0);
    struct Consumer {
        zeb_frame_queue* queue = nullptr;
        fmat* held = nullptr;
        std::atomic<bool> cleared{false};
        // Starts true so that a callback that never runs fails the test instead of passing it.
        bool cleared_while_held = true;
        std::thread clearer;
    } consumer;
    consumer.queue = &queue;
    // A lambda without captures is needed for a plain function pointer, and it can name a static
    // but not the local consumer.
    static Consumer* running;
    running = &consumer;
    zeb_timebase_client_init(
        &owner,
        [](void*, double) {
            Consumer& c = *running;
            c.held = zeb_frame_queue_peek(c.queue);
            c.clearer = std::thread([&c] {
                zeb_frame_queue_clear(c.queue);
                c.cleared = true;
            });
            // Waits until the other thread is blocked on the critical region. The test on cleared
            // ends the loop if the clear did not block, so that case fails the expectation below
            // rather than hanging.
            while (sim_critical_waiters(zeb_package_timebase->critical) == 0 && !c.cleared)
                std::this_thread::yield();
            c.cleared_while_held = c.cleared.load();
            fmat_set_m(c.held, 4); // still the consumer's to use
        },
        0.0);
    zeb_timebase_client_advance(&owner); // tick end 64
    // Schedules the entry for the frame at 10; the callback then runs on this thread inside
    // sim_scheduler_run_due.
    zeb_frame_queue_step(&queue);
    sim_scheduler_run_due();
    ASSERT_TRUE(consumer.clearer.joinable());
    // The thread uses consumer and the queue by reference, so it must finish before either is
    // inspected or goes out of scope.
    consumer.clearer.join();
    EXPECT_NE(consumer.held, nullptr);
    EXPECT_FALSE(consumer.cleared_while_held);
    EXPECT_TRUE(consumer.cleared.load());
    EXPECT_EQ(zeb_frame_queue_peek(&queue), nullptr);
    EXPECT_EQ(cells(), 1);
}
