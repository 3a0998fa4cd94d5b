// Heaps of fixed-size cells: chunks of cells, handed out through a free list.
// Not locked: callers serialise their use of a heap.
#include "kmrlib_internal.h"

struct hxs_heap {
    size_t cell_size;    // bytes per cell, rounded up for alignment
    int32_t chunk_cells; // cells in the next chunk
    void* free_cells;    // singly linked through each free cell's first word
    void* chunks;        // singly linked through each chunk's first word
};

namespace {

constexpr size_t cell_align = 16;
constexpr size_t chunk_header = cell_align; // room for the chunk link, keeps cells aligned

int grow(hxs_heap* h) {
    size_t cells = (size_t)h->chunk_cells;
    if (cells > (SIZE_MAX - chunk_header) / h->cell_size)
        return 0;
    char* chunk = sysmem_newptr(chunk_header + cells * h->cell_size);
    if (!chunk)
        return 0;
    *(void**)chunk = h->chunks;
    h->chunks = chunk;
    for (size_t i = cells; i-- > 0;) {
        void* cell = chunk + chunk_header + i * h->cell_size;
        *(void**)cell = h->free_cells;
        h->free_cells = cell;
    }
    if (h->chunk_cells < 4096)
        h->chunk_cells *= 2;
    return 1;
}

} // namespace

extern "C" {

KMRAPI hxs_heap* hxs_heap_new(size_t cell_size) {
    if (cell_size < sizeof(void*))
        cell_size = sizeof(void*);
    if (cell_size > SIZE_MAX - cell_align) {
        kmrext_error(nullptr, "heap cells of %llu bytes", (unsigned long long)cell_size);
        return nullptr;
    }
    cell_size = (cell_size + cell_align - 1) / cell_align * cell_align;
    hxs_heap* h = (hxs_heap*)sysmem_newptrclear(sizeof(hxs_heap));
    if (!h)
        return nullptr;
    h->cell_size = cell_size;
    h->chunk_cells = 16;
    return h;
}

KMRAPI void* hxs_heap_alloc(hxs_heap* heap) {
    if (!heap)
        return nullptr;
    if (!heap->free_cells && !grow(heap)) {
        kmrext_error(nullptr, "no memory for a heap cell");
        return nullptr;
    }
    void* cell = heap->free_cells;
    heap->free_cells = *(void**)cell;
    sim_memory_pattern(cell, heap->cell_size); // a reused cell is as fresh as a new one
    return cell;
}

KMRAPI void hxs_heap_free(void* cell, hxs_heap* heap) {
    if (!cell || !heap)
        return;
    *(void**)cell = heap->free_cells;
    heap->free_cells = cell;
}

} // extern "C"
