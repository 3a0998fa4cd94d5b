// Delay lines shown, listed and written in part (recordings.cpp records them). A
// line's samples are found by package time as its writer maps them: the
// vector that ended at the line's time starts at write_pos, so time t is
// ring frame write_pos + t - (line_time - vector_size), taken modulo the
// ring's size. The ring holds the history of times line_time - size up to
// line_time; the frames from write_pos + vector_size on are also the next
// ones the writer overwrites, so what frames added into a line have put
// there leaves it, as its output, just before that.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "delayline_view.h"
#include "files.h"
#include "interp.h"

namespace zebhost {
namespace {

// The ring frame of package time t.
int64_t frame_of(const DelaylineView& v, int64_t t) {
    const int64_t start = static_cast<int64_t>(v.line_time) - v.vector_size;
    int64_t f = (v.write_pos + (t - start)) % v.size;
    return f < 0 ? f + v.size : f;
}

// Frames of package times first ... first + count - 1, channels interleaved,
// appended to out. The caller holds the line still (zh::inspect).
void append_times(const DelaylineView& v, int64_t first, int64_t count, std::vector<float>& out) {
    const size_t channels = static_cast<size_t>(v.channels);
    for (int64_t t = first; t < first + count; ++t) {
        const float* frame = v.buffer + frame_of(v, t) * v.channels;
        out.insert(out.end(), frame, frame + channels);
    }
}

// A ring to read, and a time to read it by (a line's time is set when its
// owner starts processing; before that it holds whatever memory held).
bool sized(const DelaylineView& v) {
    return v.buffer && v.size > 0 && v.channels > 0 && v.vector_size > 0 &&
           std::fabs(v.line_time) < 9e15;
}

std::string text_of(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

std::string count_text(int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// A table on the console: each column as wide as its widest value among the
// rows shown, the row's number in front.
void post_rows(const float* values, int32_t rows, int32_t cols, int64_t total) {
    std::vector<std::vector<std::string>> cells(static_cast<size_t>(rows));
    std::vector<size_t> width(static_cast<size_t>(cols), 0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            cells[r].push_back(float_text(values[static_cast<size_t>(r) * cols + c]));
            width[c] = std::max(width[c], cells[r].back().size());
        }
    const size_t index_width = std::to_string(std::max(rows - 1, 0)).size();
    for (int32_t r = 0; r < rows; ++r) {
        std::string line = std::to_string(r);
        line.insert(0, index_width - line.size() + 2, ' ');
        line += ':';
        for (int32_t c = 0; c < cols; ++c)
            line += std::string(width[c] - cells[r][c].size() + 1, ' ') + cells[r][c];
        zh::console_post(line);
    }
    if (total > rows)
        zh::console_post("  ... " + std::to_string(total - rows) + " more rows");
}

std::string shape_text(const DelaylineView& v) {
    return count_text(v.size, "frame") + " x " + count_text(v.channels, "channel");
}

} // namespace

void show_delayline(Script& s, const std::vector<Word>& w) {
    const char* usage = "show delayline NAME [ROWS] [in LABEL]";
    need(w.size() >= 3, usage);
    size_t end;
    zh::Patcher* from = scope_of(s, w, 3, &end);
    need(end == 3 || end == 4, usage);
    const std::string name = symbol_of(w[2], "a delay-line name");
    const int32_t wanted = end == 4 ? index_of(w[3], "the row count") : 16;
    const DelaylineView* line = find_line(name, from);
    DelaylineView v;
    std::vector<float> values;
    zh::inspect([&] {
        std::memcpy(&v, line, sizeof v);
        if (sized(v))
            append_times(v, static_cast<int64_t>(v.line_time) - v.size, std::min(wanted, v.size),
                         values);
    });
    if (!sized(v)) {
        zh::console_post("delayline " + name + ": no ring yet (signal processing sizes it)");
        return;
    }
    const int64_t oldest = static_cast<int64_t>(v.line_time) - v.size;
    zh::console_post("delayline " + name + ": " + shape_text(v) + ", line time " +
                     text_of(v.line_time) + ", oldest first from time " + std::to_string(oldest));
    post_rows(values.data(), std::min(wanted, v.size), v.channels, v.size);
}

void show_delaylines(Script& s, const std::vector<Word>& w) {
    need(w.size() == 2, "show delaylines");
    struct Entry {
        std::string name, scope;
        const DelaylineView* line;
    };
    std::vector<Entry> entries;
    auto consider = [&](const zh::NameDefinition& d, const std::string& where) {
        hxs_class* c = kmrrte_atom_get_class(&d.value);
        t_symbol* class_name = c ? hxs_class_get_name(c) : nullptr;
        if (!class_name || std::strcmp(class_name->s_name, delayline_class_name) != 0)
            return;
        const t_atom value = d.value;
        const auto* line = static_cast<const DelaylineView*>(value.a_w.w_obj);
        for (const Entry& e : entries)
            if (e.line == line && e.name == d.name)
                return;
        entries.push_back({d.name, d.global ? "global" : where, line});
    };
    // The script's own patchers first, then what is global from elsewhere.
    for (const zh::NameDefinition& d : zh::names_defined(s.top()))
        consider(d, "local to the script's top level");
    for (const auto& [label, l] : s.labels)
        if (l.patcher && !l.freed)
            for (const zh::NameDefinition& d : zh::names_defined(l.patcher))
                consider(d, "local to patcher '" + label + "'");
    for (const zh::NameDefinition& d : zh::global_names())
        consider(d, "global");
    zh::console_post("delay lines: " + std::to_string(entries.size()));
    for (const Entry& e : entries) {
        DelaylineView v;
        zh::inspect([&] { std::memcpy(&v, e.line, sizeof v); });
        std::string size = sized(v) ? shape_text(v) + ", " + text_of(v.length_ms) + " ms at " +
                                          text_of(v.sample_rate) + " Hz"
                                    : "no ring yet, " + text_of(v.length_ms) + " ms";
        zh::console_post("  " + e.name + ": " + e.scope + ", " +
                         count_text(v.header.refcount, "holder") + ", " + size);
    }
}

void write_delayline_range(Script& s, const std::vector<Word>& w) {
    const char* usage = "write delayline NAME FILE from A to B [in LABEL]";
    size_t end;
    zh::Patcher* from = scope_of(s, w, 8, &end);
    need(end == 8 && w[4].text == "from" && w[6].text == "to", usage);
    const std::string name = symbol_of(w[2], "a delay-line name");
    const std::string file = symbol_of(w[3], "a file name");
    if (w[5].kind != Word::Int || w[7].kind != Word::Int)
        throw Fault("the range: A and B are whole numbers of samples (package times)");
    const int64_t a = w[5].i, b = w[7].i;
    if (!s.options().files)
        throw Fault("no files here");
    const DelaylineView* line = find_line(name, from);
    DelaylineView v;
    std::vector<float> frames;
    bool inside = false;
    zh::inspect([&] {
        std::memcpy(&v, line, sizeof v);
        if (!sized(v))
            return;
        const int64_t now = static_cast<int64_t>(v.line_time);
        inside = a < b && a >= now - v.size && b <= now;
        if (inside)
            append_times(v, a, b - a, frames);
    });
    if (!sized(v))
        throw Fault("cannot write delay line '" + name +
                    "': it has no ring yet (signal processing sizes it)");
    if (!inside) {
        const int64_t now = static_cast<int64_t>(v.line_time);
        throw Fault("delay line '" + name + "' holds the samples of times " +
                    std::to_string(now - v.size) + " to " + std::to_string(now - 1) + ", not " +
                    std::to_string(a) + " to " + std::to_string(b - 1));
    }
    fmat m{};
    m.values = frames.data();
    m.m = static_cast<int32_t>(b - a);
    m.n = v.channels;
    write_matrix(&m, file, v.sample_rate,
                 "delay line " + name + ", times " + std::to_string(a) + " to " +
                     std::to_string(b - 1),
                 "channel");
}

} // namespace zebhost
