// Waveform pictures, read back: the picture has the layout's size and every
// sample of a known waveform lies on the drawn path (or, for a long one, in
// its envelope and on the zoomed start's path), within a pixel; the time
// axis ticks at round numbers.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plot.h"
#include "support/own_folder.h"
#include "words.h"

namespace {

constexpr double kRate = 8000.0;

// frames x channels, interleaved: channel c is a sine of c + 1 periods with
// amplitude 0.8 / (c + 1).
std::vector<float> waves(int64_t frames, int channels) {
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(f * channels + c)] = static_cast<float>(
                0.8 / (c + 1) * std::sin(6.283185307179586 * (c + 1) * f / frames));
    return v;
}

std::string temp_path(const char* name) {
    return zeb_test::own_path(name);
}

// A waveform pixel: clearly blue.
bool is_wave(const unsigned char* px) {
    const int b = px[0], g = px[1], r = px[2];
    return b > 150 && b - std::max(r, g) > 60;
}

// Whether a waveform pixel lies within one pixel of (x, y).
bool wave_near(cairo_surface_t* s, double x, double y) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = static_cast<int>(std::floor(x)) + dx;
            const int py = static_cast<int>(std::floor(y)) + dy;
            if (px >= 0 && py >= 0 && px < w && py < h && is_wave(data + py * stride + px * 4))
                return true;
        }
    return false;
}

} // namespace

