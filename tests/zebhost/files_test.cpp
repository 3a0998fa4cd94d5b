// Files zebhost writes: a WAV file as every reader takes it, read back with
// libsndfile, and files replaced only when written whole.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "support/own_folder.h"
#include "words.h"

namespace {

std::string temp_path(const char* name) {
    return zeb_test::own_path(name);
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(k)]);
    return v;
}

uint32_t u16_at(const std::string& bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

// Files beside `path` that a write left behind.
int leftovers(const std::string& path) {
    const std::filesystem::path p(path);
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path()))
        if (e.path().filename().string().rfind(p.filename().string() + ".", 0) == 0)
            ++n;
    return n;
}

// The format chunk has its extension size, as sox wants of a float file, and
// a fact chunk gives the frames; libsndfile reads the samples back.
TEST(WavFile, HeaderAsReadersExpectAndSamplesReadBack) {
    const int channels = 3;
    const int64_t frames = 5;
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 0.25f * static_cast<float>(i) - 1.0f;
    const std::string path = temp_path("three.wav");
    zebhost::write_wav_file(path, path, v.data(), frames, channels, 8000.0);
    const std::string b = contents(path);
    ASSERT_EQ(b.size(), 58 + v.size() * 4);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), b.size() - 8);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 18u);           // format chunk with its extension size
    EXPECT_EQ(u16_at(b, 20), 3u);            // IEEE float
    EXPECT_EQ(u16_at(b, 22), 3u);            // channels
    EXPECT_EQ(u32_at(b, 24), 8000u);         // rate
    EXPECT_EQ(u32_at(b, 28), 8000u * 3 * 4); // bytes per second
    EXPECT_EQ(u16_at(b, 32), 12u);           // bytes per frame
    EXPECT_EQ(u16_at(b, 34), 32u);           // bits
    EXPECT_EQ(u16_at(b, 36), 0u);            // extension size
    EXPECT_EQ(b.substr(38, 4), "fact");
    EXPECT_EQ(u32_at(b, 42), 4u);
    EXPECT_EQ(u32_at(b, 46), 5u); // frames
    EXPECT_EQ(b.substr(50, 4), "data");
    EXPECT_EQ(u32_at(b, 54), v.size() * 4);

    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> back(v.size());
    EXPECT_EQ(sf_readf_float(f, back.data(), frames), frames);
    sf_close(f);
    EXPECT_EQ(back, v);
}

