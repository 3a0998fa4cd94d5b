#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <cairo-svg.h>
#include <cairo.h>

#include "words.h"

namespace zebhost {
namespace {

constexpr int kWidth = 960;
constexpr double kLeft = 90, kRight = 20, kTop = 36, kBottom = 56;
constexpr double kLaneHeight = 180, kLaneGap = 24;

// 1, 2 or 5 times a power of ten, the smallest at or above v (v > 0).
double nice_at_least(double v) {
    double power = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v * (1 - 1e-12))
            return m * power;
    return 10.0 * power;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - e.width * align - e.x_bearing, y);
    cairo_show_text(cr, text.c_str());
}

void draw(cairo_t* cr, const float* values, int64_t frames, int channels, double sample_rate,
          const std::string& title, const std::string& lane_name, const PlotLayout& l) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text_at(cr, l.left, 22, title, 0);

    // The time axis: about eight ticks at a round number of samples.
    const double span = static_cast<double>(std::max<int64_t>(frames - 1, 1));
    const double step = nice_at_least(span / 8.0);
    const double bottom = l.top + l.lanes * (l.lane_height + l.lane_gap) - l.lane_gap;
    for (double t = 0; t <= span + step * 1e-9; t += step) {
        const double x = l.x_of(t);
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, x, l.top);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, x, bottom + 16, number_text(t), 0.5);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.4g s", t / sample_rate);
        text_at(cr, x, bottom + 32, seconds, 0.5);
    }
    text_at(cr, l.right, bottom + 48, "samples, seconds at " + number_text(sample_rate) + " Hz", 1);

    for (int lane = 0; lane < l.lanes; ++lane) {
        const double amplitude = plot_amplitude(values, frames, channels, lane);
        // The amplitude grid: full scale, half scale and zero.
        for (double g : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            const double y = l.y_of(lane, g * amplitude, amplitude);
            cairo_set_source_rgb(cr, g == 0 ? 0.6 : 0.85, g == 0 ? 0.6 : 0.85, g == 0 ? 0.6 : 0.85);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, l.left, y);
            cairo_line_to(cr, l.right, y);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            text_at(cr, l.left - 6, y + 4, number_text(g * amplitude), 1);
        }
        text_at(cr, 8, l.top + 14 + lane * (l.lane_height + l.lane_gap),
                lane_name + " " + std::to_string(lane), 0);

        // The waveform through every sample; where frames crowd a pixel
        // column, the column's extent is drawn, so each sample still lies on
        // the path.
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        auto value = [&](int64_t f) {
            double v = values[f * channels + lane];
            return std::isfinite(v) ? std::clamp(v, -amplitude, amplitude) : 0.0;
        };
        const double columns = l.right - l.left;
        if (frames == 1) {
            const double y = l.y_of(lane, value(0), amplitude);
            cairo_move_to(cr, l.left, y);
            cairo_line_to(cr, l.right, y);
        } else if (static_cast<double>(frames) <= 2 * columns) {
            for (int64_t f = 0; f < frames; ++f) {
                const double x = l.x_of(static_cast<double>(f));
                const double y = l.y_of(lane, value(f), amplitude);
                if (f == 0)
                    cairo_move_to(cr, x, y);
                else
                    cairo_line_to(cr, x, y);
            }
        } else {
            int64_t f = 0;
            for (int column = 0; column < static_cast<int>(columns) + 1 && f < frames; ++column) {
                double lo = value(f), hi = lo;
                const double x = l.x_of(static_cast<double>(f));
                while (f < frames && l.x_of(static_cast<double>(f)) < l.left + column + 1) {
                    lo = std::min(lo, value(f));
                    hi = std::max(hi, value(f));
                    ++f;
                }
                if (column == 0)
                    cairo_move_to(cr, x, l.y_of(lane, hi, amplitude));
                else
                    cairo_line_to(cr, x, l.y_of(lane, hi, amplitude));
                cairo_line_to(cr, x, l.y_of(lane, lo, amplitude));
            }
        }
        cairo_stroke(cr);
    }
}

} // namespace

double PlotLayout::x_of(double frame) const {
    const double span = static_cast<double>(std::max<int64_t>(frames - 1, 1));
    return left + frame * (right - left) / span;
}

double PlotLayout::y_of(int lane, double value, double amplitude) const {
    const double middle = top + lane * (lane_height + lane_gap) + lane_height / 2;
    return middle - value / amplitude * (lane_height / 2);
}

PlotLayout plot_layout(int lanes, int64_t frames) {
    PlotLayout l;
    l.lanes = std::max(lanes, 1);
    l.frames = frames;
    l.width = kWidth;
    l.left = kLeft;
    l.right = kWidth - kRight;
    l.top = kTop;
    l.lane_height = kLaneHeight;
    l.lane_gap = kLaneGap;
    l.height = static_cast<int>(kTop + l.lanes * (kLaneHeight + kLaneGap) - kLaneGap + kBottom);
    return l;
}

double plot_amplitude(const float* values, int64_t frames, int channels, int lane) {
    double peak = 0;
    for (int64_t f = 0; f < frames; ++f) {
        double v = std::fabs(static_cast<double>(values[f * channels + lane]));
        if (std::isfinite(v))
            peak = std::max(peak, v);
    }
    return peak > 0 ? nice_at_least(peak) : 1.0;
}

bool is_plot_file(const std::string& path) {
    std::string ext = lower_extension(path);
    return ext == ".png" || ext == ".svg";
}

void write_plot(const float* values, int64_t frames, int channels, double sample_rate,
                const std::string& path, const std::string& title, const std::string& lane_name,
                const std::string& shown_name) {
    const std::string& shown = shown_name.empty() ? path : shown_name;
    if (channels < 1 || frames < 1)
        throw Fault("cannot draw '" + shown + "': nothing to draw (no rows or no columns)");
    if (!(sample_rate > 0) || !std::isfinite(sample_rate))
        throw Fault("cannot draw '" + shown + "': no sample rate");
    constexpr int max_lanes = 64;
    if (channels > max_lanes)
        throw Fault("cannot draw '" + shown + "': more than " + std::to_string(max_lanes) +
                    " lanes");
    const PlotLayout l = plot_layout(channels, frames);
    const bool svg = lower_extension(shown) == ".svg";
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create(path.c_str(), l.width, l.height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        throw Fault("cannot write '" + shown + "': " + why);
    }
    cairo_t* cr = cairo_create(surface);
    draw(cr, values, frames, channels, sample_rate, title, lane_name, l);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (svg)
            cairo_surface_finish(surface);
        else
            status = cairo_surface_write_to_png(surface, path.c_str());
    }
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Fault("cannot write '" + shown + "': " + cairo_status_to_string(status));
}

} // namespace zebhost
