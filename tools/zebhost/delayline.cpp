// The delay-line commands: a line is found by its name, as a box of the
// script's top-level patcher (or, with "in LABEL", of that sub-patcher) sees
// it, and read while neither the audio nor the scheduler thread runs.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "delayline_view.h"
#include "files.h"
#include "interp.h"

namespace zebhost {
namespace {

struct Field {
    const char* name;
    double (*get)(const DelaylineView& v);
};

// The fields an expectation can name, in record order.
const Field fields[] = {
    {"type", [](const DelaylineView& v) { return double(v.type); }},
    {"length_samples", [](const DelaylineView& v) { return double(v.length_samples); }},
    {"size", [](const DelaylineView& v) { return double(v.size); }},
    {"guard", [](const DelaylineView& v) { return double(v.guard); }},
    {"capacity", [](const DelaylineView& v) { return double(v.capacity); }},
    {"length_ms", [](const DelaylineView& v) { return v.length_ms; }},
    {"channels", [](const DelaylineView& v) { return double(v.channels); }},
    {"write_pos", [](const DelaylineView& v) { return double(v.write_pos); }},
    {"line_time", [](const DelaylineView& v) { return v.line_time; }},
    {"sample_rate", [](const DelaylineView& v) { return v.sample_rate; }},
    {"vector_size", [](const DelaylineView& v) { return double(v.vector_size); }},
    {"vector_ms", [](const DelaylineView& v) { return v.vector_ms; }},
    {"block_size", [](const DelaylineView& v) { return double(v.block_size); }},
};

// Fields that only the sizing (and the owner's start of signal processing)
// set: until then they hold whatever memory held. The guard is set with the
// block; the others by every sizing, which sets vector_size from 0.
bool field_set(const char* name, const DelaylineView& v) {
    if (std::strcmp(name, "guard") == 0)
        return v.buffer != nullptr;
    for (const char* later : {"line_time", "host_time", "vector_ms", "block_size"})
        if (std::strcmp(name, later) == 0)
            return v.vector_size != 0;
    return true;
}

const char not_sized[] = "not sized yet";

// The shortest text that reads back as the same double.
std::string number_text(double v) {
    char buf[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v || std::isnan(v))
            break;
    }
    return buf;
}

} // namespace

// "in LABEL" after the command's own words picks the patcher whose boxes'
// view of the names is taken; otherwise the script's top level. *end is
// moved before it.
zh::Patcher* scope_of(Script& s, const std::vector<Word>& w, size_t least, size_t* end) {
    *end = w.size();
    if (w.size() < least + 2 || w[w.size() - 2].text != "in")
        return s.top();
    *end = w.size() - 2;
    const Word& label = w.back();
    Label& l = s.label(label);
    if (!l.patcher)
        throw Fault("'" + label.text + "' is an object, not a patcher");
    return l.patcher;
}

std::optional<std::string> take_format(std::vector<Word>& w, size_t least) {
    size_t end = w.size();
    if (end >= least + 2 && w[end - 2].text == "in")
        end -= 2;
    if (end < least + 2 || w[end - 2].text != "as")
        return std::nullopt;
    std::string format = w[end - 1].text;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(end - 2),
            w.begin() + static_cast<std::ptrdiff_t>(end));
    return format;
}

// The line a name holds, or a fault that says why there is none.
const DelaylineView* find_line(const std::string& name, zh::Patcher* from) {
    t_atom value;
    if (!zh::name_value(from, name, &value))
        throw Fault("no delay line '" + name + "'");
    hxs_class* c = kmrrte_atom_get_class(&value);
    t_symbol* class_name = c ? hxs_class_get_name(c) : nullptr;
    if (!class_name || std::strcmp(class_name->s_name, delayline_class_name) != 0)
        throw Fault("'" + name + "' is not a delay line (it holds " + zh::atom_text(value) + ")");
    void* object = value.a_w.w_obj; // a packed field: copied out
    return static_cast<const DelaylineView*>(object);
}

namespace {

DelaylineView read_fields(const DelaylineView* line) {
    DelaylineView copy;
    zh::inspect([&] { std::memcpy(&copy, line, sizeof copy); });
    return copy;
}

} // namespace

void command_info(Script& s, const std::vector<Word>& w) {
    const char* usage = "info delayline NAME [in LABEL]";
    need(w.size() >= 3 && w[1].text == "delayline", usage);
    size_t end;
    zh::Patcher* from = scope_of(s, w, 3, &end);
    need(end == 3, usage);
    std::string name = symbol_of(w[2], "a delay-line name");
    DelaylineView v = read_fields(find_line(name, from));
    // Through the console, like every other line a script prints, so that a
    // console expectation sees it.
    zh::console_post("delayline " + name + ":");
    zh::console_post("  refcount " + std::to_string(v.header.refcount));
    zh::console_post(std::string("  ") + fields[0].name + " " + number_text(fields[0].get(v)));
    zh::console_post(std::string("  buffer ") + (v.buffer ? "set" : "null"));
    for (size_t k = 1; k < std::size(fields); ++k) {
        if (std::strcmp(fields[k].name, "sample_rate") == 0)
            zh::console_post("  host_time " + (field_set("host_time", v) ? number_text(v.host_time)
                                                                         : std::string(not_sized)));
        zh::console_post(std::string("  ") + fields[k].name + " " +
                         (field_set(fields[k].name, v) ? number_text(fields[k].get(v))
                                                       : std::string(not_sized)));
    }
}

