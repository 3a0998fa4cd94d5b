// zebex.resynth~ ROWS HOP [MOST] [@phase running|random] [@width W]
//
// Holds up to MOST partials (256): frequency in Hz, amplitude, and a phase
// that runs on from frame to frame. Every HOP samples of package time its
// time-base entry adds them to a spectrum of ROWS / 2 + 1 bins with the
// core's spectral kernel, each covering 2 W bins (W 1 to 32, 8), turns it
// into ROWS samples with an inverse real FFT and sends them out as a
// ROWS x 1 fmat (onset 0), from the entry, inside the package time base's
// critical region: for zebex.ola~'s inlet 1, which adds it at once.
//
// A partial of frequency f and amplitude a comes out of each frame as
// a * 2 HOP / ROWS * hann(j) * cos(2 pi f (j - ROWS / 2) / sr + phase): the
// Hann windows of frames HOP apart add up to ROWS / (2 HOP) when ROWS / HOP
// is a whole number of 2 or more, so that the frames added back make the
// partial's sinusoid at amplitude a. Its phase, the phase at the frame's
// middle row, advances by f HOP / sr turns a frame, so the sinusoid runs on
// across frames; @phase random draws a new phase for every partial and frame
// instead.
//
// Partials: a matrix at the inlet, one row each (frequency, amplitude, and a
// phase in radians in a third column); or the messages "freqs F...", "amps
// A..." (min of the two counts sound) and "phases P...|P|<vector>" (radians:
// the phase at the next frame's middle). "clear" silences them all;
// "spectrum <m>" copies the last frame's spectrum into the matrix m.
//
// The outgoing matrix, the spectrum and the FFT's plan and arrays are made at
// creation; the entry refills them in place and allocates nothing.
#include "examples/resynth/resynth.h"

#include <math.h>
#include <string.h>

#include "core/atoms.h"
#include "core/dspstate.h"
#include "core/startup.h"
#include "core/synth.h"

