// Signal processing and the run loop. Offline, one thread runs each vector:
// the chain, then the virtual clock by the vector's duration, then the due
// clocks. In real time an audio thread paced by the wall clock runs the
// chain and a scheduler thread runs the clocks; a run waits for both.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <thread>

#include "internal.h"

namespace embed {
namespace {

struct Source {
    SignalFill fill;  // or, without one, the constant
    float value = 0;  // the constant's
    int64_t next = 0; // index of the next sample this source gives
};

void source_fill(float* out, int32_t n, void* ctx) {
    auto* s = static_cast<Source*>(ctx);
    s->fill(out, n, s->next);
    s->next += n;
}

void constant_fill(float* out, int32_t n, void* ctx) {
    std::fill(out, out + n, static_cast<const Source*>(ctx)->value);
}

// What the real-time threads record for latency_figures.
struct Latency {
    detail::DurationHistogram chain; // the audio thread's
    detail::DurationHistogram waits; // the audio thread's
    detail::DurationHistogram holds; // the scheduler thread's
    int64_t over = 0;                // the audio thread's
    int64_t late = 0;
    double shortest_ms = 0, longest_ms = 0; // of the vectors run (a rate may change)
};

void record_wait(void* ctx, double ms) {
    static_cast<Latency*>(ctx)->waits.add(ms);
}

void record_hold(void* ctx, double ms) {
    static_cast<Latency*>(ctx)->holds.add(ms);
}

struct Listener {
    VectorListener fn = nullptr;
    void* ctx = nullptr;
    ListenerPhase phase = ListenerPhase::after_chain;
};

// A call that a thread hands to the scheduler thread and waits for: on the
// caller's stack, queued under progress_mutex.
struct Delivery {
    void (*fn)(void* ctx);
    void* ctx;
    Delivery* next = nullptr;
    bool done = false;
};

struct Engine {
    sim::host_lock chain;
    // Read by the thread that runs the chain, changed with the chain held.
    Listener listeners[max_vector_listeners];
    int listener_end = 0; // one past the last slot in use
    int before_count = 0; // listeners before the chain
    // By box, then inlet: a box's sources are one run of the map.
    std::map<std::pair<t_object*, int>, std::unique_ptr<Source>> sources;
    int64_t source_visits = 0; // entries forget_sources has looked at

    std::atomic<int32_t> vector_size{64};
    std::atomic<double> sample_rate{44100.0};
    std::atomic<bool> running{false};
    std::atomic<int64_t> samples{0};

    // Held while due clocks run, so that inspect can keep them out.
    std::mutex scheduling;

    bool realtime = false;
    std::atomic<bool> stop{false};
    std::thread audio;
    std::thread scheduler;
    // Real time: what the two threads have done, and what the runs wait for,
    // under progress_mutex (taken inside the chain, never around it).
    std::mutex progress_mutex;
    std::condition_variable progress;       // a vector or a scheduler pass is done
    std::condition_variable scheduler_wake; // a run waits for a pass
    int64_t vectors_done = 0;               // by the audio thread, chain or none
    // Made by latency_record before the threads start, read after they stop.
    std::unique_ptr<Latency> latency;
    int64_t run_target = 0;     // the vector the runs have reached
    double pass_started = -1.0; // ms: the start of the latest finished pass
    double pass_wanted = -1.0;  // ms: a run needs a pass started then or later
    // From the scheduler thread's start until it has run its last pass,
    // calls for it are queued (written under progress_mutex, read without
    // it by the callers' first look).
    std::atomic<bool> scheduler_takes{false};
    Delivery* delivery_first = nullptr;
    Delivery* delivery_last = nullptr;

