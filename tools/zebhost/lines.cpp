// The delay-line commands: info, expect, show and write (recordings.cpp
// records them). A line is found by its name, as a box of the script's
// top-level patcher (or, with "in LABEL", of that sub-patcher) sees it, and
// read while neither the audio nor the scheduler thread runs.
//
// A line's samples are found by package time as its writer maps them: the
// vector that ended at the line's time starts at write_pos, so time t is
// ring frame write_pos + t - (line_time - vector_size), taken modulo the
// ring's size. The ring holds the history of times line_time - size up to
// line_time; the frames from write_pos + vector_size on are also the next
// ones the writer overwrites, so what frames added into a line have put
// there leaves it, as its output, just before that.
//
// A frozen writer stops writing while the line's time runs on: its ring
// then holds the times up to the end of the last vector written, not up to
// the line's time. The readers by time therefore follow each named line
// from vector to vector, in a vector listener (its time and write position
// tell a written vector from a frozen one), and read the ring by the time
// its writer last wrote.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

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
embed::Patcher* scope_of(Script& s, const std::vector<Word>& w, size_t least, size_t* end) {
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
const DelaylineView* find_line(const std::string& name, embed::Patcher* from) {
    t_atom value;
    if (!embed::name_value(from, name, &value))
        throw Fault("no delay line '" + name + "'");
    hxs_class* c = kmrrte_atom_get_class(&value);
    t_symbol* class_name = c ? hxs_class_get_name(c) : nullptr;
    if (!class_name || std::strcmp(class_name->s_name, delayline_class_name) != 0)
        throw Fault("'" + name + "' is not a delay line (it holds " + embed::atom_text(value) +
                    ")");
    void* object = value.a_w.w_obj; // a packed field: copied out
    return static_cast<const DelaylineView*>(object);
}

namespace {

DelaylineView read_fields(const DelaylineView* line) {
    DelaylineView copy;
    embed::inspect([&] { std::memcpy(&copy, line, sizeof copy); });
    return copy;
}

} // namespace

void command_info(Script& s, const std::vector<Word>& w) {
    const char* usage = "info delayline NAME [in LABEL]";
    need(w.size() >= 3 && w[1].text == "delayline", usage);
    size_t end;
    embed::Patcher* from = scope_of(s, w, 3, &end);
    need(end == 3, usage);
    std::string name = symbol_of(w[2], "a delay-line name");
    DelaylineView v = read_fields(find_line(name, from));
    // Through the console, like every other line a script prints, so that a
    // console expectation sees it.
    embed::console_post("delayline " + name + ":");
    embed::console_post("  refcount " + std::to_string(v.header.refcount));
    embed::console_post(std::string("  ") + fields[0].name + " " + number_text(fields[0].get(v)));
    embed::console_post(std::string("  buffer ") + (v.buffer ? "set" : "null"));
    for (size_t k = 1; k < std::size(fields); ++k) {
        if (std::strcmp(fields[k].name, "sample_rate") == 0)
            embed::console_post("  host_time " + (field_set("host_time", v)
                                                      ? number_text(v.host_time)
                                                      : std::string(not_sized)));
        embed::console_post(std::string("  ") + fields[k].name + " " +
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
    embed::Patcher* from = scope_of(s, w, 4, &end);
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
    embed::inspect([&] {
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
    embed::Patcher* from = scope_of(s, w, 5, &end);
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

namespace {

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
        embed::console_post(line);
    }
    if (total > rows)
        embed::console_post("  ... " + std::to_string(total - rows) + " more rows");
}

std::string shape_text(const DelaylineView& v) {
    return count_text(v.size, "frame") + " x " + count_text(v.channels, "channel");
}

// ---- following the writers -------------------------------------------------

// Package times [first, end) whose samples the writer wrote, one after
// another in the ring.
struct Span {
    int64_t first, end;
};

// What a line's writers do, as far as their "freeze" words tell.
enum class Writing { unseen, thawed, frozen };

// Why times the ring holds are not known.
enum class Lost { no, unseen, overflow };

// Spans kept per line: a new one only when the writer freezes and thaws
// again within the ring. Fixed, so that following a vector allocates nothing.
constexpr int32_t span_capacity = 64;

// What zebhost knows of a named line's ring: the spans of time its writer
// wrote, oldest first. They lie in the ring back to back, the last ending
// just after write_pos + one vector; the ring holds the last `size` frames
// of them. Times in between (a freeze) were not written. A vector listener
// brings it up to date after every vector the chain runs, offline and in
// real time; the script's looks see what changed between vectors (a clear).
struct alignas(64) Followed {
    // First the fields that the listener's usual look reads, and the first
    // span: one cache line.
    // One counted reference while followed: the listener reads it between
    // the script's looks, whatever the patch does to its holders meanwhile.
    const DelaylineView* line = nullptr;
    int64_t seen_time = 0; // line_time at the last look
    int32_t seen_pos = 0;  // write_pos at the last look
    int32_t size = 0, vector_size = 0;
    int32_t span_count = 0;
    Lost lost = Lost::no;              // older times the ring holds are not known
    Writing writing = Writing::unseen; // at the last look of the script
    Span spans[span_capacity] = {};
    int64_t dropped = 0; // spans let go for want of room, oldest first
    // The script's boxes that write it; read only by the script's looks, for
    // a ring of one vector, whose position never moves.
    std::vector<const WriterView*> writers;
};
static_assert(offsetof(Followed, spans) + sizeof(Span) <= 64, "the usual look reads one line");

std::vector<Followed>& followed() {
    static auto* f = new std::vector<Followed>;
    return *f;
}

// The writer's next position after one vector.
int64_t next_pos(int64_t pos, const DelaylineView& v) {
    const int64_t p = pos + v.vector_size;
    return p >= v.size ? p - v.size : p;
}

Writing writing_of(const Followed& f) {
    bool thawed = false, frozen = false;
    for (const WriterView* w : f.writers)
        (w->frozen ? frozen : thawed) = true;
    return thawed == frozen ? Writing::unseen : thawed ? Writing::thawed : Writing::frozen;
}

// The ring as the frames added into it map it: the vector that ended at the
// line's time starts at write_pos (after a start of signal processing or a
// clear, and whenever the writer has written every vector since).
void mapped_by_line_time(Followed& f, int64_t now) {
    f.spans[0] = Span{now - f.size, now};
    f.span_count = 1;
    f.lost = Lost::no;
}

void drop_oldest_span(Followed& f) {
    std::copy(f.spans + 1, f.spans + f.span_count, f.spans);
    --f.span_count;
}

// The times written from first to end, then only what the ring still holds.
// With no room for a new span the oldest goes, and its times are then not
// known (counted, and said by the readers) until the ring is written through.
void written(Followed& f, int64_t first, int64_t end) {
    if (f.span_count > 0 && f.spans[f.span_count - 1].end == first) {
        f.spans[f.span_count - 1].end = end;
    } else {
        if (f.span_count == span_capacity) {
            drop_oldest_span(f);
            ++f.dropped;
            f.lost = Lost::overflow;
        }
        f.spans[f.span_count++] = Span{first, end};
    }
    int64_t held = 0;
    int32_t keep = f.span_count;
    while (keep > 0 && held < f.size) {
        --keep;
        held += f.spans[keep].end - f.spans[keep].first;
    }
    std::copy(f.spans + keep, f.spans + f.span_count, f.spans);
    f.span_count -= keep;
    if (held > f.size)
        f.spans[0].first += held - f.size;
    if (held >= f.size)
        f.lost = Lost::no;
}

void forget_spans(Followed& f) {
    f.span_count = 0;
    f.lost = Lost::unseen;
}

// A line not seen before (or sized again). Right after signal processing
// started nothing has been written since. Later, at a first look of a line
// the listener did not follow yet, a writer that is not frozen now is taken
// to have written every vector since; else its times are not known.
void first_look(Followed& f, const DelaylineView& v, Writing writing) {
    const int64_t now = static_cast<int64_t>(v.line_time);
    f.seen_time = now;
    f.seen_pos = v.write_pos;
    f.size = v.size;
    f.vector_size = v.vector_size;
    f.writing = writing;
    f.span_count = 0;
    f.lost = Lost::no;
    if (now == 0 || f.writing == Writing::thawed)
        mapped_by_line_time(f, now);
    else
        forget_spans(f);
}

// A ring of one vector or less: the position never moves, and only the
// writers' "freeze" words tell a written vector from a frozen one. The
// listener leaves such a line to the script's looks, which read the words.
bool position_tells(const Followed& f) {
    return f.size > f.vector_size;
}

// Brings what is known of the ring up to the line as it is now. The caller
// holds the line still. A written vector moves write_pos on by one vector;
// a frozen one leaves it; a clear sets it to 0 (its next vector goes to one
// vector on) and zeroes the ring. Looked at after every vector (the
// listener), that tells every vector apart. Over several vectors (a line
// whose chain runs at another vector size, or a ring of one vector between
// the script's looks), the position tells how many were written while the
// ring has not come round; for a ring of one vector, the "freeze" words
// before and after tell, taken to have changed at most once.
// `before` and `after` are the words, or unseen when not read.
void look(Followed& f, const DelaylineView& v, Writing before, Writing after) {
    const int64_t now = static_cast<int64_t>(v.line_time);
    if (v.size != f.size || v.vector_size != f.vector_size || now < f.seen_time ||
        v.line_time != static_cast<double>(now)) {
        first_look(f, v, after); // sized again: signal processing started anew
        return;
    }
    const int64_t elapsed = now - f.seen_time;
    const int64_t pos = v.write_pos;
    const int64_t n = v.vector_size;
    if (elapsed == 0) {
        if (pos != f.seen_pos) // cleared
            mapped_by_line_time(f, now);
    } else if (elapsed % n != 0) {
        forget_spans(f);
    } else if (v.size <= n) {
        if (before == Writing::thawed && after == Writing::thawed)
            written(f, f.seen_time, now);
        else if (before != Writing::frozen || after != Writing::frozen)
            forget_spans(f);
    } else {
        const int64_t vectors = elapsed / n;
        const int64_t cycle = v.size / std::gcd<int64_t>(v.size, n);
        // where the position would be after k vectors written
        auto after_writing = [&](int64_t k) { return (f.seen_pos + (k % cycle) * n) % v.size; };
        int64_t count = -1; // of vectors written, when the position tells
        if (vectors < cycle)
            for (int64_t w = 0; w <= vectors && count < 0; ++w)
                if (after_writing(w) == pos)
                    count = w;
        if (count == vectors) {
            written(f, f.seen_time, now);
        } else if (count == 0) {
            // frozen throughout: the ring stays as it was
        } else if (vectors == 1 && (pos == 0 || pos == next_pos(0, v))) {
            mapped_by_line_time(f, now); // cleared, then frozen or written
        } else {
            forget_spans(f); // written and frozen, in an order the position does not tell
        }
    }
    f.seen_time = now;
    f.seen_pos = v.write_pos;
}

// The script's look: with the writers' words for a ring of one vector.
void look_now(Followed& f, const DelaylineView& v) {
    const Writing after = writing_of(f);
    look(f, v, f.writing, after);
    f.writing = after;
}

// After each vector the chain ran, on its thread, with the chain held (the
// script changes the followed lines only inside embed::inspect): allocates
// nothing, takes no lock.
void follow_vector(void*, int32_t, int64_t) {
    std::vector<Followed>& all = followed();
    const size_t count = all.size();
    for (size_t i = 0; i < count; ++i) {
        Followed& f = all[i];
        // The lines' records lie apart, and the chain has written many
        // others since this one: fetched a few lines ahead (and the entries,
        // one cache line each, ahead of that).
        constexpr size_t ahead = 8;
        if (i + 2 * ahead < count)
            __builtin_prefetch(&all[i + 2 * ahead]);
        if (i + ahead < count)
            __builtin_prefetch(all[i + ahead].line);
        const DelaylineView& line = *f.line;
        // The usual case first: a line written through, its writer on by one
        // vector; only the one span it holds moves on (as look would move it).
        const int64_t n = f.vector_size;
        if (f.span_count == 1 && f.lost == Lost::no && line.size == f.size &&
            line.vector_size == f.vector_size && f.size > n && line.buffer &&
            line.line_time == static_cast<double>(f.seen_time + n) &&
            line.write_pos == next_pos(f.seen_pos, line) && f.spans[0].end == f.seen_time &&
            f.spans[0].end - f.spans[0].first == f.size) {
            f.spans[0].first += n;
            f.spans[0].end += n;
            f.seen_time += n;
            f.seen_pos = line.write_pos;
            continue;
        }
        DelaylineView v;
        std::memcpy(&v, f.line, sizeof v);
        if (sized(v) && (position_tells(f) || v.size != f.size || v.vector_size != f.vector_size))
            look(f, v, Writing::unseen, Writing::unseen); // no words read here
    }
}

// The listener, added once when a line is first followed; -1 when the host
// had no room for it, and the runs then look after every vector themselves.
int follow_listener() {
    static const int id = embed::add_vector_listener(follow_vector, nullptr);
    return id;
}

Followed* followed_of(const DelaylineView* line) {
    for (Followed& f : followed())
        if (f.line == line)
            return &f;
    return nullptr;
}

// What the reader of a line by time knows of it, looked at now (the caller
// holds the line still; follow_named_lines has followed it).
Followed ring_times(const DelaylineView* line, const DelaylineView& v) {
    Followed* f = followed_of(line);
    if (!f) {
        Followed once;
        once.line = line;
        first_look(once, v, Writing::unseen);
        return once;
    }
    look_now(*f, v);
    return *f;
}

// The ring frame that holds the sample of time t, or -1 when it holds none.
int64_t frame_written(const Followed& f, const DelaylineView& v, int64_t t) {
    int64_t back = 0; // frames written after t
    for (int32_t i = f.span_count; i-- > 0;) {
        const Span& s = f.spans[i];
        if (t >= s.first && t < s.end) {
            back += s.end - t;
            int64_t frame = (v.write_pos + v.vector_size - back) % v.size;
            return frame < 0 ? frame + v.size : frame;
        }
        back += s.end - s.first;
    }
    return -1;
}

// "times 64 to 255", "times 64 to 127, 256 to 319" or "no times known".
std::string spans_text(const Followed& f) {
    std::string text;
    for (int32_t i = 0; i < f.span_count; ++i)
        text += (text.empty() ? "times " : ", ") + std::to_string(f.spans[i].first) + " to " +
                std::to_string(f.spans[i].end - 1);
    return text.empty() ? "no times known" : text;
}

// Where the ring's times differ from the line's own: "" when it holds the
// times up to the line's time in one piece.
std::string frozen_text(const Followed& f, const DelaylineView& v) {
    const int64_t now = static_cast<int64_t>(v.line_time);
    std::string text;
    if (f.span_count > 0 && f.spans[f.span_count - 1].end != now)
        text = "frozen since time " + std::to_string(f.spans[f.span_count - 1].end);
    else if (f.span_count > 1)
        text = "written with gaps (frozen between)";
    const std::string which =
        f.span_count == 0 ? "the times of its frames are" : "its older frames' times are";
    if (f.lost == Lost::unseen)
        text += std::string(text.empty() ? "" : "; ") +
                "not followed throughout (a ring of one vector, whose writer froze or thawed "
                "while vectors ran between the script's looks, or a line whose chain runs at "
                "another vector size: " +
                which + " not known until the writer is seen writing again)";
    else if (f.lost == Lost::overflow)
        text += std::string(text.empty() ? "" : "; ") + "frozen and thawed more than " +
                std::to_string(span_capacity) + " times within its ring (" +
                count_text(f.dropped, "span") + " of written times let go): " + which +
                " not known until the writer has written the ring through";
    return text;
}

// A line with a name, where it is named.
struct NamedLine {
    std::string name, scope;
    const DelaylineView* line;
};

// Every delay line the script's patchers name, then every global one from
// elsewhere.
std::vector<NamedLine> named_lines(Script& s) {
    std::vector<NamedLine> entries;
    std::set<std::pair<const DelaylineView*, std::string>> seen;
    auto consider = [&](const embed::NameDefinition& d, const std::string& where) {
        hxs_class* c = kmrrte_atom_get_class(&d.value);
        t_symbol* class_name = c ? hxs_class_get_name(c) : nullptr;
        if (!class_name || std::strcmp(class_name->s_name, delayline_class_name) != 0)
            return;
        const t_atom value = d.value;
        const auto* line = static_cast<const DelaylineView*>(value.a_w.w_obj);
        if (!seen.insert({line, d.name}).second)
            return;
        entries.push_back({d.name, d.global ? "global" : where, line});
    };
    for (const embed::NameDefinition& d : embed::names_defined(s.top()))
        consider(d, "local to the script's top level");
    for (const auto& [label, l] : s.labels)
        if (l.patcher && !l.freed)
            for (const embed::NameDefinition& d : embed::names_defined(l.patcher))
                consider(d, "local to patcher '" + label + "'");
    for (const embed::NameDefinition& d : embed::global_names())
        consider(d, "global");
    return entries;
}

void hold(const DelaylineView* line) {
    const_cast<DelaylineView*>(line)->header.refcount += 1;
}

void let_go(const DelaylineView* line) {
    auto* held = const_cast<DelaylineView*>(line);
    if (--held->header.refcount <= 0)
        hxs_object_destroy(held);
}

// What the last listing of the named lines was made from. While no name
// changed and no box or patcher was made or freed, the script names the same
// lines, written by the same boxes; the listing then stands for as long as
// every line it skipped for want of a ring, and every line it follows, stays
// as it was (a line sized since must be followed, and one unsized let go).
struct Listing {
    const Script* script = nullptr;
    uint64_t names = 0, labels = 0;
    bool stands = false;
};

Listing& listing() {
    static Listing l;
    return l;
}

// The script's look at every followed line that is sized (after each vector
// when there is no listener); whether every one was. A line looked at twice
// in a row is unchanged by the second look.
bool look_at_followed() {
    if (followed().empty()) // changed only here, on the script's thread
        return true;
    bool all_sized = true;
    embed::inspect([&] {
        for (Followed& f : followed()) {
            DelaylineView v;
            std::memcpy(&v, f.line, sizeof v);
            if (sized(v))
                look_now(f, v);
            else
                all_sized = false;
        }
    });
    return all_sized;
}

// Follows exactly the lines the script can name now (the others may be
// gone), each looked at as it is now, with the script's boxes that write it.
// The store of every line is made here, on the script's thread, and held
// while the listener follows it.
void follow_named_lines(Script& s) {
    Listing& last = listing();
    const uint64_t names = embed::names_changes();
    if (last.stands && last.script == &s && last.names == names &&
        last.labels == s.labels_changes && look_at_followed()) {
        if (!followed().empty())
            follow_listener();
        return;
    }
    last = Listing{&s, names, s.labels_changes, true};
    const std::vector<NamedLine> lines = named_lines(s);
    std::vector<const WriterView*> writers;
    for (const auto& [label, l] : s.labels)
        if (!l.freed && l.box && l.class_name == writer_class_name)
            writers.push_back(reinterpret_cast<const WriterView*>(embed::box_object(l.box)));
    std::vector<Followed> now;
    now.reserve(lines.size());
    std::vector<const DelaylineView*> gone;
    embed::inspect([&] {
        // by line, so that a patch of thousands of lines is followed in
        // linear time at every run
        std::unordered_map<const DelaylineView*, std::vector<const WriterView*>> writers_of;
        for (const WriterView* w : writers)
            writers_of[w->delay_line].push_back(w);
        std::unordered_map<const DelaylineView*, Followed*> before;
        for (Followed& f : followed())
            before[f.line] = &f;
        std::unordered_set<const DelaylineView*> taken;
        for (const NamedLine& e : lines) {
            DelaylineView v;
            std::memcpy(&v, e.line, sizeof v);
            if (!taken.insert(e.line).second)
                continue;
            if (!sized(v)) {
                last.stands = false; // followed once it is sized
                continue;
            }
            std::vector<const WriterView*> its;
            if (auto it = writers_of.find(e.line); it != writers_of.end())
                its = std::move(it->second);
            const auto was = before.find(e.line);
            if (Followed* f = was == before.end() ? nullptr : was->second) {
                f->writers = std::move(its);
                look_now(*f, v);
                now.push_back(std::move(*f));
                f->line = nullptr; // moved on: still held
            } else {
                Followed fresh;
                fresh.line = e.line;
                fresh.writers = std::move(its);
                first_look(fresh, v, writing_of(fresh));
                hold(e.line);
                now.push_back(std::move(fresh));
            }
        }
        for (const Followed& f : followed())
            if (f.line)
                gone.push_back(f.line);
        followed() = std::move(now);
    });
    for (const DelaylineView* line : gone)
        let_go(line);
    if (!followed().empty())
        follow_listener();
}

void unfollow_all() {
    listing().stands = false;
    std::vector<Followed> gone;
    embed::inspect([&] { gone.swap(followed()); });
    for (const Followed& f : gone)
        let_go(f.line);
}

} // namespace

void show_delayline(Script& s, const std::vector<Word>& w) {
    const char* usage = "show delayline NAME [ROWS] [in LABEL]";
    need(w.size() >= 3, usage);
    size_t end;
    embed::Patcher* from = scope_of(s, w, 3, &end);
    need(end == 3 || end == 4, usage);
    const std::string name = symbol_of(w[2], "a delay-line name");
    const int32_t wanted = end == 4 ? index_of(w[3], "the row count") : 16;
    const DelaylineView* line = find_line(name, from);
    follow_named_lines(s);
    DelaylineView v;
    Followed f{};
    std::vector<float> values;
    embed::inspect([&] {
        std::memcpy(&v, line, sizeof v);
        if (!sized(v))
            return;
        f = ring_times(line, v);
        // oldest first: from the frame the writer overwrites next
        const int64_t now = static_cast<int64_t>(v.line_time);
        append_times(v, now - v.size, std::min(wanted, v.size), values);
    });
    if (!sized(v)) {
        embed::console_post("delayline " + name + ": no ring yet (signal processing sizes it)");
        return;
    }
    const std::string frozen = frozen_text(f, v);
    const std::string times = frozen.empty()
                                  ? ", oldest first from time " + std::to_string(f.spans[0].first)
                                  : ", " + frozen + ", holding " + spans_text(f) + ", oldest first";
    embed::console_post("delayline " + name + ": " + shape_text(v) + ", line time " +
                        text_of(v.line_time) + times);
    post_rows(values.data(), std::min(wanted, v.size), v.channels, v.size);
}

void show_delaylines(Script& s, const std::vector<Word>& w) {
    need(w.size() == 2, "show delaylines");
    // The script's own patchers first, then what is global from elsewhere,
    // then the lines no name holds, by the box that writes them.
    std::vector<NamedLine> entries = named_lines(s);
    for (const auto& [label, l] : s.labels) {
        if (l.freed || !l.box || l.class_name != writer_class_name)
            continue;
        const auto* writer = reinterpret_cast<const WriterView*>(embed::box_object(l.box));
        const DelaylineView* line = writer->delay_line;
        bool named = !line;
        for (const NamedLine& e : entries)
            named = named || e.line == line;
        if (!named)
            entries.push_back(
                {"(no name)",
                 "written by box '" + label + "' (made at line " + std::to_string(l.line) + ")",
                 line});
    }
    embed::console_post("delay lines: " + std::to_string(entries.size()));
    for (const NamedLine& e : entries) {
        DelaylineView v;
        embed::inspect([&] { std::memcpy(&v, e.line, sizeof v); });
        std::string size = sized(v) ? shape_text(v) + ", " + text_of(v.length_ms) + " ms at " +
                                          text_of(v.sample_rate) + " Hz"
                                    : "no ring yet, " + text_of(v.length_ms) + " ms";
        // zebhost's own reference, while it follows the line, holds nothing
        const int64_t holders = v.header.refcount - (followed_of(e.line) ? 1 : 0);
        embed::console_post("  " + e.name + ": " + e.scope + ", " + count_text(holders, "holder") +
                            ", " + size);
    }
}

void write_delayline_range(Script& s, const std::vector<Word>& w,
                           const std::optional<std::string>& as) {
    const char* usage = "write delayline NAME FILE from A to B [as FORMAT] [in LABEL]";
    size_t end;
    embed::Patcher* from = scope_of(s, w, 8, &end);
    need(end == 8 && w[4].text == "from" && w[6].text == "to", usage);
    const std::string name = symbol_of(w[2], "a delay-line name");
    const std::string file = file_name_of(s, w[3]);
    int64_t a = 0, b = 0;
    if (!whole_time(w[5], &a) || !whole_time(w[7], &b))
        throw Fault("the range: A and B are whole numbers of samples (package times)");
    if (a >= b)
        throw Fault("the range from " + std::to_string(a) + " to " + std::to_string(b) +
                    " holds no sample: A is the first time written and B the time after the "
                    "last, so A must be below B");
    if (!s.options().files)
        throw Fault("no files here");
    const DelaylineView* line = find_line(name, from);
    follow_named_lines(s);
    DelaylineView v;
    Followed f{};
    std::vector<float> frames;
    bool inside = false;
    embed::inspect([&] {
        std::memcpy(&v, line, sizeof v);
        if (!sized(v))
            return;
        f = ring_times(line, v);
        inside = b - a <= v.size;
        for (int64_t t = a; inside && t < b; ++t)
            inside = frame_written(f, v, t) >= 0;
        if (!inside)
            return;
        const size_t channels = static_cast<size_t>(v.channels);
        for (int64_t t = a; t < b; ++t) {
            const float* frame = v.buffer + frame_written(f, v, t) * v.channels;
            frames.insert(frames.end(), frame, frame + channels);
        }
    });
    if (!sized(v))
        throw Fault("cannot write delay line '" + name +
                    "': it has no ring yet (signal processing sizes it)");
    if (!inside) {
        const std::string frozen = frozen_text(f, v);
        throw Fault("delay line '" + name + "' " +
                    (frozen.empty() ? "" : "is " + frozen + ": it ") + "holds the samples of " +
                    spans_text(f) + ", not " + std::to_string(a) + " to " + std::to_string(b - 1));
    }
    fmat m{};
    m.values = frames.data();
    m.m = static_cast<int32_t>(b - a);
    m.n = v.channels;
    write_matrix(&m, file, v.sample_rate,
                 "delay line " + name + ", times " + std::to_string(a) + " to " +
                     std::to_string(b - 1),
                 "channel", as);
}

void lines_restarted(Script& s) {
    // every line's time starts again from 0: followed from here, so that the
    // listener sees every vector of the new chain
    unfollow_all();
    if (embed::dsp_running())
        follow_named_lines(s);
}

void run_vectors_followed(Script& s, int64_t count) {
    if (count <= 0 || !embed::dsp_running()) {
        run_vectors_recorded(count);
        return;
    }
    // the lines named since the last look, and what changed between vectors
    follow_named_lines(s);
    if (followed().empty() || follow_listener() >= 0) {
        run_vectors_recorded(count);
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        run_vectors_recorded(1);
        look_at_followed();
    }
}

} // namespace zebhost