namespace {

t_symbol* zebex_s_running = nullptr;
t_symbol* zebex_s_random = nullptr;

constexpr int32_t zebex_resynth_max_rows = 1 << 16;
constexpr int32_t zebex_resynth_max_partials = 1 << 14;
constexpr int32_t zebex_resynth_default_partials = 256;
constexpr int32_t zebex_resynth_default_width = 8;

void zebex_release(fmat* m) {
    if (m)
        zeb_object_release(&m->o);
}

fmat* zebex_matrix(int32_t rows, int32_t cols) {
    fmat* m = fmat_create(rows, cols);
    if (m)
        zeb_object_hold(&m->o);
    return m;
}

int32_t zebex_resynth_count(const zebex_resynth* o) {
    return o->freqs < o->amps ? o->freqs : o->amps;
}

// The widest partial a spectrum of `bins` bins can hold: the kernel adds
// nothing of one that covers more bins than there are.
int32_t zebex_resynth_usable_width(int32_t bins) {
    return bins / 2;
}

// Said at creation and when the width is set: such a partial only costs.
void zebex_resynth_check_width(zebex_resynth* o) {
    if (o->rows < 1)
        return;
    const int32_t bins = o->rows / 2 + 1;
    const int32_t usable = zebex_resynth_usable_width(bins);
    if (o->synthesis.width > usable)
        kmrext_error(o,
                     "width %d is more than a spectrum of %d bins can use (%d at most): the "
                     "partials add nothing",
                     static_cast<int>(o->synthesis.width), static_cast<int>(bins),
                     static_cast<int>(usable));
}

// What the message side gave beyond the partials the object holds.
void zebex_resynth_check_count(zebex_resynth* o, int32_t given, const char* what) {
    if (given > o->most)
        kmrext_error(o, "%d %s given, %d at most: the rest are ignored", static_cast<int>(given),
                     what, static_cast<int>(o->most));
}

// A value that is no finite number would make the whole frame NaN: such a
// partial stays silent (the synthesis skips it) and the box says which.
void zebex_resynth_check_finite(zebex_resynth* o, const float* values, int32_t n,
                                const char* what) {
    int32_t bad = 0, first = 0;
    for (int32_t k = 0; k < n; k++)
        if (!isfinite(values[k]) && bad++ == 0)
            first = k;
    if (bad == 1)
        kmrext_error(o, "partial %d: %s %g is not a finite number: the partial is silent",
                     static_cast<int>(first + 1), what, static_cast<double>(values[first]));
    else if (bad > 1)
        kmrext_error(o,
                     "%d partials, the first %d, have a %s that is not a finite number: they "
                     "are silent",
                     static_cast<int>(bad), static_cast<int>(first + 1), what);
}

void zebex_resynth_entry(void* object, double) {
    zebex_resynth* o = static_cast<zebex_resynth*>(object);
    zebex_hop_take(o, &o->hop);
    if (!o->fft || o->frame->m != o->rows || o->frame->n != 1)
        return;
    const zebex_partials partials{o->freq, o->amp, o->phase, zebex_resynth_count(o)};
    zebex_synthesis_frame(&o->synthesis, &partials, o->spectrum, o->fft, o->frame->values);
    o->frame->onset = 0.0;
    kmrext_outlet_object(o, 0, o->frame);
}

void zebex_resynth_set(zebex_resynth* o, short argc, t_atom* argv) {
    if (o->rows > 0)
        return; // the arguments are taken once
    if (argc < 2 || argv[0].a_type != ATOM_INT || argv[1].a_type != ATOM_INT ||
        (argc > 2 && argv[2].a_type != ATOM_INT)) {
        kmrext_error(o, "arguments: rows, hop, partials at most (whole numbers)");
        return;
    }
    const int32_t rows = argv[0].a_w.w_int;
    const int32_t hop = argv[1].a_w.w_int;
    const int32_t most = argc > 2 ? argv[2].a_w.w_int : zebex_resynth_default_partials;
    if (rows < 4 || rows > zebex_resynth_max_rows || rows % 2 != 0) {
        kmrext_error(o, "rows must be even, 4 to %d", static_cast<int>(zebex_resynth_max_rows));
        return;
    }
    if (hop < 1 || hop > rows) {
        kmrext_error(o, "hop must be 1 to rows (%d)", static_cast<int>(rows));
        return;
    }
    if (most < 1 || most > zebex_resynth_max_partials) {
        kmrext_error(o, "partials at most: 1 to %d", static_cast<int>(zebex_resynth_max_partials));
        return;
    }
    const size_t n = static_cast<size_t>(most);
    o->freq = reinterpret_cast<float*>(sysmem_newptr(sizeof(float) * n));
    o->amp = reinterpret_cast<float*>(sysmem_newptr(sizeof(float) * n));
    o->phase = reinterpret_cast<int32_t*>(sysmem_newptr(sizeof(int32_t) * n));
    fmat_set_size(o->spectrum, rows / 2 + 1, 2);
    fmat_set_size(o->frame, rows, 1);
    o->fft = zebex_ifft_new(rows);
    if (!o->freq || !o->amp || !o->phase || o->spectrum->m != rows / 2 + 1 || o->frame->m != rows ||
        !o->fft) {
        kmrext_error(o, "no memory for frames of %d rows", static_cast<int>(rows));
        zebex_ifft_free(o->fft);
        o->fft = nullptr;
        return;
    }
    memset(o->phase, 0, sizeof(int32_t) * n);
    // Silence until the first frame: "spectrum" before it gives zeros.
    memset(o->spectrum->values, 0, sizeof(float) * 2 * static_cast<size_t>(o->spectrum->m));
    o->most = most;
    o->hop.hop = hop;
    o->synthesis.hop_bins = static_cast<double>(hop) / rows;
    o->synthesis.amp_scale = static_cast<float>(2.0 * hop / rows);
    o->rows = rows;
    if (argc > 3)
        kmrext_error(o, "arguments after rows, hop and partials at most are ignored (%d)",
                     static_cast<int>(argc - 3));
}

// A float vector from the message side into the partials, inside the region.
void zebex_resynth_take(zebex_resynth* o, const fmat* from, float* to, int32_t* count) {
    const int32_t n = from->m < o->most ? from->m : o->most;
    zeb_timebase_client_lock(o);
    memcpy(to, from->values, sizeof(float) * static_cast<size_t>(n));
    *count = n;
    zeb_timebase_client_unlock(o);
}

bool zebex_resynth_ready(zebex_resynth* o) {
    if (o->fft)
        return true;
    kmrext_error(o, "no frames: the arguments did not give rows and hop");
    return false;
}

// Rows of (frequency, amplitude[, phase in radians]).
void zebex_resynth_matrix(zebex_resynth* o, short argc, t_atom* argv) {
    if (!zebex_resynth_ready(o))
        return;
    if (argc < 1 || kmrrte_atom_get_class(&argv[0]) != fmat_class) {
        kmrext_error(o, "a matrix of partials expected (frequency, amplitude[, phase] rows)");
        return;
    }
    const t_atom first = argv[0];
    fmat* m = static_cast<fmat*>(first.a_w.w_obj);
    const int32_t columns = fmat_get_n(m);
    const int32_t n = columns == 2 || columns == 3
                          ? zeb_param_split_pairs(m, o->most, o->scratch_freq, o->scratch_amp)
                          : -1;
    if (n < 0 || o->scratch_freq->m != n || o->scratch_amp->m != n) {
        kmrext_error(o, "a matrix of 2 or 3 columns expected (frequency, amplitude[, phase])");
        return;
    }
    zebex_resynth_check_count(o, fmat_get_m(m), "partials");
    zebex_resynth_check_finite(o, o->scratch_freq->values, n, "frequency");
    zebex_resynth_check_finite(o, o->scratch_amp->values, n, "amplitude");
    fvec* phases = m->n >= 3 && n > 0 ? fvec_create(m, 2, n, m->n) : nullptr;
    if (phases)
        zeb_object_hold(&phases->o);
    zeb_timebase_client_lock(o);
    memcpy(o->freq, o->scratch_freq->values, sizeof(float) * static_cast<size_t>(n));
    memcpy(o->amp, o->scratch_amp->values, sizeof(float) * static_cast<size_t>(n));
    o->freqs = o->amps = n;
    if (phases)
        zeb_phase_vector_from_vector(o->phase, o->most, phases);
    zeb_timebase_client_unlock(o);
    if (phases)
        zeb_object_release(&phases->o);
}

void zebex_resynth_object(zebex_resynth* o, t_symbol*, short argc, t_atom* argv) {
    zebex_resynth_matrix(o, argc, argv);
}

void zebex_resynth_freqs(zebex_resynth* o, t_symbol*, short argc, t_atom* argv) {
    if (!zebex_resynth_ready(o))
        return;
    zeb_param_fmat_from_atoms(o->scratch_freq, o->most, argc, argv);
    zebex_resynth_check_count(o, argc, "frequencies");
    zebex_resynth_check_finite(o, o->scratch_freq->values, o->scratch_freq->m, "frequency");
    zebex_resynth_take(o, o->scratch_freq, o->freq, &o->freqs);
}

void zebex_resynth_amps(zebex_resynth* o, t_symbol*, short argc, t_atom* argv) {
    if (!zebex_resynth_ready(o))
        return;
    zeb_param_fmat_from_atoms(o->scratch_amp, o->most, argc, argv);
    zebex_resynth_check_count(o, argc, "amplitudes");
    zebex_resynth_check_finite(o, o->scratch_amp->values, o->scratch_amp->m, "amplitude");
    zebex_resynth_take(o, o->scratch_amp, o->amp, &o->amps);
}

// Phases are set in place: the conversion allocates nothing.
void zebex_resynth_phases(zebex_resynth* o, t_symbol*, short argc, t_atom* argv) {
    if (!zebex_resynth_ready(o))
        return;
    zeb_timebase_client_lock(o);
    zeb_phase_vector_set(o->phase, o->most, argc, argv);
    zeb_timebase_client_unlock(o);
}

void zebex_resynth_clear(zebex_resynth* o) {
    zeb_timebase_client_lock(o);
    o->freqs = o->amps = 0;
    zeb_timebase_client_unlock(o);
}

void zebex_resynth_spectrum(zebex_resynth* o, t_symbol*, short argc, t_atom* argv) {
    if (!zebex_resynth_ready(o))
        return;
    if (argc != 1 || kmrrte_atom_get_class(&argv[0]) != fmat_class) {
        kmrext_error(o, "spectrum: a matrix to copy into expected");
        return;
    }
    const t_atom first = argv[0];
    fmat* m = static_cast<fmat*>(first.a_w.w_obj);
    const int32_t bins = o->spectrum->m;
    fmat_set_size(m, bins, 2);
    if (m->m != bins || m->n != 2) {
        kmrext_error(o, "spectrum: no memory for %d bins", static_cast<int>(bins));
        return;
    }
    zeb_timebase_client_lock(o);
    memcpy(m->values, o->spectrum->values, sizeof(float) * 2 * static_cast<size_t>(bins));
    zeb_timebase_client_unlock(o);
}

void zebex_resynth_set_phase(zebex_resynth* o, t_symbol* s) {
    if (s != zebex_s_running && s != zebex_s_random) {
        kmrext_error(o, "phase must be 'running' or 'random'");
        return;
    }
    zeb_timebase_client_lock(o);
    o->synthesis.random = s == zebex_s_random ? 1 : 0;
    zeb_timebase_client_unlock(o);
}

void zebex_resynth_set_width(zebex_resynth* o, short argc, t_atom* argv) {
    if (argc != 1 || argv[0].a_type != ATOM_INT || argv[0].a_w.w_int < 1 ||
        argv[0].a_w.w_int > 32) {
        kmrext_error(o, "width: a whole number of bins, 1 to 32");
        return;
    }
    zeb_timebase_client_lock(o);
    o->synthesis.width = argv[0].a_w.w_int;
    zeb_timebase_client_unlock(o);
    if (o->made)
        zebex_resynth_check_width(o);
}

intptr_t* zebex_resynth_perform(intptr_t* w) {
    zebex_resynth* o = reinterpret_cast<zebex_resynth*>(w[1]);
    zeb_timebase_client_lock(o);
    zebex_hop_step(o, &o->hop);
    zeb_timebase_client_unlock(o);
    return w + 3 + o->header.sig_inlets + o->header.sig_outlets;
}

void zebex_resynth_dsp(zebex_resynth* o, t_signal** signals, short*) {
    const double sr = zeb_dsp_get_sample_rate();
    zeb_timebase_client_lock(o);
    o->synthesis.bins_per_hz = o->rows / sr;
    zeb_timebase_client_unlock(o);
    zebex_hop_start(o, &o->hop);
    maxext_dsp_add(o, zebex_resynth_perform, signals, o->header.sig_inlets + o->header.sig_outlets);
}

void* zebex_resynth_new(t_symbol* s, short argc, t_atom* argv) {
    if (!zeb_package_ready())
        return nullptr;
    zebex_resynth* o =
        static_cast<zebex_resynth*>(maxext_init(s, gensym("#P")->s_thing, &argc, &argv));
    if (!o || kmrext_init_get_argument_count(argc, argv) < 0)
        return nullptr;
    zeb_synth_tables_init();
    zeb_timebase_client_init(o, zebex_resynth_entry, 0.0);
    o->hop.hop = 0.0;
    o->hop.next_time = 0.0;
    o->rows = 0;
    o->most = 0;
    o->freqs = 0;
    o->amps = 0;
    o->freq = nullptr;
    o->amp = nullptr;
    o->phase = nullptr;
    o->synthesis = zebex_synthesis{1.0, 0.0, 0.0f, zebex_resynth_default_width, 0};
    o->spectrum = zebex_matrix(0, 0);
    o->frame = zebex_matrix(0, 0);
    o->fft = nullptr;
    o->scratch_freq = zebex_matrix(0, 1);
    o->scratch_amp = zebex_matrix(0, 1);
    o->made = 0;
    maxext_init_finalize(o, argc, argv);
    // the width of the arguments and attributes together, once
    o->made = 1;
    zebex_resynth_check_width(o);
    return o;
}

void zebex_resynth_free(zebex_resynth* o) {
    maxext_delete(o);
    zebex_hop_stop(o);
    zebex_release(o->spectrum);
    zebex_release(o->frame);
    zebex_release(o->scratch_freq);
    zebex_release(o->scratch_amp);
    zebex_ifft_free(o->fft);
    sysmem_freeptr(o->freq);
    sysmem_freeptr(o->amp);
    sysmem_freeptr(o->phase);
}

} // namespace

