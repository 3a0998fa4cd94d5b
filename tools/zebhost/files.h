// Files of the script commands: the first channel of a sound file
// ("signal ... file"), matrices and delay lines written out ("write"), the
// float WAV header that recordings share, and files replaced only once
// written whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/kmr.h"

struct sf_private_tag; // libsndfile's SNDFILE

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
// reads ...)" (matrices.cpp).
std::string files_read_text();
// A sound file's sample rate (sound_files.cpp); throws Fault when it cannot be read.
double sound_file_rate(const std::string& path);

// How a sound file holds its samples, from its extension (.wav, .aif or
// .aiff, .flac) and the word after "as" (float, pcm16, pcm24, pcm32).
struct SoundFormat {
    int sndfile = 0; // libsndfile's format; 0: zebhost's own float WAV
    int bits = 0;    // of a PCM sample; 0 for float
    bool aiff = false;
    std::string text; // "FLAC pcm24"
};

// True for the extensions of sound files zebhost writes.
bool is_sound_file(const std::string& path);

// The format `path` is written in (`as`: the word after "as", if any), for
// `channels` at `sample_rate`. Throws Fault naming `path` for an unknown
// extension or sample format, or one the sound-file library cannot write
// (listing those it can), before anything is written. A .wav file without
// `as`, or "as float", is zebhost's own float WAV (write_wav_file).
SoundFormat sound_format_of(const std::string& path, const std::optional<std::string>& as,
                            int channels, double sample_rate);

// Samples written through libsndfile into an open file (which the caller
// closes after close()); PCM samples outside -1..1 are clipped and counted.
// Every method throws Fault naming `shown` when the file cannot be written.
class SoundFileWriter {
  public:
    SoundFileWriter(std::FILE* f, const std::string& shown, const SoundFormat& format, int channels,
                    double sample_rate);
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;
    // The frames written: all of them, or with keep_within_limit those
    // that fit in an AIFF file's 4 GiB (the rest are counted, not written).
    int64_t write(const float* frames, int64_t count);
    // Finishes the file (its header); a WAV past 4 GiB is then RF64.
    void close();
    int64_t clipped() const { return clipped_; }
    int64_t past_limit() const { return past_limit_; } // frames not written, keep_within_limit
    // A recording keeps what its file can hold: an AIFF file full at its
    // 4 GiB ends whole with what fits, where a single write is refused.
    bool keep_within_limit = false;
    bool rf64() const { return rf64_; }
    // The file's own I/O, for libsndfile's callbacks.
    std::FILE* file;
    std::string failure; // the first failed write's reason

  private:
    std::string shown_;
    SoundFormat format_;
    int channels_;
    ::sf_private_tag* sf_ = nullptr; // libsndfile's SNDFILE
    int64_t clipped_ = 0;
    int64_t past_limit_ = 0;
    uint64_t data_bytes_ = 0;
    bool rf64_ = false;
    std::vector<int32_t> ints_;
    std::vector<short> shorts_;
    void fail(const std::string& why);
};

// The console line of samples clipped into a PCM file, or "" for none.
std::string clipped_text(const std::string& shown, const SoundFormat& format, int64_t clipped);

// By extension: ".csv" (a line per row, "%.9g" values separated by commas),
// ".wav" (32-bit float, rows as frames, columns as channels, at sample_rate),
// ".aiff" or ".flac" (the same through libsndfile, in the format `as` gives:
// see sound_format_of), ".png" or ".svg" (a picture of the waveform, one
// lane per column, titled). Throws Fault for another extension, an `as` for
// a file that is not a sound file, or when the file cannot be written; an
// existing file of that name is then left as it was.
void write_matrix(const fmat* m, const std::string& path, double sample_rate,
                  const std::string& title, const std::string& lane_name = "column",
                  const std::optional<std::string>& as = std::nullopt);

// Runs write(temporary) for a file beside `path`, then renames it into
// place, so that the file is replaced only when it was written whole. A
// Fault from write (which names `path`, not the temporary) leaves no
// temporary behind.
void write_replacing(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write);

// The two steps of write_replacing, for a file written over a longer time
// (a recording): a temporary name beside `path`, unique to this writer and
// removed by remove_temporaries at a fatal signal, and the rename into
// place, which removes the temporary (and forgets it) and throws Fault
// when it fails; forget_temporary(t) after removing t oneself.
std::string temporary_beside(const std::string& path);
void rename_into_place(const std::string& temporary, const std::string& path);
void forget_temporary(const std::string& temporary);

// Removes every temporary file that a writer still has open. Safe to call
// from a signal handler (it allocates nothing and takes no lock).
void remove_temporaries();

// The file that writing `path` replaces: a symbolic link is followed to the
// file it names (the link stays, its target is replaced), so that the
// temporary lies beside that file. Throws Fault (naming `path`) for a
// directory or a loop of links.
std::string write_target(const std::string& path);

// A file being written over a longer time (a recording) is claimed for it:
// claim_file throws Fault naming `owner` of a file claimed already (by the
// same resolved target), and every write_replacing of a claimed file
// faults. release_file gives the claim back.
void claim_file(const std::string& path, const std::string& owner);
void release_file(const std::string& path);

// The text of errno after a failed write: "No space left on device".
std::string write_error();

// The header of such a WAV file of `count` frames (see write_wav_file);
// throws Fault (naming `shown`) when the shape or rate does not fit one.
std::string wav_header(const std::string& shown, int64_t count, int channels, double sample_rate);

// Data bytes a WAV header of wav_header holds: a recording with more is
// turned into the 64-bit form (RF64) when it ends. Lower limits are for
// tests of that form.
uint64_t wav_data_limit();
void set_wav_data_limit(uint64_t bytes);

// Turns a finished float WAV file of wav_header's form (header included,
// `count` frames after it) that holds more than wav_data_limit() into
// RF64, which libsndfile and sox read: the samples move up by the size of
// its larger header. Throws Fault (naming `shown`) when that fails.
void convert_to_rf64(std::FILE* f, const std::string& shown, int64_t count, int channels,
                     double sample_rate);

// A WAV file of 32-bit float samples, as every reader takes it: a format
// chunk with its extension size (0), a fact chunk with the frame count, then
// the interleaved samples. Throws Fault (naming `shown`) when the file
// cannot be written or would not be read back.
void write_wav_file(const std::string& file, const std::string& shown, const float* frames,
                    int64_t count, int channels, double sample_rate);

// WAV readers (libsndfile among them) take at most this many channels.
constexpr int max_wav_channels = 1024;

} // namespace zebhost
