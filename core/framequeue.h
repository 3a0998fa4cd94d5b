// A queue of time-stamped frames for one owner object that is a time-base
// client. Cells and their matrices come from the package's frame heap and
// are reused, so a steady stream makes no new cells.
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

zeb_frame_cell* zeb_frame_cell_new(zeb_frame_queue* queue);
void zeb_frame_cell_free(zeb_frame_cell* cell);

void zeb_frame_queue_init(zeb_frame_queue* queue, void* owner);
void zeb_frame_queue_free(zeb_frame_queue* queue);
void zeb_frame_queue_clear(zeb_frame_queue* queue);
fmat* zeb_frame_queue_peek(zeb_frame_queue* queue);
fmat* zeb_frame_queue_stamp_tail(zeb_frame_queue* queue);
zeb_frame_cell* zeb_frame_queue_append(zeb_frame_queue* queue);
void zeb_frame_queue_next(zeb_frame_queue* queue);
void zeb_frame_queue_step(zeb_frame_queue* queue);
