#include "progress.h"

#include <atomic>
#include <cstdio>

#include "embed/embed.h"

namespace zebhost {
namespace {

// Console lines may be echoed from the scheduler thread in real time.
std::atomic<bool> shown{false};
std::atomic<size_t> shown_length{0};

} // namespace

void progress_draw(const std::string& text) {
    static const bool hooked = [] {
        embed::console_set_before_echo(progress_end_line);
        return true;
    }();
    (void)hooked;
    // Blanks over what a longer line left.
    const size_t before = shown.load() ? shown_length.load() : 0;
    const int pad = before > text.size() ? static_cast<int>(before - text.size()) : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), pad, "");
    std::fflush(stderr);
    shown_length.store(text.size());
    shown.store(true);
}

void progress_end_line() {
    if (shown.exchange(false))
        std::fputc('\n', stderr);
}

} // namespace zebhost
