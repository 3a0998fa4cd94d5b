// Delay lines recorded into files as they run. A line's samples are found
// by package time as its writer maps them: the vector that ended at the
// line's time starts at write_pos, so time t is ring frame
// write_pos + t - (line_time - vector_size), taken modulo the ring's size.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "delayline_view.h"
#include "files.h"
#include "interp.h"
#include "recordings.h"

namespace zebhost {
namespace {

// In real time a recording takes each vector on the audio thread, right
// after the chain made it (a vector listener): copied into a ring of a few
// seconds, from which a writer thread of its own writes the file. The
// listener allocates nothing, takes no lock and does no I/O. When the ring
// is full the vector is lost: counted, and written as silence of its
// length in its place once there is room again.
struct Live {
    int listener = -1;
    int64_t capacity = 0;         // frames
    std::vector<float> ring;      // capacity frames, channels interleaved
    std::atomic<int64_t> head{0}; // frames put in (the listener)
    std::atomic<int64_t> tail{0}; // frames taken out (the writer)
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false}; // a write failed (the writer thread)
    std::atomic<int> restarts{0};
    std::atomic<int64_t> lost{0}; // frames lost to a full ring
    // The first sample of the first vector not to take: the recordings
    // stopped at once all end after the same vector.
    std::atomic<int64_t> stop_at{INT64_MAX};
    std::thread writer;
    // The listener's own (read by others once it is removed):
    int64_t pending = 0; // lost frames whose silence is not in the ring yet
    int64_t seen = -1;   // the line's time at the last vector (-1: none yet)
    int32_t write_pos = 0;
    int64_t frozen = 0, frozen_first = -1, frozen_last = -1;
    int told_restarts = 0; // the script thread's
};

// A line's samples written to a file as the line runs: its input (what its
// writer wrote, each vector once written) or its output (each vector just
// before the writer overwrites it, with whatever frames added into the line
// put there). The file holds the times from the "record" to the "stop".
struct Recording {
    std::string file, name;
    std::string shown; // the file the console names: `file`, or where it went on
    bool output = false;
    DelaylineView* line = nullptr; // one counted reference while recording
    int32_t channels = 1;
    double rate = 0;
    // Written under a temporary name and renamed into place at the stop, so
    // that a recording that fails leaves a file of that name as it was.
    std::string temporary;
    std::FILE* out = nullptr;
    bool wav = false;                       // zebhost's own float WAV
    SoundFormat format;                     // for a sound file through libsndfile (`sound`)
    std::unique_ptr<SoundFileWriter> sound; // on `out`, while it is open
    int64_t clipped = 0;                    // PCM samples clipped, when it closed
    int64_t past_limit = 0;                 // frames an AIFF file had no room for, when it closed
    bool rf64 = false;                      // it became RF64, when it closed
    bool realtime = false;                  // taken on the audio thread (Live)
    int64_t next = 0;                       // package time of the next sample to take
    int64_t seen = 0;                       // the line's time at the last look
    int32_t write_pos = 0;                  // the line's write position at the last look
    std::vector<float> ahead;               // output: the vector the writer overwrites next
    std::vector<float> buffered;            // taken, not yet in the file
    int64_t frames = 0, lost = 0;
    int64_t restart_gap = 0; // silent frames where the line's time restarted
    int restarts = 0;
    // input: vectors the writer did not write (the line was frozen)
    int64_t frozen = 0, frozen_first = -1, frozen_last = -1;
    // The first write that failed: the file is then given up.
    std::string failed;
    bool told = false;              // failed was a fault of the script already
    std::vector<std::string> parts; // the files it went on in after rate changes
    std::unique_ptr<Live> live;     // in real time, while recording
};

std::vector<std::unique_ptr<Recording>>& recordings() {
    static auto* r = new std::vector<std::unique_ptr<Recording>>;
    return *r;
}

std::string mode_text(const Recording& r) {
    return r.output ? "output" : "input";
}

// Writes what was taken; a failure gives the file up (it is removed at the
// stop, the old file at that name stays) and is a fault now.
void flush(Recording& r) {
    if (r.buffered.empty() || !r.failed.empty()) {
        r.buffered.clear();
        return;
    }
    int64_t count = static_cast<int64_t>(r.buffered.size() / r.channels);
    bool ok;
    errno = 0;
    if (r.sound) {
        try {
            count = r.sound->write(r.buffered.data(), count);
            ok = true;
        } catch (const Fault&) {
            ok = false;
        }
    } else if (r.wav) {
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
    r.buffered.clear();
    if (ok) {
        r.frames += count;
        return;
    }
    r.failed = "cannot write '" + r.shown + "': " + (r.sound ? r.sound->failure : write_error());
    throw Fault(r.failed + " (the recording of delay line " + r.name +
                " is given up; a file of that name stays as it was)");
}

void add_silence(Recording& r, int64_t frames) {
    r.lost += frames;
    r.buffered.insert(r.buffered.end(), static_cast<size_t>(frames * r.channels), 0.0f);
}

// The frames the writer wrote since the last look, or 0 for vectors it did
// not write (a frozen line keeps its write position while its time runs on).
int64_t written_since(const Recording& r, const DelaylineView& v, int64_t now) {
    const int64_t elapsed = now - r.seen;
    if (elapsed <= 0 || v.size <= v.vector_size)
        return elapsed;
    const int64_t moved = ((v.write_pos - r.write_pos) % v.size + v.size) % v.size;
    // a ring's worth or more since the last look: it cannot be told
    return elapsed >= v.size ? elapsed : std::min(moved, elapsed);
}

// What the line holds now that the recording has not taken yet. Returns a
// console line to post for a restart of the line's time that no "dsp on"
// asked for (`restarting`: one did), or "".
std::string take(Recording& r, bool restarting = false) {
    std::string note;
    embed::inspect([&] {
        DelaylineView v;
        std::memcpy(&v, r.line, sizeof v);
        if (!sized(v) || v.channels != r.channels)
            return;
        const int64_t now = static_cast<int64_t>(v.line_time);
        if (now < r.seen) { // signal processing started again: times from 0
            r.buffered.insert(r.buffered.end(), r.ahead.begin(), r.ahead.end());
            r.ahead.clear();
            r.next = 0;
            r.seen = 0;
            ++r.restarts;
            if (!restarting)
                note = "recording of delay line " + r.name + " into " + r.shown +
                       ": the line's time restarted at 0 (signal processing was rebuilt); the "
                       "recording goes on from there";
        }
        if (!r.output) {
            const int64_t written = written_since(r, v, now);
            if (written < now - r.seen) {
                const int64_t skipped = now - r.seen - written;
                if (r.frozen_first < 0)
                    r.frozen_first = r.seen;
                r.frozen_last = r.seen + skipped - 1;
                r.frozen += skipped;
                r.next = std::max(r.next, now - written);
            }
            r.seen = now;
            r.write_pos = v.write_pos;
            if (r.next < now - v.size) {
                add_silence(r, now - v.size - r.next);
                r.next = now - v.size;
            }
            append_times(v, r.next, now - r.next, r.buffered);
            r.next = now;
            return;
        }
        r.seen = now;
        r.write_pos = v.write_pos;
        if (now + v.vector_size <= r.next)
            return;
        r.buffered.insert(r.buffered.end(), r.ahead.begin(), r.ahead.end());
        if (now > r.next) {
            // overwritten before it was read; after a restart the line's
            // first vector, which had no vector before it to read
            if (r.next == 0 && r.restarts > 0) {
                r.restart_gap += now;
                r.buffered.insert(r.buffered.end(), static_cast<size_t>(now * r.channels), 0.0f);
            } else {
                add_silence(r, now - r.next);
            }
        }
        r.ahead.clear();
        append_times(v, now, v.vector_size, r.ahead);
        r.next = now + v.vector_size;
    });
    if (r.buffered.size() >= size_t(16384) * r.channels) {
        try {
            flush(r);
        } catch (const Fault&) {
            r.told = true; // the script's fault now
            throw;
        }
    }
    return note;
}

void take_posting(Recording& r, bool restarting = false) {
    const std::string note = take(r, restarting);
    if (!note.empty())
        embed::console_post(note);
}

// ---- real time: each vector on the audio thread ----

std::atomic<int64_t> ring_frames{0};
std::atomic<bool> writers_held{false};

// The audio thread's part, with the chain held: the vector the writer just
// wrote (input, after the chain) or the one it is about to overwrite
// (output, before the chain) into the ring.
void on_vector(void* ctx, int32_t, int64_t sample) {
    Recording& r = *static_cast<Recording*>(ctx);
    Live& q = *r.live;
    if (sample >= q.stop_at.load(std::memory_order_relaxed))
        return;
    const DelaylineView& v = *r.line;
    if (!sized(v) || v.channels != r.channels || v.vector_size > v.size)
        return;
    const int64_t now = static_cast<int64_t>(v.line_time);
    const int64_t n = v.vector_size;
    if (q.seen >= 0 && now < q.seen)
        q.restarts.fetch_add(1, std::memory_order_relaxed);
    // A frozen line's time runs on while its write position stays: its
    // writer wrote nothing (a ring of one vector cannot show it).
    const bool frozen =
        !r.output && q.seen >= 0 && now > q.seen && v.write_pos == q.write_pos && v.size > n;
    const int64_t before = q.seen;
    q.seen = now;
    q.write_pos = v.write_pos;
    if (frozen) {
        if (q.frozen_first < 0)
            q.frozen_first = before;
        q.frozen_last = now - 1;
        q.frozen += now - before;
        return;
    }
    const int64_t head = q.head.load(std::memory_order_relaxed);
    int64_t room = q.capacity - (head - q.tail.load(std::memory_order_acquire));
    const size_t channels = static_cast<size_t>(r.channels);
    int64_t at = head;
    // the silence of what was lost first, as far as there is room for it
    const int64_t zeros = std::min(q.pending, room);
    for (int64_t k = 0; k < zeros; ++k, ++at)
        std::fill_n(&q.ring[static_cast<size_t>(at % q.capacity) * channels], channels, 0.0f);
    q.pending -= zeros;
    room -= zeros;
    if (q.pending > 0 || n > room) {
        q.pending += n;
        q.lost.fetch_add(n, std::memory_order_relaxed);
    } else {
        const int64_t first = r.output ? now : now - n;
        for (int64_t t = first; t < first + n; ++t, ++at)
            std::copy_n(v.buffer + frame_of(v, t) * v.channels, channels,
                        &q.ring[static_cast<size_t>(at % q.capacity) * channels]);
    }
    q.head.store(at, std::memory_order_release);
}

// What the ring holds into r.buffered, and on into the file.
void drain(Recording& r) {
    Live& q = *r.live;
    const int64_t head = q.head.load(std::memory_order_acquire);
    const size_t channels = static_cast<size_t>(r.channels);
    for (int64_t at = q.tail.load(std::memory_order_relaxed); at < head; ++at) {
        const float* frame = &q.ring[static_cast<size_t>(at % q.capacity) * channels];
        r.buffered.insert(r.buffered.end(), frame, frame + channels);
    }
    q.tail.store(head, std::memory_order_release);
    try {
        flush(r);
    } catch (const Fault&) {
        q.failed.store(true, std::memory_order_release);
    }
}

void write_live(Recording* r) {
    using namespace std::chrono_literals;
    while (!r->live->stopping.load(std::memory_order_acquire)) {
        if (!writers_held.load(std::memory_order_relaxed))
            drain(*r);
        std::this_thread::sleep_for(5ms);
    }
    drain(*r);
}

// Starts taking vectors on the audio thread (the next vector is the first).
void attach(Recording& r) {
    auto q = std::make_unique<Live>();
    // four seconds, and at least a few vectors
    q->capacity = ring_frames.load(std::memory_order_relaxed);
    if (q->capacity <= 0)
        q->capacity = std::max<int64_t>(static_cast<int64_t>(4 * r.rate), 16384);
    q->ring.assign(static_cast<size_t>(q->capacity) * static_cast<size_t>(r.channels), 0.0f);
    r.live = std::move(q);
    r.live->writer = std::thread(write_live, &r);
    // the output is read as the vector begins, after the clock tasks that add
    // frames where the writer writes next
    r.live->listener = embed::add_vector_listener(on_vector, &r,
                                                  r.output ? embed::ListenerPhase::before_chain
                                                           : embed::ListenerPhase::after_chain);
    if (r.live->listener < 0) {
        r.live->stopping.store(true, std::memory_order_release);
        r.live->writer.join();
        r.live.reset();
        throw Fault("cannot record delay line '" + r.name +
                    "': " + std::to_string(embed::max_vector_listeners) +
                    " vector listeners are taken already (stop a recording first)");
    }
}

// Stops taking vectors; everything taken is in r's file (or r.failed says
// why not), the silence of what was lost included, and r's counts hold the
// audio thread's.
void detach(Recording& r) {
    if (!r.live)
        return;
    Live& q = *r.live;
    embed::remove_vector_listener(q.listener);
    q.stopping.store(true, std::memory_order_release);
    q.writer.join();
    r.buffered.insert(r.buffered.end(), static_cast<size_t>(q.pending * r.channels), 0.0f);
    try {
        flush(r);
    } catch (const Fault&) {
    }
    r.lost += q.lost.load(std::memory_order_relaxed);
    r.frozen += q.frozen;
    if (q.frozen_first >= 0) {
        if (r.frozen_first < 0)
            r.frozen_first = q.frozen_first;
        r.frozen_last = q.frozen_last;
    }
    r.restarts += q.restarts.load(std::memory_order_relaxed);
    r.live.reset();
}

// Ends the recordings' taking after the same vector: no vector runs while
// the end is set.
void stop_taking(const std::vector<Recording*>& which) {
    embed::inspect([&] {
        const int64_t end = embed::samples_processed();
        for (Recording* r : which)
            if (r->live)
                r->live->stop_at.store(end, std::memory_order_relaxed);
    });
}

// In real time, between runs: a failed write is a fault now, and a restart
// of the line's time is told (the audio thread cannot tell one that "dsp
// on" asked for from a rebuild's).
void check_live(Recording& r) {
    Live& q = *r.live;
    const int restarts = q.restarts.load(std::memory_order_relaxed);
    if (restarts > q.told_restarts) {
        q.told_restarts = restarts;
        embed::console_post("recording of delay line " + r.name + " into " + r.shown +
                            ": the line's time restarted at 0 (signal processing was restarted or "
                            "rebuilt); the recording goes on from there");
    }
    if (q.failed.load(std::memory_order_acquire) && !r.told) {
        detach(r);
        r.told = true;
        throw Fault(r.failed + " (the recording of delay line " + r.name +
                    " is given up; a file of that name stays as it was)");
    }
}

// Closes and removes a file that was opened and is not to be finished.
void close_unfinished(Recording& r) {
    r.sound.reset();
    if (r.out)
        std::fclose(r.out);
    r.out = nullptr;
    std::remove(r.temporary.c_str());
    forget_temporary(r.temporary);
}

// Opens the temporary file of r.shown (r.temporary, r.out), with a header
// for no frames yet; the stop writes it again with the count.
void open_file(Recording& r) {
    const std::string header = r.wav ? wav_header(r.shown, 0, r.channels, r.rate) : "";
    r.temporary = temporary_beside(r.shown);
    r.out = std::fopen(r.temporary.c_str(), r.wav || r.format.sndfile ? "w+b" : "wb");
    if (!r.out) {
        const std::string why = std::strerror(errno);
        forget_temporary(r.temporary);
        throw Fault("cannot record into '" + r.shown + "': " + why);
    }
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), r.out) != header.size() ||
        std::fflush(r.out) != 0) {
        const std::string why = write_error();
        std::fclose(r.out);
        r.out = nullptr;
        std::remove(r.temporary.c_str());
        forget_temporary(r.temporary);
        throw Fault("cannot record into '" + r.shown + "': " + why);
    }
    if (r.format.sndfile) {
        try {
            r.sound =
                std::make_unique<SoundFileWriter>(r.out, r.shown, r.format, r.channels, r.rate);
            r.sound->keep_within_limit = true;
        } catch (const Fault&) {
            close_unfinished(r);
            throw;
        }
    }
}

