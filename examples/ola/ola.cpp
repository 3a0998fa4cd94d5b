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
#include "examples/ola/ola.h"

#include <string.h>

#include <atomic>

#include "core/atoms.h"
#include "core/package.h"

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

// The consumer: one frame at its time, then on to the next one.
void zebex_ola_entry(void* object, double) {
    zebex_ola* o = static_cast<zebex_ola*>(object);
    fmat* frame = zeb_frame_queue_peek(&o->queue);
    if (!frame)
        return;
    if (o->line)
        zeb_delayline_add_fmat(o->line, frame, 0.0, 0, o->cubic);
    zeb_frame_queue_next(&o->queue);
}

// The frame of a message and its TIME (the object's own unless one follows).
fmat* zebex_ola_frame_of(zebex_ola* o, short argc, t_atom* argv, double* time) {
    if (argc < 1 || kmrrte_atom_get_class(&argv[0]) != fmat_class)
        return nullptr;
    const t_atom first = argv[0];
    *time = o->time;
    if (argc > 1 && argv[1].a_type == ATOM_INT)
        *time = argv[1].a_w.w_int;
    else if (argc > 1 && argv[1].a_type == ATOM_FLOAT)
        *time = argv[1].a_w.w_float;
    return static_cast<fmat*>(first.a_w.w_obj);
}

// The producer: a copy of the frame, its time carried in the copy's onset.
void zebex_ola_frame(zebex_ola* o, short argc, t_atom* argv) {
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

// Whether the package time base's clock task is running entries: only then
// can a frame at inlet 1 come from one. Offline, where one thread does
// everything, that settles it; in real time a frame from the message thread
// that meets the clock task at work is not caught, so inlet 1 is documented
// for senders that send from their entries alone.
bool zebex_ola_in_entries(zebex_ola* o) {
    return std::atomic_ref<int32_t>(o->client.timebase->running_entries)
               .load(std::memory_order_relaxed) != 0;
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
    if (frame && o->line)
        zeb_delayline_add_fmat(o->line, frame, time, 0, o->cubic);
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
    if (argc > 1 && argv[1].a_type == ATOM_INT)
        o->time = argv[1].a_w.w_int;
    else if (argc > 1 && argv[1].a_type == ATOM_FLOAT)
        o->time = argv[1].a_w.w_float;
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
    maxext_init_finalize(o, argc, argv);
    return o;
}

// The entry goes off the schedule inside the region, where the clock task
// would run it; nothing schedules it again once the box is out of the chain.
void zebex_ola_free(zebex_ola* o) {
    maxext_delete(o);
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
