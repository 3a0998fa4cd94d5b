// zebex.tap~ LINE ROWS HOP [@window rect|hann|sqrthann] [@delay D]
//
// Every HOP samples of package time (at its multiples: HOP, 2 HOP, ... from
// the reset at the start of signal processing) the object's time-base entry
// cuts ROWS samples out of the first channel of the delay line LINE,
// multiplies them by the window and sends them out as a ROWS x 1 fmat. The
// frame cut at package time t holds the line's samples of package times
// t - n - D to t - n - D + ROWS - 1 (n the line's vector size): its first
// row lies D samples before the line's write position (the start of its
// latest vector), moved on by t minus the line's time, as zebex.ola~ and the
// core place a frame they add. Samples from before the start of signal
// processing, or that the ring no longer holds, come out as 0. The frame's
// onset is -D, so that zebex.ola~ LINE2 L, fed at its inlet 1, adds it where
// it came from, L samples later in a line that runs in step (its writer in
// the same chain): the tap's latency is L.
//
// D is at least ROWS (the default), so that a frame never reaches samples
// the line's writer may not have written yet, wherever the clock task meets
// the chain; and at most the line's length.
//
// The outgoing matrix is made once, at creation, and refilled in place for
// every frame: receivers get it for the length of the call (frames belong to
// their senders) and copy what they keep. The entry allocates nothing and
// sends from inside the region, so what it is connected to must not take the
// region again (zebex.ola~ at inlet 1 does not).
#include "examples/tap/tap.h"

#include <math.h>
#include <string.h>

#include "core/atoms.h"
#include "core/dspstate.h"
#include "core/startup.h"
#include "examples/tap/cut.h"

