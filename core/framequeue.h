// A queue of time-stamped frames for one owner object that is a time-base
// client. Cells and their matrices come from the package's frame heap and
// are reused, so a steady stream makes no new cells.
//
// Threads: the queue and the frame heap it draws on (one for the whole
// package) are guarded by the package time base's critical region. Every
// operation runs inside it: the producer holds zeb_timebase_client_lock
// around stamp_tail, filling the matrix and append; the consumer is the
// owner's time-base entry, which the clock task runs inside the region; the
// step runs in a perform routine under the lock. Init, clear and free take
// the region themselves, so they are called outside it and never from the
// entry: a matrix the consumer holds from peek is never freed under it.
// Matrices of freed cells are released outside the region.
#pragma once

#include "host/kmr.h"

struct zeb_frame_queue;

struct zeb_frame_cell {
    fmat* matrix;           // one counted reference, taken when the cell is made
    double time;            // samples, set by zeb_frame_queue_stamp_tail
    zeb_frame_queue* queue; // the queue that made the cell
    zeb_frame_cell* next;   // toward the tail; null in the tail
};

// head .. current: consumed, free for reuse; current .. tail: pending, oldest
// first; tail: the write slot, not pending.
struct zeb_frame_queue {
    zeb_frame_cell* head;
    zeb_frame_cell* current;
    zeb_frame_cell* tail;
    void* owner; // begins with a kmrlib header and a zeb_timebase_client
};

// Inside the region (they use the shared heap).
zeb_frame_cell* zeb_frame_cell_new(zeb_frame_queue* queue);
void zeb_frame_cell_free(zeb_frame_cell* cell);

// The owner's time-base client must be initialised first.
void zeb_frame_queue_init(zeb_frame_queue* queue, void* owner);
// Returns every cell to the heap and releases their matrices; the owner's
// entry should be unscheduled first.
void zeb_frame_queue_free(zeb_frame_queue* queue);
// No frame pending; the head cell is the write slot again, and the cells that
// were linked behind it are freed with their matrices.
void zeb_frame_queue_clear(zeb_frame_queue* queue);
fmat* zeb_frame_queue_peek(zeb_frame_queue* queue);
fmat* zeb_frame_queue_stamp_tail(zeb_frame_queue* queue);
zeb_frame_cell* zeb_frame_queue_append(zeb_frame_queue* queue);
void zeb_frame_queue_next(zeb_frame_queue* queue);
void zeb_frame_queue_step(zeb_frame_queue* queue);
