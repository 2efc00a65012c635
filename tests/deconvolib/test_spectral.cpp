// Spectral helpers: apodisation, mean removal, delay correction, band mask
// and division by the antenna gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "helpers.hpp"
#include "textfields/fixedtext.hpp"

using namespace deconvolib;
using dtest::cfloat;

namespace {

std::vector<cfloat> ramp(int n) {
    std::vector<cfloat> v(n);
    for (int i = 0; i < n; ++i) v[i] = {1.0f + 0.5f * i, -2.0f - 0.25f * i};
    return v;
}

}  // namespace

// ------------------------------------------------------------- apotrap ---

TEST(Apotrap, RampsOneSixteenthAtEachEnd) {
    const int n = 2048;
    auto x = ramp(n);
    const auto in = x;
    apotrap(x, n);
    // mr = 128: weights 0, 1/127, ..., 1 on elements 1..128 and mirrored.
    for (int i = 1; i <= n; ++i) {
        double w = 1.0;
        if (i <= 128) w = (i - 1) / 127.0;
        if (i > n - 128) w = (n - i) / 127.0;
        const cfloat want(static_cast<float>(in[i - 1].real() * w), static_cast<float>(in[i - 1].imag() * w));
        EXPECT_EQ(x[i - 1], want) << "element " << i;
    }
    EXPECT_EQ(x[0], cfloat(0.0f, 0.0f));
    EXPECT_EQ(x[n - 1], cfloat(0.0f, 0.0f));
    EXPECT_EQ(x[127], in[127]);
    EXPECT_EQ(x[1920], in[1920]);
}

TEST(Apotrap, ShortWindows) {
    // Below 16 points nothing changes; with 16 to 31 points the ramp is one
    // element, which is zeroed at both ends.
    for (int n : {1, 8, 15, 16, 20, 31, 32}) {
        auto x = ramp(n);
        const auto in = x;
        apotrap(x, n);
        for (int i = 0; i < n; ++i) {
            const bool end = n >= 16 && (i == 0 || i == n - 1);
            EXPECT_EQ(x[i], end ? cfloat(0.0f, 0.0f) : in[i]) << "n=" << n << " i=" << i;
        }
    }
}

// ---------------------------------------------------- centrac, centrar ---

TEST(Centring, MeansAreSummedInDoublePrecision) {
    // In single precision 1e8 + 1 - 1e8 + 1 sums to 1, not 2.
    std::vector<float> x{1.0e8f, 1.0f, -1.0e8f, 1.0f};
    float xm = -1.0f;
    centrar(x, 4, xm);
    EXPECT_EQ(xm, 0.5f);
    EXPECT_EQ(x[1], 0.5f);
    EXPECT_EQ(x[3], 0.5f);

    std::vector<cfloat> c{{1.0e8f, 3.0f}, {1.0f, -1.0e8f}, {-1.0e8f, 1.0e8f}, {1.0f, 1.0f}};
    float mr = 0.0f, mi = 0.0f;
    centrac(c, 4, mr, mi);
    EXPECT_EQ(mr, 0.5f);
    EXPECT_EQ(mi, 1.0f);
    EXPECT_EQ(c[3], cfloat(0.5f, 0.0f));
}

TEST(Centring, SubtractsTheUnroundedMean) {
    std::vector<float> x{0.0f, 0.0f, 1.0f};
    float xm = 0.0f;
    centrar(x, 3, xm);
    EXPECT_EQ(xm, static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(x[0], static_cast<float>(-1.0 / 3.0));
    EXPECT_EQ(x[2], static_cast<float>(1.0 - 1.0 / 3.0));
    // Subtracting the rounded mean in single precision gives another value.
    EXPECT_NE(x[2], 1.0f - static_cast<float>(1.0 / 3.0));
}

TEST(Centring, CountBelowOneKeepsTheDataAndStoresSumOverN) {
    std::vector<float> x{1.0f, 2.0f};
    float xm = 5.0f;
    centrar(x, 0, xm);
    EXPECT_TRUE(std::isnan(xm));
    EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f}));
    std::vector<cfloat> c{{1.0f, 2.0f}};
    float mr = 5.0f, mi = 5.0f;
    centrac(c, 0, mr, mi);
    EXPECT_TRUE(std::isnan(mr));
    EXPECT_TRUE(std::isnan(mi));
    EXPECT_EQ(c[0], cfloat(1.0f, 2.0f));
}

// ------------------------------------------------------------- coretar ---

