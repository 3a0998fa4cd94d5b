// Host time, clocks and the scheduler that runs them.
//
// clock_fdelay and clock_unset may run in the audio thread, so a clock's state
// is two atomics: its due time and the sequence number of the call that set
// it (0 while unset). The scheduler fires a clock only by swapping that very
// sequence number for 0, so a clock fires once per fdelay, and an unset or a
// newer fdelay that races with the scheduler is never lost or doubled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "maxapi_internal.h"

struct host_clock {
    void* owner;
    t_method routine;
    std::atomic<double> due{0.0}; // ms
    std::atomic<uint64_t> armed{0};
};

static_assert(std::atomic<double>::is_always_lock_free, "clocks are set from the audio thread");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "clocks are set from the audio thread");

namespace {

std::atomic<int32_t> wallclock{0};

// The virtual clock. Set by sim_time_set and sim_time_advance it reads
// virtual_ms; moved on by sim_time_step it counts samples and reads
// epoch_ms + epoch_samples * 1000 / epoch_rate, worked out only when read,
// so that a vector costs an integer add. Everything but a step's count is
// changed under vclock_seq (odd while a writer is in), so that a reader on
// another thread sees one consistent state; a step's count is one store that
// any reading of that state may see or not.
std::atomic<uint32_t> vclock_seq{0};
std::atomic<bool> counting{false};
std::atomic<double> virtual_ms{0.0};
std::atomic<double> epoch_ms{0.0};
std::atomic<double> epoch_rate{0.0};
std::atomic<int64_t> epoch_samples{0};
std::atomic<double> last_step_ms{0.0}; // the reading the latest step gave

double counted_ms(double epoch, int64_t samples, double rate) {
    return epoch + static_cast<double>(samples) * 1000.0 / rate;
}

// Each thread's latest reading of a counting clock: perform routines read
// the time every vector, and a division each time would cost more than the
// count saves.
constinit MAXAPI_FAST_TLS thread_local uint32_t read_seq = 1; // odd: none
constinit MAXAPI_FAST_TLS thread_local int64_t read_samples = 0;
constinit MAXAPI_FAST_TLS thread_local double read_ms = 0.0;

double virtual_reading() {
    for (;;) {
        const uint32_t seq = vclock_seq.load(std::memory_order_acquire);
        const bool c = counting.load(std::memory_order_acquire);
        const double v = virtual_ms.load(std::memory_order_acquire);
        const double e = epoch_ms.load(std::memory_order_acquire);
        const double r = epoch_rate.load(std::memory_order_acquire);
        const int64_t n = epoch_samples.load(std::memory_order_acquire);
        if ((seq & 1u) || vclock_seq.load(std::memory_order_acquire) != seq)
            continue;
        if (!c)
            return v;
        if (seq != read_seq || n != read_samples) {
            read_ms = counted_ms(e, n, r);
            read_seq = seq;
            read_samples = n;
        }
        return read_ms;
    }
}

// Writers of the virtual clock's state (rare: a set, an advance, a change of
// rate) take turns through the sequence number.
struct vclock_writer {
    uint32_t seq;
    vclock_writer() {
        for (;;) {
            seq = vclock_seq.load(std::memory_order_relaxed);
            if (!(seq & 1u) &&
                vclock_seq.compare_exchange_weak(seq, seq + 1, std::memory_order_acq_rel))
                break;
        }
        // A counting clock holds its reading from now on.
        if (counting.load(std::memory_order_relaxed)) {
            const double t = counted_ms(epoch_ms.load(std::memory_order_relaxed),
                                        epoch_samples.load(std::memory_order_relaxed),
                                        epoch_rate.load(std::memory_order_relaxed));
            virtual_ms.store(t, std::memory_order_release);
            last_step_ms.store(t, std::memory_order_relaxed);
            counting.store(false, std::memory_order_release);
        }
    }
    ~vclock_writer() { vclock_seq.store(seq + 2, std::memory_order_release); }
    vclock_writer(const vclock_writer&) = delete;
    vclock_writer& operator=(const vclock_writer&) = delete;
};
std::atomic<int64_t> wall_origin_ns{0}; // steady-clock reading at which time is 0

int64_t steady_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double wall_ms() {
    return static_cast<double>(steady_ns() - wall_origin_ns.load(std::memory_order_acquire)) * 1e-6;
}

std::atomic<uint64_t> set_sequence{0};

// No clock is due before this time: a pass before it has nothing to do and
// takes no lock. Only lowered when a clock is set (an unset clock leaves it
// low, which costs one pass), raised by a pass that looked at every clock.
// Lowering is always a read-modify-write, so that a pass that raises it
// either sees the lowering or is seen by it, and no set clock goes unseen.
std::atomic<double> earliest_due{HUGE_VAL};

void lower_earliest_due(double due) {
    double seen = earliest_due.load(std::memory_order_relaxed);
    while (!earliest_due.compare_exchange_weak(seen, std::min(seen, due)))
        ;
}

struct scheduler_state {
    std::mutex lock;
    std::unordered_set<host_clock*> clocks;
};

scheduler_state& scheduler() {
    static scheduler_state* state = new scheduler_state;
    return *state;
}

struct pending {
    double due;
    uint64_t sequence;
    host_clock* clock;
};

bool valid_time(double ms, const char* who) {
    if (std::isfinite(ms) && ms >= 0.0)
        return true;
    maxapi::error("%s: time must be a finite number of ms, not negative", who);
    return false;
}

// The wall clock counts nanoseconds in 64 bits.
bool wall_ok(double ms, const char* who) {
    if (ms < 9e12)
        return true;
    maxapi::error("%s: %g ms is out of the wall clock's range", who, ms);
    return false;
}

} // namespace

