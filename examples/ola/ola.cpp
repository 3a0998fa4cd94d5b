// zebex.ola~ LINE [TIME] [@interp nearest|cubic]
//
// "obj <frame>" or "list <frame> TIME": the frame's first column is added
// into the delay line LINE, TIME samples (plus the frame's onset) after the
// start of the line's latest vector, at the package time the frame arrived.
// At inlet 0 frames come from the message thread and wait in a frame queue
// for their time; at inlet 1 they come from another object's time-base entry
// (zebex.tap~, zebex.resynth~) and are added at once, at that entry's time.
//
// Threads: the frame queue is worked on only inside the package time base's
// critical region. The message thread takes it to stamp, fill and append a
// frame; the perform routine takes it for the queue's step; the entry's
// callback runs in it (the clock task holds it). Clearing and freeing the
// queue take it themselves, so they are called outside it. Inlet 1 is
// reached inside the region already (the clock task holds it while the
// sender's entry runs), so it takes nothing and touches only the line.
// What the entries cannot do (late frames, frames at inlet 0 from an entry,
// a TIME under the block) they count inside the region; the message side
// says it on the box, since entries do no I/O.
#include "examples/ola/ola.h"

#include <math.h>
#include <string.h>

#include <atomic>

#include "core/atoms.h"
#include "core/startup.h"