    // Driven by an audio server: its thread runs the vectors (drive_period).
    std::atomic<bool> driven{false};
    std::atomic<bool> stepping{false}; // the driver's periods are in step (virtual clock)
};

// Made as the library loads (nothing in it runs before), never freed: every
// vector asks for it, and a function-local static would be asked each time
// whether it was made.
Engine* const the_engine = new Engine;

Engine& engine() {
    return *the_engine;
}

// One vector's size and rate for pacing; values a chain cannot run with fall
// back to the defaults so that time always moves.
void pacing(int32_t* n, double* rate) {
    *n = engine().vector_size.load();
    *rate = engine().sample_rate.load();
    if (*n <= 0 || !(*rate > 0.0)) {
        *n = 64;
        *rate = 44100.0;
    }
}

// Offline, signal processing starts on a whole millisecond (the clock moves
// on to the next one, if it is not on one), and the epoch with it: a vector
// whose duration is a binary fraction of a millisecond (64 samples at 8 kHz:
// 8 ms) then gives clock readings that are exact, and so is the package time
// that the time base extrapolates from them between vectors.
void start_virtual_clock() {
    const double now = sim_time_ms();
    const double start = std::ceil(now);
    if (start != now)
        sim_time_set(start);
    sim_time_restart_count(); // the next vector starts an epoch
}

void call_listeners(Engine& e, int32_t n, int64_t first,
                    ListenerPhase phase = ListenerPhase::after_chain) {
    for (int i = 0; i < e.listener_end; ++i)
        if (e.listeners[i].fn && e.listeners[i].phase == phase)
            e.listeners[i].fn(e.listeners[i].ctx, n, first);
}

// Counted inside the chain, so that dsp_on, which holds it, sees a count
// that includes every vector run before the chain started and none after.
// The time the chain took (ms), or -1 when none ran; timed only when asked.
// The vector's size is read inside the chain, where dsp_on sets it.
double run_chain(bool timed) {
    Engine& e = engine();
    double took = -1.0;
    {
        std::lock_guard<sim::host_lock> lock(e.chain);
        int32_t n;
        double rate;
        pacing(&n, &rate);
        if (e.running && e.before_count > 0)
            call_listeners(e, n, e.samples.load(std::memory_order_relaxed),
                           ListenerPhase::before_chain);
        if (e.running && timed) {
            const auto started = std::chrono::steady_clock::now();
            sim_dsp_run_vector();
            took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             started)
                       .count();
        } else if (e.running) {
            sim_dsp_run_vector();
        }
        if (e.running) {
            call_listeners(e, n, e.samples.load(std::memory_order_relaxed));
            e.samples += n;
        }
        // Still inside the chain: a vector counted after it let go could
        // land after a dsp_on and satisfy that chain's first run.
        std::lock_guard<std::mutex> counted(e.progress_mutex);
        ++e.vectors_done;
    }
    return took;
}

// A pass of the scheduler thread: its clock tasks' regions share one
// barrier towards the audio thread's.
void run_due_clocks() {
    std::lock_guard<std::mutex> lock(engine().scheduling);
    sim_critical_batch_begin();
    sim_scheduler_run_due();
    sim_critical_batch_end();
}

// What the offline loop does after the chain has run a vector (or, stopped,
// in its place): the virtual clock moves on, due clocks run.
struct OfflineRun {
    int32_t n;
    double rate;
};

void offline_between(void* ctx) {
    const auto* run = static_cast<const OfflineRun*>(ctx);
    sim_time_step(run->n, run->rate); // the run holds the chain, which keeps inspect out
}

void offline_vector_done(void* ctx) {
    Engine& e = engine();
    const int32_t n = static_cast<OfflineRun*>(ctx)->n;
    const int64_t first = e.samples.load(std::memory_order_relaxed);
    call_listeners(e, n, first);
    // one thread writes it: no read-modify-write needed
    e.samples.store(first + n, std::memory_order_relaxed);
    offline_between(ctx);
}

void sleep_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// Vector k is due k periods after the start; a late thread runs the vectors
// it owes back to back, so that the audio keeps its own time.
void audio_thread() {
    Engine& e = engine();
    sim_critical_bias_here();
    Latency* latency = e.latency.get();
    if (latency)
        sim_critical_set_wait_observer(record_wait, latency);
    double due = sim_time_ms();
    while (!e.stop) {
        int32_t n;
        double rate;
        pacing(&n, &rate);
        const double period = n * 1000.0 / rate;
        due += period;
        for (double now = sim_time_ms(); now < due && !e.stop; now = sim_time_ms())
            sleep_ms(std::min(due - now, 1.0));
        if (e.stop)
            break;
        const double took = run_chain(latency != nullptr);
        if (latency && took >= 0.0) {
            latency->chain.add(took);
            // the length of the chain that ran (a "dsp on" while the thread
            // waited changed it from the one it was paced by)
            int32_t ran_n;
            double ran_rate;
            pacing(&ran_n, &ran_rate);
            const double length = ran_n * 1000.0 / ran_rate;
            if (latency->longest_ms == 0 || length < latency->shortest_ms)
                latency->shortest_ms = length;
            latency->longest_ms = std::max(latency->longest_ms, length);
            latency->over += took > period;
            latency->late += sim_time_ms() > due + period;
        }
        e.progress.notify_all();
    }
    sim_critical_set_wait_observer(nullptr, nullptr);
}

thread_local bool on_scheduler = false; // the scheduler thread's own

// The queued calls, in the order they came, each with progress_mutex let go
// while it runs (clock tasks do not run meanwhile: this thread runs both).
void run_deliveries(Engine& e, std::unique_lock<std::mutex>& lock) {
    if (!e.delivery_first)
        return;
    while (Delivery* d = e.delivery_first) {
        e.delivery_first = d->next;
        if (!e.delivery_first)
            e.delivery_last = nullptr;
        lock.unlock();
        d->fn(d->ctx);
        lock.lock();
        d->done = true;
    }
    e.progress.notify_all();
}

// A pass every millisecond, or at once when a run or a call asks for one. A
// pass that starts at time t runs every clock due by t, then the calls that
// were handed over.
void scheduler_thread() {
    Engine& e = engine();
    on_scheduler = true;
    if (e.latency)
        sim_critical_set_hold_observer(record_hold, e.latency.get());
    std::unique_lock<std::mutex> lock(e.progress_mutex);
    while (!e.stop) {
        lock.unlock();
        const double started = sim_time_ms();
        run_due_clocks();
        lock.lock();
        e.pass_started = started;
        run_deliveries(e, lock);
        e.progress.notify_all();
        e.scheduler_wake.wait_for(lock, std::chrono::milliseconds(1), [&] {
            return e.stop || e.pass_wanted > e.pass_started || e.delivery_first;
        });
    }
    // Calls from now on run on their callers' threads; those queued still run here.
    e.scheduler_takes = false;
    run_deliveries(e, lock);
    lock.unlock();
    sim_critical_set_hold_observer(nullptr, nullptr);
    on_scheduler = false;
}

// Whatever runs the audio thread, the scheduler thread starts here, so that
// calls handed to it from the moment it exists are queued for it.
std::thread start_scheduler() {
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> lock(e.progress_mutex);
        e.scheduler_takes = true;
    }
    return std::thread(scheduler_thread);
}

