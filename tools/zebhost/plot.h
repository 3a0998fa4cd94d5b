// Waveform pictures of matrices and delay lines: one lane per column or
// channel, a time axis in samples and seconds, an amplitude grid.
#pragma once

#include <cstdint>
#include <string>

namespace zebhost {

// Where a picture puts things, in pixels from its top left corner.
struct PlotLayout {
    int width = 0;
    int height = 0;
    double left = 0, right = 0; // the plot area's x range
    double top = 0;             // of the first lane
    double lane_height = 0, lane_gap = 0;
    int lanes = 0;
    int64_t frames = 0;

    // The x of a frame, and the y of a value in a lane scaled to amplitude.
    double x_of(double frame) const;
    double y_of(int lane, double value, double amplitude) const;
};

PlotLayout plot_layout(int lanes, int64_t frames);
// The lane's full scale: the smallest of 1, 2 or 5 times a power of ten that
// reaches the largest magnitude in it (1 when it is silent or not finite).
double plot_amplitude(const float* values, int64_t frames, int channels, int lane);

// Draws `frames` frames of `channels` interleaved samples into `path`, a PNG
// or SVG file by the extension of `shown` (the name a Fault gives; `path`
// when empty); each lane is named "LANE_NAME N". Throws Fault when it
// cannot.
void write_plot(const float* values, int64_t frames, int channels, double sample_rate,
                const std::string& path, const std::string& title, const std::string& lane_name,
                const std::string& shown = std::string());

// True for the extensions write_plot draws.
bool is_plot_file(const std::string& path);

} // namespace zebhost
