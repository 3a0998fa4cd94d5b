// Fuzzing the core routines that take raw numbers, linked with the core as
// its unit tests are: adding frames into delay lines (any time, count,
// stride, channel and placement, on lines of any length, channel count,
// vector and block size), writing and clearing them; adding partials to
// spectra (any position, amplitude, phase, half-width and bin count); and
// the parameter and phase vectors (any atoms, matrices and views, any max).
//
// Checked after every call: nothing is written outside what the call may
// touch (a delay line's whole block is compared, its guard frames included,
// of which only the one before frame 0 may take a cubic frame's share; the
// spectra and phase arrays sit between canary regions), values stay finite
// where every input was finite and moderate, and the reference counts of
// every matrix and view are what the harness holds, at every step and at
// the end. Host allocations above 256 KiB fail, so rings stay small and the
// refusals are exercised too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/delayline.h"
#include "core/startup.h"
#include "core/synth.h"
#include "core/timebase.h"
#include "fuzz_reader.h"
#include "sim/sim.h"

namespace {

using namespace zeb_fuzz;

// In floats this is 65536, so a one-channel line, with its four guard frames, can have a capacity
// of at most 65532 frames. It also keeps the whole-block copies and scans around each call short.
constexpr size_t max_block_bytes = size_t(256) << 10;
constexpr int max_operations = 64;
constexpr int32_t max_source = 4096;         // samples of a frame or signal vector
constexpr int32_t canary = 256;              // floats on each side of a spectrum or phase array
// Compared through bits_of and not with ==, because a NaN is unequal even to itself, so a float
// comparison would report untouched guards as written.
constexpr uint32_t guard_bits = 0x7fa5a5a5u; // a NaN no arithmetic makes

// The abort is what makes the fuzzer record the input as a crash. Since this does not return,
// callers go on below a failed check as if the condition held, for example when they use a pointer
// just tested for null.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "core_fuzz: %s\n", what);
    std::abort();
}

// Moderate values keep sums finite; the wild ones are anything at all.
float moderate_float(Reader& r) {
    static const float table[] = {0.0f, 1.0f, -1.0f, 0.5f, 1e-45f, -1e-38f, 1000.0f, -0.25f};
    const uint32_t k = r.pick(9);
    if (k < 8)
        return table[k];
    // Gives multiples of 1/16 from -62500 to 62500: a draw of 1000008 becomes 8 / 16 = 0.5. These
    // and the table values all pass moderate().
    return static_cast<float>(static_cast<int32_t>(r.u32() % 2000001u) - 1000000) / 16.0f;
}

// The two values near 2^31 lie just past the int32 range: 2147483648 is one more than INT32_MAX,
// and -2147483904 is the next float below INT32_MIN, floats being 256 apart there. Random bits can
// also give a harmless number, so callers test the value itself with moderate() and do not rely on
// having asked for a wild one.
float wild_float(Reader& r) {
    static const float table[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  1e30f,
                                  2147483648.0f,
                                  -2147483904.0f};
    const uint32_t k = r.pick(9);
    if (k < 8)
        return table[k];
    return float_of_bits(r.u32());
}

// The bound leaves ample room for sums. If 4096 samples of 1e6 all landed on one frame in each of
// 64 operations, the total would be about 2.6e11, far below the float maximum of about 3.4e38. A
// NaN fails the test.
bool moderate(float v) {
    return std::isfinite(v) && std::fabs(v) <= 1e6f;
}

