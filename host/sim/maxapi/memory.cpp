// Memory blocks and critical regions.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "maxapi_internal.h"

struct host_critical {
    std::recursive_mutex lock;
};

namespace {

// A null region stands for this one process-wide region.
host_critical& default_region() {
    static host_critical* region = new host_critical;
    return *region;
}

host_critical& region_or_default(t_critical region) {
    return region ? *region : default_region();
}

} // namespace

namespace {

// Test hook: requests above this many bytes fail (0: none do).
std::atomic<size_t> fail_above{0};

bool refused(size_t bytes) {
    size_t limit = fail_above.load(std::memory_order_relaxed);
    return limit != 0 && bytes > limit;
}

} // namespace

// Zero-byte requests still give a block, so a null result always means failure.
char* sysmem_newptr(size_t bytes) {
    if (refused(bytes))
        return nullptr;
    return static_cast<char*>(std::malloc(bytes ? bytes : 1));
}

char* sysmem_newptrclear(size_t bytes) {
    if (refused(bytes))
        return nullptr;
    return static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
}

// A failed resize leaves the block as it was.
char* sysmem_resizeptr(void* block, size_t bytes) {
    if (refused(bytes))
        return nullptr;
    return static_cast<char*>(std::realloc(block, bytes ? bytes : 1));
}

void sim_memory_fail_above(size_t bytes) {
    fail_above.store(bytes, std::memory_order_relaxed);
}

void sysmem_freeptr(void* block) {
    std::free(block);
}

void critical_new(t_critical* region) {
    if (!region) {
        maxapi::error("critical_new: no place for the region");
        return;
    }
    *region = new host_critical;
}

void critical_enter(t_critical region) {
    region_or_default(region).lock.lock();
}

void critical_exit(t_critical region) {
    region_or_default(region).lock.unlock();
}

void critical_free(t_critical region) {
    delete region;
}
