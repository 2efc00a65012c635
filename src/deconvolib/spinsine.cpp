// Spin-frequency sine: measurement, removal and the classic despin of the
// three sensor axes.
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "counts.hpp"
#include "deconvolib/deconvolib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace deconvolib {

namespace {

using textfields::Layout;
using textfields::out;

// Projections A = sum x(j) cos(j w), B = sum x(j) sin(j w), j = 1..npt, with
// the cosine and sine advanced by a rotation recurrence in double precision.
void project(std::span<const float> x, int npt, float omega, double& a, double& b) {
    const double cw = std::cos(static_cast<double>(omega));
    const double sw = std::sin(static_cast<double>(omega));
    double c = 1.0, s = 0.0;
    a = 0.0;
    b = 0.0;
    for (int j = 0; j < npt; ++j) {
        const double cn = c * cw - s * sw;
        s = c * sw + s * cw;
        c = cn;
        a += static_cast<double>(x[static_cast<std::size_t>(j)]) * c;
        b += static_cast<double>(x[static_cast<std::size_t>(j)]) * s;
    }
}

void casinus_failure() {
    static const Layout f = Layout::parse("(1X,A)", "casinus");
    out().write(f, "casinus: number of spin period LT 1");
    out().write(f, "computation of spin signal impossible");
}

}  // namespace

void casinus(std::span<const float> x, int n, float fe, float fs, float& amp, float& pha, std::string_view label) {
    const int cnt = detail::count(n, x.size());
    const int nsp = detail::trunc_int(static_cast<double>(cnt) * fs / fe);
    // npt cannot exceed the window for sound fe and fs; it is held to the
    // array all the same, and a count below one sample (a senseless fe) is
    // treated like a window shorter than one period.
    int npt = nsp >= 1 ? detail::trunc_int(static_cast<double>(nsp) * fe / fs + 0.5) : 0;
    if (npt > cnt) npt = cnt;
    if (nsp < 1 || npt < 1) {
        casinus_failure();
        amp = 0.0f;
        pha = 0.0f;
        return;
    }
    const float omega = static_cast<float>(static_cast<double>(6.2831855f) * fs / fe);
    double a = 0.0, b = 0.0;
    project(x, npt, omega, a, b);
    amp = static_cast<float>(2.0 * std::sqrt(a * a + b * b) / npt);
    const float ang = std::atan2(static_cast<float>(a), static_cast<float>(b));
    pha = static_cast<float>(static_cast<double>(ang) * static_cast<double>(180.0f) / static_cast<double>(3.1415927f));

    static const Layout f = Layout::parse("(1X,A,'  amplitude=',F10.6,'   phase=',F9.3,' deg.')", "casinus");
    out().write(f, label, amp, pha);
}

void desinus(std::span<float> x, int n, float fe, float fs, float& amp, float& pha) {
    const int cnt = detail::count(n, x.size());
    const float omega = static_cast<float>(static_cast<double>(6.283185f) * fs / fe);
    const int nsp = detail::trunc_int(static_cast<double>(cnt) * fs / fe);
    int npt = 0;
    bool ok = nsp != 0;
    if (ok) {
        npt = detail::trunc_int(static_cast<double>(nsp) * fe / fs + 0.5);
        // Besides a fit longer than the window, a fit over no sample at all
        // (only reachable with a senseless fe) is refused.
        ok = npt <= cnt && npt >= 1;
    }
    if (!ok) {
        amp = 0.0f;
        pha = 0.0f;
        static const Layout f = Layout::parse(
            "(' ***desinus: despinage des formes d''onde impossible...',/,'10x,fs, fe=     ',2F10.3,/,"
            "'10x,n, nbsp,nbi=',3(I6,4X))",
            "desinus");
        out().write(f, fs, fe, n, nsp, npt);
        return;
    }

    double a = 0.0, b = 0.0;
    project(x, npt, omega, a, b);
    amp = static_cast<float>(2.0 * std::sqrt(a * a + b * b) / npt);
    const float phi = std::atan2(static_cast<float>(a), static_cast<float>(b));

    // Subtract amp sin(phi + j w) from every sample, the sine advanced from
    // (cos phi, sin phi) by the single-precision cos w and sin w.
    const double cw = static_cast<float>(std::cos(static_cast<double>(omega)));
    const double sw = static_cast<float>(std::sin(static_cast<double>(omega)));
    double c = std::cos(static_cast<double>(phi));
    double s = std::sin(static_cast<double>(phi));
    const double da = amp;
    for (int j = 0; j < cnt; ++j) {
        const double cn = c * cw - s * sw;
        s = c * sw + s * cw;
        c = cn;
        float& v = x[static_cast<std::size_t>(j)];
        v = static_cast<float>(v - da * s);
    }
    pha = static_cast<float>(static_cast<double>(phi) * static_cast<double>(180.0f) / static_cast<double>(3.1415925f));
}