double sim_time_ms(void) {
    if (wallclock.load(std::memory_order_acquire))
        return wall_ms();
    return virtual_reading();
}

// In wall-clock mode advancing and setting shift the clock's origin.
void sim_time_advance(double ms) {
    if (!valid_time(ms, "sim_time_advance"))
        return;
    if (wallclock.load(std::memory_order_acquire)) {
        if (wall_ok(ms, "sim_time_advance"))
            wall_origin_ns.fetch_sub(static_cast<int64_t>(ms * 1e6), std::memory_order_acq_rel);
    } else {
        vclock_writer write;
        virtual_ms.store(virtual_ms.load(std::memory_order_relaxed) + ms,
                         std::memory_order_release);
    }
}

void sim_time_set(double ms) {
    if (!valid_time(ms, "sim_time_set"))
        return;
    if (wallclock.load(std::memory_order_acquire)) {
        if (wall_ok(ms, "sim_time_set"))
            wall_origin_ns.store(steady_ns() - static_cast<int64_t>(ms * 1e6),
                                 std::memory_order_release);
    } else {
        vclock_writer write;
        virtual_ms.store(ms, std::memory_order_release);
    }
}

// Turning the wall clock off leaves the virtual clock where the wall clock
// was, so time never jumps back.
void sim_time_use_wallclock(int32_t on) {
    vclock_writer write;
    if (on) {
        wall_origin_ns.store(steady_ns(), std::memory_order_release);
        wallclock.store(1, std::memory_order_release);
    } else if (wallclock.load(std::memory_order_acquire)) {
        virtual_ms.store(wall_ms(), std::memory_order_release);
        wallclock.store(0, std::memory_order_release);
    }
}

t_clock* clock_new(void* owner, t_method routine) {
    host_clock* c = new host_clock;
    c->owner = owner;
    c->routine = routine;
    scheduler_state& s = scheduler();
    std::lock_guard<std::mutex> hold(s.lock);
    s.clocks.insert(c);
    return c;
}

// Lock-free: the due time first, then the sequence number that publishes it.
// A negative or undefined delay means as soon as possible.
void clock_fdelay(t_clock* c, double delay_ms) {
    if (!c)
        return;
    if (!(delay_ms > 0.0))
        delay_ms = 0.0;
    const double due = sim_time_ms() + delay_ms;
    c->due.store(due, std::memory_order_relaxed);
    uint64_t sequence = set_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    c->armed.store(sequence, std::memory_order_release);
    lower_earliest_due(due);
}