// Closes the file and puts it in place, or removes it when any write
// failed. Returns the fault, or "" when the file is whole at its name.
std::string close_file(Recording& r) {
    detach(r);
    if (!r.out) // its file could not be opened: the fault was told then
        return r.failed;
    std::string problem;
    try {
        flush(r);
    } catch (const Fault&) {
    }
    problem = r.failed;
    if (r.sound && problem.empty()) {
        try {
            r.sound->close();
        } catch (const Fault& e) {
            problem = e.what();
        }
        r.clipped = r.sound->clipped();
        r.past_limit = r.sound->past_limit();
    }
    errno = 0;
    if (r.wav && problem.empty()) {
        try {
            if (static_cast<uint64_t>(r.frames) * static_cast<uint64_t>(r.channels) * 4 >
                wav_data_limit()) {
                convert_to_rf64(r.out, r.shown, r.frames, r.channels, r.rate);
            } else {
                // the header again, now with the frame count
                const std::string header = wav_header(r.shown, r.frames, r.channels, r.rate);
                if (std::fseek(r.out, 0, SEEK_SET) != 0 ||
                    std::fwrite(header.data(), 1, header.size(), r.out) != header.size())
                    problem = "cannot write '" + r.shown + "': " + write_error();
            }
        } catch (const Fault& e) {
            problem = e.what();
        }
    }
    r.rf64 = r.sound && r.sound->rf64();
    r.sound.reset();
    if (problem.empty() && std::fflush(r.out) != 0)
        problem = "cannot write '" + r.shown + "': " + write_error();
    if (std::fclose(r.out) != 0 && problem.empty())
        problem = "cannot write '" + r.shown + "': " + write_error();
    r.out = nullptr;
    if (problem.empty()) {
        try {
            rename_into_place(r.temporary, r.shown);
        } catch (const Fault& e) {
            problem = e.what();
        }
    } else {
        std::remove(r.temporary.c_str());
        forget_temporary(r.temporary);
    }
    return problem;
}

