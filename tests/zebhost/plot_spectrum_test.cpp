// Spectrum pictures, read back: a bin 60 dB above the rest stands at the
// top of the plot, 60 dB above the floor it stands on, at its bin's place.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "plot.h"
#include "support/own_folder.h"
#include "words.h"

namespace {

bool is_curve(const unsigned char* px) {
    const int b = px[0], g = px[1], r = px[2];
    return b > 150 && b - std::max(r, g) > 60;
}

// The topmost curve pixel of column x, or -1.
int curve_top(cairo_surface_t* s, int x) {
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
        if (is_curve(data + y * stride + x * 4))
            return y;
    return -1;
}

} // namespace

TEST(PlotSpectrum, APeakStandsAtItsBinAndLevel) {
    const int32_t bins = 513;
    std::vector<float> spectrum(2 * bins);
    for (int32_t b = 0; b < bins; ++b) {
        spectrum[2 * b] = 6e-4f; // about -60 dB
        spectrum[2 * b + 1] = 8e-4f;
    }
    spectrum[2 * 100] = 0.6f; // 0 dB, the top
    spectrum[2 * 100 + 1] = -0.8f;
    const std::string path = zeb_test::own_path("spectrum.png");
    zebhost::write_spectrum_plot(spectrum.data(), bins, 7.8125, path, "test");
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    const zebhost::SpectrumLayout l = zebhost::spectrum_layout();
    EXPECT_EQ(cairo_image_surface_get_width(s), l.width);
    EXPECT_EQ(cairo_image_surface_get_height(s), l.height);
    cairo_surface_flush(s);
    const double per_db = (l.bottom - l.top) / l.range_db;
    const int peak_x = static_cast<int>(l.left + 100 * (l.right - l.left) / (bins - 1));
    EXPECT_NEAR(curve_top(s, peak_x), l.top, 2.0);
    const int floor_x = static_cast<int>(l.left + 300 * (l.right - l.left) / (bins - 1));
    EXPECT_NEAR(curve_top(s, floor_x), l.top + 60 * per_db, 2.0);
    // nothing of the curve stands as high away from the peak
    for (int x = peak_x + 6; x < static_cast<int>(l.right); ++x)
        ASSERT_GT(curve_top(s, x), l.top + 50 * per_db) << x;
    cairo_surface_destroy(s);
    // a silent spectrum still draws, at the floor
    std::vector<float> silent(2 * bins, 0.0f);
    zebhost::write_spectrum_plot(silent.data(), bins, 7.8125, zeb_test::own_path("silent.svg"),
                                 "silent");
}
