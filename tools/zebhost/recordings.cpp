// Delay lines recorded into files as they run. A line's samples are found
// by package time as its writer maps them: the vector that ended at the
// line's time starts at write_pos, so time t is ring frame
// write_pos + t - (line_time - vector_size), taken modulo the ring's size.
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

std::string count_text(int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

} // namespace

namespace {

// A line's samples written to a file as the line runs: its input (what its
// writer wrote, each vector once written) or its output (each vector just
// before the writer overwrites it, with whatever frames added into the line
// put there). The file holds the times from the "record" to the "stop".
struct Recording {
    std::string file, name;
    bool output = false;
    DelaylineView* line = nullptr; // one counted reference while recording
    int32_t channels = 1;
    double rate = 0;
    // Written under a temporary name and renamed into place at the stop, so
    // that a recording that fails leaves a file of that name as it was.
    std::string temporary;
    std::FILE* out = nullptr;
    bool wav = false;            // else CSV
    int64_t next = 0;            // package time of the next sample to take
    int64_t seen = 0;            // the line's time at the last look
    std::vector<float> ahead;    // output: the vector the writer overwrites next
    std::vector<float> buffered; // taken, not yet in the file
    int64_t frames = 0, lost = 0;
};

std::vector<std::unique_ptr<Recording>>& recordings() {
    static auto* r = new std::vector<std::unique_ptr<Recording>>;
    return *r;
}

void flush(Recording& r) {
    if (r.buffered.empty())
        return;
    const int64_t count = static_cast<int64_t>(r.buffered.size() / r.channels);
    bool ok;
    if (r.wav) {
        // the samples as they lie, after the header
        ok = std::fwrite(r.buffered.data(), sizeof(float) * r.channels, static_cast<size_t>(count),
                         r.out) == static_cast<size_t>(count);
    } else {
        for (int64_t f = 0; f < count; ++f) {
            for (int32_t c = 0; c < r.channels; ++c)
                std::fprintf(r.out, c ? ",%.9g" : "%.9g",
                             static_cast<double>(r.buffered[f * r.channels + c]));
            std::fputc('\n', r.out);
        }
        ok = std::ferror(r.out) == 0;
    }
    r.frames += count;
    r.buffered.clear();
    if (!ok)
        throw Fault("cannot write '" + r.file + "': write error");
}

void add_silence(Recording& r, int64_t frames) {
    r.lost += frames;
    r.buffered.insert(r.buffered.end(), static_cast<size_t>(frames * r.channels), 0.0f);
}

// What the line holds now that the recording has not taken yet.
void take(Recording& r) {
    zh::inspect([&] {
        DelaylineView v;
        std::memcpy(&v, r.line, sizeof v);
        if (!sized(v) || v.channels != r.channels)
            return;
        const int64_t now = static_cast<int64_t>(v.line_time);
        if (now < r.seen) { // signal processing started again: times from 0
            r.buffered.insert(r.buffered.end(), r.ahead.begin(), r.ahead.end());
            r.ahead.clear();
            r.next = 0;
        }
        r.seen = now;
        if (!r.output) {
            if (r.next < now - v.size) {
                add_silence(r, now - v.size - r.next);
                r.next = now - v.size;
            }
            append_times(v, r.next, now - r.next, r.buffered);
            r.next = now;
            return;
        }
        if (now + v.vector_size <= r.next)
            return;
        r.buffered.insert(r.buffered.end(), r.ahead.begin(), r.ahead.end());
        if (now > r.next)
            add_silence(r, now - r.next); // overwritten before it was read
        r.ahead.clear();
        append_times(v, now, v.vector_size, r.ahead);
        r.next = now + v.vector_size;
    });
    if (r.buffered.size() >= size_t(16384) * r.channels)
        flush(r);
}

// Closes the file (what was taken so far is in it) and lets the line go.
std::string finish(Recording& r) {
    std::string problem;
    try {
        flush(r);
    } catch (const Fault& e) {
        problem = e.what();
    }
    if (r.wav && problem.empty()) {
        // the header again, now with the frame count
        try {
            const std::string header = wav_header(r.file, r.frames, r.channels, r.rate);
            if (std::fseek(r.out, 0, SEEK_SET) != 0 ||
                std::fwrite(header.data(), 1, header.size(), r.out) != header.size())
                problem = "cannot write '" + r.file + "': write error";
        } catch (const Fault& e) {
            problem = e.what();
        }
    }
    if (std::fclose(r.out) != 0 && problem.empty())
        problem = "cannot write '" + r.file + "': write error";
    r.out = nullptr;
    if (problem.empty()) {
        try {
            rename_into_place(r.temporary, r.file);
        } catch (const Fault& e) {
            problem = e.what();
        }
    } else {
        std::remove(r.temporary.c_str());
    }
    if (--r.line->header.refcount <= 0)
        hxs_object_destroy(r.line);
    std::string text = "recorded " + count_text(r.frames, "sample") + " of delay line " + r.name +
                       " (" + (r.output ? "output" : "input") + ") into " + r.file;
    if (r.lost > 0)
        text += ", " + std::to_string(r.lost) + " of them lost (silent): the recording fell behind";
    zh::console_post(text);
    return problem;
}

} // namespace