// The runs keep a running target, so that a run called late does not push
// the later ones back: it returns once the audio thread has done the target
// vector and a scheduler pass has run the clocks due by then (the clock
// tasks of that vector among them). A late run still waits for one vector,
// so that what was sent before it has been through a vector and its clocks.
void run_realtime(int64_t count) {
    Engine& e = engine();
    std::unique_lock<std::mutex> lock(e.progress_mutex);
    e.run_target += count;
    const int64_t until = std::max(e.run_target, e.vectors_done + 1);
    e.progress.wait(lock, [&] { return e.stop || e.vectors_done >= until; });
    if (e.stop)
        return;
    const double reached = sim_time_ms();
    e.pass_wanted = std::max(e.pass_wanted, reached);
    e.scheduler_wake.notify_one();
    e.progress.wait(lock, [&] { return e.stop || e.pass_started >= reached; });
}

// Stops the real-time threads if the program did not: a joinable thread
// must not be destroyed.
struct RealtimeGuard {
    ~RealtimeGuard() { set_realtime(false); }
} realtime_guard;

} // namespace

void dsp_bind(const DspSettings& s) {
    detail::ensure_init();
    std::lock_guard<sim::host_lock> lock(engine().chain);
    const sim_dsp_override_values override_rec{s.override_io_vector_size, s.override_vector_size,
                                               s.override_sample_rate};
    const sim_dsp_values state{s.sample_rate, s.io_vector_size, s.vector_size, s.synchronous};
    sim_dsp_bind(&state, s.has_override ? &override_rec : nullptr);
}

