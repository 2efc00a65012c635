// Plane rotations: fixed angle and spin-following despin.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "deconvolib/deconvolib.hpp"

using namespace deconvolib;

TEST(Rotapla, QuarterTurn) {
    float u = 1.0f, v = 0.0f;
    rotapla(u, v, 90.0f);
    EXPECT_NEAR(u, 0.0f, 1e-7f);
    EXPECT_NEAR(v, -1.0f, 1e-7f);
    u = 0.0f;
    v = 1.0f;
    rotapla(u, v, 90.0f);
    EXPECT_NEAR(u, 1.0f, 1e-7f);
    EXPECT_NEAR(v, 0.0f, 1e-7f);
}

TEST(Rotapla, UsesBothInputValues) {
    float u = 2.0f, v = 1.0f;
    rotapla(u, v, 30.0f);
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    EXPECT_NEAR(u, 2.0 * c + 1.0 * s, 2e-7);
    EXPECT_NEAR(v, 1.0 * c - 2.0 * s, 2e-7);
}

TEST(Trotfix, NoSpinIsTheFixedRotation) {
    const int n = 16;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.3f * i - 1.0f;
        y[i] = 2.0f - 0.1f * i * i;
    }
    auto xr = x, yr = y;
    trotfix(x, y, n, 16.0f, 0.0f, 37.5f);
    for (int i = 0; i < n; ++i) {
        rotapla(xr[i], yr[i], 37.5f);
        EXPECT_EQ(x[i], xr[i]) << i;
        EXPECT_EQ(y[i], yr[i]) << i;
    }
}

TEST(Trotfix, SpinningUnitVectorComesBackFixed) {
    const int n = 4096;
    const double fe = 16.0, fs = 0.2;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(std::cos(2 * M_PI * fs * i / fe));
        y[i] = static_cast<float>(-std::sin(2 * M_PI * fs * i / fe));
    }
    trotfix(x, y, n, static_cast<float>(fe), static_cast<float>(fs), 0.0f);
    for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(x[i], 1.0f, 1e-5f) << i;
        ASSERT_NEAR(y[i], 0.0f, 1e-5f) << i;
    }
}

TEST(Trotfix, UndoesTheRotationOfAFixedVectorIntoTheSpinningFrame) {
    // A fixed field (3, -2) seen in a frame at angle ph0 - w t: the despin
    // must return (3, -2) at every sample, also after many turns. The spin
    // rate w = 2 pi fs is carried in single precision (6.2831855 fs rounded);
    // the series is built with that same rate, else the rate's rounding alone
    // would drift by 1e-3 rad over the 750 turns. The angle is wrapped by the
    // single-precision 2 pi, 1.7e-7 rad above the true one: the despun angle
    // may drift by that much per turn.
    const int n = 65536;
    const float fe = 32.0f, fs = 0.37f, ph0 = 35.0f;
    const double w = static_cast<float>(6.2831855f * static_cast<double>(fs));
    const double bx = 3.0, by = -2.0;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        const double a = ph0 * M_PI / 180.0 - w * i / fe;
        x[i] = static_cast<float>(bx * std::cos(a) - by * std::sin(a));
        y[i] = static_cast<float>(bx * std::sin(a) + by * std::cos(a));
    }
    trotfix(x, y, n, fe, fs, ph0);
    const double wrap_error = static_cast<double>(6.2831855f) - 2 * M_PI;
    for (int i = 0; i < n; ++i) {
        const double turns = std::floor(w * i / fe / (2 * M_PI)) + 1.0;
        const double tol = std::hypot(bx, by) * (turns * wrap_error * 1.05 + 1e-6);
        ASSERT_NEAR(x[i], bx, tol) << i;
        ASSERT_NEAR(y[i], by, tol) << i;
    }
}

TEST(Trotfix, CountBelowOneDoesNothing) {
    std::vector<float> x{1.0f}, y{2.0f};
    trotfix(x, y, 0, 16.0f, 0.0f, 90.0f);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(y[0], 2.0f);
}
