// Memory blocks and critical regions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "maxapi_internal.h"

// A region is never entered twice by one thread: the package's code never
// nests it, so a nested entry is reported as a host fault (and counted, not
// deadlocked on), as is an exit by a thread that does not hold it. A region
// held far longer than any vector (left held by a missing exit) ends the
// process with a host fault rather than hanging it, unless its holder is a
// clock task that is still running entries (kmrlib tells each one): that is
// overload, and the waiter says so once and goes on waiting.
//
// The region is a word: taken with one compare-and-swap when free, let go
// with one exchange; a thread that finds it held looks again for a few
// microseconds (holds are about one), then waits on a condition variable,
// and the exit wakes one when the word says a thread may wait.
struct host_critical {
    std::atomic<uint32_t> state{0}; // 0 free, 1 held, 2 held and a thread may wait
    std::atomic<uint32_t> owner{0}; // the holder's thread number, 0: none
    int32_t depth = 0;              // written by the owner only
    std::chrono::steady_clock::time_point held_since{}; // the owner's, for its hold observer
    std::atomic<int32_t> waiters{0};
    // For the waiters' detector: entries that took the region, entries run by
    // the clock task that holds it, and the take whose overload was told.
    std::atomic<uint64_t> takes{0};
    std::atomic<uint64_t> beats{0};
    std::atomic<uint64_t> overload_told{0};
    std::mutex wait_lock;
    std::condition_variable released;
    bool fast_held = false; // the holder's: this hold is the biased thread's
    bool wants = false;     // the holder's: its exit counts a want out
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

// How long a thread waits for a region before the host gives up on it.
std::atomic<int32_t> wait_limit_ms{10000};

// Allocations left until the one that the test hook fails; 0: none fails.
std::atomic<int32_t> fail_countdown{0};

// True for the one allocation that the test hook picked.
bool allocation_fails() {
    int32_t left = fail_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

} // namespace

namespace {

// Test hook: requests above this many bytes fail (0: none do).
std::atomic<size_t> fail_above{0};

bool refused(size_t bytes) {
    if (bytes > SIM_BLOCK_MOST)
        return true;
    size_t limit = fail_above.load(std::memory_order_relaxed);
    return limit != 0 && bytes > limit;
}

} // namespace

void sim_memory_fail_after(int32_t n) {
    fail_countdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

void sim_memory_pattern(void* block, size_t bytes) {
    if (!block)
        return;
    const uint32_t word = SIM_FRESH_WORD;
    unsigned char* p = static_cast<unsigned char*>(block);
    size_t i = 0;
    for (; i + sizeof word <= bytes; i += sizeof word)
        std::memcpy(p + i, &word, sizeof word);
    if (i < bytes)
        std::memcpy(p + i, &word, bytes - i);
}

// Zero-byte requests still give a block, so a null result always means failure.
// Fresh blocks hold the pattern, never zeros: the host does not clear them.
char* sysmem_newptr(size_t bytes) {
    if (refused(bytes) || allocation_fails())
        return nullptr;
    const size_t size = bytes ? bytes : 1;
    char* block = static_cast<char*>(std::malloc(size));
    sim_memory_pattern(block, size);
    return block;
}

char* sysmem_newptrclear(size_t bytes) {
    if (refused(bytes) || allocation_fails())
        return nullptr;
    return static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
}

// The content is not kept (callers do not rely on it): a new patterned block,
// the old one freed. A failed resize leaves the block as it was.
char* sysmem_resizeptr(void* block, size_t bytes) {
    if (refused(bytes) || allocation_fails())
        return nullptr;
    const size_t size = bytes ? bytes : 1;
    char* fresh = static_cast<char*>(std::malloc(size));
    if (!fresh)
        return nullptr;
    sim_memory_pattern(fresh, size);
    std::free(block);
    return fresh;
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

namespace {

// Each thread's number for the regions' owner word (0: none yet), so that
// neither entry nor exit asks the system who is calling.
std::atomic<uint32_t> thread_numbers{0};
constinit MAXAPI_FAST_TLS thread_local uint32_t thread_number = 0;

uint32_t this_thread_number() {
    if (thread_number == 0)
        thread_number = thread_numbers.fetch_add(1, std::memory_order_relaxed) + 1;
    return thread_number;
}

// Told of each wait for a region, and of each hold of one, on its thread
// (each thread's own, set by that thread).
using region_observer_fn = void (*)(void*, double);
constinit MAXAPI_FAST_TLS thread_local region_observer_fn wait_observer = nullptr;
constinit MAXAPI_FAST_TLS thread_local void* wait_observer_ctx = nullptr;
constinit MAXAPI_FAST_TLS thread_local region_observer_fn hold_observer = nullptr;
constinit MAXAPI_FAST_TLS thread_local void* hold_observer_ctx = nullptr;

// The regions that the clock task running on this thread has entered and
// holds (a few at most: the package has one); empty outside clock tasks, so
// a region left held when its task returns gets no more beats.
constexpr int32_t held_most = 8;
constinit MAXAPI_FAST_TLS thread_local bool in_clock_task = false;
constinit MAXAPI_FAST_TLS thread_local int32_t held_count = 0;
constinit MAXAPI_FAST_TLS thread_local host_critical* held[held_most] = {};

void note_held(host_critical& r) {
    if (in_clock_task && held_count < held_most)
        held[held_count++] = &r;
}

void note_let_go(host_critical& r) {
    for (int32_t i = held_count - 1; i >= 0; --i)
        if (held[i] == &r) {
            held[i] = held[--held_count];
            return;
        }
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void cpu_pause() {
#if defined(__i386__) || defined(__x86_64__)
    _mm_pause();
#endif
}

// ---- the bias ---------------------------------------------------------------
//
// The thread that runs the vectors (the host names it) takes and lets go a
// region with plain stores while no other thread wants one: it counts the
// hold in its slot, then looks whether any thread wants a region. Any other
// thread first counts itself in `wanting`, then has every thread of the
// process run a full barrier, then waits until the biased thread's slot
// counts no hold; the biased thread, seeing the count, takes regions by
// their word as every thread does until the count falls to 0 again. The
// barrier orders the two threads' store then load: either the other thread
// sees the hold, or the biased thread sees the count. A change of bias is
// such a want, which waits for the holds of the thread biased until then.
// Without the process barrier (not Linux, or refused), no thread is biased.
//
// Each thread that is ever biased counts in a slot of its own, kept until it
// ends: a thread that reads the bias a moment late writes only its own.
struct alignas(64) bias_slot {
    std::atomic<int32_t> holds{0}; // written by its thread only
    std::atomic<bool> taken{false};
};
constexpr size_t bias_slot_count = 64;
constinit bias_slot bias_slots[bias_slot_count];

constinit std::atomic<uint32_t> biased_thread{0}; // its thread number, 0: none
constinit std::atomic<bias_slot*> biased_slot{nullptr};
constinit std::atomic<int32_t> wanting{0};

// The calling thread's slot, claimed when it is first biased.
constinit MAXAPI_FAST_TLS thread_local bias_slot* own_slot = nullptr;

struct slot_return {
    ~slot_return() {
        if (own_slot)
            own_slot->taken.store(false, std::memory_order_release);
        own_slot = nullptr;
    }
};

bias_slot* claim_bias_slot() {
    if (own_slot)
        return own_slot;
    for (bias_slot& b : bias_slots) {
        bool free = false;
        if (!b.taken.load(std::memory_order_relaxed) &&
            b.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
            static thread_local slot_return returned;
            (void)returned;
            own_slot = &b;
            return own_slot;
        }
    }
    return nullptr;
}

// A batch of entries on one thread (a scheduler pass) counts its want once,
// at its first entry, and out at its end.
constinit MAXAPI_FAST_TLS thread_local int32_t batch_depth = 0;
constinit MAXAPI_FAST_TLS thread_local bool batch_wants = false;

// Counts this thread's want in (and the barrier that makes it seen) unless
// its batch has. True when the caller must count it out.
bool want() {
    if (batch_depth > 0) {
        if (!batch_wants) {
            wanting.fetch_add(1, std::memory_order_seq_cst);
            maxapi::process_barrier();
            batch_wants = true;
        }
        return false;
    }
    wanting.fetch_add(1, std::memory_order_seq_cst);
    maxapi::process_barrier();
    return true;
}

void unwant() {
    wanting.fetch_sub(1, std::memory_order_release);
}

// How long a thread that finds the region held looks again before it sleeps.
constexpr auto spin_limit = std::chrono::microseconds(4);

// The region is held: look again, with a pause between looks, until it is
// free (true: taken) or the spin's time is up (false).
bool spin_for(host_critical& r, std::chrono::steady_clock::time_point started) {
    for (;;) {
        for (int i = 0; i < 16; ++i) {
            cpu_pause();
            uint32_t free_word = 0;
            if (r.state.load(std::memory_order_relaxed) == 0 &&
                r.state.compare_exchange_weak(free_word, 1, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
                return true;
        }
        if (std::chrono::steady_clock::now() - started >= spin_limit)
            return false;
    }
}

// A region not let go within the limit (a missing exit): the run ends here.
[[noreturn]] void never_let_go(int32_t limit_ms) {
    sim_host_fault(nullptr,
                   "critical_enter: waited %d ms for a region that is not let go "
                   "(a critical_exit missing?)",
                   static_cast<int>(limit_ms));
    std::fprintf(stderr, "critical_enter: waited %d ms for a region that is not let go\n",
                 static_cast<int>(limit_ms));
    std::fflush(nullptr);
    std::abort();
}

// The region is still held: wait for it (as a thread that waits), by the
// system clock, whose waits the thread sanitizer knows (a jump of that clock
// only moves the diagnosis). Each time the limit passes, the holder must have
// let it go or run an entry in the meantime; else it is never let go.
void wait_for(host_critical& r, std::chrono::steady_clock::time_point started) {
    r.waiters.fetch_add(1, std::memory_order_relaxed);
    const int32_t limit = wait_limit_ms.load(std::memory_order_relaxed);
    auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(limit);
    uint64_t takes = r.takes.load(std::memory_order_relaxed);
    uint64_t beats = r.beats.load(std::memory_order_relaxed);
    {
        std::unique_lock<std::mutex> hold(r.wait_lock);
        // 2: whoever lets it go next wakes a waiter
        while (r.state.exchange(2, std::memory_order_seq_cst) != 0) {
            if (r.released.wait_until(hold, until) == std::cv_status::timeout) {
                if (r.state.exchange(2, std::memory_order_seq_cst) == 0)
                    break; // let go just now
                const uint64_t takes_now = r.takes.load(std::memory_order_relaxed);
                const uint64_t beats_now = r.beats.load(std::memory_order_relaxed);
                if (takes_now != takes || beats_now != beats) {
                    // Let go and taken again, or a live clock task: wait on.
                    // An overload is told once per take, outside the wait's
                    // lock (the holder's exit takes it).
                    if (takes_now == takes &&
                        r.overload_told.exchange(takes_now, std::memory_order_relaxed) !=
                            takes_now) {
                        hold.unlock();
                        post("critical_enter: waited %d ms for a region that a clock task holds "
                             "while it runs entries (overload: the run goes on, late)",
                             static_cast<int>(limit));
                        hold.lock();
                    }
                    takes = takes_now;
                    beats = beats_now;
                    until = std::chrono::system_clock::now() + std::chrono::milliseconds(limit);
                    continue;
                }
                never_let_go(limit);
            }
        }
    }
    r.waiters.fetch_sub(1, std::memory_order_relaxed);
    if (wait_observer)
        wait_observer(wait_observer_ctx, ms_since(started));
}

// Waits until the biased thread holds no region by its slot, looking again
// every few microseconds (its holds are about one), under the same limit as
// a wait for the word (the region wanted tells a live holder).
void wait_for_biased(host_critical& r) {
    const bias_slot* b = biased_slot.load(std::memory_order_acquire);
    if (!b || b->holds.load(std::memory_order_acquire) == 0)
        return;
    const auto started = std::chrono::steady_clock::now();
    r.waiters.fetch_add(1, std::memory_order_relaxed);
    const auto limit = std::chrono::milliseconds(wait_limit_ms.load(std::memory_order_relaxed));
    auto since = started;
    uint64_t takes = r.takes.load(std::memory_order_relaxed);
    uint64_t beats = r.beats.load(std::memory_order_relaxed);
    while (b->holds.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() - started < spin_limit) {
            cpu_pause();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        if (std::chrono::steady_clock::now() - since < limit)
            continue;
        const uint64_t takes_now = r.takes.load(std::memory_order_relaxed);
        const uint64_t beats_now = r.beats.load(std::memory_order_relaxed);
        if (takes_now != takes || beats_now != beats) {
            if (takes_now == takes &&
                r.overload_told.exchange(takes_now, std::memory_order_relaxed) != takes_now)
                post("critical_enter: waited %d ms for a region that a clock task holds "
                     "while it runs entries (overload: the run goes on, late)",
                     static_cast<int>(limit.count()));
            takes = takes_now;
            beats = beats_now;
            since = std::chrono::steady_clock::now();
            continue;
        }
        never_let_go(static_cast<int32_t>(limit.count()));
    }
    r.waiters.fetch_sub(1, std::memory_order_relaxed);
    if (wait_observer)
        wait_observer(wait_observer_ctx, ms_since(started));
}

// Takes the region by its word, waiting as needed.
void take_word(host_critical& r) {
    uint32_t free_word = 0;
    if (!r.state.compare_exchange_strong(free_word, 1, std::memory_order_seq_cst,
                                         std::memory_order_relaxed)) {
        const auto started = std::chrono::steady_clock::now();
        r.waiters.fetch_add(1, std::memory_order_relaxed);
        const bool taken = spin_for(r, started);
        r.waiters.fetch_sub(1, std::memory_order_relaxed);
        if (!taken)
            wait_for(r, started);
        else if (wait_observer)
            wait_observer(wait_observer_ctx, ms_since(started));
    }
}

} // namespace

void critical_enter(t_critical region) {
    host_critical& r = region_or_default(region);
    const uint32_t self = this_thread_number();
    if (r.owner.load(std::memory_order_relaxed) == self) {
        sim_host_fault(nullptr,
                       "critical_enter: the region is entered again by the thread that holds it");
        ++r.depth;
        return;
    }
    bool fast = false, wants = false, wanted = false;
    const uint32_t biased = biased_thread.load(std::memory_order_relaxed);
    if (self == biased && own_slot) { // (its slot goes back as the thread ends)
        // The hold counted before the looks; the barrier of a thread that
        // wants a region orders them for it. The word is looked at too (a
        // region left held by a batch that ended), and the bias again (a
        // change of it counted out just now).
        bias_slot* b = own_slot;
        const int32_t holds = b->holds.load(std::memory_order_relaxed);
        b->holds.store(holds + 1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (wanting.load(std::memory_order_acquire) == 0 &&
            r.state.load(std::memory_order_seq_cst) == 0 &&
            biased_thread.load(std::memory_order_relaxed) == self)
            fast = true;
        else
            b->holds.store(holds, std::memory_order_release);
    } else if (biased != 0) {
        wants = want();
        wanted = true;
        wait_for_biased(r);
    }
    if (!fast) {
        take_word(r);
        // Taken by the word without a want (no bias, or a fast hold given
        // up): a thread biased meanwhile has seen the word taken and holds
        // by it too, but one biased before may hold by its slot now.
        const uint32_t now = biased_thread.load(std::memory_order_seq_cst);
        if (!wanted && now != 0 && now != self) {
            wants = want();
            wait_for_biased(r);
        }
    }
    r.fast_held = fast;
    r.wants = wants;
    r.owner.store(self, std::memory_order_relaxed);
    r.depth = 1;
    // only the holder writes it: no read-modify-write
    r.takes.store(r.takes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    note_held(r);
    if (hold_observer)
        r.held_since = std::chrono::steady_clock::now();
}

void critical_exit(t_critical region) {
    host_critical& r = region_or_default(region);
    if (r.owner.load(std::memory_order_relaxed) != this_thread_number()) {
        sim_host_fault(nullptr, "critical_exit: by a thread that does not hold the region");
        return;
    }
    if (--r.depth > 0)
        return;
    if (hold_observer)
        hold_observer(hold_observer_ctx, ms_since(r.held_since));
    if (held_count > 0)
        note_let_go(r);
    r.owner.store(0, std::memory_order_relaxed);
    if (r.fast_held) {
        r.fast_held = false;
        own_slot->holds.store(own_slot->holds.load(std::memory_order_relaxed) - 1,
                              std::memory_order_release);
        return;
    }
    const bool wants = r.wants;
    r.wants = false;
    if (r.state.exchange(0, std::memory_order_release) == 2) {
        std::lock_guard<std::mutex> hold(r.wait_lock);
        r.released.notify_one();
    }
    if (wants)
        unwant();
}

void sim_critical_bias_here(void) {
    const uint32_t self = this_thread_number();
    if (biased_thread.load(std::memory_order_relaxed) == self || !maxapi::have_process_barrier())
        return;
    bias_slot* mine = claim_bias_slot();
    if (!mine)
        return; // the bias stays where it is
    // As a thread that wants a region: the thread biased until now takes no
    // new hold by its slot, and the ones it has end first.
    wanting.fetch_add(1, std::memory_order_seq_cst);
    maxapi::process_barrier();
    if (const bias_slot* before = biased_slot.load(std::memory_order_acquire)) {
        const auto started = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(wait_limit_ms.load(std::memory_order_relaxed));
        while (before->holds.load(std::memory_order_acquire) != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (std::chrono::steady_clock::now() - started >= limit) {
                never_let_go(static_cast<int32_t>(limit.count()));
            }
        }
    }
    biased_slot.store(mine, std::memory_order_release);
    biased_thread.store(self, std::memory_order_seq_cst);
    unwant();
}

void sim_critical_batch_begin(void) {
    ++batch_depth;
}

void sim_critical_batch_end(void) {
    if (batch_depth > 0 && --batch_depth == 0 && batch_wants) {
        batch_wants = false;
        unwant();
    }
}

void sim_critical_progress(void) {
    for (int32_t i = 0; i < held_count; ++i)
        held[i]->beats.fetch_add(1, std::memory_order_relaxed);
}

namespace maxapi {

void clock_task_begin() {
    in_clock_task = true;
    held_count = 0;
}

void clock_task_end() {
    in_clock_task = false;
    held_count = 0;
}

} // namespace maxapi

void sim_critical_set_wait_observer(void (*observe)(void* ctx, double ms), void* ctx) {
    wait_observer = observe;
    wait_observer_ctx = observe ? ctx : nullptr;
}

void sim_critical_set_hold_observer(void (*observe)(void* ctx, double ms), void* ctx) {
    hold_observer = observe;
    hold_observer_ctx = observe ? ctx : nullptr;
}

void sim_critical_set_wait_limit(int32_t ms) {
    wait_limit_ms.store(ms > 0 ? ms : 10000, std::memory_order_relaxed);
}

int32_t sim_critical_waiters(t_critical region) {
    return region_or_default(region).waiters.load(std::memory_order_relaxed);
}

void critical_free(t_critical region) {
    delete region;
}
