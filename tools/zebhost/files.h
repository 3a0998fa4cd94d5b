// Sound and matrix files of the script commands "signal ... file" and
// "write matrix".
#pragma once

#include <string>
#include <vector>

#include "host/kmr.h"

namespace zebhost {

// The first channel of a sound file; throws Fault when it cannot be read.
std::vector<float> read_first_channel(const std::string& path);
// A sound file's sample rate (sound_files.cpp); throws Fault when it cannot be read.
double sound_file_rate(const std::string& path);

// By extension: ".csv" (a line per row, "%.9g" values separated by commas),
// ".wav" (32-bit float, rows as frames, columns as channels, at sample_rate),
// ".png" or ".svg" (a picture of the waveform, one lane per column, titled).
// Throws Fault for another extension or when the file cannot be written.
void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name = "column");

} // namespace zebhost