extern "C" HOST_EXPORT int main() {
    kmrext_class* c =
        zeb_package_class_new("zebex.resynth~", reinterpret_cast<t_method>(zebex_resynth_new),
                              reinterpret_cast<t_method>(zebex_resynth_free),
                              static_cast<int32_t>(sizeof(zebex_resynth)));
    if (!c)
        return 0;
    zebex_s_running = gensym("running");
    zebex_s_random = gensym("random");
    z_add_signalmethod();
    kmrext_class_dsp(c);
    addmess(reinterpret_cast<t_method>(zebex_resynth_dsp), "dsp", ARG_PRIVATE, ARG_END);
    kmrext_class_descr(c, "additive synthesis by inverse FFT (an example built on the core)",
                       "Every HOP samples of package time the partials held (frequency, "
                       "amplitude, running phase) are added to a spectrum and turned into a "
                       "frame of ROWS samples, sent out for zebex.ola~'s inlet 1.");
    kmrext_class_argument(c, 0, kmrext_pseudoclass_varargs,
                          reinterpret_cast<t_method>(zebex_resynth_set), hxs_nix,
                          "ROWS per frame (even), HOP in samples, partials at most (256)");
    kmrext_class_attribute(c, "phase", hxs_symbol_class,
                           reinterpret_cast<t_method>(zebex_resynth_set_phase),
                           "<'running'|'random'> phases that run on, or new ones every frame");
    kmrext_class_attribute(c, "width", kmrext_pseudoclass_varargs,
                           reinterpret_cast<t_method>(zebex_resynth_set_width),
                           "<int: bins> half-width of every partial, 1 to 32 (8)");
    kmrext_class_message(c, "freqs", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zebex_resynth_freqs), "<num...> in Hz");
    kmrext_class_message(c, "amps", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zebex_resynth_amps), "<num...> amplitudes");
    kmrext_class_message(c, "phases", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zebex_resynth_phases),
                         "<num...|num|vector> in radians, at the next frame's middle");
    kmrext_class_message(c, "clear", hxs_void_class,
                         reinterpret_cast<t_method>(zebex_resynth_clear), "no partials");
    kmrext_class_message(c, "spectrum", kmrext_pseudoclass_varargs,
                         reinterpret_cast<t_method>(zebex_resynth_spectrum),
                         "<fmat> receives the last frame's spectrum (bins x 2)");
    addmess(reinterpret_cast<t_method>(zebex_resynth_freqs), "freqs", ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_amps), "amps", ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_phases), "phases", ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_clear), "clear", ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_spectrum), "spectrum", ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_object), kmr_str_obj, ARG_VARARGS, ARG_END);
    addmess(reinterpret_cast<t_method>(zebex_resynth_object), "list", ARG_VARARGS, ARG_END);
    kmrext_class_inlet(c, 0, kmrext_pseudoclass_varargs,
                       reinterpret_cast<t_method>(zebex_resynth_matrix),
                       "matrix of partials: frequency, amplitude[, phase] rows");
    kmrext_class_outlet(c, 0, 0, "frame (fmat) of ROWS x 1");
    return 1;
}
