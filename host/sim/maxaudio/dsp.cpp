// Signal processing: the DSP state bound to "dsp", the chain of perform
// routines and its signal buffers.
//
// The chain is built by sim_dsp_start and then read by sim_dsp_run_vector,
// perhaps in an audio thread. One lock serialises the two with the message
// thread's changes (sources, freed boxes, stop); run_vector holds it for one
// vector and allocates nothing. As in the host, a change of the signal
// network while processing runs (a signal box made or freed, a signal
// connection made, a source given to an inlet that had none) builds the
// chain anew: every box's "dsp" method again.
//
// Unconnected signal inlets read zeros that the boxes share, as in the host:
// inlet k of every box reads the k-th vector of one zero block, which is
// never cleared. A perform routine that writes into it is a host fault: the
// block is compared with zeros after each vector (one comparison, however
// many boxes read it), made zero again and the fault posted on a box that
// reads the vector written; from then on the block is checked after each
// such box, so that the next write is told by the box that made it.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#if defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#endif
#include <memory>
#include <mutex>
#include <vector>

#include "sim/host_lock.h"
#include "sim/sim.h"

namespace {

using fill_routine = void (*)(float* out, int32_t n, void* ctx);

constexpr int32_t default_vector_size = 64;
constexpr double default_sample_rate = 44100.0;
constexpr int32_t max_vector_size = 65536;

struct source {
    t_object* object;
    int32_t inlet;
    fill_routine fill;
    void* ctx;
};

struct feed {
    int32_t from_box; // index into chain::boxes
    float* vec;
};

struct signal_inlet {
    float* vec;
    bool zeros = false; // vec is a vector of the shared zero block
    fill_routine fill = nullptr;
    void* ctx = nullptr;
    std::vector<feed> feeds;
};

struct entry {
    t_perfroutine routine;
    size_t first_word; // words[first_word] is the routine itself
    size_t words;      // the routine's word and its own words
    // Once the chain is built: the routine's first word and the word after
    // its own, which it returns.
    intptr_t* w = nullptr;
    intptr_t* after = nullptr;
    bool reported = false;
};

// What a vector walks, one per perform routine in chain order, compact so
// that a chain of thousands of boxes reads as few cache lines as it can: the
// routine, its words, the word it must return, and whether the host has work
// for its box first (inlets that hear something) or after it (a check of the
// shared zeros).
struct step {
    t_perfroutine routine;
    intptr_t* w;
    intptr_t* after;
    uint32_t entry; // in chain::entries
    uint32_t box;   // in chain::boxes
    bool prepare;   // the box's first routine, and some inlet of it hears something
    bool check;     // the box's last routine, and it reads the shared zeros
    bool skip;      // the box was freed
};

struct chain_box {
    t_object* object;
    t_dspmethod dsp;
    int32_t inlets;
    int32_t outlets;
    size_t first_signal;
    std::vector<signal_inlet> signal_inlets;
    std::vector<uint32_t> heard; // the inlets that do not read the shared zeros
    std::vector<short> counts;
    size_t first_entry = 0; // in chain::entries and chain::steps alike
    size_t entry_count = 0;
    bool reads_zeros = false; // an inlet reads the shared zero block
    bool wrote_zeros = false; // told once
    bool gone = false;
};

struct chain {
    int32_t n = 0;
    double sr = 0.0;
    std::vector<float> buffers; // every signal's vector, n floats each
    // The shared zero block, a vector per inlet number, from the first cache
    // line boundary of its store (whole lines read faster).
    std::vector<float> zero_store;
    float* zeros = nullptr;
    size_t zeros_size = 0;       // floats
    std::vector<float> clean;    // as many zeros, never handed out: what it is compared with
    bool zeros_read = false;     // some box reads the block
    bool check_each_box = false; // since the block was found written
    std::vector<t_signal> signals;
    std::vector<t_signal*> signal_ptrs;
    std::vector<chain_box> boxes;
    std::vector<entry> entries;
    std::vector<step> steps; // the live boxes' entries, with what the host does around them
    // Boxes with no routine whose inlets hear something: their sources still
    // run every vector (a source keeps its own position).
    std::vector<uint32_t> idle_hearing;
    std::vector<intptr_t> words;
};

struct dsp_host {
    // Recursive: dsp methods run under it and may free boxes or add sources.
    sim::host_lock lock;
    // Two records taken in turn: a bind fills the one not bound now, so a
    // reader on another thread never sees the bound record change under it.
    // Their other bytes are the host's own business: a pattern, not zeros,
    // so that a reader at the wrong offset gets nonsense rather than 0.
    t_dsp_state states[2];
    t_dsp_override overrides[2];
    int32_t bound = 0;
    std::vector<source> sources;
    std::unique_ptr<chain> running;
    chain* building = nullptr;
    int32_t building_box = -1;
    std::atomic<int32_t> started{0};
};

using guard = std::lock_guard<sim::host_lock>;

void forget_box(t_object* x);
void rebuild_running();

dsp_host& host() {
    static dsp_host* h = [] {
        dsp_host* made = new dsp_host;
        std::memset(made->states, 0xa5, sizeof made->states);
        std::memset(made->overrides, 0xa5, sizeof made->overrides);
        sim_set_box_free_hook(forget_box);
        sim_set_signal_graph_hook(rebuild_running);
        return made;
    }();
    return *h;
}

// Registers the box-free hook as the library loads.
struct registrar {
    registrar() { host(); }
} const register_at_load;

source* find_source(dsp_host& h, t_object* x, int32_t inlet) {
    for (source& s : h.sources)
        if (s.object == x && s.inlet == inlet)
            return &s;
    return nullptr;
}

chain_box* find_chain_box(chain* c, t_object* x) {
    if (!c)
        return nullptr;
    for (chain_box& b : c->boxes)
        if (b.object == x && !b.gone)
            return &b;
    return nullptr;
}

void forget_in(chain* c, t_object* x) {
    if (!c)
        return;
    for (size_t i = 0; i < c->boxes.size(); ++i) {
        chain_box& b = c->boxes[i];
        if (b.object != x)
            continue;
        b.gone = true;
        if (!c->steps.empty())
            for (size_t k = 0; k < b.entry_count; ++k)
                c->steps[b.first_entry + k].skip = true;
        for (chain_box& other : c->boxes)
            for (signal_inlet& in : other.signal_inlets)
                in.feeds.erase(std::remove_if(in.feeds.begin(), in.feeds.end(),
                                              [&](const feed& f) {
                                                  return f.from_box == static_cast<int32_t>(i);
                                              }),
                               in.feeds.end());
    }
}

void forget_box(t_object* x) {
    dsp_host& h = host();
    guard hold(h.lock);
    h.sources.erase(std::remove_if(h.sources.begin(), h.sources.end(),
                                   [&](const source& s) { return s.object == x; }),
                    h.sources.end());
    forget_in(h.running.get(), x);
    forget_in(h.building, x);
}

// Vector size and rate of the bound state, its override first.
bool bound_settings(int32_t* n, double* sr, bool report) {
    static t_symbol* const s_dsp = gensym("dsp");
    const t_dsp_state* state =
        static_cast<const t_dsp_state*>(__atomic_load_n(&s_dsp->s_thing, __ATOMIC_ACQUIRE));
    *n = default_vector_size;
    *sr = default_sample_rate;
    if (state) {
        if (state->override_rec) {
            *n = state->override_rec->vector_size;
            *sr = state->override_rec->sample_rate;
        } else {
            *n = state->vector_size;
            *sr = state->sample_rate;
        }
    }
    if (*n < 1 || *n > max_vector_size) {
        if (report)
            post("dsp: vector size %d out of range (1 to %d)", static_cast<int>(*n),
                 static_cast<int>(max_vector_size));
        return false;
    }
    if (!std::isfinite(*sr) || *sr <= 0.0) {
        if (report)
            post("dsp: sample rate %g must be positive", *sr);
        return false;
    }
    return true;
}

void stop_locked(dsp_host& h) {
    h.started.store(0, std::memory_order_release);
    h.running.reset();
}

// Whether the block holds zero bits only (`floats` a multiple of 8), 16
// floats a step in two independent words; 32 bytes a load where the
// processor has AVX2 (x86-64 builds; the 32-bit Windows build keeps the
// plain form, its stack not being aligned for AVX).
constexpr size_t floats_per_word = 8;

bool zero_bits_plain(const float* v, size_t floats) {
    uint64_t a = 0, b = 0;
    for (size_t i = 0; i < floats; i += 4) {
        uint64_t w[2];
        std::memcpy(w, v + i, sizeof w);
        a |= w[0];
        b |= w[1];
    }
    return (a | b) == 0;
}

#if defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2"))) bool zero_bits_avx2(const float* v, size_t floats) {
    __m256i a = _mm256_setzero_si256();
    __m256i b = a;
    size_t i = 0;
    for (; i + 16 <= floats; i += 16) {
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)));
        b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 8)));
    }
    if (i < floats)
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i)));
    a = _mm256_or_si256(a, b);
    return _mm256_testz_si256(a, a) != 0;
}