// A write that fails, before its file exists or part way through it, leaves
// the file that was there and nothing beside it.
TEST(WriteReplacing, ReplacesOnlyWhatWasWrittenWhole) {
    const std::string path = temp_path("replaced.csv");
    { std::ofstream(path, std::ios::binary) << "old\n"; }
    EXPECT_THROW(zebhost::write_replacing(path,
                                          [&](const std::string& temporary) {
                                              std::ofstream(temporary, std::ios::binary)
                                                  << "partial";
                                              throw zebhost::Fault("cannot write: no");
                                          }),
                 zebhost::Fault);
    EXPECT_EQ(contents(path), "old\n");
    EXPECT_EQ(leftovers(path), 0);

    fmat wide{};
    std::vector<float> values(2000, 1.0f);
    wide.values = values.data();
    wide.m = 1;
    wide.n = 2000;
    const std::string wav = temp_path("wide.wav");
    { std::ofstream(wav, std::ios::binary) << "old\n"; }
    try {
        zebhost::write_matrix(&wide, wav, 8000.0, "t");
        ADD_FAILURE() << "2000 channels written";
    } catch (const zebhost::Fault& e) {
        EXPECT_NE(std::string(e.what()).find("2000 channels, more than the 1024"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(contents(wav), "old\n");
    EXPECT_EQ(leftovers(wav), 0);

    zebhost::write_replacing(path, [&](const std::string& temporary) {
        EXPECT_NE(temporary, path);
        std::ofstream(temporary, std::ios::binary) << "new\n";
    });
    EXPECT_EQ(contents(path), "new\n");
    EXPECT_EQ(leftovers(path), 0);

    // What is there cannot be replaced by a file: refused before writing.
    const std::string dir = temp_path("taken.csv");
    std::filesystem::create_directories(dir);
    bool written = false;
    try {
        zebhost::write_replacing(dir, [&](const std::string& temporary) {
            written = true;
            std::ofstream(temporary, std::ios::binary) << "new\n";
        });
        ADD_FAILURE() << "a directory replaced";
    } catch (const zebhost::Fault& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + dir + "': it is a directory");
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(leftovers(dir), 0);
}

} // namespace

namespace {

// A float WAV file of wav_header's form grown past the limit becomes RF64:
// libsndfile reads it as such, with every frame; under the limit, it stays
// a WAV file.
TEST(WavFile, PastTheLimitBecomesRf64) {
    const int channels = 2;
    const int64_t frames = 400000; // over 3 MiB: the samples move in several pieces
    std::vector<float> v(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i) * 0.001f;
    const uint64_t saved = zebhost::wav_data_limit();
    zebhost::set_wav_data_limit(16000);
    const std::string path = temp_path("rf64.wav");
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    const std::string header = zebhost::wav_header(path, 0, channels, 48000.0);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fwrite(v.data(), sizeof(float) * channels, static_cast<size_t>(frames), f);
    zebhost::convert_to_rf64(f, path, frames, channels, 48000.0);
    std::fclose(f);
    zebhost::set_wav_data_limit(saved);
    EXPECT_EQ(contents(path).substr(0, 4), "RF64");
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, frames);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<float> back(v.size());
    EXPECT_EQ(sf_readf_float(in, back.data(), frames), frames);
    sf_close(in);
    EXPECT_EQ(back, v);
    std::remove(path.c_str());
}

} // namespace

// ---- sound files in other formats, through libsndfile ----

namespace {

struct Read {
    SF_INFO info{};
    std::vector<float> frames;
};

Read read_sound(const std::string& path) {
    Read r;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
    EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!f)
        return r;
    r.frames.resize(static_cast<size_t>(r.info.frames * r.info.channels));
    EXPECT_EQ(sf_readf_float(f, r.frames.data(), r.info.frames), r.info.frames);
    sf_close(f);
    return r;
}

// Whether this build's libsndfile writes the format (a build may know of
// FLAC and still lack its encoder).
bool library_writes(int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    const std::string path = temp_path("probe");
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f)
        sf_close(f);
    std::remove(path.c_str());
    return f != nullptr;
}

std::string fault_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const zebhost::Fault& e) {
        return e.what();
    }
    return "(no fault)";
}

} // namespace

