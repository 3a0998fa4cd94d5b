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

    // Written whole, but what is there cannot be replaced by a file.
    const std::string dir = temp_path("taken.csv");
    std::filesystem::create_directories(dir);
    try {
        zebhost::write_replacing(dir, [&](const std::string& temporary) {
            std::ofstream(temporary, std::ios::binary) << "new\n";
        });
        ADD_FAILURE() << "a directory replaced";
    } catch (const zebhost::Fault& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("cannot write '" + dir + "': it cannot be replaced (", 0),
            0u)
            << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(leftovers(dir), 0);
}

} // namespace
