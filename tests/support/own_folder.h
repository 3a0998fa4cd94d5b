// A folder of the running test's own for the files it writes: made fresh
// under the system's temporary folder on first use, with a name no other
// test, run or user has, and removed with everything in it as the test ends.
// Fixed names in a shared temporary folder let one stray file fail every
// later run on the machine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zeb_test {

namespace own_folder_detail {

struct State {
    std::filesystem::path dir;
    const testing::TestInfo* test = nullptr;
    bool listening = false;
};

inline State& state() {
    static State s;
    return s;
}

inline void remove_current() {
    State& s = state();
    if (!s.dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(s.dir, ignored);
    }
    s.dir.clear();
    s.test = nullptr;
}

class Remover : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { remove_current(); }
};

} // namespace own_folder_detail

inline std::filesystem::path own_folder() {
    using namespace own_folder_detail;
    State& s = state();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (s.test == test && !s.dir.empty())
        return s.dir;
    remove_current();
    if (!s.listening) {
        testing::UnitTest::GetInstance()->listeners().Append(new Remover);
        s.listening = true;
    }
    std::string stem = "zeb-test";
    if (test)
        stem += std::string("-") + test->test_suite_name() + "." + test->name();
    for (char& c : stem)
        if (c == '/' || c == '\\')
            c = '_';
    std::random_device entropy;
    const std::filesystem::path base(testing::TempDir());
    for (int tries = 0; tries < 100; ++tries) {
        const std::filesystem::path dir = base / (stem + "-" + std::to_string(entropy()));
        std::error_code error;
        if (std::filesystem::create_directory(dir, error)) { // false if it exists
            s.dir = dir;
            s.test = test;
            return dir;
        }
    }
    ADD_FAILURE() << "cannot make a folder of this test's own under " << base.string();
    return base;
}

// The path of a file NAME in the running test's own folder.
inline std::string own_path(const std::string& name) {
    return (own_folder() / name).string();
}

} // namespace zeb_test