TEST(Coretar, ZeroDelayLeavesTheSpectrumUnchanged) {
    auto x = ramp(64);
    const auto in = x;
    coretar(x, 64, 16.0f, 0.0f);
    EXPECT_EQ(x, in);
}

TEST(Coretar, AdvancesTheSignalByTau) {
    // A periodic sine advanced by three samples: x(t) -> x(t + tau).
    const int n = 256;
    const float fe = 32.0f;
    const double f0 = 5 * fe / n;  // on a frequency element
    std::vector<cfloat> x(n);
    for (int j = 0; j < n; ++j) x[j] = {static_cast<float>(std::sin(2 * M_PI * f0 * j / fe + 0.3)), 0.0f};
    fftpatn(x, n, 1);
    coretar(x, n, fe, 3.0f / fe);
    fftpatn(x, n, -1);
    for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(x[j].real(), std::sin(2 * M_PI * f0 * (j + 3) / fe + 0.3), 2e-6) << j;
        EXPECT_NEAR(x[j].imag(), 0.0, 2e-6) << j;
    }
}

// ------------------------------------------------------------- filtspe ---

TEST(Filtspe, KeepsExactlyTheElementsInsideTheBand) {
    const int n = 16;
    const float df = 0.5f;
    struct Case {
        float f1, f2;
        std::vector<int> kept;  // elements (from 1) that survive
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0.0f, {1}},                           // only the zero frequency
        {1.5f, 2.5f, {4, 5, 6, 12, 13, 14}},         // edges inclusive, both signs
        {3.5f, 4.0f, {8, 9, 10}},                    // Nyquist element n/2+1 at |f| = 4
        {0.0f, 100.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {2.0f, 1.0f, {}},                            // empty band
        {nan, 4.0f, {}},                             // undefined comparison
        {0.0f, nan, {}},
    };
    for (const auto& c : cases) {
        auto x = ramp(n);
        const auto in = x;
        filtspe(x, n, df, c.f1, c.f2);
        for (int i = 1; i <= n; ++i) {
            const bool keep = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
            EXPECT_EQ(x[i - 1], keep ? in[i - 1] : cfloat(0.0f, 0.0f))
                << "f1=" << c.f1 << " f2=" << c.f2 << " element " << i;
        }
    }
}

// ------------------------------------------------------------- corgain ---

namespace {

struct Call {
    float f;
    int ix;
    std::string path;
    float fe;
};
std::vector<Call> g_calls;

std::complex<float> recording_gain(float f, int ix, const textfields::FixedText& pathfil, float fe) {
    g_calls.push_back({f, ix, std::string(pathfil.view()), fe});
    return {1.0f, 0.5f * f};  // not conjugate-symmetric on its own
}

std::complex<float> tiny_gain(float f, int, const textfields::FixedText&, float) {
    return f > 1.9f && f < 2.1f ? cfloat(4.0e-7f, 3.0e-7f) : cfloat(2.0f, 0.0f);
}

}  // namespace

TEST(Corgain, AsksEveryFrequencyOnceInElementOrder) {
    const int n = 8;
    const float df = 0.25f, fe = 2.0f;
    const textfields::FixedText path(255, "/cal/ORX_SCM1.cal");
    std::vector<cfloat> x(n, cfloat(1.0f, 0.0f));
    g_calls.clear();
    corgain(x, n, df, fe, recording_gain, 2, path);
    ASSERT_EQ(g_calls.size(), 8u);
    // Element 1 at df/10, then (i-1) df, then (n+1-i) df for the negative half.
    const float want[] = {0.025f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f};
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(g_calls[i].f, want[i]) << "call " << i;
        EXPECT_EQ(g_calls[i].ix, 2);
        EXPECT_EQ(g_calls[i].path.size(), 255u);
        EXPECT_EQ(g_calls[i].path.substr(0, 17), "/cal/ORX_SCM1.cal");
        EXPECT_EQ(g_calls[i].fe, fe);
    }
    // 1/G for the positive half, 1/conj(G) for the negative half.
    for (int i = 1; i <= n; ++i) {
        const std::complex<double> g(1.0, 0.5 * want[i - 1]);
        const std::complex<double> expect = 1.0 / (i <= n / 2 ? g : std::conj(g));
        EXPECT_NEAR(x[i - 1].real(), expect.real(), 1e-7) << i;
        EXPECT_NEAR(x[i - 1].imag(), expect.imag(), 1e-7) << i;
    }
}

