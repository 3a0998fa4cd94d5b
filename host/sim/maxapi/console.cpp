// The console: one line at a time to a sink, stdout by default. Each line
// has a kind (a post, an error, a host fault) and, where known, the object
// it is about.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "maxapi_internal.h"

namespace {

// Formats console lines and hands each to the sink, or to stdout when none is set. post,
// sim_console_error, sim_host_fault and maxapi::error differ in the kind and object they pass, and
// share vline, which formats the text and calls sim_console_emit. That adds the thread's current
// method box and delivers the line under the lock, so lines from several threads do not mix.
struct console_state {
    // Recursive: a sink may itself post.
    std::recursive_mutex lock;
    void (*sink)(const sim_console_entry* entry, void* ctx) = nullptr;
    void* ctx = nullptr;
};

console_state& console() {
    static console_state* state = new console_state;
    return *state;
}

std::atomic<int32_t> host_faults{0};

void vline(int32_t kind, void* object, const char* fmt, va_list ap) {
    if (!fmt) {
        sim_console_emit(kind, object, "");
        return;
    }
    char small[256];
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, ended on every way
    // out.
    va_copy(again, ap);
    int length = std::vsnprintf(small, sizeof small, fmt, ap);
    if (length < 0) {
        va_end(again);
        sim_console_emit(kind, object, "post: bad format");
        return;
    }
    // length leaves out the terminator: 255 characters fit in `small`, 256 take the longer way
    // through the string.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        sim_console_emit(kind, object, small);
        return;
    }
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    sim_console_emit(kind, object, text.c_str());
}

} // namespace

using maxapi::this_thread;

void sim_console_emit(int32_t kind, void* object, const char* text) {
    // The entry lives on this stack frame, so a sink that wants to keep it must copy it and its
    // text.
    const sim_console_entry entry{text ? text : "", kind, object, this_thread.method_box};
    console_state& c = console();
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    if (c.sink) {
        c.sink(&entry, c.ctx);
        return;
    }
    std::fputs(entry.text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

t_object* sim_method_box(void) {
    return this_thread.method_box;
}

// Returns the previous box so that the caller can put it back afterwards.
t_object* sim_method_box_set(t_object* x) {
    t_object* previous = this_thread.method_box;
    this_thread.method_box = x;
    return previous;
}

void sim_console_line(const char* text) {
    sim_console_emit(SIM_CONSOLE_POST, nullptr, text);
}

// A null sink restores the default.
void sim_console_set_sink(void (*sink)(const sim_console_entry* entry, void* ctx), void* ctx) {
    console_state& c = console();
    // Waits for a sink call under way on another thread, so once this returns the old sink and ctx
    // are no longer in use there.
    std::lock_guard<std::recursive_mutex> hold(c.lock);
    c.sink = sink;
    c.ctx = sink ? ctx : nullptr;
}

void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline(SIM_CONSOLE_POST, nullptr, fmt, ap);
    va_end(ap);
}

void sim_console_error(void* object, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline(SIM_CONSOLE_ERROR, object, fmt, ap);
    va_end(ap);
}

void sim_host_fault(void* object, const char* fmt, ...) {
    // Counted before the line goes out, so a sink that asks for the count already finds this fault
    // in it.
    host_faults.fetch_add(1, std::memory_order_relaxed);
    va_list ap;
    va_start(ap, fmt);
    vline(SIM_CONSOLE_FAULT, object, fmt, ap);
    va_end(ap);
}

int32_t sim_host_fault_count(void) {
    return host_faults.load(std::memory_order_relaxed);
}

namespace maxapi {

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vline(SIM_CONSOLE_ERROR, nullptr, fmt, ap);
    va_end(ap);
}

} // namespace maxapi
