// Spectrum pictures: a matrix of bins (re, im) drawn as magnitude in dB
// against bin and frequency, 120 dB down from a round level above the
// largest bin.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <cairo-svg.h>
#include <cairo.h>

#include "plot.h"
#include "words.h"

namespace zebhost {
namespace {

// The plot area runs from x 90 to 940 and from y 36 to 368. The 72 pixels below it hold three rows
// of text, the lowest with its baseline 48 pixels down.
constexpr int kWidth = 960, kHeight = 440;
constexpr double kLeft = 90, kRight = 20, kTop = 36, kBottom = 72;
constexpr double kRange = 120; // dB from the top of the picture to its bottom

// 1, 2 or 5 times a power of ten, the smallest at or above v (v > 0).
double round_step(double v) {
    // For 256 bins the span of 255 gives v of about 31.9: the power is 10, 10 and 20 are too
    // small, and the step is 50.
    const double power = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v * (1 - 1e-12))
            return m * power;
    return 10.0 * power;
}

void text_at(cairo_t* cr, double x, double y, const std::string& text, double align) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    cairo_move_to(cr, x - e.width * align - e.x_bearing, y);
    cairo_show_text(cr, text.c_str());
}

// The format has to take exactly one double; a text longer than 31 characters would be cut.
std::string number(const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

void draw(cairo_t* cr, const std::vector<double>& db, double top, double hz_per_bin,
          const std::string& title) {
    const double left = kLeft, right = kWidth - kRight, upper = kTop, lower = kHeight - kBottom;
    // Needs at least two bins, or x_of would divide by 0; write_spectrum_plot refuses fewer before
    // it gets here.
    const double span = static_cast<double>(db.size() - 1);
    auto x_of = [&](double bin) { return left + bin * (right - left) / span; };
    // y grows downwards: top lies at 36 and 60 dB below it at 202. The clamp puts a silent bin,
    // whose level is minus infinity, on the bottom line.
    auto y_of = [&](double v) {
        return upper + (top - std::clamp(v, top - kRange, top)) * (lower - upper) / kRange;
    };
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text_at(cr, left, 22, title, 0);
    cairo_set_line_width(cr, 1);

    // The level grid every 20 dB.
    for (double v = top; v >= top - kRange - 1e-9; v -= 20) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_move_to(cr, left, y_of(v));
        cairo_line_to(cr, right, y_of(v));
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, left - 6, y_of(v) + 4, number("%g dB", v), 1);
    }
    // About eight ticks at a round number of bins, each with its frequency.
    const double step = round_step(std::max(span / 8.0, 1.0));
    // The step is a whole number of at least 1, so ticks fall on bins. 513 bins give a step of 100
    // and ticks from 0 to 500; at 46.875 Hz a bin, the tick at 100 reads 4687.5 Hz.
    for (double b = 0; b <= span + step * 1e-9; b += step) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        cairo_move_to(cr, x_of(b), upper);
        cairo_line_to(cr, x_of(b), lower);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text_at(cr, x_of(b), lower + 16, number("%g", b), 0.5);
        text_at(cr, x_of(b), lower + 32, number("%.5g Hz", b * hz_per_bin), 0.5);
    }
    text_at(cr, right, lower + 48,
            "bins, frequency (" + number("%.6g", hz_per_bin) + " Hz a bin); magnitude in dB", 1);

    // Through every bin; where bins crowd a pixel column, its largest.
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double columns = right - left;
    const int64_t bins = static_cast<int64_t>(db.size());
    // With 850 columns, up to 1700 bins are drawn one by one.
    if (static_cast<double>(bins) <= 2 * columns) {
        for (int64_t b = 0; b < bins; ++b) {
            if (b == 0)
                cairo_move_to(cr, x_of(0), y_of(db[0]));
            else
                cairo_line_to(cr, x_of(static_cast<double>(b)), y_of(db[b]));
        }
    } else {
        int64_t b = 0;
        // Beyond 1700 bins the spacing is at most half a pixel, so a column holds at least one bin
        // and b keeps moving. The last bin lies on the right edge and gets a column of its own.
        for (int column = 0; b < bins; ++column) {
            // Taking the largest level keeps a narrow peak visible that an average or a skipped
            // bin would hide.
            double most = db[b];
            const double x = x_of(static_cast<double>(b));
            while (b < bins && x_of(static_cast<double>(b)) < left + column + 1)
                most = std::max(most, db[b++]);
            if (column == 0)
                cairo_move_to(cr, x, y_of(most));
            else
                cairo_line_to(cr, x, y_of(most));
        }
    }
    cairo_stroke(cr);
}

} // namespace

SpectrumLayout spectrum_layout() {
    // Built from the constants draw uses, so positions worked out from it match the picture.
    return SpectrumLayout{kWidth, kHeight, kLeft, kWidth - kRight, kTop, kHeight - kBottom, kRange};
}

void write_spectrum_plot(const float* values, int32_t bins, double hz_per_bin,
                         const std::string& path, const std::string& title) {
    if (bins < 2)
        throw Fault("cannot draw '" + path + "': a spectrum of fewer than 2 bins");
    // The negated test refuses NaN along with zero and negative widths.
    if (!(hz_per_bin > 0) || !std::isfinite(hz_per_bin))
        throw Fault("cannot draw '" + path + "': no sample rate");
    std::vector<double> db(static_cast<size_t>(bins));
    // Lower than any finite level, so it is still there after the loop when no bin has one; the
    // top is then 0 dB.
    double most = -HUGE_VAL;
    for (int32_t b = 0; b < bins; ++b) {
        // Bin b takes the two floats at 2b and 2b + 1. Widening them to double first keeps the
        // squares of large floats from overflowing.
        const double re = values[2 * b], im = values[2 * b + 1];
        const double magnitude = std::sqrt(re * re + im * im);
        // A magnitude of 1 is 0 dB and 0.5 about -6 dB. Zero, NaN and infinity become minus
        // infinity, so they neither set the top nor reach the drawing as NaN.
        db[b] =
            magnitude > 0 && std::isfinite(magnitude) ? 20.0 * std::log10(magnitude) : -HUGE_VAL;
        // If the largest bin is at 3.2 dB, the picture runs from 10 dB down to -110 dB.
        most = std::max(most, db[b]);
    }
    // The top: the next multiple of 10 dB at or above the largest bin (a
    // hair above one, from a float's rounding, counts as on it).
    const double top = std::isfinite(most) ? 10.0 * std::ceil(most / 10.0 - 1e-6) : 0.0;
    // Any extension but .svg gives a PNG.
    const bool svg = lower_extension(path) == ".svg";
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create(path.c_str(), kWidth, kHeight)
            : cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string why = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        throw Fault("cannot write '" + path + "': " + why);
    }
    cairo_t* cr = cairo_create(surface);
    draw(cr, db, top, hz_per_bin, title);
    // Has to be read before the context is destroyed; it holds the first error of all the drawing
    // above.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        if (svg)
            cairo_surface_finish(surface);
        else
            status = cairo_surface_write_to_png(surface, path.c_str());
    }
    // Finishing an SVG reports nothing itself, so a failed write of the file shows only in the
    // surface's status.
    if (status == CAIRO_STATUS_SUCCESS)
        status = cairo_surface_status(surface);
    // Released before the throw below, so that a failed picture leaves no surface behind.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw Fault("cannot write '" + path + "': " + cairo_status_to_string(status));
}

} // namespace zebhost
