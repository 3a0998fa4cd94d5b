// Counts the allocations made inside the host's real-time sections (perform
// routines and clock routines) by standing in for the C allocator; operator
// new goes through it too. glibc only, and not under a sanitizer, which has
// its own allocator.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sim/sim.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> allocations{0};

void note() {
    if (sim_realtime_section() > 0)
        allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

HOST_EXPORT int64_t zeb_alloc_probe_count(void) {
    return allocations.load(std::memory_order_relaxed);
}

HOST_EXPORT void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}

HOST_EXPORT void* calloc(size_t count, size_t n) {
    note();
    return __libc_calloc(count, n);
}

HOST_EXPORT void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}

HOST_EXPORT void* memalign(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}

HOST_EXPORT void* aligned_alloc(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}

HOST_EXPORT int posix_memalign(void** out, size_t alignment, size_t n) {
    note();
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

HOST_EXPORT void free(void* p) {
    __libc_free(p);
}

} // extern "C"