// The console line of a file ended: what it holds, or that it was lost.
void post_ended(const Recording& r, const std::string& problem) {
    if (!problem.empty()) {
        embed::console_post("recording of delay line " + r.name + " (" + mode_text(r) + ") into " +
                            r.shown + " lost: " + problem);
        return;
    }
    std::string text = "recorded " + count_text(r.frames, "sample") + " of delay line " + r.name +
                       " (" + mode_text(r) + ") into " + r.shown;
    if (r.lost > 0)
        text += ", " + std::to_string(r.lost) +
                " of them lost (silent where they were): the recording fell behind";
    if (r.restart_gap > 0)
        text += ", " + std::to_string(r.restart_gap) +
                " of them silent where the line's time restarted";
    if (r.frozen > 0)
        text += "; nothing for the " + count_text(r.frozen, "sample") +
                " while the line was frozen (times " + std::to_string(r.frozen_first) + " to " +
                std::to_string(r.frozen_last) + ")";
    if (r.rf64 ||
        (r.wav && static_cast<uint64_t>(r.frames) * static_cast<uint64_t>(r.channels) * 4 >
                      wav_data_limit()))
        text += " (in the 64-bit form of WAV, RF64: more than a WAV file holds)";
    embed::console_post(text);
    const std::string clipped = clipped_text(r.shown, r.format, r.clipped);
    if (!clipped.empty())
        embed::console_post(clipped);
    if (r.past_limit > 0)
        embed::console_post(
            "warning: the last " + count_text(r.past_limit, "sample") + " of " + r.shown +
            " are not in it: an AIFF file holds 4 GiB, and what it holds "
            "is kept (record a .wav, which becomes RF64, or a .flac, to keep it all)");
}