void dsp_on(const DspSettings& s) {
    detail::ensure_init();
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    dsp_bind(s);
    if (!e.realtime || e.stepping)
        start_virtual_clock();
    sim_dsp_start();
    e.vector_size = sim_dsp_vector_size();
    e.sample_rate = sim_dsp_sample_rate();
    // The host refuses settings out of its range (saying so on the console)
    // and builds no chain: its vector size then reads 0.
    e.running = e.vector_size > 0;
    // Runs count the new chain's vectors from its first on.
    std::lock_guard<std::mutex> counted(e.progress_mutex);
    e.run_target = e.vectors_done;
}

void dsp_off() {
    detail::ensure_init();
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    sim_dsp_stop();
    e.running = false;
}

void dsp_none() {
    detail::ensure_init();
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    sim_dsp_stop();
    sim_dsp_unbind();
    e.running = false;
}

bool dsp_running() {
    return engine().running;
}
int32_t vector_size() {
    return engine().vector_size;
}
double sample_rate() {
    return engine().sample_rate;
}
int64_t samples_processed() {
    return engine().samples;
}

int add_vector_listener(VectorListener fn, void* ctx, ListenerPhase phase) {
    detail::ensure_init();
    Engine& e = engine();
    if (!fn)
        return -1;
    std::lock_guard<sim::host_lock> lock(e.chain);
    for (int i = 0; i < max_vector_listeners; ++i) {
        if (!e.listeners[i].fn) {
            e.listeners[i] = {fn, ctx, phase};
            e.before_count += phase == ListenerPhase::before_chain;
            e.listener_end = std::max(e.listener_end, i + 1);
            return i;
        }
    }
    return -1;
}

void remove_vector_listener(int id) {
    Engine& e = engine();
    if (id < 0 || id >= max_vector_listeners)
        return;
    std::lock_guard<sim::host_lock> lock(e.chain);
    if (e.listeners[id].fn && e.listeners[id].phase == ListenerPhase::before_chain)
        --e.before_count;
    e.listeners[id] = {};
    while (e.listener_end > 0 && !e.listeners[e.listener_end - 1].fn)
        --e.listener_end;
}

namespace {

// Installs a source (none: the inlet's own input again) for a box's inlet.
bool set_source(Box* b, int inlet, std::unique_ptr<Source> source, std::string* error) {
    detail::ensure_init();
    t_object* x = box_object(b);
    if (!x) {
        if (error)
            *error = "no such box";
        return false;
    }
    Engine& e = engine();
    void (*call)(float*, int32_t, void*) = nullptr;
    if (source)
        call = source->fill ? source_fill : constant_fill;
    std::lock_guard<sim::host_lock> lock(e.chain);
    if (sim_dsp_set_source(x, inlet, call, source.get()) < 0) {
        if (error)
            *error = "inlet " + std::to_string(inlet) + " is not a signal inlet";
        return false;
    }
    // The old source is released only now that the stand-in no longer calls it.
    if (source)
        e.sources[{x, inlet}] = std::move(source);
    else
        e.sources.erase({x, inlet});
    return true;
}

} // namespace

bool signal_source(Box* b, int inlet, SignalFill fill, std::string* error) {
    auto source = fill ? std::make_unique<Source>() : nullptr;
    if (source)
        source->fill = std::move(fill);
    return set_source(b, inlet, std::move(source), error);
}

bool signal_constant(Box* b, int inlet, float value, std::string* error) {
    auto source = std::make_unique<Source>();
    source->value = value;
    return set_source(b, inlet, std::move(source), error);
}

namespace {

[[gnu::noinline]] void run_clock_only(int64_t count, OfflineRun* run) {
    for (int64_t i = 0; i < count; ++i)
        offline_between(run);
}

} // namespace

