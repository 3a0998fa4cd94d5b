// The command "signal": feeds a signal inlet from one of a table of sources.
#include <algorithm>
#include <cmath>
#include <memory>

#include "files.h"
#include "interp.h"
#include "jack.h"
#include "sources.h"

namespace zebhost {
namespace {

// A bijective mix of 32 bits: the low word of the sample index, keyed by
// its high word. 32-bit operations only, so that a fill loop vectorises.
inline uint32_t noise_mix(uint32_t z) {
    z ^= z >> 16;
    z *= 0x7feb352du;
    z ^= z >> 15;
    z *= 0x846ca68bu;
    z ^= z >> 16;
    return z;
}

inline uint32_t noise_key(int64_t index) {
    return noise_mix(static_cast<uint32_t>(static_cast<uint64_t>(index) >> 32) ^ 0x9e3779b9u);
}

// The top 24 bits as k / 2^23 - 1: exact in a float, in [-1, 1).
inline float noise_of(uint32_t low, uint32_t key) {
    const uint32_t z = noise_mix(low ^ key);
    return static_cast<float>(static_cast<int32_t>(z >> 8)) * (1.0f / 8388608.0f) - 1.0f;
}

} // namespace

float noise_at(int64_t index) {
    return noise_of(static_cast<uint32_t>(index), noise_key(index));
}

namespace {

// One run of indices with the same high word. At amplitude 1 the product is
// the noise itself, and the loop needs no double precision.
inline __attribute__((always_inline)) void noise_run(float* o, int32_t run, uint32_t low,
                                                     uint32_t key, double amp) {
    if (amp == 1.0) {
        for (int32_t k = 0; k < run; ++k)
            o[k] = noise_of(low + static_cast<uint32_t>(k), key);
        return;
    }
    for (int32_t k = 0; k < run; ++k)
        o[k] = static_cast<float>(
            amp * static_cast<double>(noise_of(low + static_cast<uint32_t>(k), key)));
}

void noise_run_base(float* o, int32_t run, uint32_t low, uint32_t key, double amp) {
    noise_run(o, run, low, key, amp);
}

#if defined(__x86_64__) || defined(__i386__)
// 32-bit Windows keeps the stack only 4-byte aligned: the AVX2 loop's entry
// realigns it for its spills.
#if defined(__i386__)
#define ZEBHOST_REALIGN __attribute__((force_align_arg_pointer))
#else
#define ZEBHOST_REALIGN
#endif

// The same loop eight lanes wide where the processor has AVX2.
__attribute__((target("avx2"))) ZEBHOST_REALIGN void
noise_run_avx2(float* o, int32_t run, uint32_t low, uint32_t key, double amp) {
    noise_run(o, run, low, key, amp);
}

#endif

using NoiseRun = void (*)(float*, int32_t, uint32_t, uint32_t, double);

NoiseRun noise_run_best() {
#if defined(__x86_64__) || defined(__i386__)
    static const NoiseRun best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? noise_run_avx2 : noise_run_base;
    }();
    return best;
#else
    return noise_run_base;
#endif
}

} // namespace

void noise_fill(float* out, int32_t n, int64_t first, double amp) {
    const NoiseRun run_of = noise_run_best();
    int32_t i = 0;
    while (i < n) {
        // the key changes only where the low word wraps
        const int64_t index = first + i;
        const uint32_t low = static_cast<uint32_t>(index);
        const int64_t to_wrap = (int64_t(1) << 32) - low;
        const int32_t run = static_cast<int32_t>(std::min<int64_t>(n - i, to_wrap));
        run_of(out + i, run, low, noise_key(index), amp);
        i += run;
    }
}

