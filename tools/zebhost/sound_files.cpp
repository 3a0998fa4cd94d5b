// Sound files read into matrices, the rates of files that feed signal
// inlets, and spectra drawn from matrices. A file whose rate differs from
// the sample rate the chain runs at plays at the wrong pitch: every such
// file gets a console warning.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <sndfile.h>

#include "files.h"
#include "interp.h"
#include "plot.h"

namespace zebhost {
namespace {

// libsndfile's text of a failure, without the line end that Windows' system
// messages carry.
std::string sndfile_error(SNDFILE* f) {
    std::string text = sf_strerror(f);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// A sound file open for reading. Every reader of frames goes through
// read_frames, so that a file cut short is the same fault wherever it is
// read.
struct SoundFile {
    std::string path;
    SNDFILE* f = nullptr;
    SF_INFO info{};
    int64_t position = 0; // the frame the next read starts at
    explicit SoundFile(const std::string& path_) : path(path_) {
        const std::string problem = input_file_problem(path);
        if (!problem.empty())
            throw Fault("cannot read '" + path + "': " + problem);
        f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f)
            throw Fault("cannot read '" + path + "': " + sndfile_error(nullptr) +
                        files_read_text());
    }
    ~SoundFile() { sf_close(f); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Reads `count` frames from `start` into `out`, all of them or a Fault:
    // the header promised them.
    void read_frames(float* out, int64_t start, int64_t count) {
        if (count <= 0)
            return;
        if (start != position && sf_seek(f, start, SEEK_SET) != start)
            throw Fault("cannot read '" + path + "': " + sndfile_error(f));
        const sf_count_t got = sf_readf_float(f, out, count);
        position = start + std::max<sf_count_t>(got, 0);
        if (got == count)
            return;
        std::string why = sf_error(f) != 0 ? sndfile_error(f) : std::string();
        if (why.empty())
            why = "it ends after " + std::to_string(position) + " of the " +
                  std::to_string(info.frames) + " frames its header gives";
        throw Fault("cannot read '" + path + "': " + why + " (is it cut short?)");
    }
};

void warn_rate(const std::string& path, double rate) {
    const double current = embed::sample_rate();
    if (rate != current)
        embed::console_post("warning: '" + path + "' is at " + float_text(rate) +
                            " Hz, the sample rate is " + float_text(current) +
                            " Hz: it plays at the wrong pitch");
}

} // namespace

std::vector<float> read_first_channel(const std::string& path) {
    SoundFile file(path);
    const int64_t block = 4096; // frames per read
    const size_t channels = static_cast<size_t>(std::max(file.info.channels, 1));
    std::vector<float> frames(static_cast<size_t>(block) * channels);
    std::vector<float> samples;
    for (int64_t at = 0; at < file.info.frames; at += block) {
        const int64_t n = std::min(block, file.info.frames - at);
        file.read_frames(frames.data(), at, n);
        for (int64_t i = 0; i < n; ++i)
            samples.push_back(frames[static_cast<size_t>(i) * channels]);
    }
    return samples;
}

// Opens the file for its header alone; no samples are read. A file that cannot be opened is a
// Fault.
double sound_file_rate(const std::string& path) {
    SoundFile file(path);
    return file.info.samplerate;
}

void matrix_from_file(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 4 && w.size() <= 6, "matrix NAME file PATH [START] [ROWS]");
    const std::string name = symbol_of(w[1], "a matrix name");
    const std::string path = file_name_of(s, w[3]);
    if (w.size() >= 4 && is_csv_path(w[3].text)) {
        matrix_from_csv(s, w);
        return;
    }
    const int64_t start = w.size() >= 5 ? index_of(w[4], "the first frame") : 0;
    if (!s.options().files)
        throw Fault("no files here");
    SoundFile file(path);
    const int64_t total = file.info.frames;
    if (start > total)
        throw Fault("'" + path + "' has " + std::to_string(total) +
                    " frames: " + std::to_string(start) + " is past its end");
    const int64_t rows = w.size() == 6 ? index_of(w[5], "the row count") : total - start;
    const int64_t cols = file.info.channels;
    const int64_t most =
        s.options().max_matrix_elements > 0 ? s.options().max_matrix_elements : max_matrix_elements;
    if (rows > most || cols > most || rows * cols > most)
        throw Fault("matrix '" + name + "' is too large (at most " + std::to_string(most) +
                    " elements, rows or columns)");
    const int64_t from_file = std::min(rows, total - start);
    std::vector<float> values(static_cast<size_t>(rows * cols), 0.0f);
    file.read_frames(values.data(), start, from_file);
    fmat* m = embed::matrix_make(name, static_cast<int32_t>(rows), static_cast<int32_t>(cols));
    if (!m)
        throw Fault("cannot make matrix '" + name + "'");
    {
        embed::ChainHold hold; // a perform routine may be using the matrix
        std::copy(values.begin(), values.end(), m->values);
    }
    std::string text = "matrix " + name + ": " + std::to_string(rows) + "x" + std::to_string(cols) +
                       " from '" + path + "' at " + std::to_string(file.info.samplerate) + " Hz (";
    if (total == 0)
        text += "it has no frames)";
    else
        text += "frames " + std::to_string(start) + " to " + std::to_string(start + from_file - 1) +
                " of " + std::to_string(total) + ")";
    if (rows > from_file)
        text +=
            "; the last " + std::to_string(rows - from_file) + " rows, past the file's end, are 0";
    embed::console_post(text);
    warn_rate(path, file.info.samplerate);
}

void note_signal_file(Script& s, const std::string& label, int32_t inlet, const std::string& path,
                      double rate) {
    s.signal_files[{label, inlet}] = {path, rate};
    if (embed::dsp_running())
        warn_rate(path, rate);
}

void forget_signal_file(Script& s, const std::string& label, int32_t inlet) {
    s.signal_files.erase({label, inlet});
}

void check_signal_file_rates(Script& s) {
    for (const auto& [where, file] : s.signal_files) {
        auto l = s.labels.find(where.first);
        // Freeing an object may leave its entries here, so those whose label is gone or freed are
        // skipped.
        if (l != s.labels.end() && !l->second.freed)
            warn_rate(file.first, file.second);
    }
}

void write_matrix_spectrum(Script& s, const std::vector<Word>& w) {
    need((w.size() == 6 || w.size() == 7) && w[5].text == "spectrum",
         "write matrix NAME FILE as spectrum [BINS]");
    fmat* m = s.matrix_of(w[2]);
    const int32_t shown = w.size() == 7 ? index_of(w[6], "the bin count") : 0;
    const std::string file = file_name_of(s, w[3]);
    if (!is_plot_file(file))
        throw Fault("cannot draw '" + file + "' as a spectrum: use .png or .svg");
    if (!s.options().files)
        throw Fault("no files here");
    std::vector<float> values;
    int32_t bins, cols;
    {
        embed::ChainHold hold;
        bins = m->m;
        cols = m->n;
        if (cols == 2)
            values.assign(m->values, m->values + 2 * static_cast<size_t>(bins));
    }
    if (cols != 2 || bins < 2)
        throw Fault("a spectrum is a matrix of 2 or more bins of 2 columns (re, im); '" +
                    w[2].text + "' is " + std::to_string(bins) + "x" + std::to_string(cols));
    if (w.size() == 7 && (shown < 2 || shown > bins))
        throw Fault("the bins shown: 2 to the matrix's " + std::to_string(bins) + ", not " +
                    w[6].text);
    // bins - 1 of them span half the rate
    const double hz_per_bin = embed::sample_rate() / (2.0 * (bins - 1));
    std::string title = "matrix " + w[2].text + " as a spectrum: " + std::to_string(bins) +
                        " bins of a " + std::to_string(2 * (bins - 1)) + "-point transform";
    if (shown > 0)
        title += ", the first " + std::to_string(shown);
    write_spectrum_plot(values.data(), shown > 0 ? shown : bins, hz_per_bin, file, title);
}

} // namespace zebhost
