// The command "signal": feeds a signal inlet from one of a table of sources.
#include <algorithm>
#include <cmath>
#include <memory>

#include "files.h"
#include "interp.h"

namespace zebhost {
namespace {

// Noise as a pure function of the sample index, so that a run is the same
// however it is cut into vectors.
float noise_at(int64_t index) {
    uint64_t z = static_cast<uint64_t>(index) + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return static_cast<float>(static_cast<double>(z >> 40) / 8388608.0 - 1.0); // [-1, 1)
}

// A source's words are those after its name.
using SourceMaker = zh::SignalFill (*)(const std::vector<Word>& args);

struct Source {
    const char* name;
    size_t least, most; // words after the name
    const char* usage;
    SourceMaker make;
};

zh::SignalFill file_source(const std::vector<Word>& a) {
    auto samples = std::make_shared<const std::vector<float>>(
        read_first_channel(symbol_of(a[0], "a file name")));
    return [samples](float* out, int32_t n, int64_t first) {
        int64_t size = static_cast<int64_t>(samples->size());
        for (int32_t i = 0; i < n; ++i)
            out[i] = first + i < size ? (*samples)[static_cast<size_t>(first + i)] : 0.0f;
    };
}

zh::SignalFill sine_source(const std::vector<Word>& a) {
    double hz = number_of(a[0], "the frequency");
    double amp = a.size() == 2 ? number_of(a[1], "the amplitude") : 1.0;
    return [hz, amp](float* out, int32_t n, int64_t first) {
        const double two_pi = 6.283185307179586;
        double step = two_pi * hz / zh::sample_rate();
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(amp * std::sin(step * static_cast<double>(first + i)));
    };
}

zh::SignalFill noise_source(const std::vector<Word>& a) {
    double amp = a.size() == 1 ? number_of(a[0], "the amplitude") : 1.0;
    return [amp](float* out, int32_t n, int64_t first) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(amp * noise_at(first + i));
    };
}

zh::SignalFill const_source(const std::vector<Word>& a) {
    float v = static_cast<float>(number_of(a[0], "the value"));
    return [v](float* out, int32_t n, int64_t) { std::fill(out, out + n, v); };
}

zh::SignalFill ramp_source(const std::vector<Word>&) {
    return [](float* out, int32_t n, int64_t first) {
        for (int32_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(first + i);
    };
}

const Source sources[] = {
    {"file", 1, 1, "signal LABEL INLET file PATH", file_source},
    {"sine", 1, 2, "signal LABEL INLET sine HZ [AMP]", sine_source},
    {"noise", 0, 1, "signal LABEL INLET noise [AMP]", noise_source},
    {"const", 1, 1, "signal LABEL INLET const V", const_source},
    {"ramp", 0, 0, "signal LABEL INLET ramp", ramp_source},
};

} // namespace

void command_signal(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 4, "signal LABEL INLET file PATH|sine HZ [AMP]|noise [AMP]|const V|ramp");
    zh::Box* b = s.box(w[1]);
    int32_t inlet = index_of(w[2], "the inlet");
    std::string name = symbol_of(w[3], "a signal source");
    const Source* source = nullptr;
    for (const Source& candidate : sources)
        if (name == candidate.name)
            source = &candidate;
    if (!source)
        throw Fault("unknown signal source '" + name + "' (file, sine, noise, const or ramp)");
    std::vector<Word> args(w.begin() + 4, w.end());
    need(args.size() >= source->least && args.size() <= source->most, source->usage);
    if (source->make == file_source && !s.options().files)
        throw Fault("no files here");
    std::string error;
    if (!zh::signal_source(b, inlet, source->make(args), &error))
        throw Fault("cannot feed '" + w[1].text + "': " + error);
}

} // namespace zebhost
