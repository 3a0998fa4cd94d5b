#include "core/framequeue.h"

#include "core/atoms.h"
#include "core/package.h"
#include "core/timebase.h"

// Drops the cell's counted reference on its matrix; the last holder destroys it.
static void zeb_frame_cell_release_matrix(zeb_frame_cell* cell) {
    fmat* matrix = cell->matrix;
    cell->matrix = nullptr;
    if (matrix)
        zeb_object_release(&matrix->o);
}

zeb_frame_cell* zeb_frame_cell_new(zeb_frame_queue* queue) {
    zeb_frame_cell* cell =
        static_cast<zeb_frame_cell*>(hxs_heap_alloc(zeb_package_get()->frame_heap));
    cell->matrix = fmat_create(0, 0);
    zeb_object_hold(&cell->matrix->o);
    cell->time = 0.0;
    cell->queue = queue;
    cell->next = nullptr;
    return cell;
}

// Returns the block only; the matrix is the caller's to release.
void zeb_frame_cell_free(zeb_frame_cell* cell) {
    hxs_heap_free(cell, zeb_package_get()->frame_heap);
}

void zeb_frame_queue_init(zeb_frame_queue* queue, void* owner) {
    zeb_timebase_client_lock(owner);
    zeb_frame_cell* cell = zeb_frame_cell_new(queue);
    queue->head = cell;
    queue->current = cell;
    queue->tail = cell;
    queue->owner = owner;
    zeb_timebase_client_unlock(owner);
}

// Cells taken out of a queue under the region: their matrices are released
// outside it, then the blocks go back to the heap inside it again.
static void zeb_frame_cells_dispose(void* owner, zeb_frame_cell* cells) {
    if (!cells)
        return;
    for (zeb_frame_cell* cell = cells; cell; cell = cell->next)
        zeb_frame_cell_release_matrix(cell);
    zeb_timebase_client_lock(owner);
    while (zeb_frame_cell* cell = cells) {
        cells = cell->next;
        zeb_frame_cell_free(cell);
    }
    zeb_timebase_client_unlock(owner);
}

void zeb_frame_queue_free(zeb_frame_queue* queue) {
    void* owner = queue->owner;
    zeb_timebase_client_lock(owner);
    zeb_frame_cell* cells = queue->head;
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->current = nullptr;
    zeb_timebase_client_unlock(owner);
    zeb_frame_cells_dispose(owner, cells);
}

void zeb_frame_queue_clear(zeb_frame_queue* queue) {
    void* owner = queue->owner;
    zeb_timebase_client_lock(owner);
    zeb_frame_cell* head = queue->head;
    queue->tail = head;
    queue->current = head;
    zeb_frame_cell* cells = head->next;
    head->next = nullptr;
    zeb_timebase_client_unlock(owner);
    zeb_frame_cells_dispose(owner, cells);
}

fmat* zeb_frame_queue_peek(zeb_frame_queue* queue) {
    if (queue->current == queue->tail)
        return nullptr;
    return queue->current->matrix;
}

fmat* zeb_frame_queue_stamp_tail(zeb_frame_queue* queue) {
    queue->tail->time = zeb_timebase_client_of(queue->owner)->local_time;
    return queue->tail->matrix;
}

// Reuses the oldest consumed cell, with its matrix as it was, when there is one.
zeb_frame_cell* zeb_frame_queue_append(zeb_frame_queue* queue) {
    zeb_frame_cell* cell;
    if (queue->head != queue->current) {
        cell = queue->head;
        queue->head = cell->next;
        cell->next = nullptr;
    } else {
        cell = zeb_frame_cell_new(queue);
    }
    queue->tail->next = cell;
    queue->tail = cell;
    return cell;
}

// With no frame pending there is nothing to move past: current stays at the
// tail rather than running off its end.
void zeb_frame_queue_next(zeb_frame_queue* queue) {
    if (queue->current == queue->tail)
        return;
    queue->current = queue->current->next;
    if (queue->current != queue->tail)
        zeb_timebase_client_reschedule(queue->owner, queue->current->time);
}

void zeb_frame_queue_step(zeb_frame_queue* queue) {
    zeb_timebase_client_advance(queue->owner);
    if (queue->current != queue->tail)
        zeb_timebase_client_schedule(queue->owner, queue->current->time);
}
