// Waveform pictures of matrices and delay lines: one lane per column or
// channel, a time axis with ticks at round numbers of samples and of
// seconds, an amplitude grid. A line too long to show its samples shows its
// envelope, with its start zoomed below.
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
    // The zoomed start, when the frames are too many to draw one by one:
    // its first frames, each drawn, in lanes from zoom_top (0 frames: none).
    int64_t zoom_frames = 0;
    double zoom_top = 0;

    // The x of a frame, and the y of a value in a lane scaled to amplitude.
    double x_of(double frame) const;
    double y_of(int lane, double value, double amplitude) const;
    double zoom_x_of(double frame) const;
    double zoom_y_of(int lane, double value, double amplitude) const;
};

PlotLayout plot_layout(int lanes, int64_t frames);
// The lane's full scale: the smallest of 1, 2 or 5 times a power of ten that
// reaches the largest magnitude in it (1 when it is silent or not finite).
double plot_amplitude(const float* values, int64_t frames, int channels, int lane);

// The time axis of `frames` frames at a rate: a tick every sample_step
// samples (whole) and every second_step seconds, each 1, 2 or 5 times a
// power of ten, about eight or fewer; seconds are labelled in `unit` ("s", "ms" or "us"),
// unit_scale of them to the second.
struct PlotAxis {
    double sample_step = 1;
    double second_step = 1;
    const char* unit = "s";
    double unit_scale = 1;
};
PlotAxis plot_axis(int64_t frames, double sample_rate);

// Draws `frames` frames of `channels` interleaved samples into `path`, a PNG
// or SVG file by the extension of `shown` (the name a Fault gives; `path`
// when empty); each lane is named "LANE_NAME N". Throws Fault when it
// cannot.
void write_plot(const float* values, int64_t frames, int channels, double sample_rate,
                const std::string& path, const std::string& title, const std::string& lane_name,
                const std::string& shown = std::string());

// Where a spectrum picture puts things: the plot area in pixels from the top
// left corner; its top is a multiple of 10 dB at or above the largest bin,
// its bottom range_db below.
struct SpectrumLayout {
    int width = 0, height = 0;
    double left = 0, right = 0, top = 0, bottom = 0;
    double range_db = 0;
};
SpectrumLayout spectrum_layout();

// Draws `bins` bins of (re, im) as magnitude in dB against bin and frequency
// (bin b at b * hz_per_bin) into `path` (plot_spectrum.cpp). Throws Fault
// when it cannot.
void write_spectrum_plot(const float* values, int32_t bins, double hz_per_bin,
                         const std::string& path, const std::string& title);

// True for the extensions write_plot draws.
bool is_plot_file(const std::string& path);

} // namespace zebhost
