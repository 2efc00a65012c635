// Running mean, detrending and the element-wise array helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "helpers.hpp"

using namespace deconvolib;

namespace {

bool has_line(const std::string& out, const std::string& line) {
    for (const auto& l : dtest::lines(out)) {
        if (l == line) return true;
    }
    return false;
}

void expect_rel(const std::vector<float>& got, const std::vector<double>& want, double rel) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::fabs(want[i]))) << "element " << i + 1;
    }
}

}  // namespace

// -------------------------------------------------------------- lissage ---

TEST(Lissage, WorkedExampleUsesTheSmoothedValuesBelowI) {
    std::vector<float> x{0, 0, 3, 0, 0, 0};
    int ier = -1;
    const std::string o = dtest::capture([&] { lissage(x, 6, 3, ier); });
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(o, "");
    expect_rel(x, {0.0, 1.0, 4.0 / 3.0, 4.0 / 9.0, 4.0 / 27.0, 0.0}, 1e-6);
}

TEST(Lissage, EvenWindowCoversIMinusHToIPlusHMinusOne) {
    // nlis = 4, h = 2; worked by hand with exact fractions.
    std::vector<float> x{1, 2, 4, 8, 16, 32, 64, 128};
    int ier = -1;
    lissage(x, 8, 4, ier);
    EXPECT_EQ(ier, 0);
    expect_rel(x, {1.0, 7.0 / 3.0, 23.0 / 6.0, 181.0 / 24.0, 1425.0 / 96.0, 11365.0 / 384.0, 85093.0 / 1152.0, 128.0},
               1e-6);
}

TEST(Lissage, ConstantStaysConstant) {
    std::vector<float> x(100, 2.75f);
    int ier = -1;
    lissage(x, 100, 17, ier);
    EXPECT_EQ(ier, 0);
    for (float v : x) EXPECT_EQ(v, 2.75f);
}

TEST(Lissage, RefusedWindows) {
    struct Case {
        int n, nlis, ier;
        std::string line;
    } cases[] = {
        {10, 5, 0, ""},
        {10, 6, 1, " *** lissage: nlis >nbp/2, lissage impossible nlis=     6 nbp=    10"},
        {10, 1, 2, " *** lissage: nlis <2, lissage impossible nlis=     1 nbp=    10"},
        {5, 3, 1, " *** lissage: nlis >nbp/2, lissage impossible nlis=     3 nbp=     5"},
        {10, -4, 2, " *** lissage: nlis <2, lissage impossible nlis=    -4 nbp=    10"},
    };
    for (const auto& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; ++i) x[i] = static_cast<float>(i * i);
        const auto before = x;
        int ier = -1;
        const std::string o = dtest::capture([&] { lissage(x, c.n, c.nlis, ier); });
        EXPECT_EQ(ier, c.ier) << c.n << " " << c.nlis;
        if (c.ier == 0) {
            EXPECT_EQ(o, "");
            EXPECT_NE(x, before);
        } else {
            EXPECT_EQ(o, c.line + "\n");
            EXPECT_EQ(x, before);
        }
    }
}

// The in-place rule summed directly, point by point: the reference the carried
// sum must match. Window of point i: 1..2i-1 for i <= h, n-2(n-i)..n for
// i > n-h, else i-h .. i-h+nlis-1.
std::vector<float> direct_lissage(std::vector<float> x, int nlis) {
    const int n = static_cast<int>(x.size()), h = nlis / 2;
    for (int i = 1; i <= n; ++i) {
        int s = i - h, e = i - h + nlis - 1;
        if (i <= h) s = 1, e = 2 * i - 1;
        if (i > n - h) s = 2 * i - n, e = n;
        double sum = 0.0;
        for (int k = s; k <= e; ++k) sum += x[static_cast<std::size_t>(k - 1)];
        x[static_cast<std::size_t>(i - 1)] = static_cast<float>(sum / (e - s + 1));
    }
    return x;
}

// Distance in units of the last place of a float (same sign assumed near 0
// by mapping the bit patterns onto one ordered integer line).
std::int64_t ulps(float a, float b) {
    const auto key = [](float v) {
        std::int32_t k;
        std::memcpy(&k, &v, sizeof k);
        return k < 0 ? static_cast<std::int64_t>(INT32_MIN) - k : static_cast<std::int64_t>(k);
    };
    const std::int64_t d = key(a) - key(b);
    return d < 0 ? -d : d;
}