void despin_classic(std::span<float> x, std::span<float> y, std::span<float> z, int n, float fe, float fs,
                    float rfsx, float rfsy, float rfsz, float& phix, float& phiy, float& phiz, float& bpx,
                    float& bpy, float& bpz) {
    out().free();
    out().free("centrage des formes d'onde");
    float mx = 0.0f, my = 0.0f, mz = 0.0f;
    centrar(x, n, mx);
    centrar(y, n, my);
    centrar(z, n, mz);
    out().free("val moy xyz=", mx, my, mz);

    out().free();
    out().free("calcul et retrait de la composante a fs en volts:");
    float a = 0.0f, p = 0.0f;
    casinus(x, n, fe, fs, a, p, "spin de X cen V.");
    casinus(y, n, fe, fs, a, p, "spin de Y cen V.");
    casinus(z, n, fe, fs, a, p, "spin de Z cen V.");

    float ax = 0.0f, ay = 0.0f, az = 0.0f;
    desinus(x, n, fe, fs, ax, phix);
    desinus(y, n, fe, fs, ay, phiy);
    desinus(z, n, fe, fs, az, phiz);
    out().free("ax,ay,az (volts)=", ax, ay, az);

    // A gain at fs below 1.0e-6 V/nT is taken as 1.0e-6, as the spectral
    // division takes its gains: a calibration row of zeros at fs would make
    // the fields NaN or infinite, and with them the panel of step 6.
    constexpr float gmin = 1.0e-6f;
    if (rfsx < gmin || rfsy < gmin || rfsz < gmin) out().free("gain at fs below 1.e-6 V/nT, taken as 1.e-6");
    bpx = ax / std::max(rfsx, gmin);
    bpy = ay / std::max(rfsy, gmin);
    bpz = az / std::max(rfsz, gmin);
    out().free("bpx,bpy,bpz (nT, X=axe de spin) :", bpx, bpy, bpz);

    float dep = 0.0f;
    if (std::fabs(bpy) > 1.0e-10f) {
        const float g = bpx / bpy;
        if (std::fabs(g) > 1.0f) {
            dep = 999.0f;
        } else {
            dep = static_cast<float>(static_cast<double>(std::asin(g)) * static_cast<double>(180.0f) /
                                     static_cast<double>(3.1415927f));
        }
    }
    out().free("B perp. estime par by (nT):", bpy);
    out().free("B perp. estime par bz (nT):", bpz);
    out().free("B perp. sur x         (nT):", bpx);
    out().free("depointage X grossier (d.):", dep);

    out().free();
    out().free("residu a fs apres retrait du spin:");
    casinus(x, n, fe, fs, a, p, "spin de X-sin V.");
    casinus(y, n, fe, fs, a, p, "spin de Y-sin V.");
    casinus(z, n, fe, fs, a, p, "spin de Z-sin V.");
}

}  // namespace deconvolib
