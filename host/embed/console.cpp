// Console capture: every line the stand-in posts is kept for console_take
// and, unless echo is off, written to standard output at once.
#include <cstdio>
#include <vector>

#include "internal.h"

namespace zh {
namespace {

struct Console {
    std::mutex mutex; // lines may come from the scheduler thread in real time
    std::vector<std::string> lines;
    bool echo = true;
};

Console& console() {
    static auto* c = new Console;
    return *c;
}

void console_sink(const char* line, void*) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.lines.emplace_back(line ? line : "");
    if (c.echo) {
        std::fputs(c.lines.back().c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

} // namespace

void console_set_echo(bool echo) {
    detail::ensure_init();
    std::lock_guard<std::mutex> lock(console().mutex);
    console().echo = echo;
}

std::vector<std::string> console_take() {
    detail::ensure_init();
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(console().mutex);
    taken.swap(console().lines);
    return taken;
}

int host_fault_count() {
    return sim_host_fault_count();
}

namespace detail {

void install_console_sink() {
    sim_console_set_sink(console_sink, nullptr);
}

} // namespace detail
} // namespace zh
