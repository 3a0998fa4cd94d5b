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

std::string sndfile_error() {
    std::string text = sf_strerror(nullptr);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

struct SoundFile {
    SNDFILE* f = nullptr;
    SF_INFO info{};
    explicit SoundFile(const std::string& path) {
        f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f)
            throw Fault("cannot read '" + path + "': " + sndfile_error() + files_read_text());
    }
    ~SoundFile() { sf_close(f); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
};

void warn_rate(const std::string& path, double rate) {
    const double current = zh::sample_rate();
    if (rate != current)
        zh::console_post("warning: '" + path + "' is at " + float_text(rate) +
                         " Hz, the sample rate is " + float_text(current) +
                         " Hz: it plays at the wrong pitch");
}

} // namespace

double sound_file_rate(const std::string& path) {
    SoundFile file(path);
    return file.info.samplerate;
}

void matrix_from_file(Script& s, const std::vector<Word>& w) {
    need(w.size() >= 4 && w.size() <= 6, "matrix NAME file PATH [START] [ROWS]");
    const std::string name = symbol_of(w[1], "a matrix name");
    const std::string path = symbol_of(w[3], "a file name");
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
    if (from_file > 0 && (sf_seek(file.f, start, SEEK_SET) != start ||
                          sf_readf_float(file.f, values.data(), from_file) != from_file))
        throw Fault("cannot read '" + path + "': " + std::string(sf_strerror(file.f)));
    fmat* m = zh::matrix_make(name, static_cast<int32_t>(rows), static_cast<int32_t>(cols));
    if (!m)
        throw Fault("cannot make matrix '" + name + "'");
    {
        zh::ChainHold hold; // a perform routine may be using the matrix
        std::copy(values.begin(), values.end(), m->values);
    }
    std::string text = "matrix " + name + ": " + std::to_string(rows) + "x" + std::to_string(cols) +
                       " from '" + path + "' at " + std::to_string(file.info.samplerate) +
                       " Hz (frames " + std::to_string(start) + " to " +
                       std::to_string(start + from_file - 1) + " of " + std::to_string(total) + ")";
    if (rows > from_file)
        text +=
            "; the last " + std::to_string(rows - from_file) + " rows, past the file's end, are 0";
    zh::console_post(text);
    warn_rate(path, file.info.samplerate);
}

void note_signal_file(Script& s, const std::string& label, int32_t inlet, const std::string& path,
                      double rate) {
    s.signal_files[{label, inlet}] = {path, rate};
    if (zh::dsp_running())
        warn_rate(path, rate);
}

void forget_signal_file(Script& s, const std::string& label, int32_t inlet) {
    s.signal_files.erase({label, inlet});
}

void check_signal_file_rates(Script& s) {
    for (const auto& [where, file] : s.signal_files) {
        auto l = s.labels.find(where.first);
        if (l != s.labels.end() && !l->second.freed)
            warn_rate(file.first, file.second);
    }
}

void write_matrix_spectrum(Script& s, const std::vector<Word>& w) {
    need((w.size() == 6 || w.size() == 7) && w[5].text == "spectrum",
         "write matrix NAME FILE as spectrum [BINS]");
    fmat* m = s.matrix_of(w[2]);
    const int32_t shown = w.size() == 7 ? index_of(w[6], "the bin count") : 0;
    const std::string file = symbol_of(w[3], "a file name");
    if (!is_plot_file(file))
        throw Fault("cannot draw '" + file + "' as a spectrum: use .png or .svg");
    if (!s.options().files)
        throw Fault("no files here");
    std::vector<float> values;
    int32_t bins, cols;
    {
        zh::ChainHold hold;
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
    const double hz_per_bin = zh::sample_rate() / (2.0 * (bins - 1));
    std::string title = "matrix " + w[2].text + " as a spectrum: " + std::to_string(bins) +
                        " bins of a " + std::to_string(2 * (bins - 1)) + "-point transform";
    if (shown > 0)
        title += ", the first " + std::to_string(shown);
    write_spectrum_plot(values.data(), shown > 0 ? shown : bins, hz_per_bin, file, title);
}

} // namespace zebhost