TEST(Lissage, CarriedSumMatchesTheDirectSumWithinOneUlp) {
    // Data kinds: uniform noise, a large offset with small noise (the sum
    // cancels little but each mean sits near a big value), values spanning
    // many decades with both signs, and a spike train of single points.
    struct Case {
        int n, nlis;
        const char* kind;
    } cases[] = {
        {2048, 427, "noise"}, {2048, 426, "noise"}, {2048, 1024, "offset"}, {2048, 3, "decades"},
        {2048, 2, "decades"}, {4096, 853, "offset"}, {1000, 17, "spikes"},  {1000, 16, "spikes"},
        {4, 2, "noise"},      {7, 3, "decades"},     {64, 32, "noise"},     {65, 32, "offset"},
    };
    std::mt19937 gen(15);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> dec(-20, 20);
    for (const auto& c : cases) {
        std::vector<float> x(static_cast<std::size_t>(c.n));
        for (std::size_t k = 0; k < x.size(); ++k) {
            const std::string kind = c.kind;
            if (kind == "noise") x[k] = u(gen);
            else if (kind == "offset") x[k] = 12345.678f + 1e-3f * u(gen);
            else if (kind == "decades") x[k] = u(gen) * std::pow(10.0f, static_cast<float>(dec(gen)));
            else x[k] = (k % 97 == 5) ? 1e6f * u(gen) : 0.0f;
        }
        const auto want = direct_lissage(x, c.nlis);
        int ier = -1;
        lissage(x, c.n, c.nlis, ier);
        ASSERT_EQ(ier, 0);
        for (std::size_t k = 0; k < x.size(); ++k) {
            EXPECT_LE(ulps(x[k], want[k]), 1) << c.kind << " n=" << c.n << " nlis=" << c.nlis << " point " << k + 1 << ": " << x[k]
                            << " against " << want[k];
        }
    }
}

TEST(Lissage, EdgeWidthsGrowAndShrinkByTwo) {
    // A unit impulse at one end: the means at that end see windows of 1, 3,
    // 5, ... points, so the first point keeps its value, the second is a
    // third of the sum of the first three, and so on; worked as exact
    // fractions of small powers of three, for an odd and an even window.
    for (int nlis : {5, 6}) {
        std::vector<float> head(20, 0.0f), tail(20, 0.0f);
        head[0] = 9.0f;
        tail[19] = 9.0f;
        int ier = -1;
        lissage(head, 20, nlis, ier);
        ASSERT_EQ(ier, 0);
        lissage(tail, 20, nlis, ier);
        ASSERT_EQ(ier, 0);
        // Start: 1 -> [1], 2 -> [1..3] = 9/3, 3 -> [1..5] = (9+3)/5.
        EXPECT_EQ(head[0], 9.0f) << nlis;
        EXPECT_EQ(head[1], 3.0f) << nlis;
        EXPECT_EQ(head[2], static_cast<float>(12.0 / 5.0)) << nlis;
        // End: the last point is a window of one point, the one before it
        // of three points (n-2..n, with n-2 already smoothed), and so on.
        EXPECT_EQ(tail[19], 9.0f) << nlis;
        const auto want = direct_lissage([] {
            std::vector<float> t(20, 0.0f);
            t[19] = 9.0f;
            return t;
        }(), nlis);
        for (std::size_t k = 0; k < 20; ++k) EXPECT_EQ(tail[k], want[k]) << nlis << " point " << k + 1;
        EXPECT_EQ(tail[18], static_cast<float>((tail[17] + 0.0 + 9.0) / 3.0)) << nlis;
    }
}

TEST(Lissage, NonFiniteValuesGiveWhatTheDirectSumGives) {
    // An infinite value makes every later mean infinite (each sees the
    // smoothed values below it); a carried sum would turn them into
    // not-a-number once its low part is poisoned. Opposite infinities and a
    // not-a-number give not-a-number.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float a, b;
    } cases[] = {{inf, 1.0f}, {-inf, 1.0f}, {inf, -inf}, {nan, 1.0f}};
    for (const auto& c : cases) {
        std::vector<float> x(200);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(std::sin(0.1 * static_cast<double>(k)));
        x[60] = c.a;
        x[62] = c.b;
        const auto want = direct_lissage(x, 11);
        int ier = -1;
        lissage(x, 200, 11, ier);
        ASSERT_EQ(ier, 0);
        for (std::size_t k = 0; k < x.size(); ++k) {
            if (std::isnan(want[k])) {
                EXPECT_TRUE(std::isnan(x[k])) << c.a << " " << c.b << " point " << k + 1;
            } else {
                EXPECT_LE(ulps(x[k], want[k]), 1) << c.a << " " << c.b << " point " << k + 1 << ": " << x[k];
            }
        }
    }
}