// Closes the file (what was taken so far is in it) and lets the line go.
std::string finish(Recording& r) {
    const std::string problem = close_file(r);
    post_ended(r, problem);
    release_file(r.file);
    if (r.shown != r.file)
        release_file(r.shown);
    if (--r.line->header.refcount <= 0)
        hxs_object_destroy(r.line);
    return problem;
}

// "take.wav" at 8000 Hz: "take-8000Hz.wav" (the second such part:
// "take-8000Hz-2.wav").
std::string file_at_rate(const std::string& file, double rate, int part = 1) {
    const size_t dot = file.size() - lower_extension(file).size();
    std::string name = file.substr(0, dot);
    name += '-';
    name += text_of(rate);
    name += "Hz";
    if (part > 1) {
        name += '-';
        name += std::to_string(part);
    }
    name += file.substr(dot);
    return name;
}

} // namespace

void set_recording_ring_frames(int64_t frames) {
    ring_frames.store(frames, std::memory_order_relaxed);
}

void hold_recording_writers(bool held) {
    writers_held.store(held, std::memory_order_relaxed);
}

void command_record(Script& s, const std::vector<Word>& words) {
    const char* usage = "record delayline NAME FILE [input|output] [as FORMAT] [in LABEL]";
    need(words.size() >= 4 && words[1].text == "delayline", usage);
    std::vector<Word> w = words;
    const std::optional<std::string> as = take_format(w, 4);
    size_t end;
    embed::Patcher* from = scope_of(s, w, 4, &end);
    need(end == 4 || (end == 5 && (w[4].text == "input" || w[4].text == "output")), usage);
    auto r = std::make_unique<Recording>();
    r->name = symbol_of(w[2], "a delay-line name");
    r->shown = symbol_of(w[3], "a file name");
    r->file = file_name_of(s, w[3]);
    r->output = end == 5 && w[4].text == "output";
    if (!s.options().files)
        throw Fault("no files here");
    for (const auto& other : recordings())
        if (other->file == r->file)
            throw Fault("'" + r->file + "' is being recorded already");
    r->line = const_cast<DelaylineView*>(find_line(r->name, from));
    DelaylineView v;
    embed::inspect([&] { std::memcpy(&v, r->line, sizeof v); });
    if (!sized(v))
        throw Fault("cannot record delay line '" + r->name +
                    "': it has no ring yet (signal processing sizes it)");
    r->channels = v.channels;
    r->rate = v.sample_rate;
    r->next = r->seen = static_cast<int64_t>(v.line_time);
    r->write_pos = v.write_pos;
    const std::string ext = lower_extension(r->file);
    if (ext != ".csv" && !is_sound_file(r->file))
        throw Fault("cannot record into '" + r->file + "': use .wav, .aiff, .flac or .csv");
    if (as && ext == ".csv")
        throw Fault("cannot record into '" + r->file + "' as " + *as +
                    ": a sample format is for a sound file (.wav, .aiff or .flac)");
    if (ext != ".csv") {
        r->format = sound_format_of(r->file, as, r->channels, r->rate);
        r->wav = r->format.sndfile == 0;
    }
    // Claimed before the file is made: another writer of the same file
    // (through another path to it) is refused, naming this one.
    claim_file(r->file, "the recording of delay line " + r->name + " (line " +
                            std::to_string(s.line()) + ")");
    try {
        open_file(*r);
    } catch (...) {
        release_file(r->file);
        throw;
    }
    r->realtime = s.options().realtime;
    if (r->realtime) {
        try {
            attach(*r);
        } catch (...) {
            close_unfinished(*r);
            release_file(r->file);
            throw;
        }
    }
    r->line->header.refcount += 1;
    embed::console_post("recording delay line " + r->name + " (" + mode_text(*r) + ") into " +
                        r->file);
    recordings().push_back(std::move(r));
    // the output's next vector can be read now, before the writer comes to it
    if (!recordings().back()->realtime)
        take_posting(*recordings().back());
}