void command_record(Script& s, const std::vector<Word>& w) {
    const char* usage = "record delayline NAME FILE [input|output] [in LABEL]";
    need(w.size() >= 4 && w[1].text == "delayline", usage);
    size_t end;
    zh::Patcher* from = scope_of(s, w, 4, &end);
    need(end == 4 || (end == 5 && (w[4].text == "input" || w[4].text == "output")), usage);
    auto r = std::make_unique<Recording>();
    r->name = symbol_of(w[2], "a delay-line name");
    r->file = symbol_of(w[3], "a file name");
    r->output = end == 5 && w[4].text == "output";
    if (!s.options().files)
        throw Fault("no files here");
    for (const auto& other : recordings())
        if (other->file == r->file)
            throw Fault("'" + r->file + "' is being recorded already");
    r->line = const_cast<DelaylineView*>(find_line(r->name, from));
    DelaylineView v;
    zh::inspect([&] { std::memcpy(&v, r->line, sizeof v); });
    if (!sized(v))
        throw Fault("cannot record delay line '" + r->name +
                    "': it has no ring yet (signal processing sizes it)");
    r->channels = v.channels;
    r->rate = v.sample_rate;
    r->next = r->seen = static_cast<int64_t>(v.line_time);
    const std::string ext = lower_extension(r->file);
    if (ext != ".wav" && ext != ".csv")
        throw Fault("cannot record into '" + r->file + "': use .wav or .csv");
    r->wav = ext == ".wav";
    // A header for no frames yet, checking the shape and rate; the stop
    // writes it again with the count.
    const std::string header = r->wav ? wav_header(r->file, 0, v.channels, v.sample_rate) : "";
    r->temporary = temporary_beside(r->file);
    r->out = std::fopen(r->temporary.c_str(), "wb");
    if (!r->out)
        throw Fault("cannot write '" + r->file + "': " + std::strerror(errno));
    if (std::fwrite(header.data(), 1, header.size(), r->out) != header.size()) {
        std::fclose(r->out);
        std::remove(r->temporary.c_str());
        throw Fault("cannot write '" + r->file + "': write error");
    }
    r->line->header.refcount += 1;
    zh::console_post("recording delay line " + r->name + " (" + (r->output ? "output" : "input") +
                     ") into " + r->file);
    // the output's next vector can be read now, before the writer comes to it
    take(*r);
    recordings().push_back(std::move(r));
}

void command_stop(Script&, const std::vector<Word>& w) {
    need(w.size() <= 2, "stop [FILE]");
    auto& all = recordings();
    if (all.empty())
        throw Fault("no recording to stop");
    std::string problem;
    if (w.size() == 2) {
        const std::string file = symbol_of(w[1], "a file name");
        auto it =
            std::find_if(all.begin(), all.end(), [&](const auto& r) { return r->file == file; });
        if (it == all.end())
            throw Fault("no recording into '" + file + "'");
        problem = finish(**it);
        all.erase(it);
    } else {
        for (auto& r : all) {
            std::string p = finish(*r);
            if (problem.empty())
                problem = p;
        }
        all.clear();
    }
    if (!problem.empty())
        throw Fault(problem);
}

void stop_recordings() {
    for (auto& r : recordings())
        finish(*r);
    recordings().clear();
}

void dsp_started(Script& s) {
    // a restart sets the lines' times back to 0: the recordings follow
    for (auto& r : recordings())
        take(*r);
    check_signal_file_rates(s);
}

void run_vectors_recorded(int64_t count) {
    auto& all = recordings();
    if (all.empty()) {
        zh::run_vectors(count);
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        zh::run_vectors(1);
        for (auto& r : all)
            take(*r);
    }
}

} // namespace zebhost