// ------------------------------------------------------------- subtrend ---

TEST(Subtrend, RemovesTheSmoothedCopyAndZeroesWhenRefused) {
    std::vector<float> x{0, 0, 3, 0, 0, 0}, xtr(6, 9.0f);
    int ier = -1;
    subtrend(x, xtr, 6, 3, ier);
    EXPECT_EQ(ier, 0);
    expect_rel(xtr, {0.0, 1.0, 4.0 / 3.0, 4.0 / 9.0, 4.0 / 27.0, 0.0}, 1e-6);
    expect_rel(x, {0.0, -1.0, 3.0 - 4.0 / 3.0, -4.0 / 9.0, -4.0 / 27.0, 0.0}, 1e-6);

    std::vector<float> y{1, 2, 3, 4, 5}, ytr(5);
    dtest::capture([&] { subtrend(y, ytr, 5, 3, ier); });
    EXPECT_EQ(ier, 1);
    EXPECT_EQ(ytr, (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(y, (std::vector<float>(5, 0.0f)));
}

// -------------------------------------------------------------- detrend ---

TEST(Detrend, RunningMeanOfOneTrendPeriodRemovesALineAndAnOffset) {
    // The centred mean of a straight line is the line itself, also for the
    // shrinking windows at the ends and with the in-place update.
    const int n = 2048;
    std::vector<float> x(n), y(n, -4.5f), z(n, 0.0f), xtr(n), ytr(n), ztr(n, 3.0f);
    for (int i = 0; i < n; ++i) x[i] = 2.0f + 0.01f * i;
    const auto x0 = x;
    int nlis = -1;
    const std::string o = dtest::capture([&] { detrend(x, y, z, n, 16.0f, 0.3f, xtr, ytr, ztr, nlis); });
    EXPECT_EQ(nlis, 53);  // 16/0.3 + 0.5 truncated
    EXPECT_NEAR(dtest::value_after(o, "nbp du lissage: "), 53.0, 0.0);
    const auto fe_ftr = dtest::values_after(o, "fe, ftr=");
    ASSERT_EQ(fe_ftr.size(), 2u);
    EXPECT_NEAR(fe_ftr[0], 16.0, 1e-6);
    EXPECT_NEAR(fe_ftr[1], 0.3, 1e-6);
    EXPECT_TRUE(has_line(o, " retrait de la moyenne glissante")) << o;
    EXPECT_TRUE(has_line(o, " lissage des formes d'onde pour calcul de la tendance :")) << o;
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(xtr[i], x0[i], 2e-5) << i;
        ASSERT_NEAR(x[i], 0.0f, 2e-5) << i;
        ASSERT_NEAR(ytr[i], -4.5f, 1e-6) << i;
        ASSERT_NEAR(y[i], 0.0f, 1e-6) << i;
        ASSERT_EQ(ztr[i], 0.0f) << i;
        ASSERT_EQ(z[i], 0.0f) << i;
    }
}

TEST(Detrend, TwoSampleWindow) {
    // fe = 16, ftr = 10: nlis = 1.6 + 0.5 truncated = 2, windows i-1 .. i.
    std::vector<float> x{0, 4, 0, 4, 0, 4, 0, 4}, y(8, 1.0f), z(8, 0.0f), xtr(8), ytr(8), ztr(8);
    int nlis = -1;
    dtest::capture([&] { detrend(x, y, z, 8, 16.0f, 10.0f, xtr, ytr, ztr, nlis); });
    EXPECT_EQ(nlis, 2);
    const std::vector<double> t{0, 2, 1, 2.5, 1.25, 2.625, 1.3125, 4};
    expect_rel(xtr, t, 1e-7);
    const double in[] = {0, 4, 0, 4, 0, 4, 0, 4};
    std::vector<double> d(8);
    for (int i = 0; i < 8; ++i) d[i] = in[i] - t[i];
    expect_rel(x, d, 1e-7);
}

TEST(Detrend, RefusedTrendFrequencies) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int n;
        float ftr;
        int nlis;
        std::string line;
    } cases[] = {
        {64, 0.0f, 0, "Frequency trend nulle, despin classique seulement"},
        {64, nan, 0, "Frequency trend nulle, despin classique seulement"},
        {64, -1.0f, 0, "Frequency trend nulle, despin classique seulement"},
        {64, 1.0e-20f, 0, "*** Frequency trend trop petite, detrend impossible"},
        {32, 0.3f, 53, "*** Frequency trend trop petite, detrend impossible"},     // nlis > n
        {64, 40.0f, 0, "*** Frequency trend trop elevee, detrend impossible"},     // 0.4 + 0.5 -> 0
        {64, 1.0e-9f, 2147483647, "*** Frequency trend trop petite, detrend impossible"},  // held, then refused
    };
    for (const auto& c : cases) {
        std::vector<float> x(c.n), y(c.n, 1.0f), z(c.n, 2.0f), xtr(c.n, 7.0f), ytr(c.n, 7.0f), ztr(c.n, 7.0f);
        for (int i = 0; i < c.n; ++i) x[i] = static_cast<float>(i);
        const auto x0 = x;
        int nlis = -1;
        const std::string o = dtest::capture([&] { detrend(x, y, z, c.n, 16.0f, c.ftr, xtr, ytr, ztr, nlis); });
        EXPECT_EQ(nlis, c.nlis) << c.ftr;
        EXPECT_TRUE(has_line(o, " " + c.line)) << o;
        EXPECT_EQ(o.find("retrait de la moyenne glissante"), std::string::npos) << o;
        EXPECT_EQ(x, x0);
        EXPECT_EQ(y, std::vector<float>(c.n, 1.0f));
        EXPECT_EQ(xtr, std::vector<float>(c.n, 7.0f));
    }
}

