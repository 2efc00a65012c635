// FFT and the helpers that prepare a time series for it and act on its
// spectrum.
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "counts.hpp"
#include "deconvolib/deconvolib.hpp"
#include "textfields/process.hpp"

namespace deconvolib {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717958;

// Frequency index of 0-based element idx of an n-point spectrum: 0 .. n/2-1
// for the first half, then -n/2 .. -1.
inline int freq_index(int idx, int n) { return idx < n / 2 ? idx : idx - n; }

}  // namespace

namespace detail {

int fft_stages(int n, std::size_t size) {
    // Number of stages from the natural logarithm, rounded to the nearest
    // integer.
    const float lnn = std::log(static_cast<float>(n));
    const int m = trunc_int(static_cast<double>(lnn) / static_cast<double>(0.6931472f) + 0.5);
    // The butterflies and the bit reversal address 2^m elements. For a count
    // that is not a power of two (or larger than the array) they would read
    // and write beyond the window, and any partial transform would be a wrong
    // spectrum, so the run is stopped.
    if (m < 0 || m > 30 || (1 << m) != n || static_cast<std::size_t>(n) > size) {
        textfields::stop("FFTPATN        *** ABORTED ! N NOT A POWER OF 2         ***");
    }
    return m;
}

}  // namespace detail

