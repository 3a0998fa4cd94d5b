// The console: one line at a time to a sink, stdout by default.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "maxapi_internal.h"

namespace {

struct console_state {
    // Recursive: a sink may itself post.
    std::recursive_mutex lock;
    void (*sink)(const char* line, void* ctx) = nullptr;
    void* ctx = nullptr;
};

console_state& console() {
    static console_state* state = new console_state;
    return *state;
}

void vline(const char* fmt, va_list ap) {
    if (!fmt) {
        sim_console_line("");
        return;
    }
    char small[256];
    va_list again;
    va_copy(again, ap);
    int length = std::vsnprintf(small, sizeof small, fmt, ap);
    if (length < 0) {
        va_end(again);
        sim_console_line("post: bad format");
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        sim_console_line(small);
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    sim_console_line(text.c_str());
}

} // namespace

void sim_console_line(const char* text) {
    if (!text)
        text = "";
    console_state& c = console();
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    if (c.sink) {
        c.sink(text, c.ctx);
        return;
    }
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A null sink restores the default.
void sim_console_set_sink(void (*sink)(const char* line, void* ctx), void* ctx) {
    console_state& c = console();
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    c.sink = sink;
    c.ctx = sink ? ctx : nullptr;
}

void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline(fmt, ap);
    va_end(ap);
}

namespace {
std::atomic<int32_t> host_faults{0};
}

void sim_host_fault(const char* fmt, ...) {
    host_faults.fetch_add(1, std::memory_order_relaxed);
    va_list ap;
    va_start(ap, fmt);
    vline(fmt, ap);
    va_end(ap);
}

int32_t sim_host_fault_count(void) {
    return host_faults.load(std::memory_order_relaxed);
}

namespace maxapi {

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline(fmt, ap);
    va_end(ap);
}

} // namespace maxapi