void run_vectors(int64_t count) {
    detail::ensure_init();
    Engine& e = engine();
    if (count <= 0)
        return;
    if (e.realtime) {
        run_realtime(count);
        return;
    }
    // Offline one thread does everything: the chain is held for the whole
    // run, clock tasks included (inspect takes the chain before the
    // scheduling lock, so holding the chain keeps it out), and the vector
    // size and rate, which only dsp_on changes, are read once.
    std::lock_guard<sim::host_lock> lock(e.chain);
    sim_critical_bias_here(); // this thread runs the vectors and the clocks
    OfflineRun run;
    pacing(&run.n, &run.rate);
    if (e.running && e.before_count > 0) {
        // one vector at a time, so that the before listeners run between
        // one vector's clocks and the next vector's chain
        for (int64_t k = 0; k < count; ++k) {
            call_listeners(e, run.n, e.samples.load(std::memory_order_relaxed),
                           ListenerPhase::before_chain);
            sim_dsp_run_vectors(1, offline_vector_done, &run);
        }
    } else if (e.running)
        sim_dsp_run_vectors(count, offline_vector_done, &run);
    else
        run_clock_only(count, &run);
}

int64_t vectors_covering_ms(double ms) {
    int32_t n;
    double rate;
    pacing(&n, &rate);
    if (!(ms > 0.0))
        return 0;
    // A hair below a whole number of vectors is that number, not one more.
    double vectors = std::min(ms * rate / 1000.0 / n, 1e15);
    return static_cast<int64_t>(std::ceil(vectors - 1e-9));
}

double vector_seconds() {
    int32_t n;
    double rate;
    pacing(&n, &rate);
    return n / rate;
}

void run_ms(double ms) {
    run_vectors(vectors_covering_ms(ms));
}

void set_realtime(bool on) {
    Engine& e = engine();
    if (on == e.realtime)
        return;
    if (on) {
        detail::ensure_init();
        sim_time_use_wallclock(1);
        e.stop = false;
        e.realtime = true;
        e.vectors_done = 0;
        e.run_target = 0;
        e.pass_started = -1.0;
        e.pass_wanted = -1.0;
        if (!e.driven)
            e.audio = std::thread(audio_thread);
        e.scheduler = start_scheduler();
    } else {
        {
            std::lock_guard<std::mutex> lock(e.progress_mutex);
            e.stop = true;
        }
        e.progress.notify_all();
        e.scheduler_wake.notify_all();
        if (e.audio.joinable())
            e.audio.join();
        e.scheduler.join();
        e.realtime = false;
        e.driven = false;
        e.stepping = false;
        sim_time_use_wallclock(0);
    }
}

// Not while the real-time threads run: they hold the histograms.
void latency_record(bool on) {
    Engine& e = engine();
    if (!e.realtime)
        e.latency = on ? std::make_unique<Latency>() : nullptr;
}

LatencyFigures latency_figures() {
    Engine& e = engine();
    LatencyFigures f;
    f.vector_ms = vector_seconds() * 1000.0;
    if (!e.latency || e.realtime)
        return f;
    f.chain = e.latency->chain.figures();
    f.over = e.latency->over;
    f.late = e.latency->late;
    f.shortest_vector_ms = e.latency->shortest_ms;
    f.longest_vector_ms = e.latency->longest_ms;
    f.waits = e.latency->waits.figures();
    f.clock_holds = e.latency->holds.figures();
    return f;
}

void on_scheduler_thread(void (*fn)(void* ctx), void* ctx) {
    Engine& e = engine();
    if (!e.scheduler_takes.load(std::memory_order_acquire) || on_scheduler) {
        fn(ctx);
        return;
    }
    Delivery d{fn, ctx, nullptr, false};
    std::unique_lock<std::mutex> lock(e.progress_mutex);
    if (!e.scheduler_takes) {
        lock.unlock();
        fn(ctx);
        return;
    }
    (e.delivery_last ? e.delivery_last->next : e.delivery_first) = &d;
    e.delivery_last = &d;
    e.scheduler_wake.notify_one();
    e.progress.wait(lock, [&] { return d.done; });
}

void inspect(const std::function<void()>& fn) {
    detail::ensure_init();
    Engine& e = engine();
    std::lock_guard<sim::host_lock> chain(e.chain);
    std::lock_guard<std::mutex> clocks(e.scheduling);
    fn();
}