TEST(Detrend, WindowLongerThanHalfTheDataZeroesTheTrends) {
    // n = 64, nlis = 40: detrend accepts, lissage refuses each axis.
    const int n = 64;
    std::vector<float> x(n), y(n, 1.0f), z(n, 2.0f), xtr(n, 7.0f), ytr(n, 7.0f), ztr(n, 7.0f);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i);
    const auto x0 = x;
    int nlis = -1;
    const std::string o = dtest::capture([&] { detrend(x, y, z, n, 16.0f, 0.4f, xtr, ytr, ztr, nlis); });
    EXPECT_EQ(nlis, 40);
    int refusals = 0;
    for (const auto& l : dtest::lines(o)) {
        if (l == " *** lissage: nlis >nbp/2, lissage impossible nlis=    40 nbp=    64") ++refusals;
    }
    EXPECT_EQ(refusals, 3) << o;
    EXPECT_EQ(x, x0);
    EXPECT_EQ(z, std::vector<float>(n, 2.0f));
    EXPECT_EQ(xtr, std::vector<float>(n, 0.0f));
    EXPECT_EQ(ztr, std::vector<float>(n, 0.0f));
}

// ------------------------------------------------------- array helpers ---

TEST(ArrayHelpers, ElementWiseResultsAlsoInPlace) {
    const std::vector<float> a{1.5f, -2.0f, 4.0f}, b{0.5f, 3.0f, -1.0f};
    std::vector<float> y(3, 9.0f);
    arrlin(a, 3, 2.0f, 1.0f, y);
    EXPECT_EQ(y, (std::vector<float>{4.0f, -3.0f, 9.0f}));
    arrsom(a, b, 3, y);
    EXPECT_EQ(y, (std::vector<float>{2.0f, 1.0f, 3.0f}));
    arrdif(a, b, 3, y);
    EXPECT_EQ(y, (std::vector<float>{1.0f, -5.0f, 5.0f}));
    arrpro(a, b, 3, y);
    EXPECT_EQ(y, (std::vector<float>{0.75f, -6.0f, -4.0f}));
    arrset(y, 3, -0.25f);
    EXPECT_EQ(y, (std::vector<float>{-0.25f, -0.25f, -0.25f}));
    arrgen(y, 3, 0.5f);
    EXPECT_EQ(y, (std::vector<float>{0.5f, 1.0f, 1.5f}));

    auto z = a;  // output is the input
    arrlin(z, 3, -1.0f, 0.5f, z);
    EXPECT_EQ(z, (std::vector<float>{-1.0f, 2.5f, -3.5f}));
    z = a;
    arrdif(z, b, 3, z);
    EXPECT_EQ(z, (std::vector<float>{1.0f, -5.0f, 5.0f}));

    // Only the first n elements; nothing for n < 1.
    std::vector<float> w{1, 2, 3};
    arrset(w, 2, 0.0f);
    EXPECT_EQ(w, (std::vector<float>{0, 0, 3}));
    arrset(w, 0, 8.0f);
    arrgen(w, -1, 8.0f);
    arrlin(a, 0, 2.0f, 1.0f, w);
    EXPECT_EQ(w, (std::vector<float>{0, 0, 3}));
}