namespace {

t_symbol* zebex_s_nearest = nullptr;
t_symbol* zebex_s_cubic = nullptr;

void zebex_ola_release_line(zeb_delayline* line) {
    if (line)
        zeb_object_release(&line->header);
}

// The delay line a box of this patcher sees under the name, or null.
zeb_delayline* zebex_ola_find_line(zebex_ola* o) {
    if (!o->line_name)
        return nullptr;
    const t_atom* value = hxs_name_get_value(o->header.space, o->line_name);
    if (!value || kmrrte_atom_get_class(value) != zeb_delayline_class)
        return nullptr;
    const t_atom copy = *value;
    return static_cast<zeb_delayline*>(copy.a_w.w_obj);
}

// Where the core puts a frame's first sample when it adds the frame now at d
// (TIME plus the frame's onset; core/delayline.cpp): d held between a host
// block and the line's length, moved on by the package time since the end of
// the line's latest vector. An offset from the line's write position.
struct zebex_ola_place {
    double elapsed; // package time since the end of the line's latest vector
    double offset;  // of the first sample from write_pos
};

zebex_ola_place zebex_ola_place_of(const zeb_delayline* line, double d) {
    const double elapsed = zeb_time_get_now() - line->line_time;
    const double block = line->block_size;
    const double length = line->length_samples;
    d = d < block ? block : (length < d ? length : d);
    double D = d + elapsed;
    D = D >= 0.0 ? D : 0.0;
    D = D >= length ? length : D;
    return {elapsed, D};
}

// The first ring frame that the add touches, from write_pos: the nearest
// one, or with cubic weights the one before the position's ceiling.
double zebex_ola_first_frame(double offset, int32_t cubic) {
    return cubic > 0 ? ceil(offset) - 1.0 : floor(offset + 0.5);
}

// The least whole d with which a frame added now lands after the line's
// latest vector, and is not raised to a block.
double zebex_ola_least_d(const zeb_delayline* line, double elapsed, int32_t cubic) {
    const double n = line->vector_size;
    const double after = cubic > 0 ? floor(n - elapsed) + 1.0 : ceil(n - 0.5 - elapsed);
    return after > line->block_size ? after : line->block_size;
}

// Adds the frame at TIME `time` (plus its onset), inside the region. A frame
// that would land, whole or in part, at or behind the line's write position
// (in the vector the writer has written, or before) is late: nothing of it
// is added, since the writer would give it back a ring later as an echo. It
// is counted, with the least TIME that would have held it. A TIME below the
// least the line can use is raised there by the core, and noted.
// `shown` is the TIME that the box's lines speak of: the frame's own; `asked`
// whether it was given (the default 0 means "at the earliest").
void zebex_ola_add(zebex_ola* o, fmat* frame, double time, double shown, bool asked) {
    zeb_delayline* line = o->line;
    if (!line || !line->buffer || line->size < 1 || !sys_getdspstate() || !frame || frame->n < 1 ||
        frame->m < 1)
        return;
    const double d = time + frame->onset;
    const double onset = d - shown;
    const zebex_ola_place place = zebex_ola_place_of(line, d);
    if ((asked || d < 0.0) && d < line->block_size && o->low_time != o->low_time) {
        o->low_time = shown;
        o->low_least = line->block_size - onset;
    }
    if (!(zebex_ola_first_frame(place.offset, o->cubic) >= line->vector_size) &&
        place.offset < line->length_samples) {
        const double least = zebex_ola_least_d(line, place.elapsed, o->cubic) - onset;
        o->late += 1;
        if (!(o->late_time >= least))
            o->late_time = least;
        return;
    }
    zeb_delayline_add_fmat(line, frame, time, 0, o->cubic);
}

// A run's counts start afresh at every start of signal processing.
void zebex_ola_restart_counts(zebex_ola* o) {
    o->late = 0;
    o->late_time = 0.0;
    o->refused = 0;
    o->low_time = NAN;
    o->low_least = 0.0;
    o->low_said = 0;
}

// Says on the box what the entries counted: the first time at once, then at
// most once a second of host time, and whatever is left when forced (at
// "dsp" and when the box goes). A low TIME is said once a run. Message side,
// outside the region; the entries and the perform routine do no I/O.
void zebex_ola_report(zebex_ola* o, bool force) {
    const double now = kmrrte_get_time();
    const bool due = force || o->reported_at < 0.0 || now - o->reported_at >= 1000.0;
    int32_t late = 0;
    int32_t refused = 0;
    double late_time = 0.0;
    double low_time = NAN;
    double low_least = 0.0;
    zeb_timebase_client_lock(o);
    if (due) {
        late = o->late;
        refused = o->refused;
        late_time = o->late_time;
        o->late = 0;
        o->refused = 0;
    }
    if (!o->low_said && o->low_time == o->low_time) {
        low_time = o->low_time;
        low_least = o->low_least;
        o->low_said = 1;
    }
    zeb_timebase_client_unlock(o);
    const char* name = o->line_name ? o->line_name->s_name : "";
    if (low_time == low_time)
        kmrext_error(o, "TIME %g is below the least line '%s' can use, %g: frames land there",
                     low_time, name, low_least);
    if (late > 0)
        kmrext_error(o,
                     "%d frame%s too late for line '%s', not added (at or behind its write "
                     "position): TIME %g or more would have held",
                     static_cast<int>(late), late == 1 ? "" : "s", name, late_time);
    if (refused > 0)
        kmrext_error(o,
                     "%d frame%s at inlet 0 came from a time-base entry and %s refused: send "
                     "such frames to inlet 1",
                     static_cast<int>(refused), refused == 1 ? "" : "s",
                     refused == 1 ? "was" : "were");
    if (late > 0 || refused > 0)
        o->reported_at = now;
}

// Whether the calling thread is the clock task running the package time
// base's entries: only then can a frame come from one. The flag says that
// some thread runs them; the host says whether this one runs a clock task.
bool zebex_ola_in_entries(zebex_ola* o) {
    return std::atomic_ref<int32_t>(o->client.timebase->running_entries)
                   .load(std::memory_order_relaxed) != 0 &&
           systhread_istimerthread() != 0;
}

// The consumer: one frame at its time, then on to the next one.
void zebex_ola_entry(void* object, double) {
    zebex_ola* o = static_cast<zebex_ola*>(object);
    fmat* frame = zeb_frame_queue_peek(&o->queue);
    if (!frame)
        return;
    // The copy carries its TIME in its onset; the box's TIME stands for it
    // in what the box says.
    zebex_ola_add(o, frame, 0.0, o->time, o->time_given != 0);
    zeb_frame_queue_next(&o->queue);
}

// The frame of a message and its TIME (the object's own unless one follows).
fmat* zebex_ola_frame_of(zebex_ola* o, short argc, t_atom* argv, double* time) {
    if (argc < 1 || kmrrte_atom_get_class(&argv[0]) != fmat_class)
        return nullptr;
    const t_atom first = argv[0];
    *time = o->time;
    if (argc > 1)
        zeb_atom_number(&argv[1], time);
    return static_cast<fmat*>(first.a_w.w_obj);
}

// The producer: a copy of the frame, its time carried in the copy's onset.
// A frame sent from a time-base entry cannot be queued (the clock task holds
// the region): it is refused and counted.
void zebex_ola_frame(zebex_ola* o, short argc, t_atom* argv) {
    if (zebex_ola_in_entries(o)) {
        o->refused += 1;
        return;
    }
    zebex_ola_report(o, false);
    double time;
    const fmat* frame = zebex_ola_frame_of(o, argc, argv, &time);
    if (!frame) {
        kmrext_error(o, "a frame (fmat) expected");
        return;
    }
    zeb_timebase_client_lock(o);
    fmat* copy = zeb_frame_queue_stamp_tail(&o->queue);
    fmat_set_size(copy, frame->m, frame->n);
    const bool room = copy->m == frame->m && copy->n == frame->n;
    if (room) {
        memcpy(copy->values, frame->values,
               sizeof(float) * static_cast<size_t>(frame->m) * static_cast<size_t>(frame->n));
        copy->onset = frame->onset + time;
        copy->duration = frame->duration;
        zeb_frame_queue_append(&o->queue);
    }
    zeb_timebase_client_unlock(o);
    if (!room)
        kmrext_error(o, "no room for a frame of %d x %d", static_cast<int>(frame->m),
                     static_cast<int>(frame->n));
}

// A frame from another object's entry, inside the region: added at once at
// that entry's time, which is the package time now.
void zebex_ola_frame_now(zebex_ola* o, short argc, t_atom* argv) {
    if (!zebex_ola_in_entries(o)) {
        kmrext_error(o, "inlet 1 takes frames sent from a time-base entry only");
        return;
    }
    double time;
    fmat* frame = zebex_ola_frame_of(o, argc, argv, &time);
    // no console line here: the clock task does no I/O
    if (frame)
        zebex_ola_add(o, frame, time, time, argc > 1 || o->time_given != 0);
}

void zebex_ola_object(zebex_ola* o, t_symbol*, short argc, t_atom* argv) {
    if (proxy_getinlet(&o->header.host) == 1)
        zebex_ola_frame_now(o, argc, argv);
    else
        zebex_ola_frame(o, argc, argv);
}

void zebex_ola_set(zebex_ola* o, short argc, t_atom* argv) {
    if (argc > 0 && argv[0].a_type == ATOM_SYMBOL)
        o->line_name = argv[0].a_w.w_sym;
    if (argc > 1 && zeb_atom_number(&argv[1], &o->time))
        o->time_given = 1;
}

void zebex_ola_set_interp(zebex_ola* o, t_symbol* interp) {
    if (interp != zebex_s_nearest && interp != zebex_s_cubic) {
        kmrext_error(o, "interp must be 'nearest' or 'cubic'");
        return;
    }
    zeb_timebase_client_lock(o);
    o->cubic = interp == zebex_s_cubic ? 1 : 0;
    zeb_timebase_client_unlock(o);
}

// The queue's step: the local time moves on and the oldest frame's entry is
// scheduled.
intptr_t* zebex_ola_perform(intptr_t* w) {
    zebex_ola* o = reinterpret_cast<zebex_ola*>(w[1]);
    zeb_timebase_client_lock(o);
    zeb_frame_queue_step(&o->queue);
    zeb_timebase_client_unlock(o);
    return w + 3 + o->header.sig_inlets + o->header.sig_outlets;
}

void zebex_ola_dsp(zebex_ola* o, t_signal** signals, short*) {
    zebex_ola_report(o, true);
    zeb_delayline* line = zebex_ola_find_line(o);
    if (line)
        zeb_object_hold(&line->header);
    else
        kmrext_error(o, "no delay line '%s'", o->line_name ? o->line_name->s_name : "");
    // Frames waiting on the old time axis mean nothing on the new one.
    zeb_timebase_client_lock(o);
    zeb_timebase_client_unschedule(o);
    zeb_delayline* old = o->line;
    o->line = line;
    o->client.local_time = 0.0;
    zebex_ola_restart_counts(o);
    zeb_timebase_client_unlock(o);
    zebex_ola_release_line(old);
    zeb_frame_queue_clear(&o->queue);
    maxext_dsp_add(o, zebex_ola_perform, signals, o->header.sig_inlets + o->header.sig_outlets);
}

void* zebex_ola_new(t_symbol* s, short argc, t_atom* argv) {
    if (!zeb_package_ready())
        return nullptr;
    zebex_ola* o = static_cast<zebex_ola*>(maxext_init(s, gensym("#P")->s_thing, &argc, &argv));
    if (!o || kmrext_init_get_argument_count(argc, argv) < 0)
        return nullptr;
    zeb_timebase_client_init(o, zebex_ola_entry, 0.0);
    zeb_frame_queue_init(&o->queue, o);
    o->line_name = nullptr;
    o->line = nullptr;
    o->time = 0.0;
    o->cubic = 0;
    o->time_given = 0;
    zebex_ola_restart_counts(o);
    o->reported_at = -1.0;
    maxext_init_finalize(o, argc, argv);
    return o;
}

// The entry goes off the schedule inside the region, where the clock task
// would run it; nothing schedules it again once the box is out of the chain.
void zebex_ola_free(zebex_ola* o) {
    maxext_delete(o);
    zebex_ola_report(o, true);
    zeb_timebase_client_lock(o);
    zeb_timebase_client_unschedule(o);
    zeb_timebase_client_unlock(o);
    zeb_frame_queue_free(&o->queue);
    zeb_timebase_client_remove(o);
    zebex_ola_release_line(o->line);
    o->line = nullptr;
}

} // namespace

