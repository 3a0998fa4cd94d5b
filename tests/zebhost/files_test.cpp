// Files zebhost writes: a WAV file as every reader takes it, read back with
// libsndfile, and files replaced only when written whole.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "files.h"
#include "words.h"

namespace {

// A folder of this process's own, made fresh and removed at its end: the
// same tests run at once elsewhere (other builds) write the same names.
struct Folder {
    std::filesystem::path path;
    Folder() {
#if defined(_WIN32)
        const long id = _getpid();
#else
        const long id = getpid();
#endif
        path = std::filesystem::path(testing::TempDir()) / ("zebhost-files-" + std::to_string(id));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string temp_path(const char* name) {
    static Folder folder;
    return (folder.path / name).string();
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
