// Deconvolution by the antenna gain and band filtering, through the whole
// chain of spectral routines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "helpers.hpp"
#include "textfields/fixedtext.hpp"

using namespace deconvolib;
using dtest::cfloat;

namespace {

const textfields::FixedText kPath(255, "/data/cal/ORX_SCM3.cal");

cfloat unit_gain(float, int, const textfields::FixedText&, float) { return {1.0f, 0.0f}; }
cfloat constant_gain(float, int, const textfields::FixedText&, float) { return {2.5f, 0.0f}; }
cfloat imaginary_gain(float, int, const textfields::FixedText&, float) { return {0.0f, 1.0f}; }

// Search-coil-like transfer function in V/nT: a first-order high-pass at
// 0.4 Hz, a first-order low-pass at 6 Hz and a small delay, tabulated in 1000
// rows from 0.001 Hz to 8 Hz and interpolated linearly.
struct Table {
    std::vector<double> f, re, im;
    static std::complex<double> exact(double f) {
        const std::complex<double> j(0.0, 1.0);
        return 0.8 * (j * f / 0.4) / (1.0 + j * f / 0.4) / (1.0 + j * f / 6.0) * std::exp(-j * 2.0 * M_PI * f * 0.01);
    }
    Table() {
        for (int r = 0; r < 1000; ++r) {
            const double fr = 0.001 + r * (8.0 - 0.001) / 999.0;
            const auto h = exact(fr);
            f.push_back(static_cast<float>(fr));
            re.push_back(static_cast<float>(h.real()));
            im.push_back(static_cast<float>(h.imag()));
        }
    }
    cfloat at(float x) const {
        if (x <= f.front()) return {static_cast<float>(re.front()), static_cast<float>(im.front())};
        if (x >= f.back()) return {static_cast<float>(re.back()), static_cast<float>(im.back())};
        const auto i = static_cast<std::size_t>(std::upper_bound(f.begin(), f.end(), double(x)) - f.begin());
        const double t = (x - f[i - 1]) / (f[i] - f[i - 1]);
        return {static_cast<float>(re[i - 1] + (re[i] - re[i - 1]) * t),
                static_cast<float>(im[i - 1] + (im[i] - im[i - 1]) * t)};
    }
};
const Table& table() {
    static const Table t;
    return t;
}
int g_axis_seen = 0;
cfloat table_gain(float f, int ix, const textfields::FixedText& path, float) {
    if (ix != 3 || path.trimmed() != "/data/cal/ORX_SCM3.cal") g_axis_seen = -1;
    return table().at(f);
}

// x - mean, times the trapezoidal window: the expected output of a flat gain.
std::vector<double> centred_windowed(const std::vector<float>& x, bool window) {
    const int n = static_cast<int>(x.size());
    double s = 0.0;
    for (float v : x) s += v;
    std::vector<double> y(x.size());
    const int mr = n / 16;
    for (int i = 1; i <= n; ++i) {
        double w = 1.0;
        if (window && mr > 1) {
            if (i <= mr) w = (i - 1.0) / (mr - 1.0);
            if (i > n - mr) w = (n - i) / (mr - 1.0);
        }
        y[i - 1] = (x[i - 1] - s / n) * w;
    }
    return y;
}

double max_abs_diff(const std::vector<float>& a, const std::vector<double>& b) {
    double e = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) e = std::max(e, std::fabs(a[i] - b[i]));
    return e;
}

}  // namespace

// -------------------------------------------------------------- deconvo ---

TEST(Deconvo, FlatGainsGiveTheCentredWindowedInputOverTheGain) {
    const int n = 2048;
    const float fe = 16.0f;
    const auto x0 = dtest::random_floats(n, 77);
    struct Case {
        dtest::cfloat (*g)(float, int, const textfields::FixedText&, float);
        double g0;
    } cases[] = {{unit_gain, 1.0}, {constant_gain, 2.5}};
    for (const auto& c : cases) {
        auto x = x0;
        std::vector<cfloat> cx(n, cfloat(99.0f, 99.0f));
        const std::string o = dtest::capture([&] { deconvo(x, cx, n, 0.0f, fe / 2, fe, c.g, 1, kPath, 0.0f); });
        auto want = centred_windowed(x0, true);
        for (auto& v : want) v /= c.g0;
        EXPECT_LT(max_abs_diff(x, want), 2e-6) << "G0=" << c.g0;
        EXPECT_EQ(o, "") << "G0=" << c.g0;
        for (int i = 0; i < n; ++i) ASSERT_EQ(cx[i].real(), x[i]);  // work array holds the inverse transform
    }
}

