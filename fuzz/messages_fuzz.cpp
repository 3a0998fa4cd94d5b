// Fuzzing the objects through the embedding API: the bytes decode into a
// sequence of operations on boxes of every class (zeb.gen=, zeb.dline~,
// the example objects zebex.ola~, zebex.tap~ and zebex.resynth~, and the
// host's print): creation with any arguments and
// attribute tails, every selector with atoms of every kind (NaN, infinities,
// denormals, huge numbers, the type and scope symbols, matrices of any shape
// and views of them), connections, signal processing switched on and off at
// any settings, runs of vectors, and freeing in any order.
//
// Memory stays bounded: a matrix holds at most 2^16 elements, a run at most
// 2^15 samples and an input at most 2^18, and host allocations above 4 MiB
// fail (the objects must cope with that too). So does the work: the frame
// objects' entries cost per frame about their rows, and zebex.resynth~ its
// partials times the bins each covers besides; a run that would take an
// input's frames past a budget is cut short, so that the long runs look for
// faults rather than spend their time on legal but heavy settings.
//
// Checked after each input, beside survival: no host fault; every host
// matrix held by the host alone again once the boxes are gone; and a fresh
// delay line records a ramp exactly where it must (the package time base and
// the line class are still sound).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/delayline.h"
#include "core/timebase.h"
#include "embed/embed.h"
#include "examples/resynth/resynth.h"
#include "examples/tap/tap.h"
#include "fuzz_reader.h"
#include "sim/sim.h"

