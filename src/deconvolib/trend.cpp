// Running-mean smoothing, detrending and the element-wise array helpers.
#include <algorithm>
#include <cmath>
#include <span>

#include "counts.hpp"
#include "deconvolib/deconvolib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace deconvolib {

using textfields::Layout;
using textfields::out;

void lissage(std::span<float> x, int n, int nlis, int& ier) {
    ier = 0;
    if (nlis > n / 2) {
        static const Layout f =
            Layout::parse("(1X,'*** lissage: nlis >nbp/2, lissage impossible',' nlis=',I6,' nbp=',I6)", "lissage");
        out().write(f, nlis, n);
        ier = 1;
        return;
    }
    if (nlis < 2) {
        static const Layout f =
            Layout::parse("(1X,'*** lissage: nlis <2, lissage impossible',' nlis=',I6,' nbp=',I6)", "lissage");
        out().write(f, nlis, n);
        ier = 2;
        return;
    }
    // With 2 <= nlis <= n/2 every window lies inside 1..n. The count is still
    // held to the array, and the window to 1..n, so that an array shorter
    // than n is never read past its end.
    n = detail::count(n, x.size());
    const int h = nlis / 2;
    const int last = n - h;
    // Window of point i (1-based, both ends included): 1..2i-1 near the
    // start, i-h..i-h+nlis-1 in the middle, 2i-n..n near the end.
    const auto window = [&](int i, int& s, int& e) {
        int w = (i <= h) ? 2 * i - 1 : nlis;
        if (i > last) w = 2 * (n - i) + 1;
        s = std::max(1, i - w / 2);
        e = std::min(n, i - w / 2 + w - 1);
    };
    // In place and in increasing order: each mean already sees the smoothed
    // values below i and the raw values from i up. The sum of the current
    // window is carried from point to point (the point just smoothed is
    // replaced by its mean, points leaving are taken out, points entering are
    // added), so the cost is O(n) and not O(n nlis). It is kept as an
    // unevaluated double-double sum: every float is exact in a double and the
    // error of each step is that of the low part, so after any number of steps
    // the sum is far closer to the exact one than the rounding of a float
    // mean; the means match a direct summation to the last place of a float.
    double hi = 0.0, lo = 0.0;
    const auto add = [&](double v) {
        const double t = hi + v;
        const double bp = t - hi;
        lo += (hi - (t - bp)) + (v - bp);
        hi = t;
    };
    const auto at = [&](int k) -> float& { return x[static_cast<std::size_t>(k - 1)]; };
    const auto resum = [&](int from, int to) {
        hi = lo = 0.0;
        for (int k = from; k <= to; ++k) add(static_cast<double>(at(k)));
    };
    int s = 1, e = 0;  // the window held in hi + lo
    for (int i = 1; i <= n; ++i) {
        int ns = 0, ne = 0;
        window(i, ns, ne);
        // Windows only move up: the start and the end never decrease.
        for (; s < ns; ++s) {
            if (s <= e) add(-static_cast<double>(at(s)));
        }
        if (e < ns - 1) e = ns - 1;
        for (; e < ne; ++e) add(static_cast<double>(at(e + 1)));
        // An infinite or not-a-number value poisons a carried sum for good;
        // while one is in sight the window is summed afresh, as directly.
        double total = hi + lo;
        if (!std::isfinite(hi) || !std::isfinite(lo)) {
            resum(ns, ne);
            total = hi + lo;
            if (!std::isfinite(hi) || !std::isfinite(lo)) {
                total = 0.0;
                for (int k = ns; k <= ne; ++k) total += static_cast<double>(at(k));
            }
        }
        const float mean = static_cast<float>(total / (ne - ns + 1));
        add(-static_cast<double>(at(i)));
        add(static_cast<double>(mean));
        at(i) = mean;
    }
}

void subtrend(std::span<float> x, std::span<float> xtr, int n, int nlis, int& ier) {
    const int cnt = detail::count(n, std::min(x.size(), xtr.size()));
    for (int i = 0; i < cnt; ++i) xtr[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
    lissage(xtr, n, nlis, ier);
    for (int i = 0; i < cnt; ++i) {
        x[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)] - xtr[static_cast<std::size_t>(i)];
    }
}

void detrend(std::span<float> x, std::span<float> y, std::span<float> z, int n, float fe, float ftr,
             std::span<float> xtr, std::span<float> ytr, std::span<float> ztr, int& nlis) {
    nlis = 0;
    out().free();
    out().free("lissage des formes d'onde pour calcul de la tendance :");
    if (!(ftr >= 1.0e-30f)) {
        out().free("Frequency trend nulle,", " despin classique seulement");
        return;
    }
    if (ftr < 1.0e-10f) {
        out().free("*** Frequency trend trop petite,", " detrend impossible");
        return;
    }
    // Held to the integer range for a tiny ftr; such a window is refused
    // below as longer than the data.
    nlis = detail::trunc_int(static_cast<double>(fe) / static_cast<double>(ftr) + 0.5);
    out().free("fe, ftr=", fe, ftr);
    out().free("nbp du lissage: ", nlis);
    if (nlis > n) {
        out().free("*** Frequency trend trop petite,", " detrend impossible");
        return;
    }
    if (nlis < 2) {
        out().free("*** Frequency trend trop elevee,", " detrend impossible");
        return;
    }
    arrlin(x, n, 1.0f, 0.0f, xtr);
    arrlin(y, n, 1.0f, 0.0f, ytr);
    arrlin(z, n, 1.0f, 0.0f, ztr);
    int ierx = 0, iery = 0, ierz = 0;
    lissage(xtr, n, nlis, ierx);
    lissage(ytr, n, nlis, iery);
    lissage(ztr, n, nlis, ierz);
    if (ierx != 0) arrset(xtr, n, 0.0f);
    if (iery != 0) arrset(ytr, n, 0.0f);
    if (ierz != 0) arrset(ztr, n, 0.0f);
    out().free("retrait de la moyenne glissante");
    arrdif(x, xtr, n, x);
    arrdif(y, ytr, n, y);
    arrdif(z, ztr, n, z);
}

void arrlin(std::span<const float> x, int n, float a, float b, std::span<float> y) {
    n = detail::count(n, std::min(x.size(), y.size()));
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        y[k] = static_cast<float>(static_cast<double>(a) * x[k] + b);
    }
}

void arrsom(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y) {
    n = detail::count(n, std::min({x1.size(), x2.size(), y.size()}));
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        y[k] = x1[k] + x2[k];
    }
}

void arrdif(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y) {
    n = detail::count(n, std::min({x1.size(), x2.size(), y.size()}));
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        y[k] = x1[k] - x2[k];
    }
}

void arrpro(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y) {
    n = detail::count(n, std::min({x1.size(), x2.size(), y.size()}));
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        y[k] = x1[k] * x2[k];
    }
}

void arrset(std::span<float> x, int n, float v) {
    n = detail::count(n, x.size());
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = v;
}

void arrgen(std::span<float> x, int n, float d) {
    n = detail::count(n, x.size());
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(i + 1) * d);
}

}  // namespace deconvolib