// Each extension and sample format, read back as libsndfile reads it (a
// PCM WAV is libsndfile's, in the extensible form of the format chunk):
// float exactly, PCM within one step of its last bit (half a step but at the
// top, where 1.0 is the highest step).
TEST(SoundFormats, EachWrittenAndReadBack) {
    struct Case {
        const char* name;
        const char* as; // null: none
        int format;     // what libsndfile finds
        int bits;       // 0: float
    };
    const Case cases[] = {
        {"f.wav", nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"p16.wav", "pcm16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16},
        {"p24.wav", "pcm24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24},
        {"p32.wav", "pcm32", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 32},
        {"f.aiff", nullptr, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
        {"p16.aif", "pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
        {"p24.aiff", "pcm24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
        {"p32.aiff", "pcm32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32},
        {"d.flac", nullptr, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
        {"p16.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
    };
    // two channels: the extremes, zero, small values and a sweep of -1..1
    std::vector<float> values = {-1.0f, 1.0f, 0.0f, 1e-7f, -3e-5f, 0.49999f};
    for (int k = 0; k <= 2000; ++k)
        values.push_back(static_cast<float>(std::sin(k * 0.0137) * (k % 7 == 0 ? 1.0 : 0.9)));
    if (values.size() % 2)
        values.push_back(0.25f);
    fmat m{};
    m.values = values.data();
    m.m = static_cast<int32_t>(values.size() / 2);
    m.n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path(c.name);
        const std::optional<std::string> as =
            c.as ? std::optional<std::string>(c.as) : std::nullopt;
        if (!library_writes(c.format)) { // a build without FLAC: refused, naming what it writes
            const std::string fault =
                fault_of([&] { zebhost::write_matrix(&m, path, 44100.0, "t", "column", as); });
            EXPECT_NE(fault.find("the sound-file library writes .wav as float|pcm16"),
                      std::string::npos)
                << fault;
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        zebhost::write_matrix(&m, path, 44100.0, "t", "column", as);
        const Read r = read_sound(path);
        EXPECT_EQ(r.info.format, c.format);
        EXPECT_EQ(r.info.channels, 2);
        EXPECT_EQ(r.info.samplerate, 44100);
        ASSERT_EQ(r.frames.size(), values.size());
        const double step = c.bits ? std::ldexp(1.0, 1 - c.bits) : 0.0;
        for (size_t k = 0; k < values.size(); ++k) {
            const double tolerance = values[k] < 1.0f ? step / 2 : step;
            ASSERT_LE(std::fabs(double(r.frames[k]) - values[k]), tolerance)
                << "sample " << k << " " << values[k];
        }
        if (c.bits) { // -1 is a step of its own
            EXPECT_EQ(r.frames[0], -1.0f);
        }
        EXPECT_EQ(leftovers(path), 0);
    }
}

// A .wav without a format, or "as float", is zebhost's own float WAV, byte
// for byte; any other format is libsndfile's.
TEST(SoundFormats, FloatWavIsZebhostsOwn) {
    std::vector<float> values = {0.5f, -0.25f, 2.0f, -3.0f};
    fmat m{};
    m.values = values.data();
    m.m = 4;
    m.n = 1;
    const std::string plain = temp_path("plain.wav"), as_float = temp_path("as_float.wav"),
                      own = temp_path("own.wav");
    zebhost::write_matrix(&m, plain, 8000.0, "t");
    zebhost::write_matrix(&m, as_float, 8000.0, "t", "column", std::string("float"));
    zebhost::write_wav_file(own, own, values.data(), 4, 1, 8000.0);
    EXPECT_EQ(contents(plain), contents(own));
    EXPECT_EQ(contents(as_float), contents(own));
    EXPECT_EQ(zebhost::sound_format_of(plain, std::nullopt, 1, 8000.0).sndfile, 0);
}

// What cannot be written is refused before any file is made, saying what
// can be.
TEST(SoundFormats, RefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* as;
        int channels;
        const char* fault;
    };
    const Case cases[] = {
        {"x.ogg", nullptr, 1, "unknown file type (use .csv, .wav, .aiff, .flac, .png or .svg)"},
        {"x.wav", "pcm8", 1,
         "unknown sample format 'pcm8' (float, pcm16, pcm24 or pcm32; did you mean 'pcm16'?)"},
        {"x.aiff", "PCM16", 1, "unknown sample format 'PCM16'"},
        {"x.flac", "float", 1,
         "as FLAC float: the sound-file library writes .wav as float|pcm16|pcm24|pcm32, .aiff as "
         "float|pcm16|pcm24|pcm32"},
        {"x.flac", "pcm32", 1, "as FLAC pcm32: the sound-file library writes"},
        {"x.csv", "pcm16", 1, "x.csv' as pcm16: a sample format is for a sound file"},
        {"x.png", "pcm16", 1, "a picture is drawn 'as spectrum' or as it is"},
        {"x.wav", "pcm16", 2000, "cannot write 2000 channels at 8000 Hz as WAV pcm16"},
    };
    std::vector<float> values(4000, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path(c.name);
        fmat m{};
        m.values = values.data();
        m.m = 2;
        m.n = c.channels;
        const std::optional<std::string> as =
            c.as ? std::optional<std::string>(c.as) : std::nullopt;
        const std::string fault =
            fault_of([&] { zebhost::write_matrix(&m, path, 8000.0, "t", "column", as); });
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(leftovers(path), 0);
    }
}

// PCM clips what lies outside -1..1 (a value that is not a number is 0),
// and counts it; float keeps it.
TEST(SoundFormats, PcmClipsAndCounts) {
    const float nan = std::nanf("");
    std::vector<float> values = {2.0f, -3.0f, 0.5f, nan, 1.0f, -1.0f, 1.0000001f};
    const std::string path = temp_path("clip.wav");
    const zebhost::SoundFormat format =
        zebhost::sound_format_of(path, std::string("pcm16"), 1, 8000.0);
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    int64_t clipped = 0;
    {
        zebhost::SoundFileWriter w(f, path, format, 1, 8000.0);
        w.write(values.data(), 4);
        w.write(values.data() + 4, 3);
        w.close();
        clipped = w.clipped();
    }
    std::fclose(f);
    EXPECT_EQ(clipped, 4);
    const float top = 32767.0f / 32768.0f;
    const Read r = read_sound(path);
    EXPECT_EQ(r.frames, (std::vector<float>{top, -1.0f, 0.5f, 0.0f, top, -1.0f, top}));
    EXPECT_EQ(zebhost::clipped_text("clip.wav", format, clipped),
              "warning: 4 samples of 'clip.wav' clipped to -1..1 (WAV pcm16 holds no more; "
              "write as float to keep them)");
    EXPECT_EQ(zebhost::clipped_text("clip.wav", format, 0), "");
}

// An AIFF file counts its bytes in 32 bits: one that would hold more is a
// fault that says what to write instead, and no file (the limit lowered, as
// for the RF64 test).
// A recording keeps what an AIFF file can hold: the writer takes the frames
// that fit, counts the rest, and the file ends whole with what it holds.
TEST(SoundFormats, ARecordingsAiffKeepsWhatFits) {
    std::vector<float> values(1000, 0.5f);
    const std::string path = temp_path("kept.aiff");
    const uint64_t saved = zebhost::wav_data_limit();
    zebhost::set_wav_data_limit(1000); // 500 frames of pcm16
    const zebhost::SoundFormat format = zebhost::sound_format_of(path, "pcm16", 1, 8000.0);
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_TRUE(f);
    int64_t written = 0, second = 0, past = 0;
    {
        zebhost::SoundFileWriter w(f, path, format, 1, 8000.0);
        w.keep_within_limit = true;
        written = w.write(values.data(), 400);
        second = w.write(values.data(), 400);
        w.close();
        past = w.past_limit();
    }
    std::fclose(f);
    zebhost::set_wav_data_limit(saved);
    EXPECT_EQ(written, 400);
    EXPECT_EQ(second, 100);
    EXPECT_EQ(past, 300);
    const auto read = read_sound(path);
    ASSERT_EQ(read.frames.size(), 500u);
    EXPECT_EQ(read.frames.back(), 0.5f);
}

TEST(SoundFormats, AiffPastItsLimitIsAFault) {
    std::vector<float> values(1000, 0.5f);
    fmat m{};
    m.values = values.data();
    m.m = 1000;
    m.n = 1;
    const std::string path = temp_path("big.aiff");
    const uint64_t saved = zebhost::wav_data_limit();
    zebhost::set_wav_data_limit(1000);
    const std::string fault =
        fault_of([&] { zebhost::write_matrix(&m, path, 8000.0, "t", "column", "pcm16"); });
    zebhost::set_wav_data_limit(saved);
    EXPECT_NE(fault.find("big.aiff': more than the 4 GiB an AIFF file holds (write a .wav, which "
                         "becomes RF64, or a .flac)"),
              std::string::npos)
        << fault;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(leftovers(path), 0);
    zebhost::write_matrix(&m, path, 8000.0, "t", "column", "pcm16"); // 2000 bytes fit now
    EXPECT_EQ(read_sound(path).frames.size(), 1000u);
}