namespace {

t_symbol* zebex_s_rect = nullptr;
t_symbol* zebex_s_hann = nullptr;
t_symbol* zebex_s_sqrthann = nullptr;

// Frames of at most this many rows (and hops of at most as many samples).
constexpr int32_t zebex_tap_max_rows = 1 << 16;

void zebex_tap_release_line(zeb_delayline* line) {
    if (line)
        zeb_object_release(&line->header);
}

// The delay line a box of this patcher sees under the name, or null.
zeb_delayline* zebex_tap_find_line(zebex_tap* o) {
    if (!o->line_name)
        return nullptr;
    const t_atom* value = hxs_name_get_value(o->header.space, o->line_name);
    if (!value || kmrrte_atom_get_class(value) != zeb_delayline_class)
        return nullptr;
    const t_atom copy = *value;
    return static_cast<zeb_delayline*>(copy.a_w.w_obj);
}

int32_t zebex_tap_delay_of(const zebex_tap* o, const zeb_delayline* line) {
    int32_t d = o->delay < o->rows ? o->rows : o->delay;
    return d > line->length_samples ? line->length_samples : d;
}

// The frame of package time t, cut and sent.
void zebex_tap_entry(void* object, double) {
    zebex_tap* o = static_cast<zebex_tap*>(object);
    const double t = zebex_hop_take(o, &o->hop);
    zeb_delayline* line = o->line;
    fmat* frame = o->frame;
    const int32_t rows = o->rows;
    if (!line || !line->buffer || line->size < 1 || line->channels < 1 || rows < 1 ||
        rows > line->length_samples || frame->m != rows || frame->n != 1)
        return;
    const int32_t delay = zebex_tap_delay_of(o, line);
    zebex_tap_cut(line->buffer, line->channels, line->size, zebex_tap_first_frame(line, t, delay),
                  o->window, frame->values, rows);
    // Rows of times before the run started, or older than the ring holds.
    const double first_time = t - line->vector_size - delay;
    const double oldest = line->line_time - line->size;
    const double from = oldest > 0.0 ? oldest : 0.0;
    if (first_time < from) {
        const double silent = from - first_time;
        const int32_t n = silent < rows ? static_cast<int32_t>(silent) : rows;
        memset(frame->values, 0, sizeof(float) * static_cast<size_t>(n));
    }
    frame->onset = -delay;
    kmrext_outlet_object(o, 0, frame);
}

void zebex_tap_set(zebex_tap* o, short argc, t_atom* argv) {
    if (o->rows > 0)
        return; // the arguments are taken once
    if (argc < 3 || argv[0].a_type != ATOM_SYMBOL || argv[1].a_type != ATOM_INT ||
        argv[2].a_type != ATOM_INT) {
        kmrext_error(o, "arguments: delay-line name, rows, hop (whole numbers)");
        return;
    }
    const int32_t rows = argv[1].a_w.w_int;
    const int32_t hop = argv[2].a_w.w_int;
    if (rows < 1 || rows > zebex_tap_max_rows || hop < 1 || hop > zebex_tap_max_rows) {
        kmrext_error(o, "rows and hop must be 1 to %d", static_cast<int>(zebex_tap_max_rows));
        return;
    }
    float* window = reinterpret_cast<float*>(sysmem_newptr(sizeof(float) * rows));
    fmat_set_size(o->frame, rows, 1);
    if (!window || o->frame->m != rows) {
        sysmem_freeptr(window);
        kmrext_error(o, "no memory for frames of %d rows", static_cast<int>(rows));
        return;
    }
    zebex_window_fill(window, rows, o->window_kind);
    o->line_name = argv[0].a_w.w_sym;
    o->window = window;
    o->hop.hop = hop;
    o->rows = rows;
}

void zebex_tap_set_window(zebex_tap* o, t_symbol* s) {
    int32_t kind;
    if (s == zebex_s_rect)
        kind = zebex_window_rect;
    else if (s == zebex_s_hann)
        kind = zebex_window_hann;
    else if (s == zebex_s_sqrthann)
        kind = zebex_window_sqrthann;
    else {
        kmrext_error(o, "window must be 'rect', 'hann' or 'sqrthann'");
        return;
    }
    // The entry may be cutting with the old values meanwhile.
    float* fresh = nullptr;
    if (o->rows > 0) {
        fresh = reinterpret_cast<float*>(sysmem_newptr(sizeof(float) * o->rows));
        if (!fresh) {
            kmrext_error(o, "no memory for the window");
            return;
        }
        zebex_window_fill(fresh, o->rows, kind);
    }
    zeb_timebase_client_lock(o);
    o->window_kind = kind;
    if (fresh)
        memcpy(o->window, fresh, sizeof(float) * o->rows);
    zeb_timebase_client_unlock(o);
    sysmem_freeptr(fresh);
}

void zebex_tap_set_delay(zebex_tap* o, short argc, t_atom* argv) {
    double d;
    if (argc != 1 || !zeb_atom_number(&argv[0], &d)) {
        kmrext_error(o, "delay: one number of samples expected");
        return;
    }
    if (!(d >= 0.0) || d > 2147483647.0) {
        kmrext_error(o, "delay must be 0 to 2147483647 samples");
        return;
    }
    zeb_timebase_client_lock(o);
    o->delay = static_cast<int32_t>(floor(d));
    zeb_timebase_client_unlock(o);
}

intptr_t* zebex_tap_perform(intptr_t* w) {
    zebex_tap* o = reinterpret_cast<zebex_tap*>(w[1]);
    zeb_timebase_client_lock(o);
    zebex_hop_step(o, &o->hop);
    zeb_timebase_client_unlock(o);
    return w + 3 + o->header.sig_inlets + o->header.sig_outlets;
}

void zebex_tap_dsp(zebex_tap* o, t_signal** signals, short*) {
    zeb_delayline* line = zebex_tap_find_line(o);
    if (line) {
        zeb_object_hold(&line->header);
        // The line is sized at its writer's "dsp", which may come later:
        // its length from the same rule.
        const double length = ceil(zeb_dsp_get_sample_rate() * line->length_ms * 0.001 + 0.5);
        if (o->rows > 0 && o->rows > length)
            kmrext_error(o, "a frame of %d rows is longer than delay line '%s' (%.0f samples)",
                         static_cast<int>(o->rows), o->line_name->s_name, length);
    } else if (o->rows > 0) {
        kmrext_error(o, "no delay line '%s'", o->line_name ? o->line_name->s_name : "");
    }
    zeb_timebase_client_lock(o);
    zeb_delayline* old = o->line;
    o->line = line;
    zeb_timebase_client_unlock(o);
    zebex_tap_release_line(old);
    zebex_hop_start(o, &o->hop);
    maxext_dsp_add(o, zebex_tap_perform, signals, o->header.sig_inlets + o->header.sig_outlets);
}

void* zebex_tap_new(t_symbol* s, short argc, t_atom* argv) {
    if (!zeb_package_ready())
        return nullptr;
    zebex_tap* o = static_cast<zebex_tap*>(maxext_init(s, gensym("#P")->s_thing, &argc, &argv));
    if (!o || kmrext_init_get_argument_count(argc, argv) < 0)
        return nullptr;
    zeb_timebase_client_init(o, zebex_tap_entry, 0.0);
    o->hop.hop = 0.0;
    o->hop.next_time = 0.0;
    o->line_name = nullptr;
    o->line = nullptr;
    o->rows = 0;
    o->delay = 0;
    o->window_kind = zebex_window_rect;
    o->window = nullptr;
    o->frame = fmat_create(0, 0);
    zeb_object_hold(&o->frame->o);
    maxext_init_finalize(o, argc, argv);
    return o;
}

void zebex_tap_free(zebex_tap* o) {
    maxext_delete(o);
    zebex_hop_stop(o);
    zebex_tap_release_line(o->line);
    o->line = nullptr;
    zeb_object_release(&o->frame->o);
    sysmem_freeptr(o->window);
}

} // namespace