TEST(Corgain, GainBelowOneMicroIsFloored) {
    const int n = 8;
    std::vector<cfloat> x(n, cfloat(1.0f, -2.0f));
    corgain(x, n, 1.0f, 8.0f, tiny_gain, 1, textfields::FixedText(255));
    // |G| = 5e-7 at 2 Hz (elements 3 and 7): multiplied by 1e6 instead.
    for (int i = 1; i <= n; ++i) {
        const bool tiny = i == 3 || i == 7;
        const double s = tiny ? 1.0 / 1.0e-6f : 0.5;
        EXPECT_NEAR(x[i - 1].real(), 1.0 * s, 1e-6 * s) << i;
        EXPECT_NEAR(x[i - 1].imag(), -2.0 * s, 1e-6 * s) << i;
    }
}

// ---------------------------------------------------------- GainVector ---

namespace {

// A gain that changes with the frequency in every bit, so any element
// divided by the wrong gain shows; it stops (throws) at one frequency when
// asked to.
float g_stop_at = -1.0f;
std::complex<float> varied_gain(float f, int ix, const textfields::FixedText& pathfil, float fe) {
    g_calls.push_back({f, ix, std::string(pathfil.view()), fe});
    if (f == g_stop_at) throw std::runtime_error("look-up stopped");
    return {1.0f + 0.37f * f + 0.01f * static_cast<float>(ix), std::sin(f) * 0.8f + 1e-3f};
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

TEST(GainVector, SameResultAsTheLookUpAndItsCallsWithoutTheRepeats) {
    // Powers of two as the deconvolution uses, and odd counts, whose second
    // half has one more frequency of its own.
    const textfields::FixedText path(255, "/cal/ORX_SCM2.cal");
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int n : {1, 2, 3, 4, 5, 8, 9, 2048}) {
        const float fe = 128.0f, df = fe / static_cast<float>(n);
        std::vector<cfloat> x(static_cast<std::size_t>(n));
        for (auto& v : x) v = {u(rng), u(rng)};
        auto direct = x, cached = x;
        g_calls.clear();
        corgain(direct, n, df, fe, varied_gain, 3, path);
        const auto asked_direct = g_calls;
        g_calls.clear();
        GainVector gv;
        corgain(cached, n, df, fe, varied_gain, 3, path, gv);
        EXPECT_TRUE(same_bits(direct, cached)) << "n=" << n;
        // The calls are those of the look-up in its order, later repeats of a
        // frequency left out.
        std::vector<float> want;
        for (const auto& c : asked_direct)
            if (std::find(want.begin(), want.end(), c.f) == want.end()) want.push_back(c.f);
        ASSERT_EQ(g_calls.size(), want.size()) << "n=" << n;
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(g_calls[k].f, want[k]) << "n=" << n << " call " << k;
        // The next window asks nothing and gets the same result.
        g_calls.clear();
        auto again = x;
        corgain(again, n, df, fe, varied_gain, 3, path, gv);
        EXPECT_TRUE(g_calls.empty()) << "n=" << n;
        EXPECT_TRUE(same_bits(direct, again)) << "n=" << n;
    }
}

TEST(GainVector, AskedAgainWhenAnArgumentChangesOrTheLookUpStopped) {
    const textfields::FixedText path(255, "/cal/ORX_SCM2.cal"), other(255, "/cal/ORX_SCM3.cal");
    const int n = 16;
    const float fe = 32.0f, df = 2.0f;
    struct Change {
        const char* what;
        int n, ix;
        float df, fe;
        const textfields::FixedText* path;
    } changes[] = {
        {"count", 32, 1, df, fe, &path},        {"axis", n, 2, df, fe, &path},
        {"spacing", n, 1, 1.0f, fe, &path},     {"sampling frequency", n, 1, df, 64.0f, &path},
        {"calibration file", n, 1, df, fe, &other},
    };
    for (const auto& c : changes) {
        GainVector gv;
        gv.get(n, df, fe, varied_gain, 1, path);
        g_calls.clear();
        gv.get(c.n, c.df, c.fe, varied_gain, c.ix, *c.path);
        EXPECT_FALSE(g_calls.empty()) << c.what;
        EXPECT_EQ(g_calls.front().ix, c.ix) << c.what;
    }
    // A look-up that stops part-way leaves nothing kept.
    GainVector gv;
    g_stop_at = 3 * df;
    EXPECT_THROW(gv.get(n, df, fe, varied_gain, 1, path), std::runtime_error);
    g_stop_at = -1.0f;
    g_calls.clear();
    const auto g = gv.get(n, df, fe, varied_gain, 1, path);
    EXPECT_EQ(g_calls.size(), static_cast<std::size_t>(n / 2 + 1));
    EXPECT_EQ(g.size(), static_cast<std::size_t>(n / 2 + 1));
}