const bool has_avx2 = [] {
    __builtin_cpu_init(); // static initialisers may run before the compiler's own
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

inline bool zero_bits(const float* v, size_t floats) {
#if defined(__x86_64__) && !defined(_WIN32)
    if (has_avx2)
        return zero_bits_avx2(v, floats);
#endif
    return zero_bits_plain(v, floats);
}

// Boxes of signal classes with a "dsp" method, their signals and buffers.
void lay_out(dsp_host& h, chain& c) {
    size_t total = 0;
    int32_t count = sim_box_count();
    for (int32_t i = 0; i < count; ++i) {
        t_object* x = sim_box_at(i);
        if (!x || !sim_class_is_signal(x->o_class))
            continue;
        t_method dsp = sim_class_private(x->o_class, "dsp");
        if (!dsp)
            continue;
        chain_box b;
        b.object = x;
        b.dsp = reinterpret_cast<t_dspmethod>(dsp);
        b.inlets = sim_object_signal_inlets(x);
        b.outlets = sim_object_signal_outlets(x);
        b.first_signal = total;
        total += static_cast<size_t>(b.inlets + b.outlets);
        c.boxes.push_back(std::move(b));
    }
    const size_t n = static_cast<size_t>(c.n);
    c.buffers.assign(total * n, 0.0f);
    c.signals.resize(total);
    c.signal_ptrs.resize(total);
    for (size_t i = 0; i < total; ++i) {
        c.signals[i].s_n = c.n;
        c.signals[i].s_vec = c.buffers.data() + i * n;
        c.signals[i].s_sr = static_cast<float>(c.sr);
        c.signal_ptrs[i] = &c.signals[i];
    }
    for (chain_box& b : c.boxes) {
        b.signal_inlets.resize(static_cast<size_t>(b.inlets));
        b.counts.assign(static_cast<size_t>(b.inlets), 0);
        for (int32_t i = 0; i < b.inlets; ++i) {
            signal_inlet& in = b.signal_inlets[static_cast<size_t>(i)];
            in.vec = c.signals[b.first_signal + static_cast<size_t>(i)].s_vec;
            if (source* s = find_source(h, b.object, i)) {
                in.fill = s->fill;
                in.ctx = s->ctx;
                ++b.counts[static_cast<size_t>(i)];
            }
        }
    }
    // Connections from signal outlets of boxes in the chain.
    std::vector<t_object*> from(8);
    std::vector<int32_t> outlet(8);
    for (chain_box& b : c.boxes) {
        for (int32_t i = 0; i < b.inlets; ++i) {
            int32_t k = sim_inlet_sources(b.object, i, from.data(), outlet.data(),
                                          static_cast<int32_t>(from.size()));
            if (k > static_cast<int32_t>(from.size())) {
                from.resize(static_cast<size_t>(k));
                outlet.resize(static_cast<size_t>(k));
                k = sim_inlet_sources(b.object, i, from.data(), outlet.data(), k);
            }
            signal_inlet& in = b.signal_inlets[static_cast<size_t>(i)];
            for (int32_t j = 0; j < k; ++j) {
                for (size_t f = 0; f < c.boxes.size(); ++f) {
                    const chain_box& src = c.boxes[f];
                    if (src.object != from[static_cast<size_t>(j)] ||
                        outlet[static_cast<size_t>(j)] >= src.outlets)
                        continue;
                    size_t at = src.first_signal + static_cast<size_t>(src.inlets) +
                                static_cast<size_t>(outlet[static_cast<size_t>(j)]);
                    in.feeds.push_back({static_cast<int32_t>(f), c.signals[at].s_vec});
                    ++b.counts[static_cast<size_t>(i)];
                }
            }
        }
    }
    // Inlets with nothing to hear read the shared zeros (their own vectors
    // stay unused).
    int32_t most_inlets = 0;
    for (const chain_box& b : c.boxes)
        most_inlets = std::max(most_inlets, b.inlets);
    // whole 32-byte words, the last one's tail never handed out
    const size_t words =
        (static_cast<size_t>(most_inlets) * n + floats_per_word - 1) / floats_per_word;
    c.zeros_size = words * floats_per_word;
    constexpr size_t line_floats = 64 / sizeof(float);
    c.zero_store.assign(c.zeros_size + line_floats, 0.0f);
    void* base = c.zero_store.data();
    size_t room = c.zero_store.size() * sizeof(float);
    c.zeros = static_cast<float*>(std::align(64, c.zeros_size * sizeof(float), base, room));
    c.clean.assign(c.zeros_size, 0.0f);
    for (chain_box& b : c.boxes)
        for (int32_t i = 0; i < b.inlets; ++i) {
            signal_inlet& in = b.signal_inlets[static_cast<size_t>(i)];
            if (in.fill || !in.feeds.empty())
                continue;
            in.vec = c.zeros + static_cast<size_t>(i) * n;
            in.zeros = true;
            b.reads_zeros = true;
            c.zeros_read = true;
            c.signals[b.first_signal + static_cast<size_t>(i)].s_vec = in.vec;
        }
}

} // namespace