int32_t zebex_tap_first_frame(const zeb_delayline* line, double t, int32_t delay) {
    const double p = floor(line->write_pos - delay + (t - line->line_time) + 0.5);
    double r = fmod(p, static_cast<double>(line->size));
    if (r < 0.0)
        r += line->size;
    return static_cast<int32_t>(r);
}

extern "C" HOST_EXPORT int main() {
    kmrext_class* c = zeb_package_class_new("zebex.tap~", reinterpret_cast<t_method>(zebex_tap_new),
                                            reinterpret_cast<t_method>(zebex_tap_free),
                                            static_cast<int32_t>(sizeof(zebex_tap)));
    if (!c)
        return 0;
    zebex_s_rect = gensym("rect");
    zebex_s_hann = gensym("hann");
    zebex_s_sqrthann = gensym("sqrthann");
    z_add_signalmethod();
    kmrext_class_dsp(c);
    addmess(reinterpret_cast<t_method>(zebex_tap_dsp), "dsp", ARG_PRIVATE, ARG_END);
    kmrext_class_descr(c, "cut windowed frames out of a delay line (an example built on the core)",
                       "Every HOP samples of package time, ROWS samples of the named delay line, "
                       "DELAY samples behind its write position, are windowed and sent out as "
                       "an fmat whose onset is -DELAY (for zebex.ola~'s inlet 1).");
    kmrext_class_argument(c, 0, kmrext_pseudoclass_varargs,
                          reinterpret_cast<t_method>(zebex_tap_set), hxs_nix,
                          "delay line name, ROWS per frame, HOP in samples");
    kmrext_class_attribute(c, "window", hxs_symbol_class,
                           reinterpret_cast<t_method>(zebex_tap_set_window),
                           "<'rect'|'hann'|'sqrthann'> window of every frame (rect)");
    kmrext_class_attribute(c, "delay", kmrext_pseudoclass_varargs,
                           reinterpret_cast<t_method>(zebex_tap_set_delay),
                           "<num: samples> behind the line's write position (at least ROWS)");
    kmrext_class_outlet(c, 0, 0, "frame (fmat) of ROWS x 1, onset -DELAY");
    return 1;
}