namespace {

using namespace zeb_fuzz;

constexpr int max_boxes = 16;
constexpr int matrix_slots = 8;
constexpr int view_slots = 4;
constexpr int64_t max_matrix_elements = int64_t(1) << 16;
constexpr int64_t max_run_samples = int64_t(1) << 15;
constexpr int64_t max_input_samples = int64_t(1) << 18;
constexpr size_t max_block_bytes = size_t(4) << 20;
constexpr int max_operations = 256;
constexpr double max_frame_work = double(1 << 25); // rows and partial bins, summed

const char* const classes[] = {"zeb.gen=", "zeb.dline~", "zebex.ola~",
                               "print",    "zebex.tap~", "zebex.resynth~"};

const char* const symbols[] = {
    "cosine",    "sine",  "local",    "global",     "read",     "write",   "nearest",
    "cubic",     "fz_a",  "fz_b",     "fz_c",       "",         "@scope",  "@interp",
    "@freq",     "@",     "obj",      "list",       "int",      "float",   "set",
    "freeze",    "clear", "scope",    "interp",     "dsp",      "#P",      "zeb",
    "delayline", "fmat",  "fvec",     "zeb.dline~", "fz_check", "%s%d%n",  "name with blanks",
    "rect",      "hann",  "sqrthann", "running",    "random",   "@window", "@delay"};

const char* const selectors[] = {"int",
                                 "float",
                                 "list",
                                 "obj",
                                 "set",
                                 "freeze",
                                 "clear",
                                 "scope",
                                 "interp",
                                 "bang",
                                 "fz_unknown",
                                 "dsp",
                                 "assist",
                                 "save",
                                 "kmr_restore",
                                 "kmr_restore_scope",
                                 "kmr_restore_absargs",
                                 "kmr_redefine",
                                 "",
                                 "cosine",
                                 "freqs",
                                 "amps",
                                 "phases",
                                 "spectrum",
                                 "window",
                                 "delay",
                                 "phase",
                                 "width"};

const char* const line_names[] = {"fz_a", "fz_b", "fz_c"};

float special_float(Reader& r) {
    static const float table[] = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  0.5f,
                                  0.7f,
                                  -0.25f,
                                  440.0f,
                                  1e-45f, // the smallest denormal
                                  -1e-40f,
                                  std::numeric_limits<float>::min(),
                                  std::numeric_limits<float>::max(),
                                  -std::numeric_limits<float>::max(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  -std::numeric_limits<float>::quiet_NaN(),
                                  2147483648.0f,
                                  -2147483904.0f,
                                  1e10f,
                                  1e30f,
                                  16777217.0f,
                                  0.99999994f,
                                  -1e-30f};
    const uint32_t k = r.pick(sizeof table / sizeof table[0] + 1);
    if (k < sizeof table / sizeof table[0])
        return table[k];
    return float_of_bits(r.u32());
}

int32_t special_int(Reader& r) {
    static const int32_t table[] = {
        0,       1,    -1,    2,      3,       7,         64,        100,
        440,     1000, 65536, -65536, 1 << 20, INT32_MAX, INT32_MIN, INT32_MAX - 1,
        1 << 30, -3};
    const uint32_t k = r.pick(sizeof table / sizeof table[0] + 1);
    if (k < sizeof table / sizeof table[0])
        return table[k];
    return static_cast<int32_t>(r.u32());
}

double special_double(Reader& r) {
    static const double table[] = {0.0,
                                   1.0,
                                   -1.0,
                                   8000.0,
                                   44100.0,
                                   48000.0,
                                   96000.0,
                                   1e-300,
                                   4.9e-324,
                                   1e300,
                                   -44100.0,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   0.001,
                                   1e9};
    const uint32_t k = r.pick(sizeof table / sizeof table[0] + 1);
    if (k < sizeof table / sizeof table[0])
        return table[k];
    return double_of_bits(r.u64());
}

struct Matrix {
    std::string name;
    fmat* m = nullptr;
};

struct State {
    std::vector<embed::Box*> boxes;
    std::vector<embed::Patcher*> patchers; // root, a sub-patcher and one inside it
    Matrix matrices[matrix_slots];
    fvec* views[view_slots] = {};
    int64_t samples = 0;
    double frame_work = 0.0;
};

// A delay line a box of the root patcher sees under one of the names, or null.
void* line_object(const char* name) {
    t_atom value;
    if (!embed::name_value(embed::root(), name, &value) || value.a_type != ATOM_OBJECT)
        return nullptr;
    const t_atom copy = value;
    return copy.a_w.w_obj;
}

t_atom object_atom(void* object) {
    return embed::atom_object(object);
}

t_atom make_atom(Reader& r, State& s) {
    switch (r.pick(10)) {
    case 0:
    case 1:
        return embed::atom_int(special_int(r));
    case 2:
    case 3:
        return embed::atom_float(special_float(r));
    case 4:
    case 5:
        return embed::atom_symbol(symbols[r.pick(sizeof symbols / sizeof symbols[0])]);
    case 6:
    case 7:
        return object_atom(s.matrices[r.pick(matrix_slots)].m);
    case 8: {
        const uint32_t k = r.pick(view_slots + 3);
        if (k < view_slots)
            return object_atom(s.views[k]); // may be null: an object atom of nothing
        if (k == view_slots)
            return object_atom(nullptr);
        // A delay line object, while some box holds it.
        return object_atom(line_object(line_names[r.pick(3)]));
    }
    default: {
        t_atom a{};
        a.a_type = ATOM_NONE;
        return a;
    }
    }
}

std::vector<t_atom> make_atoms(Reader& r, State& s, uint32_t most) {
    const uint32_t n = r.pick(most + 1);
    std::vector<t_atom> atoms;
    for (uint32_t i = 0; i < n; ++i)
        atoms.push_back(make_atom(r, s));
    return atoms;
}

embed::Box* box_at(Reader& r, State& s) {
    if (s.boxes.empty())
        return nullptr;
    return s.boxes[r.pick(static_cast<uint32_t>(s.boxes.size()))];
}

void forget_box(State& s, embed::Box* b) {
    for (size_t i = 0; i < s.boxes.size(); ++i)
        if (s.boxes[i] == b) {
            s.boxes.erase(s.boxes.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

void op_create(Reader& r, State& s) {
    if (static_cast<int>(s.boxes.size()) >= max_boxes)
        return;
    const char* cls = classes[r.pick(sizeof classes / sizeof classes[0])];
    embed::Patcher* p = s.patchers[r.pick(static_cast<uint32_t>(s.patchers.size()))];
    std::vector<t_atom> args;
    // Usually a name (or a type) first, so that the objects get far.
    // The frame objects' rows and hops mostly small, so that a run stays short.
    static const int32_t rows[] = {1, 2, 8, 64, 256, 1000, 1024, 3};
    static const int32_t hops[] = {1, 7, 64, 256};
    const bool tap = std::strcmp(cls, "zebex.tap~") == 0;
    const bool resynth = std::strcmp(cls, "zebex.resynth~") == 0;
    if (r.pick(4) != 0) {
        if (std::strcmp(cls, "zeb.gen=") == 0)
            args.push_back(embed::atom_symbol(r.pick(2) ? "cosine" : "sine"));
        else if (!resynth)
            args.push_back(embed::atom_symbol(line_names[r.pick(3)]));
        if (tap || resynth) {
            args.push_back(embed::atom_int(rows[r.pick(8)]));
            args.push_back(embed::atom_int(hops[r.pick(4)]));
        }
    }
    for (const t_atom& a : make_atoms(r, s, 5))
        args.push_back(a);
    // An attribute tail: names with one value, several, or none.
    for (uint32_t k = r.pick(4); k > 0 && k < 3; --k) {
        static const char* const attrs[] = {"@scope",  "@interp", "@unknown", "@",
                                            "@window", "@delay",  "@phase",   "@width"};
        args.push_back(embed::atom_symbol(attrs[r.pick(8)]));
        const uint32_t values = r.pick(4);
        for (uint32_t v = 0; v < values; ++v)
            args.push_back(r.pick(2) ? embed::atom_symbol(symbols[r.pick(8)]) : make_atom(r, s));
    }
    std::string error;
    if (embed::Box* b = embed::box_new(p, cls, args, &error))
        s.boxes.push_back(b);
}

void op_send(Reader& r, State& s) {
    embed::Box* b = box_at(r, s);
    if (!b)
        return;
    // Now and then an inlet that is not there.
    const int inlets = embed::box_inlets(b);
    const int inlet = static_cast<int>(r.pick(static_cast<uint32_t>(inlets + 1)));
    const std::string selector = selectors[r.pick(sizeof selectors / sizeof selectors[0])];
    std::vector<t_atom> atoms = make_atoms(r, s, r.pick(8) == 0 ? 40 : 4);
    std::string error;
    embed::send(b, inlet, selector, atoms, &error);
}

// Whether the box sends from its time-base entry, inside the critical region.
bool sends_from_entries(embed::Box* b) {
    t_object* x = embed::box_object(b);
    t_symbol* name = x ? sim_class_name(x->o_class) : nullptr;
    return name && (std::strcmp(name->s_name, "zebex.tap~") == 0 ||
                    std::strcmp(name->s_name, "zebex.resynth~") == 0);
}

// The frame objects' outlets stay unconnected: only zebex.ola~'s inlet 1 may
// take what they send from inside the region (anything that takes the
// region again is a misuse, which the stand-in reports as a host fault).
void op_connect(Reader& r, State& s) {
    embed::Box* from = box_at(r, s);
    embed::Box* to = box_at(r, s);
    const int outlet = static_cast<int>(r.pick(3));
    const int inlet = static_cast<int>(r.pick(3));
    std::string error;
    if (from && to && !sends_from_entries(from))
        embed::connect(from, outlet, to, inlet, &error);
}

void op_dsp_on(Reader& r) {
    static const int32_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 1, 800};
    static const int32_t sizes[] = {1, 2, 16, 64, 512, 4096, 65536, 3};
    embed::DspSettings d;
    const uint32_t k = r.pick(10);
    d.sample_rate = k < 8 ? rates[k] : special_int(r);
    const uint32_t v = r.pick(10);
    d.vector_size = v < 8 ? sizes[v] : special_int(r);
    const uint32_t io = r.pick(4);
    d.io_vector_size = io == 0   ? d.vector_size
                       : io == 1 ? 2 * (d.vector_size & 0xffff)
                       : io == 2 ? (d.vector_size & 0xffff) + (d.vector_size & 0xffff) / 2 + 1
                                 : special_int(r);
    d.synchronous = static_cast<int32_t>(r.pick(3));
    if (r.pick(8) == 0)
        d.synchronous = -1;
    if (r.pick(4) == 0) {
        d.has_override = true;
        d.override_vector_size = r.pick(2) ? sizes[r.pick(8)] : special_int(r);
        d.override_io_vector_size = r.pick(2) ? d.override_vector_size : special_int(r);
        d.override_sample_rate = special_double(r);
    }
    embed::dsp_on(d);
}

// The work of the frames that `vectors` vectors of n samples make, as the
// frame objects stand now (messages change them only between runs). Frames
// come at multiples of the hop in package time, which moves by the time
// base's own vector size a tick (a time base that no delay line reset keeps
// an older one) and is scheduled up to its horizon ahead.
double frame_work(const State& s, int64_t vectors, int64_t n) {
    double work = 0.0;
    for (embed::Box* b : s.boxes) {
        t_object* x = embed::box_object(b);
        t_symbol* name = x ? sim_class_name(x->o_class) : nullptr;
        if (!name)
            continue;
        const zeb_timebase_client* client = nullptr;
        double hop = 0.0;
        double per_frame = 0.0;
        if (std::strcmp(name->s_name, "zebex.tap~") == 0) {
            const auto* tap = reinterpret_cast<const zebex_tap*>(x);
            client = &tap->client;
            hop = tap->hop.hop;
            per_frame = 2.0 * tap->rows; // the copy, and what a zebex.ola~ does with it
        } else if (std::strcmp(name->s_name, "zebex.resynth~") == 0) {
            const auto* o = reinterpret_cast<const zebex_resynth*>(x);
            const int32_t partials = std::min(std::min(o->freqs, o->amps), o->most);
            client = &o->client;
            hop = o->hop.hop;
            per_frame = o->rows * (std::log2(std::max(o->rows, 2)) + 4.0) +
                        std::max(partials, 0) * (2.0 * o->synthesis.width + 2.0);
        }
        if (!client || !client->timebase || !(hop > 0.0))
            continue;
        const zeb_timebase* tb = client->timebase;
        const double tick = std::max(tb->vector_size, static_cast<double>(n));
        const double time = static_cast<double>(vectors) * tick + std::max(tb->horizon, 0.0);
        const double frames = time / hop + 1.0;
        work += std::isfinite(frames) ? frames * per_frame : max_frame_work * 2.0;
    }
    return work;
}

void op_run(Reader& r, State& s) {
    const int64_t n = std::max<int32_t>(1, embed::vector_size());
    int64_t vectors = 1 + r.pick(32);
    vectors = std::min<int64_t>(vectors, std::max<int64_t>(1, max_run_samples / n));
    if (s.samples + vectors * n > max_input_samples)
        return;
    while (vectors > 0 && s.frame_work + frame_work(s, vectors, n) > max_frame_work)
        vectors /= 2;
    if (vectors == 0)
        return;
    s.samples += vectors * n;
    s.frame_work += frame_work(s, vectors, n);
    embed::run_vectors(vectors);
}

void op_free(Reader& r, State& s) {
    embed::Box* b = box_at(r, s);
    if (!b)
        return;
    forget_box(s, b);
    embed::box_free(b);
}

// Any shape within the element cap: 0 x 0, 1 x 65536, 65536 x 1, ...
void op_matrix(Reader& r, State& s) {
    Matrix& slot = s.matrices[r.pick(matrix_slots)];
    static const int32_t dims[] = {0, 1, 2, 3, 4, 8, 64, 128, 65536, 1000};
    int32_t rows = dims[r.pick(10)];
    int32_t cols = dims[r.pick(10)];
    if (r.pick(4) == 0)
        rows = static_cast<int32_t>(r.u32() % 70000u);
    if (static_cast<int64_t>(rows) * cols > max_matrix_elements)
        cols = rows > 0 ? static_cast<int32_t>(max_matrix_elements / rows) : cols;
    slot.m = embed::matrix_make(slot.name, rows, cols);
    if (!slot.m)
        return;
    const uint32_t fill = r.pick(4);
    if (fill > 0) {
        const float v = special_float(r);
        const int64_t count = static_cast<int64_t>(slot.m->m) * slot.m->n;
        for (int64_t i = 0; i < count; ++i)
            slot.m->values[i] = fill == 1 ? v : fill == 2 ? static_cast<float>(i) : v * (i & 3);
    }
    if (r.pick(2))
        slot.m->onset = special_double(r);
    if (r.pick(2))
        slot.m->duration = special_double(r);
}

void op_view(Reader& r, State& s) {
    const uint32_t k = r.pick(view_slots);
    if (fvec* old = s.views[k]) {
        s.views[k] = nullptr;
        if (--old->o.refcount <= 0)
            hxs_object_destroy(old);
    }
    fmat* m = s.matrices[r.pick(matrix_slots)].m;
    if (!m || r.pick(4) == 0)
        return;
    const int32_t offset = special_int(r);
    const int32_t size = special_int(r);
    const int32_t stride = special_int(r);
    fvec* v = fvec_create(m, offset, size, stride);
    if (v) {
        v->o.refcount += 1; // the host's
        s.views[k] = v;
    }
}

// The check at the end of each input: a fresh line at 8 kHz, vector and
// block 64, records the ramp 0, 1, 2 ...; after 20 vectors its 896 frames
// hold the last 14 vectors, vector v at frame 64 (v + 1) modulo 896.
void check_fresh_line() {
    embed::console_take_lines();
    std::string error;
    embed::Box* b =
        embed::box_new(embed::root(), "zeb.dline~", {embed::atom_symbol("fz_check")}, &error);
    if (!b) {
        std::fprintf(stderr, "check: no zeb.dline~: %s\n", error.c_str());
        std::abort();
    }
    embed::signal_source(
        b, 0,
        [](float* out, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(first + i);
        },
        &error);
    embed::DspSettings d;
    d.sample_rate = 8000;
    d.vector_size = 64;
    d.io_vector_size = 64;
    embed::dsp_on(d);
    embed::run_vectors(20);
    bool good = true;
    embed::inspect([&] {
        const auto* line = static_cast<const zeb_delayline*>(line_object("fz_check"));
        if (!line || line->size != 896 || line->length_samples != 801 || line->write_pos != 384 ||
            line->line_time != 1280.0) {
            good = false;
            return;
        }
        for (int32_t v = 6; v < 20; ++v)
            for (int32_t i = 0; i < 64; ++i)
                if (line->buffer[(64 * (v + 1) + i) % 896] != static_cast<float>(64 * v + i))
                    good = false;
    });
    embed::dsp_none();
    embed::box_free(b);
    for (const embed::ConsoleLine& line : embed::console_take_lines())
        if (line.kind != embed::ConsoleLine::Post) {
            std::fprintf(stderr, "check: console: %s\n", line.text.c_str());
            good = false;
        }
    if (!good) {
        std::fprintf(stderr, "check: a fresh delay line did not record the ramp\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // ZEB_FUZZ_ECHO=1 shows the console, to see what an input does.
        embed::console_set_echo(std::getenv("ZEB_FUZZ_ECHO") != nullptr);
        embed::add_plugin_path(ZEB_EXAMPLE_PLUGIN_DIR);
        sim_memory_fail_above(max_block_bytes);
        return true;
    }();
    (void)ready;
    const int faults = embed::host_fault_count();
    Reader r{data, size};
    State s;
    s.patchers.push_back(embed::root());
    s.patchers.push_back(embed::patcher_new(embed::root()));
    s.patchers.push_back(embed::patcher_new(s.patchers[1]));
    for (int i = 0; i < matrix_slots; ++i) {
        s.matrices[i].name = "fz" + std::to_string(i);
        s.matrices[i].m = embed::matrix_make(s.matrices[i].name, 8, 1);
    }

    for (int op = 0; op < max_operations && !r.done(); ++op) {
        switch (r.pick(16)) {
        case 0:
        case 1:
        case 2:
            op_create(r, s);
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            op_send(r, s);
            break;
        case 8:
            op_connect(r, s);
            break;
        case 9:
            op_dsp_on(r);
            break;
        case 10:
            if (r.pick(2))
                embed::dsp_off();
            else
                embed::dsp_none();
            break;
        case 11:
        case 12:
            op_run(r, s);
            break;
        case 13:
            op_free(r, s);
            break;
        case 14:
            op_matrix(r, s);
            break;
        default:
            op_view(r, s);
            break;
        }
    }

    // What is left goes in an order of the input's choosing: boxes one by
    // one, then the sub-patchers (with anything in them).
    while (!s.boxes.empty()) {
        embed::Box* b = s.boxes[r.pick(static_cast<uint32_t>(s.boxes.size()))];
        forget_box(s, b);
        embed::box_free(b);
    }
    embed::patcher_free(s.patchers[1]);
    embed::dsp_none();
    for (fvec*& v : s.views)
        if (v) {
            if (--v->o.refcount <= 0)
                hxs_object_destroy(v);
            v = nullptr;
        }
    for (const Matrix& m : s.matrices)
        if (m.m && m.m->o.refcount != 1) {
            std::fprintf(stderr, "matrix %s: reference count %d after every box went\n",
                         m.name.c_str(), static_cast<int>(m.m->o.refcount));
            std::abort();
        }
    embed::matrices_clear();
    // Back to the start of the host clock, so that inputs do not depend on
    // how far earlier ones moved it; the check's "dsp" resets the time base.
    sim_time_set(0.0);
    check_fresh_line();
    embed::console_take();
    // A misuse of the host by an object is a bug, as a crash is.
    if (embed::host_fault_count() != faults) {
        std::fprintf(stderr, "host faults: %d\n", embed::host_fault_count() - faults);
        std::abort();
    }
    return 0;
}
