// Pictures in a build without cairo: every picture is a script fault.
#include "plot.h"

#include <algorithm>

#include "words.h"

namespace zebhost {

double PlotLayout::x_of(double) const {
    return 0;
}

double PlotLayout::y_of(int, double, double) const {
    return 0;
}

PlotLayout plot_layout(int, int64_t) {
    return PlotLayout{};
}

double plot_amplitude(const float*, int64_t, int, int) {
    return 1.0;
}

bool is_plot_file(const std::string& path) {
    std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png" || ext == ".svg";
}

void write_plot(const float*, int64_t, int, double, const std::string& path, const std::string&,
                const std::string&) {
    throw Fault("cannot draw '" + path + "': this build has no pictures (no cairo)");
}

} // namespace zebhost