namespace {

// A source's words are those after its name.
using SourceMaker = embed::SignalFill (*)(const std::vector<Word>& args);

struct Source {
    const char* name;
    size_t least, most; // words after the name
    const char* usage;
    SourceMaker make;
};

embed::SignalFill file_source(const std::vector<Word>& a) {
    auto samples = std::make_shared<const std::vector<float>>(
        read_first_channel(symbol_of(a[0], "a file name")));
    return [samples](float* out, int32_t n, int64_t first) {
        int64_t size = static_cast<int64_t>(samples->size());
        for (int32_t i = 0; i < n; ++i)
            out[i] = first + i < size ? (*samples)[static_cast<size_t>(first + i)] : 0.0f;
    };
}

embed::SignalFill sine_source(const std::vector<Word>& a) {
    double hz = number_of(a[0], "the frequency");
    double amp = a.size() == 2 ? number_of(a[1], "the amplitude") : 1.0;
    return [hz, amp](float* out, int32_t n, int64_t first) {
        const double two_pi = 6.283185307179586;
        double step = two_pi * hz / embed::sample_rate();
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(amp * std::sin(step * static_cast<double>(first + i)));
    };
}

embed::SignalFill noise_source(const std::vector<Word>& a) {
    double amp = a.size() == 1 ? number_of(a[0], "the amplitude") : 1.0;
    return [amp](float* out, int32_t n, int64_t first) { noise_fill(out, n, first, amp); };
}

float constant_of(const std::vector<Word>& a) {
    return static_cast<float>(number_of(a[0], "the value"));
}

embed::SignalFill const_source(const std::vector<Word>& a) {
    float v = constant_of(a);
    return [v](float* out, int32_t n, int64_t) { std::fill(out, out + n, v); };
}

embed::SignalFill ramp_source(const std::vector<Word>&) {
    return [](float* out, int32_t n, int64_t first) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(first + i);
    };
}

// A JACK input port: the samples of the period at the vector's offset.
embed::SignalFill jack_source(const std::vector<Word>& a) {
    const int port = jack::input_port(positive_of(a[0], "the input port"));
    return [port](float* out, int32_t n, int64_t) { jack::read_input(port, out, n); };
}

const Source sources[] = {
    {"file", 1, 1, "signal LABEL INLET file PATH", file_source},
    {"sine", 1, 2, "signal LABEL INLET sine HZ [AMP]", sine_source},
    {"noise", 0, 1, "signal LABEL INLET noise [AMP]", noise_source},
    {"const", 1, 1, "signal LABEL INLET const V", const_source},
    {"ramp", 0, 0, "signal LABEL INLET ramp", ramp_source},
    {"jack", 1, 1, "signal LABEL INLET jack PORT (with --jack)", jack_source},
};

} // namespace

void command_signal(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 4,
         "signal LABEL INLET file PATH|sine HZ [AMP]|noise [AMP]|const V|ramp|jack PORT");
    embed::Box* b = s.box(w[1]);
    int32_t inlet = index_of(w[2], "the inlet");
    std::string name = symbol_of(w[3], "a signal source");
    const Source* source = nullptr;
    for (const Source& candidate : sources)
        if (name == candidate.name)
            source = &candidate;
    if (!source) {
        std::vector<std::string> names;
        for (const Source& candidate : sources)
            names.emplace_back(candidate.name);
        const std::string near = closest(name, names);
        throw Fault("unknown signal source '" + name + "' (" +
                    (near.empty() ? std::string("file, sine, noise, const, ramp or jack")
                                  : "did you mean '" + near + "'?") +
                    ")");
    }
    std::vector<Word> args(w.begin() + 4, w.end());
    need(args.size() >= source->least && args.size() <= source->most, source->usage);
    if (source->make == file_source && !s.options().files)
        throw Fault("no files here");
    if (source->make == file_source)
        args[0].text = file_name_of(s, args[0]);
    std::string error;
    // A constant the host fills itself, with no call per vector.
    const bool done = source->make == const_source
                          ? embed::signal_constant(b, inlet, constant_of(args), &error)
                          : embed::signal_source(b, inlet, source->make(args), &error);
    if (!done)
        throw Fault("cannot feed '" + w[1].text + "': " + error);
    if (source->make == file_source)
        note_signal_file(s, w[1].text, inlet, args[0].text, sound_file_rate(args[0].text));
    else
        forget_signal_file(s, w[1].text, inlet);
}

} // namespace zebhost