TEST(Deconvo, ConstantInputGivesZerosWithoutWarning) {
    const int n = 256;
    std::vector<float> x(n, 4.25f);
    std::vector<cfloat> cx(n);
    const std::string o = dtest::capture([&] { deconvo(x, cx, n, 0.001f, 8.0f, 16.0f, table_gain, 3, kPath, 0.0f); });
    for (float v : x) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(o, "");
}

TEST(Deconvo, EmptyBandZeroesEverythingWithoutWarning) {
    const int n = 128;
    auto x = dtest::random_floats(n, 4);
    std::vector<cfloat> cx(n);
    const std::string o = dtest::capture([&] { deconvo(x, cx, n, 5.0f, 1.0f, 16.0f, unit_gain, 1, kPath, 0.0f); });
    for (float v : x) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(o, "");
}

TEST(Deconvo, GainThatIsNotConjugateSymmetricWarnsWithTheImaginaryPowerRatio) {
    // A gain of i at every frequency also turns the Nyquist element
    // imaginary: x = (-1)^j + 2 cos(2 pi j/8) comes back as the real part
    // 2 sin(2 pi j/8), with imaginary parts +-1, so pispr = 8/16.
    const int n = 8;
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) x[j] = static_cast<float>((j % 2 ? -1.0 : 1.0) + 2.0 * std::cos(2 * M_PI * j / 8.0));
    std::vector<cfloat> cx(n);
    const std::string o = dtest::capture([&] { deconvo(x, cx, n, 0.0f, 4.0f, 8.0f, imaginary_gain, 1, kPath, 0.0f); });
    for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], 2.0 * std::sin(2 * M_PI * j / 8.0), 1e-6) << j;
    const auto l = dtest::lines(o);
    ASSERT_EQ(l.size(), 1u) << o;
    EXPECT_EQ(l[0].rfind(" ***deconvo: attention, pispr=", 0), 0u) << o;
    EXPECT_NEAR(dtest::value_after(o, "pispr="), 0.5, 1e-6);
}

// Least-squares fit of a sin(w t) + b cos(w t) + c + d t over samples lo..hi-1.
void fit_sine(const std::vector<float>& x, int lo, int hi, double w, double fe, double& amp, double& phase) {
    double m[4][5] = {};
    for (int j = lo; j < hi; ++j) {
        const double t = j / fe;
        const double g[4] = {std::sin(w * t), std::cos(w * t), 1.0, t};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) m[r][c] += g[r] * g[c];
            m[r][4] += g[r] * x[j];
        }
    }
    for (int p = 0; p < 4; ++p) {  // Gauss-Jordan, the matrix is well conditioned
        for (int r = 0; r < 4; ++r) {
            if (r == p) continue;
            const double k = m[r][p] / m[p][p];
            for (int c = p; c < 5; ++c) m[r][c] -= k * m[p][c];
        }
    }
    const double a = m[0][4] / m[0][0], b = m[1][4] / m[1][1];
    amp = std::hypot(a, b);
    phase = std::atan2(b, a);
}

TEST(Deconvo, SineInNanoteslaComesBackThroughATabulatedTransferFunction) {
    // B(t) = A sin(2 pi f0 t + phi) nT seen by the antenna as
    // |H(f0)| A sin(2 pi f0 t + phi + arg H(f0)) volts plus an offset; after
    // deconvolution the nT sine must be back away from the tapered ends (n/16
    // each side) and the settling time of the inverse filter.
    const int n = 2048;
    const float fe = 16.0f;
    struct Case {
        double f0;
        bool on_element;  // a whole number of periods in the window
    } cases[] = {{1.0, true}, {0.75, true}, {5.5, true}, {2.37, false}, {0.61, false}};
    for (const auto& c : cases) {
        const double amp = 12.5, phi = 0.7, w = 2 * M_PI * c.f0;
        const std::complex<double> h(table().at(static_cast<float>(c.f0)));
        std::vector<float> x(n);
        for (int j = 0; j < n; ++j) {
            const double t = j / static_cast<double>(fe);
            x[j] = static_cast<float>(std::abs(h) * amp * std::sin(w * t + phi + std::arg(h)) + 0.3);
        }
        std::vector<cfloat> cx(n);
        g_axis_seen = 0;
        const std::string o =
            dtest::capture([&] { deconvo(x, cx, n, 0.001f, fe / 2, fe, table_gain, 3, kPath, 0.0f); });
        EXPECT_EQ(g_axis_seen, 0) << "axis or path not passed through";
        EXPECT_EQ(o, "");
        const int lo = n / 16 + 64, hi = n - n / 16 - 64;
        double a_fit = 0.0, p_fit = 0.0;
        fit_sine(x, lo, hi, w, fe, a_fit, p_fit);
        EXPECT_NEAR(a_fit, amp, 1.0e-3 * amp) << "f0=" << c.f0;
        EXPECT_NEAR(p_fit, phi, 1.0e-3) << "f0=" << c.f0;
        if (c.on_element) {
            // Periodic in the window: sample by sample within 0.1 % of the
            // amplitude. (Off the frequency grid the inverse of the high-pass
            // turns the leakage of the tapered ends into a slow drift of a few
            // 0.1 %, which the fit above absorbs.)
            double err = 0.0;
            for (int j = lo; j < hi; ++j) {
                err = std::max(err, std::fabs(x[j] - amp * std::sin(w * j / fe + phi)));
            }
            EXPECT_LT(err, 1.0e-3 * amp) << "f0=" << c.f0;
        }
    }
}