void clock_unset(t_clock* c) {
    if (c)
        c->armed.store(0, std::memory_order_release);
}

void clock_free(t_clock* c) {
    if (!c)
        return;
    scheduler_state& s = scheduler();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.clocks.erase(c)) {
            maxapi::error("clock_free: not a clock of this host");
            return;
        }
    }
    delete c;
}

namespace {
// The calling thread's clock routines: whichever thread runs them (offline
// the script's, in real time the scheduler's), only while they run.
MAXAPI_FAST_TLS thread_local int32_t clock_routine_depth = 0;
} // namespace

int32_t systhread_istimerthread(void) {
    return clock_routine_depth > 0 ? 1 : 0;
}

// Runs the clocks due at the start of the pass. A routine that sets a clock
// again (its own or another) gets it run by the next pass, never this one, so
// a clock that always re-arms itself with no delay cannot hang the scheduler.
void sim_scheduler_run_due(void) {
    double now = sim_time_ms();
    if (now < earliest_due.load(std::memory_order_acquire))
        return;
    scheduler_state& s = scheduler();
    std::vector<pending> due;
    std::unique_lock<std::mutex> hold(s.lock);
    now = sim_time_ms();
    for (host_clock* c : s.clocks) {
        uint64_t sequence = c->armed.load(std::memory_order_acquire);
        if (!sequence)
            continue;
        double when = c->due.load(std::memory_order_relaxed);
        if (when <= now)
            due.push_back({when, sequence, c});
    }
    hold.unlock();
    std::sort(due.begin(), due.end(), [](const pending& a, const pending& b) {
        return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
    });
    for (const pending& p : due) {
        void* owner;
        t_method routine;
        {
            // Routines run unlocked: they may make, set or free clocks. A clock
            // freed or set anew since the snapshot is skipped.
            std::lock_guard<std::mutex> again(s.lock);
            if (!s.clocks.count(p.clock))
                continue;
            uint64_t expected = p.sequence;
            if (!p.clock->armed.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                continue;
            owner = p.clock->owner;
            routine = p.clock->routine;
        }
        if (routine) {
            sim_realtime_enter();
            ++clock_routine_depth;
            maxapi::clock_task_begin();
            reinterpret_cast<void (*)(void*)>(routine)(owner);
            maxapi::clock_task_end();
            --clock_routine_depth;
            sim_realtime_leave();
        }
    }
    // What is set now, the routines' own settings included, is due next.
    earliest_due.exchange(HUGE_VAL);
    std::lock_guard<std::mutex> again(s.lock);
    for (host_clock* c : s.clocks)
        if (c->armed.load(std::memory_order_acquire))
            lower_earliest_due(c->due.load(std::memory_order_relaxed));
}

namespace {

// Counts past this are left to the eager path: far beyond any run, and exact
// in a double.
constexpr int64_t longest_count = 4000000000000000;

// The smallest count k whose reading, counted_ms(epoch, k, rate), is at or
// past `due`. Readings never fall as k grows, so the estimate is corrected
// exactly; where a correction runs long the answer errs low (a pass that
// finds nothing due costs only its own check).
int64_t due_count(double epoch, double rate, double due) {
    const double estimate = (due - epoch) * rate / 1000.0;
    if (!(estimate < static_cast<double>(longest_count)))
        return longest_count;
    int64_t k = estimate > 0.0 ? static_cast<int64_t>(std::ceil(estimate)) : 0;
    for (int i = 0; k > 0 && counted_ms(epoch, k - 1, rate) >= due; ++i, --k)
        if (i == 64)
            return 0;
    for (int i = 0; i < 64 && counted_ms(epoch, k, rate) < due; ++i)
        ++k;
    return k;
}

// What the steps keep between vectors. One thread steps at a time (the one
// that runs the vectors, holding the chain); atomics only so that a change
// of thread needs no more than that.
struct step_state {
    std::atomic<uint32_t> seq{1}; // vclock_seq while counting, else odd (none)
    std::atomic<double> epoch{0.0};
    std::atomic<double> rate{0.0};
    std::atomic<int64_t> samples{0};
    std::atomic<double> earliest{0.0}; // earliest_due that due_at was worked out for
    std::atomic<uint32_t> due_seq{1};  // the counting state it was worked out in
    std::atomic<int64_t> due_at{0};
} step;

} // namespace

void sim_time_step(int32_t n, double rate) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const uint32_t seq = step.seq.load(relaxed);
    int64_t samples = step.samples.load(relaxed) + n;
    if (!(seq & 1u) && vclock_seq.load(std::memory_order_acquire) == seq &&
        rate == step.rate.load(relaxed) && samples < longest_count) {
        // counting on: the clock is virtual and nothing changed it since
        step.samples.store(samples, relaxed);
        epoch_samples.store(samples, std::memory_order_release);
    } else {
        vclock_writer write;
        const bool wall = wallclock.load(std::memory_order_acquire) != 0;
        const double now = wall ? wall_ms() : virtual_ms.load(relaxed);
        if (now != last_step_ms.load(relaxed) || rate != epoch_rate.load(relaxed)) {
            epoch_ms.store(now, relaxed);
            epoch_rate.store(rate, relaxed);
            epoch_samples.store(0, relaxed);
        }
        samples = epoch_samples.load(relaxed) + n;
        epoch_samples.store(samples, relaxed);
        if (!wall && rate >= 1.0 && samples < longest_count) {
            counting.store(true, std::memory_order_release);
            step.seq.store(write.seq + 2, relaxed);
            step.epoch.store(epoch_ms.load(relaxed), relaxed);
            step.rate.store(rate, relaxed);
            step.samples.store(samples, relaxed);
        } else {
            // Set at once, as sim_time_set would, refusals included.
            const double t = counted_ms(epoch_ms.load(relaxed), samples, rate);
            last_step_ms.store(t, relaxed);
            step.seq.store(1, relaxed);
            if (valid_time(t, "sim_time_set")) {
                if (!wall)
                    virtual_ms.store(t, std::memory_order_release);
                else if (wall_ok(t, "sim_time_set"))
                    wall_origin_ns.store(steady_ns() - static_cast<int64_t>(t * 1e6),
                                         std::memory_order_release);
            }
        }
    }
    // While counting, the earliest due time is worked out as a count once,
    // and each vector compares counts.
    const uint32_t counted_in = step.seq.load(relaxed);
    if (!(counted_in & 1u)) {
        const double earliest = earliest_due.load(std::memory_order_acquire);
        if (earliest != step.earliest.load(relaxed) || step.due_seq.load(relaxed) != counted_in) {
            step.due_at.store(due_count(step.epoch.load(relaxed), rate, earliest), relaxed);
            step.earliest.store(earliest, relaxed);
            step.due_seq.store(counted_in, relaxed);
        }
        if (samples < step.due_at.load(relaxed))
            return;
    }
    sim_scheduler_run_due();
}

void sim_time_restart_count(void) {
    vclock_writer write;
    last_step_ms.store(std::nan(""), std::memory_order_relaxed);
}

namespace {
MAXAPI_FAST_TLS thread_local int32_t realtime_depth = 0;
}

int32_t sim_realtime_section(void) {
    return realtime_depth;
}

void sim_realtime_enter(void) {
    ++realtime_depth;
}

void sim_realtime_leave(void) {
    --realtime_depth;
}

double sim_scheduler_next_due(void) {
    scheduler_state& s = scheduler();
    std::lock_guard<std::mutex> hold(s.lock);
    double earliest = -1.0;
    for (host_clock* c : s.clocks) {
        if (!c->armed.load(std::memory_order_acquire))
            continue;
        double when = c->due.load(std::memory_order_relaxed);
        if (earliest < 0.0 || when < earliest)
            earliest = when;
    }
    return earliest;
}