void sim_dsp_bind(const sim_dsp_values* state, const sim_dsp_override_values* override_rec) {
    if (!state) {
        sim_dsp_unbind();
        return;
    }
    dsp_host& h = host();
    guard hold(h.lock);
    const int32_t next = 1 - h.bound;
    t_dsp_state& record = h.states[next];
    record.sample_rate = state->sample_rate;
    record.io_vector_size = state->io_vector_size;
    record.vector_size = state->vector_size;
    record.synchronous = state->synchronous;
    if (override_rec) {
        t_dsp_override& over = h.overrides[next];
        over.io_vector_size = override_rec->io_vector_size;
        over.vector_size = override_rec->vector_size;
        over.sample_rate = override_rec->sample_rate;
        record.override_rec = &over;
    } else {
        record.override_rec = nullptr;
    }
    h.bound = next;
    __atomic_store_n(&gensym("dsp")->s_thing, static_cast<void*>(&record), __ATOMIC_RELEASE);
}

void sim_dsp_unbind(void) {
    __atomic_store_n(&gensym("dsp")->s_thing, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
}

namespace {

// Builds the chain at these settings and starts it; a box freed by a "dsp"
// method meanwhile is left out.
void start_locked(dsp_host& h, int32_t n, double sr) {
    auto c = std::make_unique<chain>();
    c->n = n;
    c->sr = sr;
    lay_out(h, *c);
    h.building = c.get();
    for (size_t i = 0; i < c->boxes.size(); ++i) {
        chain_box& b = c->boxes[i];
        if (b.gone)
            continue;
        b.first_entry = c->entries.size();
        h.building_box = static_cast<int32_t>(i);
        t_object* outer = sim_method_box_set(b.object);
        b.dsp(b.object, c->signal_ptrs.data() + b.first_signal, b.counts.data());
        sim_method_box_set(outer);
        // The box may be gone now, and the vectors reallocated: look again.
        chain_box& after = c->boxes[i];
        after.entry_count = c->entries.size() - after.first_entry;
    }
    h.building = nullptr;
    h.building_box = -1;
    // What each vector walks, fixed now that no routine is added.
    for (entry& en : c->entries) {
        en.w = c->words.data() + en.first_word;
        en.after = en.w + en.words;
    }
    for (chain_box& b : c->boxes)
        for (uint32_t i = 0; i < b.signal_inlets.size(); ++i)
            if (!b.signal_inlets[i].zeros)
                b.heard.push_back(i);
    // The steps mirror the entries one to one (a gone box's are skipped).
    c->steps.resize(c->entries.size());
    for (size_t i = 0; i < c->boxes.size(); ++i) {
        const chain_box& b = c->boxes[i];
        for (size_t k = 0; k < b.entry_count; ++k) {
            const entry& en = c->entries[b.first_entry + k];
            c->steps[b.first_entry + k] = {en.routine,
                                           en.w,
                                           en.after,
                                           static_cast<uint32_t>(b.first_entry + k),
                                           static_cast<uint32_t>(i),
                                           k == 0 && !b.heard.empty(),
                                           k + 1 == b.entry_count && b.reads_zeros,
                                           b.gone};
        }
        if (b.entry_count == 0 && !b.heard.empty() && !b.gone)
            c->idle_hearing.push_back(static_cast<uint32_t>(i));
    }
    h.running = std::move(c);
    h.started.store(1, std::memory_order_release);
}

// At the running chain's settings: a rebuild is no restart with new ones. A
// change that a "dsp" method makes while the chain is being built does not
// build it again.
void rebuild_running() {
    dsp_host& h = host();
    guard hold(h.lock);
    if (!h.running || h.building)
        return;
    const int32_t n = h.running->n;
    const double sr = h.running->sr;
    stop_locked(h);
    start_locked(h, n, sr);
}

} // namespace

void sim_dsp_start(void) {
    dsp_host& h = host();
    guard hold(h.lock);
    stop_locked(h);
    int32_t n;
    double sr;
    if (!bound_settings(&n, &sr, true))
        return;
    start_locked(h, n, sr);
}

void sim_dsp_stop(void) {
    dsp_host& h = host();
    guard hold(h.lock);
    stop_locked(h);
}

int32_t sim_dsp_vector_size(void) {
    dsp_host& h = host();
    guard hold(h.lock);
    if (h.running)
        return h.running->n;
    int32_t n;
    double sr;
    return bound_settings(&n, &sr, false) ? n : 0;
}

double sim_dsp_sample_rate(void) {
    dsp_host& h = host();
    guard hold(h.lock);
    if (h.running)
        return h.running->sr;
    int32_t n;
    double sr;
    return bound_settings(&n, &sr, false) ? sr : 0.0;
}

namespace {

const char* class_of(const chain_box& b) {
    t_symbol* name = sim_class_name(b.object->o_class);
    return name ? name->s_name : "?";
}

// After the box's perform routines, once the block was found written: each
// zero vector it reads is zeros still.
void check_box_zeros(chain& c, chain_box& b) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(c.n);
    for (size_t i = 0; i < b.signal_inlets.size(); ++i) {
        float* v = b.signal_inlets[i].vec;
        if (!b.signal_inlets[i].zeros || std::memcmp(v, c.clean.data(), bytes) == 0)
            continue;
        std::memset(v, 0, bytes);
        if (b.wrote_zeros)
            continue;
        b.wrote_zeros = true;
        sim_host_fault(b.object,
                       "%s: perform routine wrote into the zero vector of its unconnected "
                       "signal inlet %d (unconnected inlets share it)",
                       class_of(b), static_cast<int>(i));
    }
}

// After the vector: the block is found written. Each vector written is made
// zero again and told on the first box that reads it, with how many do.
void zeros_written(chain& c) {
    const size_t n = static_cast<size_t>(c.n);
    for (size_t k = 0; k * n < c.zeros_size; ++k) {
        float* v = c.zeros + k * n;
        if (std::memcmp(v, c.clean.data(), sizeof(float) * n) == 0)
            continue;
        std::memset(v, 0, sizeof(float) * n);
        const chain_box* first = nullptr;
        int32_t readers = 0;
        for (const chain_box& b : c.boxes)
            if (!b.gone && k < b.signal_inlets.size() && b.signal_inlets[k].zeros) {
                first = first ? first : &b;
                ++readers;
            }
        if (!first)
            continue;
        sim_host_fault(first->object,
                       "%s: a perform routine wrote into the zero vector that unconnected "
                       "signal inlets %d share (this box or another of the %d that read it; "
                       "each is checked from now on)",
                       class_of(*first), static_cast<int>(k), static_cast<int>(readers));
    }
    c.check_each_box = true;
}

// A perform routine that returned another word than the one after its own:
// told once. The host walks the chain by what each routine returns.
[[gnu::noinline]] void bad_return(const chain_box& b, entry& en) {
    if (en.reported)
        return;
    en.reported = true;
    sim_host_fault(b.object, "%s: perform routine did not return the word after its own %d",
                   class_of(b), static_cast<int>(en.words - 1));
}

// The inlets of the box that hear something, just before its routines: a
// source writes the whole vector, or the first feed is copied; the other
// feeds are added to it.
void hear_inlets(const chain& c, const chain_box& b) {
    const int32_t n = c.n;
    for (uint32_t k : b.heard) {
        const signal_inlet& in = b.signal_inlets[k];
        float* v = in.vec;
        const feed* f = in.feeds.data();
        const feed* const end = f + in.feeds.size();
        if (in.fill)
            in.fill(v, n, in.ctx);
        else if (f != end)
            std::memcpy(v, (f++)->vec, sizeof(float) * static_cast<size_t>(n));
        else
            std::memset(v, 0, sizeof(float) * static_cast<size_t>(n)); // its feed was freed
        for (; f != end; ++f)
            for (int32_t i = 0; i < n; ++i)
                v[i] += f->vec[i];
    }
}

// Each box's inlets are summed just before its own perform routines run, so a
// box made after the one feeding it hears that box's output of this vector.
// The vector is one real-time section of the thread: the routines and the
// host's work between them.
void run_vector_locked(dsp_host& h) {
    chain* c = h.running.get();
    if (!c || c->boxes.empty())
        return;
    sim_realtime_enter();
    for (const step *s = c->steps.data(), *end = s + c->steps.size(); s != end; ++s) {
        if (s->skip)
            continue;
        if (s->prepare)
            hear_inlets(*c, c->boxes[s->box]);
        if (s->routine(s->w) != s->after)
            bad_return(c->boxes[s->box], c->entries[s->entry]);
        if (s->check && c->check_each_box)
            check_box_zeros(*c, c->boxes[s->box]);
    }
    for (uint32_t i : c->idle_hearing)
        if (!c->boxes[i].gone)
            hear_inlets(*c, c->boxes[i]);
    if (c->zeros_read && !zero_bits(c->zeros, c->zeros_size))
        zeros_written(*c);
    sim_realtime_leave();
}

} // namespace