TEST(Deconvo, CountBelowOneDoesNothing) {
    std::vector<float> x{1.0f, 2.0f};
    std::vector<cfloat> cx(2, cfloat(5.0f, 5.0f));
    const std::string o = dtest::capture([&] { deconvo(x, cx, 0, 0.0f, 1.0f, 2.0f, unit_gain, 1, kPath, 0.0f); });
    EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(cx[0], cfloat(5.0f, 5.0f));
    EXPECT_EQ(o, "");
}

TEST(Deconvo, WindowNotAPowerOfTwoStopsWithTheSamplesUntouched) {
    const int n = 1000;
    auto x = dtest::random_floats(n, 8);
    const auto before = x;
    std::vector<cfloat> cx(n);
    EXPECT_THROW(deconvo(x, cx, n, 0.0f, 8.0f, 16.0f, unit_gain, 1, kPath, 0.0f), textfields::ProcessExit);
    EXPECT_EQ(x, before);
}

// -------------------------------------------------------------- filtond ---

TEST(Filtond, BandNarrowerThanOneStepIsRefused) {
    const int n = 2048;
    const float dt = 1.0f / 16.0f;  // df = 1/128 Hz
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float f2 : {0.205f, nan}) {
        auto x = dtest::random_floats(n, 12);
        const auto before = x;
        std::vector<cfloat> cx(n);
        const std::string o = dtest::capture([&] { filtond(x, cx, n, 0.2f, f2, dt, 0); });
        const auto l = dtest::lines(o);
        ASSERT_EQ(l.size(), 3u) << o;
        EXPECT_EQ(l[0].find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(l[1], " *** fitlond: |f2-f1| <df");
        EXPECT_EQ(l[2], "              pas de filtrage");
        EXPECT_EQ(x, before);
    }
    auto x = dtest::random_floats(n, 12);
    const auto before = x;
    std::vector<cfloat> cx(n);
    const std::string o = dtest::capture([&] { filtond(x, cx, n, 0.2f, 0.21f, dt, 0); });
    EXPECT_EQ(o.find("pas de filtrage"), std::string::npos);
    EXPECT_NE(x, before);
}

TEST(Filtond, WholeBandReturnsTheCentredInputWindowedOnRequest) {
    const int n = 512;
    const auto x0 = dtest::random_floats(n, 21);
    for (int iapo : {0, 1}) {
        auto x = x0;
        for (auto& v : x) v += 3.0f;
        const auto in = x;
        std::vector<cfloat> cx(n);
        const std::string o = dtest::capture([&] { filtond(x, cx, n, 0.0f, 8.0f, 1.0f / 16.0f, iapo); });
        EXPECT_LT(max_abs_diff(x, centred_windowed(in, iapo == 1)), 4e-6) << "iapo=" << iapo;
        EXPECT_EQ(o, "");
    }
}

TEST(Filtond, KeepsTheSineInsideTheBandAndRemovesTheOneOutside) {
    const int n = 2048;
    const double fe = 16.0;
    const double fin = 40 * fe / n, fout = 200 * fe / n;  // 0.3125 Hz and 1.5625 Hz
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) {
        x[j] = static_cast<float>(2.0 * std::sin(2 * M_PI * fin * j / fe + 0.4) + 1.5 * std::cos(2 * M_PI * fout * j / fe));
    }
    std::vector<cfloat> cx(n);
    const std::string o = dtest::capture([&] { filtond(x, cx, n, 0.2f, 1.0f, static_cast<float>(1.0 / fe), 0); });
    for (int j = 0; j < n; ++j) EXPECT_NEAR(x[j], 2.0 * std::sin(2 * M_PI * fin * j / fe + 0.4), 5e-6) << j;
    EXPECT_EQ(o, "");
}