// The table aims at places where rounding or conversion changes its result: the doubles on either
// side of -1, values half a unit beyond both int32 limits, the smallest subnormal, both zeros, the
// infinities and NaN.
double any_double(Reader& r) {
    static const double table[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   0.5,
                                   10.0,
                                   64.0,
                                   100.25,
                                   895.6,
                                   1e-300,
                                   -1e-300,
                                   4.9e-324,
                                   -0.9999999999999999,
                                   -1.0000000000000002,
                                   2147483647.5,
                                   -2147483648.5,
                                   1e18,
                                   -1e18,
                                   1e300,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
    constexpr uint32_t n = sizeof table / sizeof table[0];
    const uint32_t k = r.pick(n + 3);
    if (k < n)
        return table[k];
    // The range is -512 to just under 7680 in steps of 1/128, so negative positions and ones
    // beyond a short ring or spectrum both turn up.
    if (k == n) // a position among a few thousand bins or frames, fractional
        return static_cast<double>(static_cast<int32_t>(r.u32() % 1048576u) - 65536) / 128.0;
    if (k == n + 1) // a whole number near a bound
        return static_cast<double>(static_cast<int32_t>(r.u32() % 20000u) - 10000);
    return double_of_bits(r.u64());
}

// The table mixes small counts, powers of two with their neighbours, and the int32 limits, where
// an added offset or a negation would overflow. Beyond it come -100 to 9899, or any 32 bits.
int32_t any_int(Reader& r) {
    static const int32_t table[] = {0,    1,    2,    3,     4,         -1,        -2,
                                    8,    31,   32,   33,    64,        255,       256,
                                    1000, 4095, 4096, 65536, INT32_MAX, INT32_MIN, INT32_MAX - 1};
    constexpr uint32_t n = sizeof table / sizeof table[0];
    const uint32_t k = r.pick(n + 2);
    if (k < n)
        return table[k];
    if (k == n)
        return static_cast<int32_t>(r.u32() % 10000u) - 100;
    return static_cast<int32_t>(r.u32());
}

t_atom atom_of(int16_t kind, t_word w) {
    t_atom a;
    a.a_type = kind;
    a.a_w = w;
    return a;
}

// ---- delay lines -------------------------------------------------------------------

struct Line {
    zeb_delayline* line = nullptr;
    // Once false it stays false until op_clear zeroes the ring or op_line_new replaces the line,
    // because a NaN or infinity in the ring spreads into later sums whatever is added. While it is
    // false, finiteness is not checked.
    bool moderate = true; // every sample ever put in was moderate
};

// The line's whole block, guard frames included: 2 frames before frame 0,
// the ring, then up to the capacity and 2 frames more.
struct Block {
    float* start = nullptr;
    size_t floats = 0;
};

// The guard is counted in floats, so going back by it reaches frame -2. With capacity 10 and 2
// channels the block is (10 + 4) * 2 = 28 floats, frames -2 to 11. Without a buffer the result is
// an empty block, over which the loops of the callers do nothing.
Block block_of(const zeb_delayline* l) {
    Block b;
    if (!l->buffer || l->channels < 1)
        return b;
    b.start = l->buffer - l->guard;
    b.floats = static_cast<size_t>(l->capacity + 4) * static_cast<size_t>(l->channels);
    return b;
}

// Frame index of a float of the block (-2, -1, 0 ...), and its channel.
void frame_of(const zeb_delayline* l, size_t i, int64_t* frame, int32_t* channel) {
    *frame = static_cast<int64_t>(i / static_cast<size_t>(l->channels)) - 2;
    *channel = static_cast<int32_t>(i % static_cast<size_t>(l->channels));
}

// Everything of the block outside the ring gets the guard pattern.
void fill_guards(const zeb_delayline* l) {
    // The frames between the ring's size and its capacity count as guard too, so a routine that
    // wraps at the capacity instead of the size is caught. This must run again after each sizing,
    // since the ring's end may have moved.
    const Block b = block_of(l);
    const float g = float_of_bits(guard_bits);
    for (size_t i = 0; i < b.floats; ++i) {
        int64_t f;
        int32_t c;
        frame_of(l, i, &f, &c);
        if (f < 0 || f >= l->size)
            b.start[i] = g;
    }
}

// Relies on check_changes putting the pattern back after a permitted write to frame -1; otherwise
// that share would be reported here, at the next clear or at the end of the run.
void check_guards(const zeb_delayline* l) {
    const Block b = block_of(l);
    for (size_t i = 0; i < b.floats; ++i) {
        int64_t f;
        int32_t c;
        frame_of(l, i, &f, &c);
        if ((f < 0 || f >= l->size) && bits_of(b.start[i]) != guard_bits)
            fail("a guard frame of a delay line was written");
    }
}

// The block before a call, to compare with after it.
std::vector<float> snapshot(const zeb_delayline* l) {
    const Block b = block_of(l);
    return std::vector<float>(b.start, b.start + b.floats);
}

// After a call that may change at most `most` frames of one channel of the
// ring (and, for a cubic add, the guard frame before frame 0 of that channel).
void check_changes(Line& L, const std::vector<float>& before, int32_t channel, int64_t most,
                   bool guard_allowed) {
    // Bits are compared, so a NaN that stayed in place is no change while a 0 turned into -0 is
    // one. A write that leaves the same bits goes unseen, which is why the count is only checked
    // against an upper limit.
    const zeb_delayline* l = L.line;
    const Block b = block_of(l);
    if (b.floats != before.size())
        fail("a delay line's block changed size outside its sizing");
    int64_t changed = 0;
    for (size_t i = 0; i < b.floats; ++i) {
        if (bits_of(b.start[i]) == bits_of(before[i]))
            continue;
        int64_t f;
        int32_t c;
        frame_of(l, i, &f, &c);
        if (c != channel)
            fail("a delay-line call wrote another channel than its own");
        // Restoring the pattern lets the next snapshot and check_guards start from intact guards.
        // The float is not counted against `most`, which covers ring frames only.
        if (f == -1 && guard_allowed) {
            b.start[i] = float_of_bits(guard_bits); // the share that does not reach the ring
            continue;
        }
        if (f < 0 || f >= l->size)
            fail("a delay-line call wrote a guard frame");
        // Counts frames although the loop walks floats, because floats of other channels have
        // already failed above and a frame has one float per channel.
        ++changed;
        if (L.moderate && !std::isfinite(b.start[i]))
            fail("a delay line holds a value that is not finite from finite input");
    }
    if (changed > most)
        fail("a delay-line call changed more frames than it was given");
}

void op_line_new(Reader& r, Line& L) {
    if (L.line && --L.line->header.refcount <= 0)
        hxs_object_destroy(L.line);
    // Also sets moderate back to true, as the new line has taken no samples yet.
    L = Line{};
    std::vector<t_atom> args;
    t_word w{};
    if (r.pick(2)) {
        w.w_sym = r.pick(2) ? hxs_s_write : hxs_s_read;
        args.push_back(atom_of(ATOM_SYMBOL, w));
    }
    static const double lengths[] = {100.0, 10.0, 1.0, 2.5, 0.0, -1.0, 0.001, 1000.0, 50.0};
    const uint32_t k = r.pick(10);
    w.w_float = static_cast<float>(k < 9 ? lengths[k] : any_double(r));
    args.push_back(atom_of(ATOM_FLOAT, w));
    w = {};
    const uint32_t c = r.pick(6);
    w.w_int = c < 4 ? static_cast<int32_t>(c) + 1 : any_int(r);
    args.push_back(atom_of(ATOM_INT, w));
    // The argument count is drawn from 0 to the number built, so the list may be cut off anywhere:
    // with the symbol present, a count of 2 passes the symbol and the length but no channel count.
    L.line = static_cast<zeb_delayline*>(hxs_object_create(
        zeb_delayline_class, static_cast<short>(r.pick(static_cast<uint32_t>(args.size() + 1))),
        args.data()));
    if (!L.line)
        fail("no delay line");
    // The count is set, not incremented, so that exactly 1 is expected at the end of the run,
    // whatever the line went through in between.
    L.line->header.refcount = 1; // the harness's hold
}

// The host's DSP state (which the sizing reads for the block size) and
// whether processing runs (without it nothing is added).
void op_dsp(Reader& r) {
    static const int32_t sizes[] = {1, 2, 16, 64, 512, 4096};
    static const int32_t rates[] = {8000, 800, 1000, 44100, 48000};
    sim_dsp_values state{};
    state.sample_rate = rates[r.pick(5)];
    state.vector_size = sizes[r.pick(6)];
    const uint32_t io = r.pick(5);
    // Besides the equal and double sizes this gives ones that do not fit the signal vector, such
    // as 64 + 32 + 1 = 97 for a vector of 64, then zero, and any integer, negative ones included.
    state.io_vector_size = io == 0   ? state.vector_size
                           : io == 1 ? 2 * state.vector_size
                           : io == 2 ? state.vector_size + state.vector_size / 2 + 1
                           : io == 3 ? 0
                                     : any_int(r);
    state.synchronous = static_cast<int32_t>(r.pick(2));
    sim_dsp_bind(&state, nullptr);
    if (r.pick(4))
        sim_dsp_start();
    else
        sim_dsp_stop();
}

void op_prepare(Reader& r, Line& L) {
    if (!L.line)
        return;
    static const int32_t sizes[] = {1, 2, 16, 64, 512, 4096, 3, 100};
    static const double rates[] = {8000.0, 800.0, 1000.0, 44100.0, 48000.0, 1.0};
    const uint32_t k = r.pick(9);
    const int32_t n = k < 8 ? sizes[k] : any_int(r);
    const uint32_t j = r.pick(7);
    const double sr = j < 6 ? rates[j] : any_double(r);
    if (r.pick(8) == 0)
        sim_memory_fail_after(1); // this sizing's block cannot be had
    zeb_delayline_prepare(L.line, n, sr);
    // Ends the forced failure before later operations create lines, matrices and views, whose
    // creation the harness requires to succeed.
    sim_memory_fail_after(0);
    const zeb_delayline* l = L.line;
    // Holds after a refused block as well: a size of 0 with no buffer is accepted, but a ring
    // longer than its capacity, or one without memory, is not.
    if (l->size < 0 || l->size > l->capacity || (l->size > 0 && !l->buffer))
        fail("a sized delay line's ring does not fit its block");
    // block_of and frame_of both take the block to start at frame -2; with another guard width
    // they would look at the wrong memory.
    if (l->size > 0 && l->guard != 2 * l->channels)
        fail("a delay line's guard is not two frames");
    fill_guards(l);
    // The clear of a resized ring makes it moderate again, but the harness
    // does not know whether it was resized.
}

void op_write(Reader& r, Line& L) {
    if (!L.line)
        return;
    const uint32_t k = r.pick(4);
    int32_t n = k == 0 ? any_int(r) : L.line->vector_size;
    // Only the upper end is cut, so that the source really holds n samples. Zero and negative
    // counts go through to the write, and the source keeps at least one element so that its
    // pointer is valid.
    n = std::min(n, max_source);
    std::vector<float> source(static_cast<size_t>(std::max(n, 1)));
    const bool wild = r.pick(8) == 0;
    const float v = wild ? wild_float(r) : moderate_float(r);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = v * static_cast<float>(i & 7);
    // The samples run from 0 to 7 times v, so the largest must be tested too: 900000 is moderate,
    // but 6300000 is not. The flag is cleared before the call because check_changes reads it
    // afterwards.
    if (!moderate(v) || !moderate(v * 7.0f))
        L.moderate = false;
    const int32_t frozen = r.pick(4) == 0 ? any_int(r) : 0;
    const std::vector<float> before = snapshot(L.line);
    const int32_t old_pos = L.line->write_pos;
    zeb_delayline_write(L.line, n, source.data(), frozen);
    if (L.line->size > 0 && (L.line->write_pos < 0 || L.line->write_pos >= L.line->size))
        fail("a write left the write position outside the ring");
    if (frozen && L.line->write_pos != old_pos)
        fail("a frozen write moved the write position");
    // A write may touch channel 0 only. When frozen, or with a count of zero or less, it may
    // change nothing at all.
    check_changes(L, before, 0, frozen ? 0 : std::max(n, 0), false);
}

void op_clear(Line& L) {
    if (!L.line)
        return;
    zeb_delayline_clear(L.line);
    check_guards(L.line);
    const Block b = block_of(L.line);
    for (int64_t i = 0; i < static_cast<int64_t>(L.line->size) * L.line->channels; ++i)
        if (L.line->buffer[i] != 0.0f)
            fail("a cleared ring is not zero");
    // Without a block the write position is not looked at, as there is no ring for it to point
    // into.
    if (b.floats && L.line->write_pos != 0)
        fail("a clear left the write position");
    // With the whole ring zero, no earlier wild sample can reach a later sum, so finiteness can be
    // checked again.
    L.moderate = true;
}

// The package time: the host clock moves and the time base ticks, as a
// signal object's perform routine would make it.
void op_time(Reader& r) {
    const uint32_t k = r.pick(4);
    if (k == 0)
        sim_time_advance(static_cast<double>(r.u32() % 100000u) / 100.0);
    else if (k == 1)
        zeb_timebase_tick(zeb_package_timebase, zeb_package_timebase->tick_end + 1.0);
    else if (k == 2)
        zeb_timebase_reset(zeb_package_timebase, 64, 8000.0);
    else {
        const double ms = std::fabs(any_double(r));
        // The comparison is false for NaN as well as for infinity, so both become 1e12 and the
        // clock is only ever moved by a finite, non-negative amount.
        sim_time_advance(ms < 1e12 ? ms : 1e12);
    }
}

// A source of count samples, stride apart (a negative stride walks back
// from the end of the buffer).
struct Source {
    // `data` points into this buffer. Returning a Source by value keeps it valid, since moving a
    // vector hands over its storage, but a copied Source would still point into the original's
    // buffer.
    std::vector<float> buffer;
    const float* data = nullptr;
    int32_t count = 0;
    int32_t stride = 1;
    bool moderate = true;
};

Source make_source(Reader& r) {
    Source s;
    static const int32_t counts[] = {1, 2, 3, 4, 5, 64, 128, 500, 600, 1000, 4096, 0, -1};
    const uint32_t k = r.pick(14);
    s.count = k < 13 ? counts[k] : static_cast<int32_t>(r.u32() % max_source);
    const uint32_t j = r.pick(8);
    s.stride = j < 4 ? 1 : j == 4 ? 2 : j == 5 ? 0 : j == 6 ? -1 : static_cast<int32_t>(r.pick(9));
    // The span is just what the reads cover, so one step too far leaves the allocation, where a
    // memory checker can see it. Five samples with stride 3 need 4 * 3 + 1 = 13 floats; stride 0
    // needs one, read again for each sample. The product is taken in 64 bits.
    const int64_t span =
        s.count > 0 ? static_cast<int64_t>(s.count - 1) * std::abs(s.stride) + 1 : 1;
    s.buffer.resize(static_cast<size_t>(span));
    const bool wild = r.pick(8) == 0;
    const float v = wild ? wild_float(r) : moderate_float(r);
    // Mixed signs make neighbouring samples cancel, and with an infinite v they put both
    // infinities into the ring, whose sum is NaN.
    for (size_t i = 0; i < s.buffer.size(); ++i)
        s.buffer[i] = (i % 3 == 1) ? -v : v;
    s.moderate = moderate(v);
    // With stride -1 and 5 samples, data points at index 4 and the reads go 4, 3, 2, 1, 0.
    s.data = s.stride < 0 ? s.buffer.data() + (span - 1) : s.buffer.data();
    return s;
}

void op_add(Reader& r, Line& L) {
    if (!L.line)
        return;
    Source s = make_source(r);
    const double d = any_double(r);
    const uint32_t c = r.pick(6);
    // May name a channel the line does not have. check_changes then finds no float belonging to
    // it, so any change in the block is a failure: the call has to leave the line alone.
    const int32_t channel = c < 4 ? static_cast<int32_t>(c) : any_int(r);
    const int32_t cubic = r.pick(3) == 0 ? any_int(r) : static_cast<int32_t>(r.pick(2));
    if (!s.moderate)
        L.moderate = false;
    const std::vector<float> before = snapshot(L.line);
    // Taken before the call, from the write position that the add will start from. In other
    // positions a write to frame -1 is a failure even for a cubic add.
    const bool guard_allowed = cubic > 0 && L.line->write_pos == 0;
    zeb_delayline_add(L.line, s.data, s.count, s.stride, d, channel, cubic);
    check_changes(L, before, channel, std::max(s.count, 0), guard_allowed);
}

// The inner loops, given any first frame.
void op_add_inner(Reader& r, Line& L) {
    zeb_delayline* l = L.line;
    if (!l || l->size < 1 || !l->buffer)
        return;
    Source s = make_source(r);
    if (s.count < 1)
        return;
    // The inner loops get a bare ring pointer and no line to check against, so the harness keeps
    // to their terms here: a sized ring, a channel that exists and at least one sample. The first
    // frame alone is left arbitrary, with -1 favoured because it is the one that may touch the
    // guard.
    const int32_t channel = static_cast<int32_t>(r.pick(static_cast<uint32_t>(l->channels)));
    const bool cubic = r.pick(2);
    const int32_t first = r.pick(3) == 0 ? -1 : any_int(r);
    if (!s.moderate)
        L.moderate = false;
    const std::vector<float> before = snapshot(l);
    if (cubic)
        zeb_delayline_add_cubic(l->buffer + channel, l->channels, l->size, first,
                                hxs_cubic_table[r.u8()], s.data, s.stride, s.count);
    else
        zeb_delayline_add_nearest(l->buffer + channel, l->channels, l->size, first, s.data,
                                  s.stride, s.count);
    check_changes(L, before, channel, s.count, cubic && first == -1);
}

// ---- matrices and views --------------------------------------------------------------

struct Objects {
    fmat* matrices[4] = {};
    fvec* views[2] = {};
};

// The cast from void* needs the object header to be the first member of whatever is passed. Null
// is accepted, so empty slots can be released without a test.
void release(void* object) {
    hxs_object* o = static_cast<hxs_object*>(object);
    if (o && --o->refcount <= 0)
        hxs_object_destroy(o);
}

void op_matrix(Reader& r, Objects& o) {
    const uint32_t k = r.pick(4);
    // Drops the harness's hold only; a view made earlier may keep the old matrix alive after its
    // slot has been refilled.
    release(o.matrices[k]);
    static const int32_t dims[] = {0, 1, 2, 3, 4, 5, 8, 64, 1000};
    const int32_t m = dims[r.pick(9)];
    const int32_t n = dims[r.pick(9)];
    fmat* x = fmat_create(m, n);
    if (!x)
        fail("no matrix");
    x->o.refcount = 1;
    const bool wild = r.pick(8) == 0;
    const float v = wild ? wild_float(r) : moderate_float(r);
    // Runs over the shape the matrix reports, not the one asked for: 1000 x 1000 floats are
    // 4000000 bytes, above the allocation limit, so the two can differ.
    for (int64_t i = 0; i < static_cast<int64_t>(x->m) * x->n; ++i)
        x->values[i] = (i & 1) ? static_cast<float>(i % 7) - 1.5f : v * static_cast<float>(i % 5);
    x->onset = r.pick(2) ? any_double(r) : 0.0;
    o.matrices[k] = x;
}

void op_view(Reader& r, Objects& o) {
    const uint32_t k = r.pick(2);
    release(o.views[k]);
    o.views[k] = nullptr;
    fmat* x = o.matrices[r.pick(4)];
    if (!x)
        return;
    const int32_t offset = any_int(r);
    const int32_t size = any_int(r);
    const int32_t stride = any_int(r);
    // Offset, size and stride are unchecked on purpose: a view must be created even when they do
    // not fit the matrix.
    fvec* v = fvec_create(x, offset, size, stride);
    if (!v)
        fail("no view");
    v->o.refcount = 1;
    o.views[k] = v;
}

// Each matrix is held by the harness and by each view of it; each view by
// the harness alone.
void check_counts(const Objects& o) {
    for (fmat* x : o.matrices) {
        if (!x)
            continue;
        // A view whose matrix has left its slot is counted for none of the four. For the others, a
        // matrix with two views on it must stand at 3.
        int32_t views = 0;
        for (fvec* v : o.views)
            views += v && v->matrix == x;
        if (x->o.refcount != 1 + views)
            fail("a matrix's reference count changed");
    }
    for (fvec* v : o.views)
        if (v && v->o.refcount != 1)
            fail("a view's reference count changed");
}

void op_add_object(Reader& r, Line& L, Objects& o) {
    if (!L.line)
        return;
    const double d = any_double(r);
    const int32_t channel = static_cast<int32_t>(r.pick(3));
    const int32_t cubic = static_cast<int32_t>(r.pick(2));
    const std::vector<float> before = snapshot(L.line);
    const bool guard_allowed = cubic > 0 && L.line->write_pos == 0;
    int64_t most = 0;
    // Set without looking at the values, so this line gets no finiteness check until it is cleared
    // or replaced.
    L.moderate = false; // the matrices may hold anything
    if (r.pick(2)) {
        fmat* x = o.matrices[r.pick(4)];
        // The limit is the number of rows, whatever the number of columns. An empty slot passes
        // null, with a limit of 0, so the call may change nothing.
        most = x ? x->m : 0;
        zeb_delayline_add_fmat(L.line, x, d, channel, cubic);
    } else {
        fvec* v = o.views[r.pick(2)];
        int32_t size = 0;
        if (v)
            fvec_vector(v, nullptr, &size, nullptr);
        most = size;
        zeb_delayline_add_fvec(L.line, v, d, channel, cubic);
    }
    check_changes(L, before, channel, most, guard_allowed);
    check_counts(o);
}

// ---- spectra -------------------------------------------------------------------------

struct Spectrum {
    std::vector<float> buffer; // canary, 2 m values, canary
    fmat record{};
    bool moderate = true;
};

void op_spectrum_new(Reader& r, Spectrum& s) {
    static const int32_t bins[] = {0, 1, 2, 3, 4, 8, 16, 64, 65, 66, 67, 128, 513, 4096};
    const int32_t m = bins[r.pick(14)];
    const uint32_t k = r.pick(8);
    const int32_t n = k < 6 ? 2 : static_cast<int32_t>(k) - 6 + (k == 7 ? 2 : 0); // 2, 0 or 3
    // The memory is always two columns of m values between the canaries, even when the record
    // claims 0 or 3 columns. A routine that believed a third column would write into the far
    // canary, or past it.
    s.buffer.assign(static_cast<size_t>(2 * canary + 2 * m), float_of_bits(guard_bits));
    for (int32_t i = 0; i < 2 * m; ++i)
        s.buffer[static_cast<size_t>(canary + i)] = static_cast<float>(i % 5) * 0.125f;
    // The record sits on the harness's own buffer and was not made by fmat_create, so it must not
    // be passed to release(). Its values pointer is valid until the buffer is assigned again,
    // which this function follows with a new record.
    s.record = fmat{};
    s.record.values = s.buffer.data() + canary;
    s.record.m = m;
    s.record.n = n;
    s.record.capacity = 2 * m;
    s.moderate = true;
}

void check_spectrum(const Spectrum& s) {
    const size_t values = s.buffer.size() - 2 * canary;
    for (size_t i = 0; i < s.buffer.size(); ++i) {
        const bool inside = i >= canary && i < canary + values;
        if (!inside && bits_of(s.buffer[i]) != guard_bits)
            fail("a partial was written outside its spectrum");
        if (inside && s.moderate && !std::isfinite(s.buffer[i]))
            fail("a spectrum holds a value that is not finite from finite input");
    }
}

void op_partial(Reader& r, Spectrum& s) {
    if (s.buffer.empty())
        return;
    fmat* x = r.pick(16) == 0 ? nullptr : &s.record;
    const double pos = any_double(r);
    const bool wild = r.pick(8) == 0;
    const float a = wild ? wild_float(r) : moderate_float(r);
    // Half the choices are small half-widths, 0 to 33; the rest may be negative or far wider than
    // the spectrum.
    const int32_t w = r.pick(2) ? static_cast<int32_t>(r.pick(34)) : any_int(r);
    if (!moderate(a))
        s.moderate = false;
    switch (r.pick(4)) {
    case 0:
        zeb_spectrum_add_partial(x, pos, a, static_cast<int32_t>(r.u32()), w);
        break;
    case 1: {
        // The phase sits between two guard words, so a routine that treats the pointer as an array
        // of more than one phase is caught on either side.
        int32_t phase[3] = {static_cast<int32_t>(guard_bits), static_cast<int32_t>(r.u32()),
                            static_cast<int32_t>(guard_bits)};
        const double advance = any_double(r);
        zeb_spectrum_add_partial_running(x, pos, a, advance, w,
                                         r.pick(8) == 0 ? nullptr : &phase[1]);
        if (phase[0] != static_cast<int32_t>(guard_bits) ||
            phase[2] != static_cast<int32_t>(guard_bits))
            fail("a running partial wrote beside its phase");
        break;
    }
    case 2:
        zeb_spectrum_add_partial_random(x, pos, a, w);
        break;
    default:
        zeb_spectrum_add_bin_partial(x, any_int(r), a);
        break;
    }
    check_spectrum(s);
}

// ---- parameter and phase vectors ---------------------------------------------------------

t_atom make_atom(Reader& r, const Objects& o) {
    // The atom takes no reference to an object it carries. That is enough because the lists are
    // used up within one operation, during which no slot is released.
    t_word w{};
    switch (r.pick(6)) {
    case 0:
        w.w_int = any_int(r);
        return atom_of(ATOM_INT, w);
    case 1:
        w.w_float = r.pick(4) ? moderate_float(r) : wild_float(r);
        return atom_of(ATOM_FLOAT, w);
    case 2:
        w.w_sym = r.pick(2) ? hxs_s_local : gensym("phase");
        return atom_of(ATOM_SYMBOL, w);
    case 3: {
        // 0 to 3 pick a matrix, 4 and 5 a view, and 6 gives null; an unfilled slot gives null as
        // well.
        const uint32_t k = r.pick(7);
        w.w_obj = k < 4   ? static_cast<void*>(o.matrices[k])
                  : k < 6 ? static_cast<void*>(o.views[k - 4])
                          : nullptr;
        return atom_of(ATOM_OBJECT, w);
    }
    case 4:
        return atom_of(ATOM_NONE, w);
    default:
        w.w_float = 0.5f;
        return atom_of(ATOM_FLOAT, w);
    }
}

// One of the matrices, or none.
fmat* some_matrix(Reader& r, const Objects& o) {
    const uint32_t k = r.pick(5);
    return k < 4 ? o.matrices[k] : nullptr;
}

void check_vector(const fmat* v) {
    if (v && (v->m < 0 || static_cast<int64_t>(v->m) * v->n > v->capacity))
        fail("a parameter vector's shape exceeds its block");
}

void op_params(Reader& r, Objects& o) {
    static const int32_t maxes[] = {0, 1, 2, 3, 4, 8, 64, -1};
    const uint32_t k = r.pick(9);
    const int32_t max = k < 8 ? maxes[k] : any_int(r);
    std::vector<t_atom> atoms;
    const uint32_t count = r.pick(4) == 0 ? r.pick(64) : r.pick(6);
    for (uint32_t i = 0; i < count; ++i)
        atoms.push_back(make_atom(r, o));
    // An output vector is one of the matrices (perhaps the input itself).
    fmat* first = o.matrices[r.pick(4)];
    fmat* second = o.matrices[r.pick(4)];
    // Only sometimes separates the outputs, so the case of one matrix serving as both is still
    // tried.
    if (r.pick(2) && first == second)
        second = nullptr;
    int32_t got = 0;
    const uint32_t which = r.pick(4);
    switch (which) {
    case 0:
        // The true count, or one that says there is nothing.
        zeb_param_fmat_from_atoms(first, max,
                                  r.pick(4) ? static_cast<int32_t>(count)
                                            : -static_cast<int32_t>(r.pick(100)) - 1,
                                  count ? atoms.data() : nullptr);
        if (r.pick(2) == 0 && count && first && first->m > std::max(max, 0))
            fail("a vector from atoms has more than max elements");
        break;
    case 1:
        got = zeb_param_split_indexed(some_matrix(r, o), max, first, second);
        break;
    case 2:
        got = zeb_param_split_pairs(some_matrix(r, o), max, first, second);
        break;
    default: {
        void* object = r.pick(4) ? static_cast<void*>(some_matrix(r, o))
                                 : static_cast<void*>(o.views[r.pick(2)]);
        got = zeb_param_fmat_from_vector(first, max, object);
        break;
    }
    }
    // The atoms routine returns nothing, so it is left out. For the others -1 is a permitted
    // result, and a negative max allows no rows: with max = -1, got may be -1 or 0.
    if (which != 0 && (got < -1 || got > std::max(max, 0)))
        fail("a parameter routine returned more rows than max");
    check_vector(first);
    check_vector(second);
    check_counts(o);
}

void op_phases(Reader& r, Objects& o) {
    static const int32_t maxes[] = {0, 1, 2, 3, 8, 64, 1000, -1};
    const uint32_t k = r.pick(9);
    int32_t max = k < 8 ? maxes[k] : any_int(r);
    // Cuts only the upper end, so that the array below really has max entries. A negative max goes
    // through; the array is then nothing but its two canaries, and any write to them fails.
    max = std::min(max, 4096); // the caller's array holds max entries
    std::vector<int32_t> phases(static_cast<size_t>(2 * canary + std::max(max, 0)),
                                static_cast<int32_t>(guard_bits));
    int32_t* at = phases.data() + canary;
    std::vector<t_atom> atoms;
    const uint32_t count = r.pick(4) == 0 ? r.pick(64) : r.pick(4);
    for (uint32_t i = 0; i < count; ++i)
        atoms.push_back(make_atom(r, o));
    switch (r.pick(4)) {
    case 0:
        zeb_phase_vector_from_list(at, max, static_cast<int32_t>(count),
                                   count ? atoms.data() : nullptr);
        break;
    case 1:
        zeb_phase_vector_fill(at, max, any_double(r));
        break;
    case 2:
        zeb_phase_vector_from_vector(at, max,
                                     r.pick(2) ? static_cast<void*>(o.matrices[r.pick(4)])
                                               : static_cast<void*>(o.views[r.pick(2)]));
        break;
    default:
        zeb_phase_vector_set(at, max, static_cast<int32_t>(count), count ? atoms.data() : nullptr);
        break;
    }
    for (size_t i = 0; i < phases.size(); ++i) {
        const bool inside = i >= canary && i < canary + static_cast<size_t>(std::max(max, 0));
        if (!inside && phases[i] != static_cast<int32_t>(guard_bits))
            fail("a phase routine wrote outside its array");
    }
    check_counts(o);
}

void discard_console(const sim_console_entry*, void*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, on the first input. The allocation limit comes last so that it does
    // not apply to the package setup or to the synthesis tables.
    static const bool ready = [] {
        sim_console_set_sink(discard_console, nullptr);
        if (!zeb_package_setup() || !zeb_delayline_class)
            fail("no package");
        zeb_synth_tables_init();
        if (!zeb_synth_window)
            fail("no synthesis tables");
        sim_memory_fail_above(max_block_bytes);
        return true;
    }();
    (void)ready;
    // The fault count runs on from one input to the next, so only its growth during this input
    // matters.
    const int32_t faults = sim_host_fault_count();
    Reader r{data, size};
    // Clock and time base start from the same state for each input, so that a saved input takes
    // the same course when it is replayed alone.
    sim_time_set(0.0);
    zeb_timebase_reset(zeb_package_timebase, 64, 8000.0);
    Line lines[2];
    Objects objects;
    Spectrum spectrum;
    // Stops at whichever comes first, the end of the input or 64 operations. Two lines share the
    // time base and the objects, so the operations on them interleave.
    for (int op = 0; op < max_operations && !r.done(); ++op) {
        Line& L = lines[r.pick(2)];
        switch (r.pick(16)) {
        case 0:
            op_line_new(r, L);
            break;
        case 1:
            op_dsp(r);
            break;
        case 2:
            op_prepare(r, L);
            break;
        case 3:
            op_write(r, L);
            break;
        case 4:
            op_clear(L);
            break;
        case 5:
            op_time(r);
            break;
        case 6:
        case 7:
            op_add(r, L);
            break;
        case 8:
            op_add_inner(r, L);
            break;
        case 9:
            op_matrix(r, objects);
            break;
        case 10:
            op_view(r, objects);
            break;
        case 11:
            op_add_object(r, L, objects);
            break;
        case 12:
            op_spectrum_new(r, spectrum);
            break;
        case 13:
            op_partial(r, spectrum);
            break;
        case 14:
            op_params(r, objects);
            break;
        default:
            op_phases(r, objects);
            break;
        }
    }
    for (Line& L : lines) {
        if (!L.line)
            continue;
        // Must come before the release, which may free the block.
        check_guards(L.line);
        if (L.line->header.refcount != 1)
            fail("a delay line's reference count changed");
        release(L.line);
    }
    // The order matters: counts are compared while the views still hold their matrices, then the
    // views go, and each matrix must have fallen back to the harness's single hold before it is
    // released too. After this the slots hold stale pointers.
    check_counts(objects);
    for (fvec* v : objects.views)
        release(v);
    for (fmat* x : objects.matrices)
        if (x && x->o.refcount != 1)
            fail("a matrix is still held by a view that went");
    for (fmat* x : objects.matrices)
        release(x);
    sim_dsp_stop();
    sim_dsp_unbind();
    // Checked last, so that faults raised while objects are destroyed or processing is stopped
    // count as well.
    if (sim_host_fault_count() != faults)
        fail("host fault");
    return 0;
}