TEST(Plot, PngHoldsEverySampleOnThePath) {
    struct Case {
        const char* name;
        int64_t frames;
        int channels;
    } cases[] = {
        {"a line through each sample", 300, 2},
        {"crowded columns drawn as their extent", 20000, 1},
        {"three lanes", 50, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> v = waves(c.frames, c.channels);
        const std::string path = temp_path("plot.png");
        zebhost::write_plot(v.data(), c.frames, c.channels, kRate, path, "test", "column");
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        const zebhost::PlotLayout l = zebhost::plot_layout(c.channels, c.frames);
        EXPECT_EQ(cairo_image_surface_get_width(s), l.width);
        EXPECT_EQ(cairo_image_surface_get_height(s), l.height);
        cairo_surface_flush(s);
        int missed = 0;
        for (int lane = 0; lane < c.channels; ++lane) {
            const double amplitude = zebhost::plot_amplitude(v.data(), c.frames, c.channels, lane);
            EXPECT_EQ(amplitude, lane == 0 ? 1.0 : 0.5);
            for (int64_t f = 0; f < c.frames; ++f)
                if (!wave_near(
                        s, l.x_of(static_cast<double>(f)),
                        l.y_of(lane, v[static_cast<size_t>(f * c.channels + lane)], amplitude)))
                    ++missed;
        }
        EXPECT_EQ(missed, 0);
        // Too many frames to draw one by one: the start is drawn so below.
        EXPECT_EQ(l.zoom_frames > 0, c.frames > 2 * (l.right - l.left));
        int missed_zoomed = 0;
        for (int lane = 0; lane < c.channels; ++lane) {
            const double amplitude = zebhost::plot_amplitude(v.data(), c.frames, c.channels, lane);
            for (int64_t f = 0; f < l.zoom_frames; ++f)
                if (!wave_near(s, l.zoom_x_of(static_cast<double>(f)),
                               l.zoom_y_of(lane, v[static_cast<size_t>(f * c.channels + lane)],
                                           amplitude)))
                    ++missed_zoomed;
        }
        EXPECT_EQ(missed_zoomed, 0);
        cairo_surface_destroy(s);
    }
}

TEST(Plot, ZoomedStartOfALongLine) {
    const zebhost::PlotLayout l = zebhost::plot_layout(2, 44100);
    EXPECT_EQ(l.zoom_frames, 200); // round, and at most two frames a pixel column
    EXPECT_GT(l.zoom_top, l.top + 2 * (l.lane_height + l.lane_gap));
    EXPECT_GT(l.height, l.zoom_top + 2 * l.lane_height);
    EXPECT_DOUBLE_EQ(l.zoom_x_of(0), l.left);
    EXPECT_DOUBLE_EQ(l.zoom_x_of(199), l.right);
    EXPECT_EQ(zebhost::plot_layout(1, 1700).zoom_frames, 0);
}

// About eight ticks of each, at 1, 2 or 5 times a power of ten of samples
// and of seconds, in a unit that keeps their labels whole.
TEST(Plot, TicksAtRoundNumbers) {
    struct Case {
        int64_t frames;
        double rate;
        double sample_step, second_step;
        const char* unit;
    } cases[] = {
        {441, 44100, 100, 0.002, "ms"},    // ten milliseconds
        {4096, 8000, 1000, 0.1, "ms"},     // a delay line's ring
        {64, 8000, 10, 0.001, "ms"},       // one frame
        {2646000, 44100, 500000, 10, "s"}, // a minute
        {10, 1e6, 2, 2e-6, "us"},          // a few samples at a high rate
        {3, 44100.5, 1, 1e-5, "us"},       // whole samples
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        const zebhost::PlotAxis a = zebhost::plot_axis(c.frames, c.rate);
        EXPECT_DOUBLE_EQ(a.sample_step, c.sample_step);
        EXPECT_DOUBLE_EQ(a.second_step, c.second_step);
        EXPECT_STREQ(a.unit, c.unit);
    }
}

// The SVG's waveform paths pass through the samples' positions.
TEST(Plot, SvgPathsPassThroughTheSamples) {
    const int64_t frames = 120;
    const int channels = 2;
    const std::vector<float> v = waves(frames, channels);
    const std::string path = temp_path("plot.svg");
    zebhost::write_plot(v.data(), frames, channels, kRate, path, "test", "channel");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string svg = text.str();
    const zebhost::PlotLayout l = zebhost::plot_layout(channels, frames);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + std::to_string(l.width) + " " + std::to_string(l.height) +
                       "\""),
              std::string::npos);
    const std::regex blue_path(R"(stroke:rgb\(0%,0%,100%\)[^"]*" d="([^"]*)\")");
    int lane = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), blue_path);
         it != std::sregex_iterator(); ++it, ++lane) {
        ASSERT_LT(lane, channels);
        std::istringstream d((*it)[1].str());
        std::string op;
        double x, y;
        int64_t f = 0;
        const double amplitude = zebhost::plot_amplitude(v.data(), frames, channels, lane);
        while (d >> op >> x >> y) {
            ASSERT_LT(f, frames);
            EXPECT_NEAR(x, l.x_of(static_cast<double>(f)), 1.0);
            EXPECT_NEAR(y, l.y_of(lane, v[static_cast<size_t>(f * channels + lane)], amplitude),
                        1.0);
            ++f;
        }
        EXPECT_EQ(f, frames);
    }
    EXPECT_EQ(lane, channels);
}

TEST(Plot, AmplitudeScaleAndNothingToDraw) {
    const float loud[] = {0.0f, 3.5f, -1.0f};
    EXPECT_EQ(zebhost::plot_amplitude(loud, 3, 1, 0), 5.0);
    const float quiet[] = {0.0f, 0.0011f};
    EXPECT_DOUBLE_EQ(zebhost::plot_amplitude(quiet, 2, 1, 0), 0.002);
    const float silent[] = {0.0f, NAN};
    EXPECT_EQ(zebhost::plot_amplitude(silent, 2, 1, 0), 1.0);
    EXPECT_THROW(zebhost::write_plot(loud, 0, 1, kRate, temp_path("none.png"), "t", "column"),
                 zebhost::Fault);
    EXPECT_THROW(zebhost::write_plot(loud, 3, 1, kRate, "/no/such/dir/x.png", "t", "column"),
                 zebhost::Fault);
}
