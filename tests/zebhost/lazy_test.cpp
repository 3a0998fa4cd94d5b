// The drawing and sound-file libraries are opened when first needed: not
// at start, and when they cannot be opened, a picture or a sound file is a
// fault that says so. Built twice: with the libraries' names, and
// (ZEB_LAZY_MISSING) with names no library has.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "plot.h"
#include "support/own_folder.h"
#include "words.h"

namespace {

std::string temp_path(const char* name) {
    return zeb_test::own_path(name);
}

const std::vector<float> wave = {0.0f, 0.5f, -0.5f, 0.25f};

#if !defined(ZEB_LAZY_MISSING)

// Whether a library of that file name is mapped into this process.
bool loaded(const std::string& soname) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/" + soname) != std::string::npos;
}

TEST(LazyMedia, OpenedWhenFirstNeeded) {
    EXPECT_FALSE(loaded(ZEB_CAIRO_SONAME));
    EXPECT_FALSE(loaded(ZEB_SNDFILE_SONAME));
    zebhost::write_plot(wave.data(), 4, 1, 8000.0, temp_path("lazy.png"), "t", "column");
    EXPECT_TRUE(loaded(ZEB_CAIRO_SONAME));
    EXPECT_FALSE(loaded(ZEB_SNDFILE_SONAME));
    const std::string wav = temp_path("lazy.wav");
    zebhost::write_wav_file(wav, wav, wave.data(), 4, 1, 8000.0); // needs no library
    EXPECT_FALSE(loaded(ZEB_SNDFILE_SONAME));
    EXPECT_EQ(zebhost::read_first_channel(wav), wave);
    EXPECT_TRUE(loaded(ZEB_SNDFILE_SONAME));
}

#else

template <typename F> std::string fault_of(F f) {
    try {
        f();
    } catch (const zebhost::Fault& e) {
        return e.what();
    }
    return "no fault";
}

TEST(LazyMedia, ALibraryThatCannotBeOpenedIsAFaultThatSaysSo) {
    const std::string png = temp_path("missing.png");
    EXPECT_EQ(fault_of([&] { zebhost::write_plot(wave.data(), 4, 1, 8000.0, png, "t", "c"); })
                  .rfind("cannot draw '" + png +
                             "': the drawing library cannot be loaded: " + ZEB_CAIRO_SONAME,
                         0),
              0u);
    const std::string wav = temp_path("missing.wav");
    zebhost::write_wav_file(wav, wav, wave.data(), 4, 1, 8000.0);
    EXPECT_EQ(fault_of([&] { zebhost::read_first_channel(wav); })
                  .rfind("cannot read '" + wav +
                             "': the sound-file library cannot be loaded: " + ZEB_SNDFILE_SONAME,
                         0),
              0u);
}

#endif

} // namespace
