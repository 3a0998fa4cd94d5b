#include "examples/resynth/synthesis.h"

#include <math.h>
#include <string.h>

#include <fftw3.h>

#include "core/synth.h"

struct zebex_ifft {
    int32_t rows;
    fftwf_plan plan;
    fftwf_complex* in; // rows / 2 + 1 bins
    float* out;        // rows samples
};

zebex_ifft* zebex_ifft_new(int32_t rows) {
    if (rows < 2 || rows % 2 != 0)
        return nullptr;
    zebex_ifft* fft = new zebex_ifft{rows, nullptr, nullptr, nullptr};
    fft->in = fftwf_alloc_complex(static_cast<size_t>(rows / 2 + 1));
    fft->out = fftwf_alloc_real(static_cast<size_t>(rows));
    if (fft->in && fft->out)
        fft->plan = fftwf_plan_dft_c2r_1d(rows, fft->in, fft->out, FFTW_ESTIMATE);
    // A failed allocation also leaves the plan null, so this one test covers every failure, and
    // zebex_ifft_free takes the half-built object.
    if (!fft->plan) {
        zebex_ifft_free(fft);
        return nullptr;
    }
    return fft;
}

void zebex_ifft_free(zebex_ifft* fft) {
    if (!fft)
        return;
    if (fft->plan)
        fftwf_destroy_plan(fft->plan);
    fftwf_free(fft->in);
    fftwf_free(fft->out);
    delete fft;
}

int32_t zebex_ifft_rows(const zebex_ifft* fft) {
    return fft->rows;
}

void zebex_ifft_run(zebex_ifft* fft, const float* spectrum, float* out) {
    const size_t bins = static_cast<size_t>(fft->rows / 2 + 1);
    // The plan's arrays: FFTW's SIMD code may rely on their alignment.
    memcpy(fft->in, spectrum, sizeof(fftwf_complex) * bins);
    // FFTW's c2r transform overwrites its input by default; working on the copy keeps the caller's
    // spectrum intact.
    fftwf_execute_dft_c2r(fft->plan, fft->in, fft->out);
    memcpy(out, fft->out, sizeof(float) * static_cast<size_t>(fft->rows));
}

void zebex_synthesis_frame(const zebex_synthesis* s, const zebex_partials* p, fmat* spectrum,
                           zebex_ifft* fft, float* out) {
    memset(spectrum->values, 0, sizeof(float) * 2 * static_cast<size_t>(spectrum->m));
    for (int32_t k = 0; k < p->count; k++) {
        const double x = p->freq[k] * s->bins_per_hz;
        // A partial of no finite amplitude adds nothing; its phase runs on.
        const float a = isfinite(p->amp[k]) ? p->amp[k] * s->amp_scale : 0.0f;
        if (s->random)
            zeb_spectrum_add_partial_random(spectrum, x, a, s->width);
        else
            zeb_spectrum_add_partial_running(spectrum, x, a, s->hop_bins, s->width, &p->phase[k]);
    }
    zebex_ifft_run(fft, spectrum->values, out);
}