void write_delayline(Script& s, const std::vector<Word>& words) {
    const char* usage = "write delayline NAME FILE [ring | from A to B] [as FORMAT] [in LABEL]";
    need(words.size() >= 4, usage);
    std::vector<Word> w = words;
    const std::optional<std::string> as = take_format(w, 4);
    size_t end;
    zh::Patcher* from = scope_of(s, w, 4, &end);
    if (end == 8 && w[4].text == "from" && w[6].text == "to") {
        write_delayline_range(s, w, as);
        return;
    }
    need(end == 4 || (end == 5 && w[4].text == "ring"), usage);
    const bool ring_order = end == 5;
    std::string name = symbol_of(w[2], "a delay-line name");
    std::string file = file_name_of(s, w[3]);
    if (!s.options().files)
        throw Fault("no files here");
    const DelaylineView* line = find_line(name, from);
    DelaylineView v;
    std::vector<float> frames;
    zh::inspect([&] {
        std::memcpy(&v, line, sizeof v);
        if (!v.buffer || v.size < 1 || v.channels < 1)
            return;
        const size_t channels = static_cast<size_t>(v.channels);
        frames.resize(static_cast<size_t>(v.size) * channels);
        // Oldest first: from the frame the next vector will overwrite.
        int64_t first = ring_order ? 0 : (int64_t(v.write_pos) + v.vector_size) % v.size;
        for (int64_t f = 0; f < v.size; ++f) {
            const float* from_frame = v.buffer + ((first + f) % v.size) * v.channels;
            std::memcpy(&frames[static_cast<size_t>(f) * channels], from_frame,
                        sizeof(float) * channels);
        }
    });
    if (frames.empty())
        throw Fault("cannot write delay line '" + name +
                    "': it has no ring yet (signal processing sizes it)");
    fmat m{};
    m.values = frames.data();
    m.m = v.size;
    m.n = v.channels;
    write_matrix(&m, file, v.sample_rate, "delay line " + name + (ring_order ? " (ring)" : ""),
                 "channel", as);
}

void expect_delayline(Script& s, const std::vector<Word>& w) {
    const char* usage = "expect delayline NAME FIELD VALUE [in LABEL]";
    need(w.size() >= 5, usage);
    size_t end;
    zh::Patcher* from = scope_of(s, w, 5, &end);
    need(end == 5, usage);
    std::string name = symbol_of(w[2], "a delay-line name");
    std::string field = symbol_of(w[3], "a field name");
    double value = number_of(w[4], "the value");
    const Field* wanted = nullptr;
    std::string known;
    std::vector<std::string> names;
    for (const Field& f : fields) {
        known += std::string(known.empty() ? "" : ", ") + f.name;
        names.emplace_back(f.name);
        if (field == f.name)
            wanted = &f;
    }
    if (!wanted) {
        const std::string near = closest(field, names);
        throw Fault("unknown delay-line field '" + field + "' (" +
                    (near.empty() ? known : "did you mean '" + near + "'?") + ")");
    }
    DelaylineView v = read_fields(find_line(name, from));
    if (!field_set(wanted->name, v)) {
        s.fail("expected delayline " + name + " " + field + " = " + number_text(value) +
               ", found it " + not_sized + " (signal processing sizes the line)");
        return;
    }
    double found = wanted->get(v);
    if (found != value)
        s.fail("expected delayline " + name + " " + field + " = " + number_text(value) +
               ", found " + number_text(found));
}

int64_t frame_of(const DelaylineView& v, int64_t t) {
    const int64_t start = static_cast<int64_t>(v.line_time) - v.vector_size;
    int64_t f = (v.write_pos + (t - start)) % v.size;
    return f < 0 ? f + v.size : f;
}

void append_times(const DelaylineView& v, int64_t first, int64_t count, std::vector<float>& out) {
    const size_t channels = static_cast<size_t>(v.channels);
    for (int64_t t = first; t < first + count; ++t) {
        const float* frame = v.buffer + frame_of(v, t) * v.channels;
        out.insert(out.end(), frame, frame + channels);
    }
}

bool sized(const DelaylineView& v) {
    return v.buffer && v.size > 0 && v.channels > 0 && v.vector_size > 0 &&
           std::fabs(v.line_time) < 9e15;
}

} // namespace zebhost
