// Files of the script commands: the first channel of a sound file
// ("signal ... file"), matrices and delay lines written out ("write"), the
// float WAV header that recordings share, and files replaced only once
// written whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/kmr.h"

namespace zebhost {

// Why `path` cannot be opened as an input file, or "" for a regular file.
// A missing file is told with the path as resolved and the folder it was
// looked for in; a directory, a FIFO, a device or a socket is refused
// without being opened (opening a FIFO would wait for a writer).
std::string input_file_problem(const std::string& path);

// The first channel of a sound file (sound_files.cpp); throws Fault when it
// cannot be read whole.
std::vector<float> read_first_channel(const std::string& path);
// What zebhost reads, for the fault of a file it cannot read: " (zebhost
// reads ...)" (matrix_values.cpp).
std::string files_read_text();
// A sound file's sample rate (sound_files.cpp); throws Fault when it cannot be read.
double sound_file_rate(const std::string& path);

// By extension: ".csv" (a line per row, "%.9g" values separated by commas),
// ".wav" (32-bit float, rows as frames, columns as channels, at sample_rate),
// ".png" or ".svg" (a picture of the waveform, one lane per column, titled).
// Throws Fault for another extension or when the file cannot be written; an
// existing file of that name is then left as it was.
void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name = "column");

// Runs write(temporary) for a file beside `path`, then renames it into
// place, so that the file is replaced only when it was written whole. A
// Fault from write (which names `path`, not the temporary) leaves no
// temporary behind.
void write_replacing(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write);

// The two steps of write_replacing, for a file written over a longer time
// (a recording): the temporary name beside `path`, and the rename into
// place, which removes the temporary and throws Fault when it fails.
std::string temporary_beside(const std::string& path);
void rename_into_place(const std::string& temporary, const std::string& path);

// The header of such a WAV file of `count` frames (see write_wav_file);
// throws Fault (naming `shown`) when the shape or rate does not fit one.
std::string wav_header(const std::string& shown, int64_t count, int channels, double sample_rate);

// A WAV file of 32-bit float samples, as every reader takes it: a format
// chunk with its extension size (0), a fact chunk with the frame count, then
// the interleaved samples. Throws Fault (naming `shown`) when the file
// cannot be written or would not be read back.
void write_wav_file(const std::string& file, const std::string& shown, const float* frames,
                    int64_t count, int channels, double sample_rate);

// WAV readers (libsndfile among them) take at most this many channels.
constexpr int max_wav_channels = 1024;

} // namespace zebhost
