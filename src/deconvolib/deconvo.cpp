// Calibration deconvolution and band filtering of one waveform through its
// spectrum.
#include <cmath>
#include <complex>
#include <span>

#include "counts.hpp"
#include "deconvolib/deconvolib.hpp"
#include "textfields/io.hpp"

namespace deconvolib {

namespace {

// Copies the real samples into the work array with zero imaginary parts.
void load(std::span<const float> x, Spectrum cx, int n) {
    for (int i = 0; i < n; ++i) cx[static_cast<std::size_t>(i)] = {x[static_cast<std::size_t>(i)], 0.0f};
}

// Takes the real parts back and returns the ratio of imaginary to real power
// of the inverse transform (0/0 gives a not-a-number).
float unload(std::span<float> x, Spectrum cx, int n) {
    double pre = 0.0, pim = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::complex<float> c = cx[static_cast<std::size_t>(i)];
        x[static_cast<std::size_t>(i)] = c.real();
        pre += static_cast<double>(c.real()) * c.real();
        pim += static_cast<double>(c.imag()) * c.imag();
    }
    return static_cast<float>(pim / pre);
}

}  // namespace

namespace {

void deconvo_with(std::span<float> x, Spectrum cx, int n, float f1, float f2, float fe, GainFn gainf, int ix,
                  const textfields::FixedText& pathfil, float tau, GainVector* gains) {
    if (n < 1) return;
    // A window that is not a power of two, or longer than the arrays, stops
    // the run before anything is changed.
    detail::fft_stages(n, x.size() < cx.size() ? x.size() : cx.size());
    const float df = fe / static_cast<float>(n);
    load(x, cx, n);
    float xmr = 0.0f, xmi = 0.0f;
    centrac(cx, n, xmr, xmi);
    apotrap(cx, n);
    fftpatn(cx, n, 1);
    if (gains) corgain(cx, n, df, fe, gainf, ix, pathfil, *gains);
    else corgain(cx, n, df, fe, gainf, ix, pathfil);
    coretar(cx, n, fe, tau);
    filtspe(cx, n, df, f1, f2);
    fftpatn(cx, n, -1);
    const float pispr = unload(x, cx, n);
    if (pispr > 1.0e-6f) textfields::out().free("***deconvo: attention, pispr=", pispr);
}

}  // namespace

void deconvo(std::span<float> x, Spectrum cx, int n, float f1, float f2, float fe, GainFn gainf, int ix,
             const textfields::FixedText& pathfil, float tau) {
    deconvo_with(x, cx, n, f1, f2, fe, gainf, ix, pathfil, tau, nullptr);
}

void deconvo(std::span<float> x, Spectrum cx, int n, float f1, float f2, float fe, GainFn gainf, int ix,
             const textfields::FixedText& pathfil, float tau, GainVector& gains) {
    deconvo_with(x, cx, n, f1, f2, fe, gainf, ix, pathfil, tau, &gains);
}

void filtond(std::span<float> x, Spectrum cx, int n, float f1, float f2, float dt, int iapo) {
    const float df = static_cast<float>(1.0 / (static_cast<double>(dt) * static_cast<double>(n)));
    const double band = std::fabs(static_cast<double>(f2) - static_cast<double>(f1));
    if (!(band >= df)) {
        textfields::out().free();
        textfields::out().free("*** fitlond: |f2-f1| <df");
        textfields::out().free("             pas de filtrage");
        return;
    }
    if (n < 1) return;
    // A window that is not a power of two, or longer than the arrays, stops
    // the run before anything is changed.
    detail::fft_stages(n, x.size() < cx.size() ? x.size() : cx.size());
    load(x, cx, n);
    float xmr = 0.0f, xmi = 0.0f;
    centrac(cx, n, xmr, xmi);
    if (iapo == 1) apotrap(cx, n);
    fftpatn(cx, n, 1);
    filtspe(cx, n, df, f1, f2);
    fftpatn(cx, n, -1);
    const float pispr = unload(x, cx, n);
    if (pispr > 1.0e-6f) textfields::out().free("***filtond: attention, pispr=", pispr);
}

}  // namespace deconvolib