extern "C" HOST_EXPORT int main() {
    kmrext_class* c = zeb_package_class_new("zebex.ola~", reinterpret_cast<t_method>(zebex_ola_new),
                                            reinterpret_cast<t_method>(zebex_ola_free),
                                            static_cast<int32_t>(sizeof(zebex_ola)));
    if (!c)
        return 0;
    zebex_s_nearest = gensym("nearest");
    zebex_s_cubic = gensym("cubic");
    z_add_signalmethod();
    kmrext_class_dsp(c);
    addmess(reinterpret_cast<t_method>(zebex_ola_dsp), "dsp", ARG_PRIVATE, ARG_END);
    kmrext_class_descr(c, "overlap-add frames into a delay line (an example built on the core)",
                       "Each frame's first column is added into the named delay line, TIME "
                       "samples after the line's latest vector at the time the frame arrives.");
    kmrext_class_argument(c, 0, kmrext_pseudoclass_varargs,
                          reinterpret_cast<t_method>(zebex_ola_set), hxs_nix,
                          "delay line name, then TIME in samples (default 0)");
    kmrext_class_attribute(c, "interp", hxs_symbol_class,
                           reinterpret_cast<t_method>(zebex_ola_set_interp),
                           "<'nearest'|'cubic'> placement of the frames");
    addmess(reinterpret_cast<t_method>(zebex_ola_object), kmr_str_obj, ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_ola_object), "list", ARG_VARARGS, ARG_END);
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_varargs,
                       reinterpret_cast<t_method>(zebex_ola_frame),
                       "frame (fmat), optionally followed by its TIME");
    kmrext_class_inlet(c, 1, kmrext_pseudoclass_varargs,
                       reinterpret_cast<t_method>(zebex_ola_frame_now),
                       "frame (fmat) sent from a time-base entry, added at once");
    return 1;
}