// ---- driven by an audio server -------------------------------------------------

void set_driven(bool on) {
    Engine& e = engine();
    if (!on) {
        set_realtime(false);
        return;
    }
    if (e.realtime)
        return;
    e.driven = true;
    set_realtime(true);
}

namespace {

// In step the clock is virtual and moves with the vectors; out of it, the
// wall clock again, from the time reached.
void set_stepping(Engine& e, bool on) {
    std::lock_guard<sim::host_lock> lock(e.chain);
    if (on) {
        sim_time_use_wallclock(0); // holds the time reached
    } else {
        const double reached = sim_time_ms();
        sim_time_use_wallclock(1);
        sim_time_set(reached);
    }
    e.stepping = on;
}

// A vector as offline: the chain, the clock by the vector, the due clocks
// (the scheduling lock keeps the scheduler thread's passes out meanwhile).
// The vector's size and rate are read inside the chain, where dsp_on sets
// them: read before, a "dsp on" meanwhile would run the new chain's first
// vector with the old chain's duration on the clock. Returns the size.
int32_t run_vector_in_step(Engine& e) {
    int32_t n;
    {
        std::lock_guard<sim::host_lock> lock(e.chain);
        std::lock_guard<std::mutex> clocks(e.scheduling);
        double rate;
        pacing(&n, &rate);
        if (e.running) {
            const int64_t first = e.samples.load(std::memory_order_relaxed);
            if (e.before_count > 0)
                call_listeners(e, n, first, ListenerPhase::before_chain);
            sim_dsp_run_vector();
            call_listeners(e, n, first);
            e.samples.store(first + n, std::memory_order_relaxed);
        }
        sim_time_step(n, rate);
        // Counted inside the chain, as run_chain does: counted after it let
        // go, a vector from before a "dsp on" would count as the new chain's.
        std::lock_guard<std::mutex> counted(e.progress_mutex);
        ++e.vectors_done;
    }
    return n;
}

} // namespace

int32_t drive_period(int32_t samples, bool in_step, VectorStart before, void* ctx) {
    Engine& e = engine();
    if (!e.driven || e.stop)
        return 0;
    sim_critical_bias_here();
    if (in_step != e.stepping)
        set_stepping(e, in_step);
    int32_t n;
    double rate;
    pacing(&n, &rate);
    int32_t late = 0;
    if (in_step) {
        for (int32_t offset = 0; offset + n <= samples;) {
            if (before)
                before(ctx, offset);
            offset += run_vector_in_step(e);
            e.progress.notify_all();
            pacing(&n, &rate);
        }
        return 0;
    }
    Latency* latency = e.latency.get();
    if (latency)
        sim_critical_set_wait_observer(record_wait, latency);
    const double ends = sim_time_ms() + samples * 1000.0 / rate;
    for (int32_t offset = 0; offset + n <= samples; offset += n) {
        if (before)
            before(ctx, offset);
        const bool running = e.running;
        const double took = run_chain(latency != nullptr);
        const bool ended_late = running && sim_time_ms() > ends;
        late += ended_late;
        if (latency && took >= 0.0) {
            latency->chain.add(took);
            latency->over += took > n * 1000.0 / rate;
            latency->late += ended_late;
        }
        e.progress.notify_all();
        pacing(&n, &rate);
    }
    if (latency)
        sim_critical_set_wait_observer(nullptr, nullptr);
    return late;
}

void drive_end() {
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> lock(e.progress_mutex);
        e.stop = true;
    }
    e.progress.notify_all();
    e.scheduler_wake.notify_all();
}

namespace detail {

sim::host_lock& chain_mutex() {
    return engine().chain;
}

void forget_sources(t_object* x) {
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    auto it = e.sources.lower_bound({x, std::numeric_limits<int>::min()});
    for (++e.source_visits; it != e.sources.end() && it->first.first == x; ++e.source_visits)
        it = e.sources.erase(it);
}

int64_t source_visits() {
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    return e.source_visits;
}

size_t sources_held() {
    Engine& e = engine();
    std::lock_guard<sim::host_lock> lock(e.chain);
    return e.sources.size();
}

} // namespace detail
} // namespace embed
