// Pictures in a build without cairo: every picture is a script fault.
#include "plot.h"

#include "words.h"

namespace zebhost {

// The layout functions keep the interface of plot.h so that callers link in either build; with no
// picture to place, their results carry no positions.
double PlotLayout::x_of(double) const {
    return 0;
}

double PlotLayout::y_of(int, double, double) const {
    return 0;
}

double PlotLayout::zoom_x_of(double) const {
    return 0;
}

double PlotLayout::zoom_y_of(int, double, double) const {
    return 0;
}

PlotLayout plot_layout(int, int64_t) {
    return PlotLayout{};
}

PlotAxis plot_axis(int64_t, double) {
    return PlotAxis{};
}

double plot_amplitude(const float*, int64_t, int, int) {
    return 1.0;
}

// Picture names are still recognised, so a caller can tell them from other files and get the
// reason from the Fault below.
bool is_plot_file(const std::string& path) {
    const std::string ext = lower_extension(path);
    return ext == ".png" || ext == ".svg";
}

SpectrumLayout spectrum_layout() {
    return SpectrumLayout{};
}

void write_spectrum_plot(const float*, int32_t, double, const std::string& path,
                         const std::string&) {
    throw Fault("cannot draw '" + path + "': this build has no pictures (no cairo)");
}

void write_plot(const float*, int64_t, int, double, const std::string& path, const std::string&,
                const std::string&, const std::string& shown) {
    // As in the drawing build, the message gives the shown name, and path when that is empty.
    throw Fault("cannot draw '" + (shown.empty() ? path : shown) +
                "': this build has no pictures (no cairo)");
}

} // namespace zebhost