void command_stop(Script& s, const std::vector<Word>& w) {
    need(w.size() <= 2, "stop [FILE]");
    auto& all = recordings();
    if (all.empty())
        throw Fault("no recording to stop");
    std::string problem;
    if (w.size() == 2) {
        const std::string file = file_name_of(s, w[1]);
        auto it =
            std::find_if(all.begin(), all.end(), [&](const auto& r) { return r->file == file; });
        if (it == all.end())
            throw Fault("no recording into '" + file + "'");
        stop_taking({it->get()});
        problem = finish(**it);
        all.erase(it);
    } else {
        std::vector<Recording*> which;
        for (auto& r : all)
            which.push_back(r.get());
        stop_taking(which);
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

std::vector<std::string> stop_recordings() {
    std::vector<std::string> problems;
    std::vector<Recording*> which;
    for (auto& r : recordings())
        which.push_back(r.get());
    stop_taking(which);
    for (auto& r : recordings()) {
        std::string p = finish(*r);
        if (!p.empty() && !r->told)
            problems.push_back(p);
    }
    recordings().clear();
    return problems;
}

void dsp_started(Script& s) {
    // a restart sets the lines' times back to 0: the recordings follow
    std::string problem;
    for (auto& r : recordings()) {
        DelaylineView v;
        embed::inspect([&] { std::memcpy(&v, r->line, sizeof v); });
        if (sized(v) && v.sample_rate != r->rate && v.channels == r->channels) {
            // One file has one rate: this one ends here, and the recording
            // goes on in a file named for the new rate.
            const double old_rate = r->rate;
            std::string p = close_file(*r);
            post_ended(*r, p);
            const std::string ended = r->shown;
            if (!p.empty()) {
                r->failed = p; // told now; nothing more is written
                r->told = true;
                if (problem.empty())
                    problem = p;
                continue;
            }
            if (r->shown != r->file)
                release_file(r->shown);
            r->rate = v.sample_rate;
            // a name of its own, also when the rate comes back to one before
            r->shown = file_at_rate(r->file, r->rate);
            for (int part = 2; std::count(r->parts.begin(), r->parts.end(), r->shown) > 0; ++part)
                r->shown = file_at_rate(r->file, r->rate, part);
            r->parts.push_back(r->shown);
            r->frames = r->lost = r->restart_gap = r->frozen = r->past_limit = 0;
            r->frozen_first = r->frozen_last = -1;
            r->ahead.clear();
            r->failed.clear();
            try {
                claim_file(r->shown, "the recording of delay line " + r->name);
                try {
                    open_file(*r);
                    if (r->realtime)
                        attach(*r);
                } catch (...) {
                    release_file(r->shown);
                    throw;
                }
            } catch (const Fault& e) {
                if (r->out) // opened, but it cannot be recorded into
                    close_unfinished(*r);
                r->shown = r->file; // nothing of it claimed
                r->failed = e.what();
                r->told = true;
                if (problem.empty())
                    problem = e.what();
                continue;
            }
            embed::console_post("recording of delay line " + r->name + ": the rate changed from " +
                                text_of(old_rate) + " to " + text_of(r->rate) + " Hz; " + ended +
                                " ends here and the recording goes on in " + r->shown);
        }
        if (!r->realtime)
            take_posting(*r, true);
    }
    check_signal_file_rates(s);
    if (!problem.empty())
        throw Fault(problem);
}

void run_vectors_recorded(int64_t count) {
    auto& all = recordings();
    if (all.empty()) {
        embed::run_vectors(count);
        return;
    }
    if (all.front()->realtime) {
        // the audio thread takes every vector; the writer threads write them
        embed::run_vectors(count);
        for (auto& r : all)
            if (r->live)
                check_live(*r);
        return;
    }
    for (int64_t k = 0; k < count; ++k) {
        embed::run_vectors(1);
        for (auto& r : all)
            take_posting(*r);
    }
}

} // namespace zebhost