void sim_dsp_run_vector(void) {
    dsp_host& h = host();
    guard hold(h.lock);
    run_vector_locked(h);
}

// `between` may stop the chain or free boxes (the lock is recursive): the
// chain is looked up anew for every vector.
void sim_dsp_run_vectors(int64_t count, void (*between)(void* ctx), void* ctx) {
    dsp_host& h = host();
    guard hold(h.lock);
    for (int64_t i = 0; i < count; ++i) {
        run_vector_locked(h);
        if (between)
            between(ctx);
    }
}

int32_t sim_dsp_set_source(t_object* x, int32_t inlet, fill_routine fill, void* ctx) {
    if (inlet < 0 || inlet >= sim_object_signal_inlets(x))
        return -1;
    dsp_host& h = host();
    guard hold(h.lock);
    source* s = find_source(h, x, inlet);
    if (!fill) {
        if (s)
            h.sources.erase(h.sources.begin() + (s - h.sources.data()));
    } else if (s) {
        s->fill = fill;
        s->ctx = ctx;
    } else {
        h.sources.push_back({x, inlet, fill, ctx});
    }
    // A running chain takes the change from its next vector on; its
    // connection counts stay what the dsp methods were told. An inlet that
    // reads the shared zeros has no vector of its own to fill: a source for
    // it is a new connection, which builds the chain anew.
    if (chain_box* b = find_chain_box(h.running.get(), x)) {
        signal_inlet& in = b->signal_inlets[static_cast<size_t>(inlet)];
        if (in.zeros) {
            if (fill)
                rebuild_running();
        } else {
            in.fill = fill;
            in.ctx = fill ? ctx : nullptr;
        }
    }
    return 0;
}

int32_t sys_getdspstate(void) {
    return host().started.load(std::memory_order_acquire);
}

void z_add_signalmethod(void) {
    t_class* c = sim_class_current();
    if (!c) {
        post("z_add_signalmethod: no current class");
        return;
    }
    sim_class_set_signal(c);
}

void dsp_addv(t_perfroutine routine, int n, intptr_t* words) {
    dsp_host& h = host();
    guard hold(h.lock);
    chain* c = h.building;
    if (!c) {
        post("dsp_addv: called outside a dsp method");
        return;
    }
    if (!routine || n < 0 || (n > 0 && !words)) {
        post("dsp_addv: bad perform routine or words");
        return;
    }
    if (h.building_box >= 0 && c->boxes[static_cast<size_t>(h.building_box)].gone)
        return;
    c->entries.push_back({routine, c->words.size(), static_cast<size_t>(n) + 1});
    c->words.push_back(reinterpret_cast<intptr_t>(routine));
    c->words.insert(c->words.end(), words, words + n);
}
