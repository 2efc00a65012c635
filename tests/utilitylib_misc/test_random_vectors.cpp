#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "textfields/fixedtext.hpp"
#include "utilitylib/random.hpp"
#include "utilitylib/vectors.hpp"

using textfields::FixedText;
using namespace utilitylib;

namespace {

// First eight values after seeding, computed outside this code base twice:
// a Python script emulating the three congruences and the single-precision
// table arithmetic with struct-packed float32 rounding, and a small gfortran
// program with REAL arithmetic. Both printed these values.
const float seq_m453[8] = {0.574836731f, 0.312756419f, 0.145683929f, 0.617796838f,
                           0.236003622f, 0.581451535f, 0.532694697f, 0.903258145f};
const float seq_m1[8] = {0.390042484f, 0.171148404f, 0.642383873f, 0.868852258f,
                         0.170567036f, 0.693357766f, 0.240543038f, 0.231832027f};

TEST(Randgen71, KnownFirstValues) {
    for (const auto& [seed, expect] : {std::pair{-453, seq_m453}, std::pair{-1, seq_m1}}) {
        int idum = seed;
        for (int k = 0; k < 8; ++k) {
            float ran = -1.f;
            randgen71(ran, idum);
            EXPECT_EQ(idum, 1);
            EXPECT_EQ(ran, expect[k]) << "seed " << seed << " draw " << k;
        }
    }
}

TEST(Randgen71, NegativeSeedRestartsSequence) {
    std::vector<float> a(50), b(50);
    int idum = -77;
    for (auto& v : a) randgen71(v, idum);
    idum = -77;
    for (auto& v : b) randgen71(v, idum);
    EXPECT_EQ(a, b);
    idum = -78;
    float other;
    randgen71(other, idum);
    EXPECT_NE(other, a[0]);
}

TEST(Randgen71, UniformOverManyDraws) {
    int idum = -12345;
    constexpr int n = 200000, bins = 20;
    int count[bins] = {};
    double sum = 0, sum2 = 0;
    float prev = -1.f;
    int repeats = 0;
    for (int i = 0; i < n; ++i) {
        float r;
        randgen71(r, idum);
        ASSERT_GE(r, 0.f);
        ASSERT_LT(r, 1.f);
        if (r == prev) ++repeats;
        prev = r;
        ++count[static_cast<int>(r * bins)];
        sum += r;
        sum2 += r * r;
    }
    EXPECT_EQ(repeats, 0);
    // Chi-square with 19 degrees of freedom: 43.8 is the 0.1 % point.
    double chi2 = 0;
    for (int c : count) chi2 += (c - n / bins) * (c - n / bins) / double(n / bins);
    EXPECT_LT(chi2, 43.8);
    EXPECT_NEAR(sum / n, 0.5, 0.005);
    EXPECT_NEAR(sum2 / n - (sum / n) * (sum / n), 1.0 / 12.0, 0.002);
}

TEST(Crandom01, ScaledValuesOfFixedSeed) {
    // The seeding call draws the first value of the -453 sequence; the first
    // value returned is therefore the second one, scaled.
    float x;
    crandom01(x, 2.0f);
    EXPECT_EQ(x, seq_m453[1] * 2.0f);
    crandom01(x, 1.0f);
    EXPECT_EQ(x, seq_m453[2]);
    crandom01(x, -3.0f);
    EXPECT_EQ(x, seq_m453[3] * -3.0f);
}

TEST(VecXyz, RoundTrip) {
    const std::vector<float> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<float> x(4), y(4), z(4), back(12, 0.f);
    vec_xyz(v, x, y, z, 4);
    EXPECT_EQ(x, (std::vector<float>{1, 4, 7, 10}));
    EXPECT_EQ(y, (std::vector<float>{2, 5, 8, 11}));
    EXPECT_EQ(z, (std::vector<float>{3, 6, 9, 12}));
    xyz_vec(x, y, z, back, 4);
    EXPECT_EQ(back, v);
}

TEST(VecXyz, NonPositiveCountDoesNothing) {
    std::vector<float> v(6, 1.f), x(2, 9.f), y(2, 9.f), z(2, 9.f);
    for (int n : {0, -3}) {
        vec_xyz(v, x, y, z, n);
        xyz_vec(x, y, z, v, n);
    }
    EXPECT_EQ(x, (std::vector<float>{9.f, 9.f}));
    EXPECT_EQ(v, std::vector<float>(6, 1.f));
}

TEST(Calunit, UnitBetweenBrackets) {
    const struct {
        const char* label;
        const char* unit;
    } cases[] = {{"Bx [nT]", "nT"}, {"Bx []", ""},   {"Bx nT", ""},          {"nT] x", "nT"},
                 {"E [mV/m] [V]", "mV/m"}, {"] x [nT", ""}, {"Bx [nT", ""}, {"[V/nT]", "V/nT"}};
    for (const auto& c : cases) {
        FixedText unit(8, "xxxxxxxx");
        calunit(c.label, unit);
        EXPECT_EQ(unit.view(), FixedText(8, c.unit).view()) << c.label;
    }
    FixedText shortunit(2);
    calunit("B [nT/Hz]", shortunit);
    EXPECT_EQ(shortunit.view(), "nT");
}

}  // namespace
