// Console capture: every line the stand-in posts is kept for console_take
// and, unless echo is off, written to standard output at once.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "internal.h"

namespace embed {
namespace {

// Collects console entries from the simulator's sink into one process-wide list, which a take
// swaps out whole, so a line is handed out only once. The mutex guards the list and the echo
// settings. The pending flag changes only under that mutex but is read without it, so polling an
// empty console stays cheap. Entries arrive here only after install_console_sink has run.
struct Console {
    std::mutex mutex; // lines may come from the scheduler thread in real time
    std::vector<ConsoleLine> lines;
    std::atomic<bool> pending{false}; // lines are waiting: taking none needs no lock
    bool echo = true;
    int echo_error = 0;
    void (*before_echo)() = nullptr;
};

Console& console() {
    // Never deleted, so a line posted during static destruction still finds a live mutex.
    static auto* c = new Console;
    return *c;
}

void console_sink(const sim_console_entry* e, void*) {
    Console& c = console();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Any kind other than fault or error counts as Post.
    const ConsoleLine::Kind kind = e->kind == SIM_CONSOLE_FAULT   ? ConsoleLine::Fault
                                   : e->kind == SIM_CONSOLE_ERROR ? ConsoleLine::Error
                                                                  : ConsoleLine::Post;
    c.lines.push_back({e->text, kind, static_cast<t_object*>(e->object), e->box});
    c.pending.store(true, std::memory_order_release);
    if (c.echo) {
        // The hook runs with the mutex held: calling console_set_echo or console_take_lines from
        // it would deadlock.
        if (c.before_echo)
            c.before_echo();
        errno = 0;
        bool ok = std::fputs(c.lines.back().text.c_str(), stdout) >= 0;
        // The call stands before "&& ok" so that the newline and the flush are still tried after a
        // failed write.
        ok = std::fputc('\n', stdout) != EOF && ok;
        ok = std::fflush(stdout) == 0 && ok;
        // Only the first failure is kept, with EIO when errno stayed 0.
        if (!ok && c.echo_error == 0)
            c.echo_error = errno ? errno : EIO;
    }
}

} // namespace

void console_set_echo(bool echo) {
    detail::ensure_init();
    std::lock_guard<std::mutex> lock(console().mutex);
    console().echo = echo;
}

std::vector<ConsoleLine> console_take_lines() {
    detail::ensure_init();
    std::vector<ConsoleLine> taken;
    Console& c = console();
    // A line posted just after this check waits for the next take.
    if (!c.pending.load(std::memory_order_acquire))
        return taken;
    std::lock_guard<std::mutex> lock(c.mutex);
    taken.swap(c.lines);
    c.pending.store(false, std::memory_order_relaxed);
    return taken;
}

bool console_has_lines() {
    return console().pending.load(std::memory_order_acquire);
}

std::vector<std::string> console_take() {
    std::vector<std::string> texts;
    for (ConsoleLine& line : console_take_lines())
        texts.push_back(std::move(line.text));
    return texts;
}

void console_set_before_echo(void (*hook)()) {
    std::lock_guard<std::mutex> lock(console().mutex);
    console().before_echo = hook;
}

int console_echo_error() {
    std::lock_guard<std::mutex> lock(console().mutex);
    return console().echo_error;
}

void console_post(const std::string& text) {
    detail::ensure_init();
    sim_console_line(text.c_str());
}

int host_fault_count() {
    return sim_host_fault_count();
}

namespace detail {

void install_console_sink() {
    sim_console_set_sink(console_sink, nullptr);
}

} // namespace detail
} // namespace embed