namespace {

// What a transform of one length and direction needs besides the data: the
// twiddle of every butterfly, stage after stage, and the swaps of the bit
// reversal. The twiddles come from the same double-precision recurrence
// u <- u * w, restarted at 1 for each stage, that a sweep of the stage would
// carry, so every butterfly multiplies by the same bits.
struct FftPlan {
    int n = 0;
    int isign = 0;
    std::vector<double> ur, ui;        // the twiddles of stage 1, then stage 2, ...
    std::vector<std::uint32_t> swaps;  // pairs (i, j), i < j, 0-based
};

const FftPlan& fft_plan(int n, int m, int isign) {
    // A run uses one or two lengths in both directions; a handful of plans
    // is kept, per thread.
    thread_local std::vector<std::unique_ptr<FftPlan>> plans;
    for (const auto& p : plans)
        if (p->n == n && p->isign == isign) return *p;
    if (plans.size() >= 8) plans.erase(plans.begin());
    auto p = std::make_unique<FftPlan>();
    p->n = n;
    p->isign = isign;
    const double s = (isign == 1) ? -1.0 : 1.0;
    p->ur.reserve(static_cast<std::size_t>(n));
    p->ui.reserve(static_cast<std::size_t>(n));
    for (int l = 1; l <= m; ++l) {
        const int le1 = 1 << (m - l);
        const double ang = kPi / static_cast<double>(le1);
        const double wr = std::cos(ang);
        const double wi = s * std::sin(ang);
        double ur = 1.0;
        double ui = 0.0;
        for (int j = 0; j < le1; ++j) {
            p->ur.push_back(ur);
            p->ui.push_back(ui);
            const double t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
    // Bit-reversal swaps (indices counted from 1 in the walk).
    int j = 1;
    for (int i = 1; i <= n - 1; ++i) {
        if (i < j) {
            p->swaps.push_back(static_cast<std::uint32_t>(i - 1));
            p->swaps.push_back(static_cast<std::uint32_t>(j - 1));
        }
        int k = n / 2;
        while (k < j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    plans.push_back(std::move(p));
    return *plans.back();
}

// One butterfly: sum into p, difference times the twiddle into q, each
// computed in double precision and stored in single.
inline void butterfly(float* p, float* q, double ur, double ui) {
    const double pr = p[0], pi = p[1], qr = q[0], qi = q[1];
    const double dr = pr - qr;
    const double di = pi - qi;
    p[0] = static_cast<float>(pr + qr);
    p[1] = static_cast<float>(pi + qi);
    q[0] = static_cast<float>(dr * ur - di * ui);
    q[1] = static_cast<float>(dr * ui + di * ur);
}

}  // namespace

void fftpatn(Spectrum cx, int n, int isign) {
    if (n < 1) return;
    const int m = detail::fft_stages(n, cx.size());
    const FftPlan& plan = fft_plan(n, m, isign == 1 ? 1 : -1);

    float* a = reinterpret_cast<float*>(cx.data());  // re, im pairs

    // Butterflies of each stage: the butterflies of a stage touch disjoint
    // pairs, so they may run in any order; here group after group, j
    // running along contiguous elements with the stage's twiddle table.
    const double* tr = plan.ur.data();
    const double* ti = plan.ui.data();
    for (int l = 1; l <= m; ++l) {
        const int le = 1 << (m + 1 - l);
        const int le1 = le / 2;
        if (le1 == 1) {
            const double ur = tr[0], ui = ti[0];
            for (int i = 0; i < n; i += 2) butterfly(a + 2 * static_cast<std::size_t>(i),
                                                     a + 2 * static_cast<std::size_t>(i + 1), ur, ui);
        } else {
            for (int g = 0; g < n; g += le) {
                float* p = a + 2 * static_cast<std::size_t>(g);
                float* q = p + 2 * static_cast<std::size_t>(le1);
                for (int j = 0; j < le1; ++j) butterfly(p + 2 * j, q + 2 * j, tr[j], ti[j]);
            }
        }
        tr += le1;
        ti += le1;
    }

    // Bit-reversal reordering.
    const std::uint32_t* sw = plan.swaps.data();
    for (std::size_t k = 0, ns = plan.swaps.size(); k < ns; k += 2) std::swap(cx[sw[k]], cx[sw[k + 1]]);

    if (isign == 1) {
        // n is a power of two: dividing by it and multiplying by its exact
        // inverse give the same rounded result.
        const double inv = 1.0 / static_cast<double>(n);
        for (int i = 0; i < 2 * n; ++i) a[i] = static_cast<float>(static_cast<double>(a[i]) * inv);
    }
}

void apotrap(Spectrum cx, int n) {
    n = detail::count(n, cx.size());
    const int mr = n / 16;
    for (int i = 1; i <= mr; ++i) {
        // With 16 to 31 points the ramp is a single element at each end and
        // (i-1)/(mr-1) is 0/0; the weight 0 is used, so that as for every
        // longer window the first and the last element are zeroed.
        const double w = (mr == 1) ? 0.0 : static_cast<double>(i - 1) / static_cast<double>(mr - 1);
        std::complex<float>& lo = cx[static_cast<std::size_t>(i - 1)];
        std::complex<float>& hi = cx[static_cast<std::size_t>(n - i)];
        lo = {static_cast<float>(lo.real() * w), static_cast<float>(lo.imag() * w)};
        hi = {static_cast<float>(hi.real() * w), static_cast<float>(hi.imag() * w)};
    }
}

void centrac(Spectrum cx, int n, float& xmr, float& xmi) {
    const int cnt = detail::count(n, cx.size());
    double sr = 0.0, si = 0.0;
    for (int i = 0; i < cnt; ++i) {
        sr += cx[static_cast<std::size_t>(i)].real();
        si += cx[static_cast<std::size_t>(i)].imag();
    }
    // A count below 1 still stores sum/n (0/0 for n = 0).
    const double mr = sr / static_cast<double>(n);
    const double mi = si / static_cast<double>(n);
    xmr = static_cast<float>(mr);
    xmi = static_cast<float>(mi);
    for (int i = 0; i < cnt; ++i) {
        std::complex<float>& c = cx[static_cast<std::size_t>(i)];
        c = {static_cast<float>(c.real() - mr), static_cast<float>(c.imag() - mi)};
    }
}

void centrar(std::span<float> x, int n, float& xm) {
    const int cnt = detail::count(n, x.size());
    double s = 0.0;
    for (int i = 0; i < cnt; ++i) s += x[static_cast<std::size_t>(i)];
    const double m = s / static_cast<double>(n);
    xm = static_cast<float>(m);
    for (int i = 0; i < cnt; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(x[static_cast<std::size_t>(i)] - m);
}

void coretar(Spectrum cx, int n, float fe, float tau) {
    // No delay: every factor is exactly 1 + 0i, so the spectrum is left as it
    // is without computing n sine/cosine pairs (this also keeps an infinite
    // part from turning into a not-a-number through inf * 0).
    if (tau == 0.0f) return;
    n = detail::count(n, cx.size());
    const double period = static_cast<double>(n) / static_cast<double>(fe);
    for (int i = 0; i < n; ++i) {
        const double phi = kTwoPi * freq_index(i, n) * static_cast<double>(tau) / period;
        const double c = std::cos(phi), s = std::sin(phi);
        std::complex<float>& v = cx[static_cast<std::size_t>(i)];
        const double re = v.real(), im = v.imag();
        v = {static_cast<float>(re * c - im * s), static_cast<float>(re * s + im * c)};
    }
}

void filtspe(Spectrum cx, int n, float df, float f1, float f2) {
    n = detail::count(n, cx.size());
    for (int i = 0; i < n; ++i) {
        const double f = std::fabs(static_cast<double>(freq_index(i, n)) * static_cast<double>(df));
        // Inclusive band; a comparison with a not-a-number drops the element.
        if (!(f >= f1 && f <= f2)) cx[static_cast<std::size_t>(i)] = {0.0f, 0.0f};
    }
}

namespace {

// Element i (1-based) of an n-point spectrum divided by the gain g, with the
// gain's floor.
inline void divide(std::complex<float>& v, std::complex<float> g) {
    const float floor_mag = 1.0e-6f;
    double gr = g.real(), gi = g.imag();
    double g2 = gr * gr + gi * gi;
    if (std::sqrt(g2) < floor_mag) {
        gr = floor_mag;
        gi = 0.0;
        g2 = gr * gr;
    }
    const double re = v.real(), im = v.imag();
    v = {static_cast<float>((gr * re + gi * im) / g2), static_cast<float>((gr * im - gi * re) / g2)};
}

// Frequency of element i <= n/2 (df/10 for the first) and of the element
// n+1-m of the second half, whose frequency is m df.
inline float low_freq(int i, float df) {
    return std::fabs((i == 1) ? df / 10.0f : static_cast<float>(static_cast<double>(i - 1) * static_cast<double>(df)));
}
inline float high_freq(int m, float df) {
    return static_cast<float>(std::fabs(static_cast<double>(m) * static_cast<double>(df)));
}

}  // namespace

void corgain(Spectrum cx, int n, float df, float fe, GainFn gainf, int ix, const textfields::FixedText& pathfil) {
    n = detail::count(n, cx.size());
    const int half = n / 2;
    for (int i = 1; i <= n; ++i) {
        const std::complex<float> g =
            i <= half ? gainf(low_freq(i, df), ix, pathfil, fe) : std::conj(gainf(high_freq(n + 1 - i, df), ix, pathfil, fe));
        divide(cx[static_cast<std::size_t>(i - 1)], g);
    }
}

// Slot k < n/2 holds the gain of element k+1 (frequency k df, df/10 for
// k = 0); slot m >= n/2 the gain at m df, which only the second half asks
// for. The second half's frequencies below n/2 df are those of the first
// half, computed the same way, so they are not asked again.
std::span<const std::complex<float>> GainVector::get(int n, float df, float fe, GainFn gainf, int ix,
                                                     const textfields::FixedText& pathfil) {
    if (n == n_ && df == df_ && fe == fe_ && gainf == fn_ && ix == ix_ && pathfil.view() == path_) return g_;
    n_ = -1;  // not valid until filled in full (the look-up may stop)
    const int half = n / 2;
    g_.assign(static_cast<std::size_t>(n - half + 1), {});
    for (int i = 1; i <= half; ++i) g_[static_cast<std::size_t>(i - 1)] = gainf(low_freq(i, df), ix, pathfil, fe);
    for (int m = n - half; m >= half && m >= 1; --m) g_[static_cast<std::size_t>(m)] = gainf(high_freq(m, df), ix, pathfil, fe);
    n_ = n;
    df_ = df;
    fe_ = fe;
    fn_ = gainf;
    ix_ = ix;
    path_.assign(pathfil.view());
    return g_;
}

void corgain(Spectrum cx, int n, float df, float fe, GainFn gainf, int ix, const textfields::FixedText& pathfil,
             GainVector& gains) {
    n = detail::count(n, cx.size());
    const std::span<const std::complex<float>> g = gains.get(n, df, fe, gainf, ix, pathfil);
    const int half = n / 2;
    for (int i = 1; i <= n; ++i) {
        const std::complex<float> gi =
            i <= half ? g[static_cast<std::size_t>(i - 1)] : std::conj(g[static_cast<std::size_t>(n + 1 - i)]);
        divide(cx[static_cast<std::size_t>(i - 1)], gi);
    }
}

}  // namespace deconvolib
