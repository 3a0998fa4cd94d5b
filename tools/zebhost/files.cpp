#include "files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sndfile.h>

#include "plot.h"
#include "words.h"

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

void write_csv(const fmat* m, const std::string& path) {
    // binary: the same bytes ("\n" line ends) on every platform
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw Fault("cannot write '" + path + "': " + std::strerror(errno));
    const float* values = m->values;
    for (int32_t r = 0; r < m->m; ++r) {
        for (int32_t c = 0; c < m->n; ++c)
            std::fprintf(f, c ? ",%.9g" : "%.9g",
                         static_cast<double>(values[static_cast<size_t>(r) * m->n + c]));
        std::fputc('\n', f);
    }
    bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed)
        throw Fault("cannot write '" + path + "': write error");
}

void write_wav(const fmat* m, const std::string& path, double sample_rate) {
    if (m->n < 1)
        throw Fault("cannot write '" + path + "': the matrix has no columns");
    // A WAV file holds a whole, positive 32-bit rate.
    const double rate = std::round(sample_rate);
    if (!(rate >= 1.0 && rate <= 2147483647.0))
        throw Fault("cannot write '" + path + "': the sample rate " + float_text(sample_rate) +
                    " does not fit a WAV file");
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = m->n;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw Fault("cannot write '" + path + "': " + sndfile_error(nullptr));
    // No PEAK chunk: it carries the time of writing, and the same matrix is
    // to give the same file.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    sf_count_t written = m->m > 0 ? sf_writef_float(f, m->values, m->m) : 0;
    int closed = sf_close(f);
    if (written != m->m || closed != 0)
        throw Fault("cannot write '" + path + "': write error");
}

} // namespace

std::vector<float> read_first_channel(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        throw Fault("cannot read '" + path + "': " + sndfile_error(nullptr));
    const sf_count_t block = 4096; // frames per read
    size_t channels = static_cast<size_t>(std::max(info.channels, 1));
    std::vector<float> frames(static_cast<size_t>(block) * channels);
    std::vector<float> samples;
    for (sf_count_t got; (got = sf_readf_float(f, frames.data(), block)) > 0;)
        for (sf_count_t i = 0; i < got; ++i)
            samples.push_back(frames[static_cast<size_t>(i) * channels]);
    sf_close(f);
    return samples;
}

void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name) {
    std::string ext = lower_extension(path);
    if (ext == ".csv")
        write_csv(m, path);
    else if (ext == ".wav")
        write_wav(m, path, sample_rate);
    else if (is_plot_file(path))
        write_plot(m->values, m->m, m->n, sample_rate, path, title, lane_name);
    else
        throw Fault("cannot write '" + path +
                    "': unknown file type (use .csv, .wav, .png or .svg)");
}

} // namespace zebhost
