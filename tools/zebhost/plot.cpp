/*
 * Draws interleaved float samples as waveform lanes in a PNG or SVG file with cairo. write_plot
 * checks its input, has plot_layout fix the pixel positions, opens a surface, lets draw paint on
 * it and then writes the file. PlotLayout's x_of and y_of, with their zoom twins, are the one
 * mapping from frames and values to pixels. A Section picks one of the two pairs, so the same
 * axis, grid and waveform code serves the whole line and its zoomed start. Failures leave as a
 * Fault, after the cairo objects have been released by hand.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <cairo-svg.h>
#include <cairo.h>

#include "words.h"

namespace zebhost {
namespace {

// The width is fixed and the height grows with the lanes. The plot area runs from x 90 to 940,
// which is 850 pixel columns.
constexpr int kWidth = 960;
// kAxis has to hold the three rows of text draw_axis puts under the lanes, the lowest with its
// baseline 56 pixels down.
constexpr double kLeft = 90, kRight = 20, kTitle = 36, kAxis = 64;
// A lane and its gap make a pitch of 204 pixels. One lane without a zoom gives a height of 36 +
// 180 + 64 = 280.
constexpr double kLaneHeight = 180, kLaneGap = 24;
constexpr double kZoomTitle = 28; // above the zoomed lanes

// 1, 2 or 5 times a power of ten, the smallest at or above v (v > 0).
double nice_at_least(double v) {
    // For v = 0.03 the logarithm is about -1.52, its floor -2 and the power 0.01; 0.01 and 0.02
    // are too small, so the result is 0.05.
    double power = std::pow(10.0, std::floor(std::log10(v)));
    // The tolerance lets a value that rounding has put a hair above 2 count as 2 instead of
    // jumping to 5.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v * (1 - 1e-12))
            return m * power;
    // The same value as the loop's last candidate, for the case that rounding in the logarithm
    // lets none of them pass.
    return 10.0 * power;
}

// The same, the largest at or below v (v >= 1).
double nice_at_most(double v) {
    // Finds the step above and goes one down in the series 1, 2, 5. For v = 425 that is 500, with
    // power 100 and m 5, so the result is 200; for v = 7 it is 10, with m 1, so the result is 5.
    const double up = nice_at_least(v);
    if (up <= v * (1 + 1e-12))
        return up;
    const double power = std::pow(10.0, std::floor(std::log10(up)));
    const double m = up / power; // 1, 2 or 5
    // The limits 4 and 1.5 lie between the possible values 5, 2 and 1, so a rounding error in the
    // quotient cannot pick the wrong branch.
    return m > 4 ? 2 * power : m > 1.5 ? power : power / 2;
}

std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// align says which part of the text lies at x: 0 its left edge, 0.5 its middle, 1 its right edge.
// Subtracting x_bearing measures from the ink instead of the pen's origin; y is the baseline.
void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - e.width * align - e.x_bearing, y);
    cairo_show_text(cr, text.c_str());
}

void set_grey(cairo_t* cr, double level) {
    cairo_set_source_rgb(cr, level, level, level);
}

// One section of the picture: `frames` frames from the first, in lanes
// from `top`, placed by x_of and y_of.
struct Section {
    int64_t frames;
    double top;
    // The two pointers have to belong to the same part of the layout as frames and top. Mixing the
    // plain and the zoomed ones would put the grid and the waveform in different places.
    double (PlotLayout::*x_of)(double) const;
    double (PlotLayout::*y_of)(int, double, double) const;
};

// The time axis under a section: grid lines and labels at round numbers of
// samples, then marks and labels at round numbers of seconds.
void draw_axis(cairo_t* cr, const PlotLayout& l, const Section& sec, double sample_rate) {
    // The last lane has no gap below it: two lanes from 36 end at 36 + 2 * 204 - 24 = 420.
    const double bottom = sec.top + l.lanes * (l.lane_height + l.lane_gap) - l.lane_gap;
    const PlotAxis axis = plot_axis(sec.frames, sample_rate);
    // The index of the last frame, and at least 1, as in x_of and plot_axis; the three have to
    // agree for the ticks to end at the right edge.
    const double span = static_cast<double>(std::max<int64_t>(sec.frames - 1, 1));
    cairo_set_line_width(cr, 1);
    // Each tick is k times the step rather than a running sum, so errors do not add up; the small
    // tolerance keeps a last tick that rounding puts just past the span.
    for (double k = 0; k * axis.sample_step <= span * (1 + 1e-9); ++k) {
        const double t = k * axis.sample_step;
        const double x = (l.*sec.x_of)(t);
        set_grey(cr, 0.85);
        cairo_move_to(cr, x, sec.top);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        set_grey(cr, 0);
        text_at(cr, x, bottom + 16, number_text(t), 0.5);
    }
    // 48000 frames at 48000 Hz span just under a second, so the step is 0.2 s and the labels are
    // 0, 200, 400, 600 and 800 ms. x_of wants frames, hence the multiplication by the rate.
    const double span_s = span / sample_rate;
    for (double k = 0; k * axis.second_step <= span_s * (1 + 1e-9); ++k) {
        const double t = k * axis.second_step;
        const double x = (l.*sec.x_of)(t * sample_rate);
        set_grey(cr, 0.3);
        cairo_move_to(cr, x, bottom + 21);
        cairo_line_to(cr, x, bottom + 26);
        cairo_stroke(cr);
        set_grey(cr, 0);
        // k times the step, in the unit: no rounding error shows
        text_at(cr, x, bottom + 39, number_text(k * axis.second_step * axis.unit_scale), 0.5);
    }
    text_at(cr, l.right, bottom + 56,
            std::string("samples; ") + axis.unit + " at " + number_text(sample_rate) + " Hz", 1);
}

void draw_lane_grid(cairo_t* cr, const PlotLayout& l, const Section& sec, int lane,
                    double amplitude, const std::string& name) {
    for (double g : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        // At an amplitude of 2 the lines lie at -2, -1, 0, 1 and 2. The label's baseline is 4
        // pixels lower, which centres the digits on the line.
        const double y = (l.*sec.y_of)(lane, g * amplitude, amplitude);
        set_grey(cr, g == 0 ? 0.6 : 0.85);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, l.left, y);
        cairo_line_to(cr, l.right, y);
        cairo_stroke(cr);
        set_grey(cr, 0);
        text_at(cr, l.left - 6, y + 4, number_text(g * amplitude), 1);
    }
    text_at(cr, 8, sec.top + 14 + lane * (l.lane_height + l.lane_gap), name, 0);
}

// Later painting covers earlier: the background first, then the band that marks the zoom, the
// axes, and for each lane its grid before its waveform.
void draw(cairo_t* cr, const float* values, int64_t frames, int channels, double sample_rate,
          const std::string& title, const std::string& lane_name, const PlotLayout& l) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    set_grey(cr, 0);
    text_at(cr, l.left, 22,
            l.zoom_frames > 0 ? title + " (envelope of " + std::to_string(frames) + " frames)"
                              : title,
            0);

    const Section whole{frames, l.top, &PlotLayout::x_of, &PlotLayout::y_of};
    // Built even when there is no zoom, but used only where zoom_frames is above 0.
    const Section zoom{l.zoom_frames, l.zoom_top, &PlotLayout::zoom_x_of, &PlotLayout::zoom_y_of};
    if (l.zoom_frames > 0) {
        // where the zoomed start lies in the envelope
        const double bottom = l.top + l.lanes * (l.lane_height + l.lane_gap) - l.lane_gap;
        // Filled before the axes so that their grid lines stay visible on it. With 200 of 10000
        // frames zoomed, the band is 199 / 9999 * 850, about 17 pixels wide.
        cairo_set_source_rgb(cr, 1.0, 0.96, 0.8);
        cairo_rectangle(cr, l.left, l.top, l.x_of(static_cast<double>(l.zoom_frames - 1)) - l.left,
                        bottom - l.top);
        cairo_fill(cr);
        set_grey(cr, 0);
        text_at(cr, l.left, l.zoom_top - 12,
                "the first " + std::to_string(l.zoom_frames) + " frames, each drawn", 0);
    }
    draw_axis(cr, l, whole, sample_rate);
    if (l.zoom_frames > 0)
        draw_axis(cr, l, zoom, sample_rate);

    for (int lane = 0; lane < l.lanes; ++lane) {
        // Taken over all frames and used for both sections, so the zoomed start has the same scale
        // as the envelope.
        const double amplitude = plot_amplitude(values, frames, channels, lane);
        const std::string name = lane_name + " " + std::to_string(lane);
        draw_lane_grid(cr, l, whole, lane, amplitude, name);
        if (l.zoom_frames > 0)
            draw_lane_grid(cr, l, zoom, lane, amplitude, name);
        // Samples are interleaved, so frame f of this lane is at f * channels + lane. NaN and
        // infinity are drawn as 0, since they have no place on the scale; the clamp catches a peak
        // a hair above the amplitude, which the tolerance in nice_at_least allows.
        auto value = [&](int64_t f) {
            double v = values[f * channels + lane];
            return std::isfinite(v) ? std::clamp(v, -amplitude, amplitude) : 0.0;
        };
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // The waveform through every sample of a section.
        auto path_through = [&](const Section& sec) {
            cairo_set_source_rgb(cr, 0, 0, 1);
            cairo_set_line_width(cr, 1.5);
            // One point makes no line, so a single frame is drawn as a level line across the lane.
            // The loop below skips this case.
            if (sec.frames == 1) {
                const double y = (l.*sec.y_of)(lane, value(0), amplitude);
                cairo_move_to(cr, l.left, y);
                cairo_line_to(cr, l.right, y);
            }
            for (int64_t f = 0; sec.frames > 1 && f < sec.frames; ++f) {
                const double x = (l.*sec.x_of)(static_cast<double>(f));
                const double y = (l.*sec.y_of)(lane, value(f), amplitude);
                if (f == 0)
                    cairo_move_to(cr, x, y);
                else
                    cairo_line_to(cr, x, y);
            }
            cairo_stroke(cr);
        };
        if (l.zoom_frames == 0) {
            path_through(whole);
            continue;
        }
        // The envelope: each pixel column's extent, with its neighbours' (a
        // column may hold less than a period), filled between its upper and
        // lower edge, so each sample lies inside it.
        std::vector<double> xs, his, los;
        // The inner loop advances f. Its first test repeats the sum that gave the column, so it
        // takes at least one frame and the outer loop ends.
        for (int64_t f = 0; f < frames;) {
            const double x = l.x_of(static_cast<double>(f));
            const int column = static_cast<int>(x - l.left);
            double lo = value(f), hi = lo;
            while (f < frames &&
                   static_cast<int>(l.x_of(static_cast<double>(f)) - l.left) == column) {
                lo = std::min(lo, value(f));
                hi = std::max(hi, value(f));
                ++f;
            }
            xs.push_back(x);
            // y grows downwards, so the high values have the smaller y. That is why upper takes
            // the minimum of its neighbours and lower the maximum.
            his.push_back(l.y_of(lane, hi, amplitude));
            los.push_back(l.y_of(lane, lo, amplitude));
        }
        const size_t n = xs.size();
        // At either end the missing neighbour is replaced by the column itself.
        auto upper = [&](size_t k) {
            return std::min({his[k], his[k > 0 ? k - 1 : k], his[k + 1 < n ? k + 1 : k]});
        };
        auto lower = [&](size_t k) {
            return std::max({los[k], los[k > 0 ? k - 1 : k], los[k + 1 < n ? k + 1 : k]});
        };
        for (size_t k = 0; k < n; ++k)
            k == 0 ? cairo_move_to(cr, xs[k], upper(k)) : cairo_line_to(cr, xs[k], upper(k));
        // Walks back from n - 1 to 0 along the lower edge, so that the path encloses the area. The
        // test comes before the decrement, which keeps the unsigned index from wrapping inside the
        // body.
        for (size_t k = n; k-- > 0;)
            cairo_line_to(cr, xs[k], lower(k));
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0.55, 0.6, 1.0);
        // Keeps the path for the outline stroked below; a plain fill would clear it.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.2, 0.25, 0.9);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        path_through(zoom);
    }
}

} // namespace

double PlotLayout::x_of(double frame) const {
    // Frame 0 falls on the left edge and the last frame on the right one, hence frames - 1. The
    // minimum of 1 prevents a division by zero for a single frame.
    const double span = static_cast<double>(std::max<int64_t>(frames - 1, 1));
    return left + frame * (right - left) / span;
}

double PlotLayout::y_of(int lane, double value, double amplitude) const {
    // A value equal to the amplitude lies on the lane's top edge and its negative on the bottom
    // edge. The amplitude must not be 0, which plot_amplitude sees to.
    const double middle = top + lane * (lane_height + lane_gap) + lane_height / 2;
    return middle - value / amplitude * (lane_height / 2);
}

// The same mapping as x_of over zoom_frames. A change to one is needed in the other, and likewise
// for y_of and zoom_y_of.
double PlotLayout::zoom_x_of(double frame) const {
    const double span = static_cast<double>(std::max<int64_t>(zoom_frames - 1, 1));
    return left + frame * (right - left) / span;
}

double PlotLayout::zoom_y_of(int lane, double value, double amplitude) const {
    const double middle = zoom_top + lane * (lane_height + lane_gap) + lane_height / 2;
    return middle - value / amplitude * (lane_height / 2);
}

PlotLayout plot_layout(int lanes, int64_t frames) {
    PlotLayout l;
    // At least one lane, so that the height does not shrink below its margins for a count of 0.
    l.lanes = std::max(lanes, 1);
    l.frames = frames;
    l.width = kWidth;
    l.left = kLeft;
    l.right = kWidth - kRight;
    l.top = kTitle;
    l.lane_height = kLaneHeight;
    l.lane_gap = kLaneGap;
    const double lanes_height = l.lanes * (kLaneHeight + kLaneGap) - kLaneGap;
    double height = kTitle + lanes_height + kAxis;
    // Two frames a pixel column or fewer can be drawn one by one.
    const double columns = l.right - l.left;
    // With 850 columns, 1700 frames are still drawn one by one and 1701 get an envelope. The zoom
    // then shows nice_at_most(425) = 200 frames, a little over 4 pixels apart.
    if (static_cast<double>(frames) > 2 * columns) {
        l.zoom_frames = static_cast<int64_t>(nice_at_most(columns / 2));
        // The zoom starts below the first axis: for one lane at 280 + 28 = 308, which makes the
        // picture 308 + 180 + 64 = 552 pixels high.
        l.zoom_top = height + kZoomTitle;
        height = l.zoom_top + lanes_height + kAxis;
    }
    l.height = static_cast<int>(height);
    return l;
}

PlotAxis plot_axis(int64_t frames, double sample_rate) {
    PlotAxis a;
    // about eight ticks of each
    const double span = static_cast<double>(std::max<int64_t>(frames - 1, 1));
    // For a short line, say a span of 5, an eighth would give a step of 1; the floor of 1 matters
    // below that, where steps would fall between samples.
    a.sample_step = std::max(1.0, nice_at_least(span / 8.0)); // whole samples
    a.second_step = nice_at_least(span / sample_rate / 8.0);
    // The unit follows the step, not the length: a step of 0.2 s is labelled in ms, as 200.
    if (a.second_step >= 1) {
        a.unit = "s";
        a.unit_scale = 1;
    } else if (a.second_step >= 1e-3) {
        a.unit = "ms";
        a.unit_scale = 1e3;
    } else {
        a.unit = "us";
        a.unit_scale = 1e6;
    }
    return a;
}

double plot_amplitude(const float* values, int64_t frames, int channels, int lane) {
    double peak = 0;
    for (int64_t f = 0; f < frames; ++f) {
        double v = std::fabs(static_cast<double>(values[f * channels + lane]));
        if (std::isfinite(v))
            peak = std::max(peak, v);
    }
    // A lane peaking at 0.7 gets a full scale of 1. A silent lane gets 1 too, which keeps y_of
    // from dividing by 0.
    return peak > 0 ? nice_at_least(peak) : 1.0;
}

bool is_plot_file(const std::string& path) {
    std::string ext = lower_extension(path);
    return ext == ".png" || ext == ".svg";
}

void write_plot(const float* values, int64_t frames, int channels, double sample_rate,
                const std::string& path, const std::string& title, const std::string& lane_name,
                const std::string& shown_name) {
    // Messages and the choice of format go by this name while cairo writes to path, so path need
    // not carry the picture's extension.
    const std::string& shown = shown_name.empty() ? path : shown_name;
    if (channels < 1 || frames < 1)
        throw Fault("cannot draw '" + shown + "': nothing to draw (no rows or no columns)");
    // Written as a negation so that NaN is refused as well; the second test refuses infinity.
    if (!(sample_rate > 0) || !std::isfinite(sample_rate))
        throw Fault("cannot draw '" + shown + "': no sample rate");
    // With 64 lanes and a zoom the picture is 26256 pixels high, still under the 32767 a cairo
    // image surface can take.
    constexpr int max_lanes = 64;
    if (channels > max_lanes)
        throw Fault("cannot draw '" + shown + "': more than " + std::to_string(max_lanes) +
                    " lanes");
    // 0 where the library is opened when first needed and cannot be
    if (cairo_version() == 0)
        throw Fault("cannot draw '" + shown +
                    "': " + cairo_status_to_string(CAIRO_STATUS_NO_MEMORY));
    const PlotLayout l = plot_layout(channels, frames);
    // An extension other than .svg is drawn as PNG; is_plot_file is not asked here.
    const bool svg = lower_extension(shown) == ".svg";
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create(path.c_str(), l.width, l.height)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
    // cairo returns an object even when it fails, so the status is what tells, and that object may
    // be destroyed like any other.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        throw Fault("cannot write '" + shown + "': " + why);
    }
    // A context keeps its first error and ignores later drawing, so the one status read after draw
    // covers all its calls.
    cairo_t* cr = cairo_create(surface);
    draw(cr, values, frames, channels, sample_rate, title, lane_name, l);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        // An SVG is completed by finishing its surface, which returns no status; the surface is
        // therefore asked below. An image surface has to be written out explicitly.
        if (svg)
            cairo_surface_finish(surface);
        else
            status = cairo_surface_write_to_png(surface, path.c_str());
    }
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    // The status is a plain value, so it can still be reported once the surface is gone.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Fault("cannot write '" + shown + "': " + cairo_status_to_string(status));
}

} // namespace zebhost
