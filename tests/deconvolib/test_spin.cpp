// Spin-frequency sine: measurement, removal and the classic despin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "helpers.hpp"
#include "textfields/fixedtext.hpp"

using namespace deconvolib;

// The test signals use the exact 2 pi; the routines work with the
// single-precision spin step, which drifts by a few 1e-4 degrees over 2048
// samples: phases are compared to 1e-3 degrees.
namespace {

constexpr double kDeg = M_PI / 180.0;

// a sin(j w + phi) + b0 for j = 1..n, w = 2 pi fs/fe.
std::vector<float> spin_sine(int n, double fe, double fs, double a, double phi_deg, double b0 = 0.0) {
    // Samples count from j = 1, so x[0] already lies one spin step past phi: with fe = 16 and fs =
    // 0.25 the step is 5.625 degrees and x[0] = b0 + a sin(phi + 5.625 deg). The phases the
    // routines return are checked against this origin. Everything is computed in double and
    // rounded once, on storing.
    std::vector<float> x(n);
    for (int j = 1; j <= n; ++j) x[j - 1] = static_cast<float>(b0 + a * std::sin(j * 2 * M_PI * fs / fe + phi_deg * kDeg));
    return x;
}

// Giving rfind position 0 limits the search to the start of s. An empty prefix matches every
// string.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

// -------------------------------------------------------------- casinus ---

TEST(Casinus, MeasuresAmplitudeAndPhaseAndPrintsTheResultLine) {
    const auto x = spin_sine(2048, 16.0, 0.25, 3.0, 30.0);  // 32 whole periods
    float amp = 0.0f, pha = 0.0f;
    const std::string o = dtest::capture([&] { casinus(x, 2048, 16.0f, 0.25f, amp, pha, "spin de X-sin nT"); });
    EXPECT_NEAR(amp, 3.0f, 3e-6f);
    EXPECT_NEAR(pha, 30.0f, 1e-3f);
    // The whole line is compared, so the field widths count too: ten characters with six decimals
    // for the amplitude, nine with three decimals for the phase.
    EXPECT_EQ(o, " spin de X-sin nT  amplitude=  3.000000   phase=   30.000 deg.\n");
}

// The angles fall in all four quadrants, so a phase taken from the ratio of the two components
// without their signs would fail. They stop short of 180 degrees, where rounding could flip the
// sign and give a difference of 360. The window holds 1024 * 0.5 / 8 = 64 whole periods.
TEST(Casinus, PhaseCoversTheWholeCircle) {
    for (double phi : {-179.0, -90.0, -45.5, 0.0, 12.0, 135.0, 179.5}) {
        const auto x = spin_sine(1024, 8.0, 0.5, 0.7, phi);
        float amp = 0.0f, pha = 0.0f;
        dtest::capture([&] { casinus(x, 1024, 8.0f, 0.5f, amp, pha, "l"); });
        EXPECT_NEAR(amp, 0.7f, 1e-6f) << phi;
        EXPECT_NEAR(pha, phi, 1e-3) << phi;
    }
}

TEST(Casinus, UsesOnlyTheWholeSpinPeriods) {
    // n fs/fe = 61.44: 61 periods, npt = 2033. The samples after 2033 are
    // junk that would spoil the fit if they were used.
    auto x = spin_sine(2048, 10.0, 0.3, 1.5, -60.0);
    // Index 2033 is sample 2034 counting from 1, the first one past the 61 periods (61 * 10 / 0.3
    // = 2033.3, truncated).
    for (int j = 2033; j < 2048; ++j) x[j] = 1000.0f;
    float amp = 0.0f, pha = 0.0f;
    dtest::capture([&] { casinus(x, 2048, 10.0f, 0.3f, amp, pha, "spin de Y-sin nT"); });
    // Looser than in the 32-period test: 2033 samples are a third of a sample short of 61 periods,
    // so the sine and cosine sums are not quite orthogonal.
    EXPECT_NEAR(amp, 1.5f, 2e-4f);
    EXPECT_NEAR(pha, -60.0f, 1e-2f);
}

// A 20-character label holding "spin" is printed with its 16 trailing blanks, then the two blanks
// before "amplitude=", which makes 18 in the expected text.
TEST(Casinus, LabelKeepsItsDeclaredLength) {
    const auto x = spin_sine(64, 16.0, 2.0, 1.0, 0.0);
    const textfields::FixedText label(20, "spin");
    float amp = 0.0f, pha = 0.0f;
    const std::string o = dtest::capture([&] { casinus(x, 64, 16.0f, 2.0f, amp, pha, label); });
    EXPECT_TRUE(starts_with(o, " spin                  amplitude=  1.000000")) << o;
}

// The first case holds 60 * 0.25 / 16 = 0.94 period. A zero, negative or not-a-number spin
// frequency and an empty window must take the same path and give the same two lines, without the
// label.
TEST(Casinus, FewerThanOneSpinPeriodWritesTheFailureLines) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int n;
        float fe, fs;
    } cases[] = {{60, 16.0f, 0.25f}, {2048, 16.0f, 0.0f}, {2048, 16.0f, -0.25f}, {2048, 16.0f, nan}, {0, 16.0f, 0.25f}};
    for (const auto& c : cases) {
        // At least one element is allocated, so the case n = 0 still passes a non-empty array.
        std::vector<float> x(static_cast<std::size_t>(std::max(c.n, 1)), 1.0f);
        // Preset to 9 so that the zeros checked below must have been written by the call.
        float amp = 9.0f, pha = 9.0f;
        const std::string o = dtest::capture([&] { casinus(x, c.n, c.fe, c.fs, amp, pha, "spin de Z-sin nT"); });
        EXPECT_EQ(o, " casinus: number of spin period LT 1\n computation of spin signal impossible\n")
            << "n=" << c.n << " fs=" << c.fs;
        EXPECT_EQ(amp, 0.0f);
        EXPECT_EQ(pha, 0.0f);
    }
}

// -------------------------------------------------------------- desinus ---

TEST(Desinus, FitsOverWholePeriodsAndSubtractsEverywhere) {
    // 61 whole periods are fitted (2033 samples); the sine is removed from
    // all 2048 samples.
    auto x = spin_sine(2048, 10.0, 0.3, 2.0, 75.0);
    float amp = 0.0f, pha = 0.0f;
    const std::string o = dtest::capture([&] { desinus(x, 2048, 10.0f, 0.3f, amp, pha); });
    EXPECT_EQ(o, "");
    EXPECT_NEAR(amp, 2.0f, 1e-3f);
    EXPECT_NEAR(pha, 75.0f, 1e-2f);
    double worst = 0.0;
    for (float v : x) worst = std::max(worst, double(std::fabs(v)));
    EXPECT_LT(worst, 1e-3);
    // Sample 2048 lies 15 samples past the end of the fit, so it is small only if the fitted sine
    // is carried on beyond sample 2033.
    EXPECT_LT(std::fabs(x[2047]), 1e-3);  // beyond the fitted part as well
}

// With 2048 * 0.25 / 16 = 32 whole periods the truncation error of the previous test is gone,
// hence the tighter bounds on amplitude, phase and residue.
TEST(Desinus, ExactPeriodsLeaveOnlyRounding) {
    auto x = spin_sine(2048, 16.0, 0.25, 5.0, -140.0);
    float amp = 0.0f, pha = 0.0f;
    desinus(x, 2048, 16.0f, 0.25f, amp, pha);
    EXPECT_NEAR(amp, 5.0f, 1e-5f);
    EXPECT_NEAR(pha, -140.0f, 1e-3f);
    for (float v : x) ASSERT_LT(std::fabs(v), 1e-4f);
}

// 50 * 0.25 / 16 = 0.78 period, which counts as zero whole periods. The array must stay identical
// bit for bit, while amplitude and phase are overwritten with zero.
TEST(Desinus, NoWholePeriodLeavesTheArrayAndWritesThreeLines) {
    auto x = spin_sine(50, 16.0, 0.25, 1.0, 10.0);
    const auto before = x;
    float amp = 7.0f, pha = 7.0f;
    const std::string o = dtest::capture([&] { desinus(x, 50, 16.0f, 0.25f, amp, pha); });
    // Expected text produced by the reference formatted writer.
    EXPECT_EQ(o,
              " ***desinus: despinage des formes d'onde impossible...\n"
              "10x,fs, fe=          0.250    16.000\n"
              "10x,n, nbsp,nbi=    50         0         0\n");
    EXPECT_EQ(x, before);
    EXPECT_EQ(amp, 0.0f);
    EXPECT_EQ(pha, 0.0f);
}

// ------------------------------------------------------- despin_classic ---

TEST(DespinClassic, RemovesOffsetAndSpinSineAndEstimatesTheField) {
    const int n = 2048;
    const float fe = 16.0f, fs = 0.25f;
    auto x = spin_sine(n, fe, fs, 0.8, 50.0, 1.3);
    std::vector<float> y(n, 0.0f), z(n, 0.0f);
    float phix = 0, phiy = 0, phiz = 0, bpx = 0, bpy = 0, bpz = 0;
    const std::string o = dtest::capture([&] {
        despin_classic(x, y, z, n, fe, fs, 0.4f, 0.5f, 0.6f, phix, phiy, phiz, bpx, bpy, bpz);
    });
    for (float v : x) ASSERT_LT(std::fabs(v), 3e-5f);
    EXPECT_NEAR(phix, 50.0f, 1e-3f);
    // The field is the sine amplitude in volts divided by the factor passed for that axis: 0.8 /
    // 0.4 = 2. The phases of y and z are not checked, since a zero signal has no meaningful phase.
    EXPECT_NEAR(bpx, 0.8f / 0.4f, 1e-5f);
    EXPECT_EQ(bpy, 0.0f);
    EXPECT_EQ(bpz, 0.0f);
    const auto means = dtest::values_after(o, "val moy xyz=");
    ASSERT_EQ(means.size(), 3u);
    // The sine averages to zero over 32 whole periods, so the printed mean is the offset alone.
    EXPECT_NEAR(means[0], 1.3, 1e-6);
    EXPECT_EQ(dtest::value_after(o, "depointage X grossier (d.):"), 0.0);
    EXPECT_NEAR(dtest::value_after(o, "B perp. sur x         (nT):"), 2.0, 1e-5);
    // The spin sine is measured twice: here on the centred data, before removal, and below under
    // the "X-sin" label on what remains afterwards.
    EXPECT_NE(o.find(" spin de X cen V.  amplitude=  0.800000   phase=   50.000 deg."), std::string::npos) << o;
    EXPECT_LT(dtest::value_after(o, " spin de X-sin V.  amplitude="), 1e-5) << o;
}

TEST(DespinClassic, CoarseDepointing) {
    const int n = 1024;
    const float fe = 16.0f, fs = 0.5f;
    // The expected angle is the arcsine of the x amplitude over the y amplitude: 0.5 / 1 gives 30
    // degrees and 0.8 / 2 gives 23.578. A ratio above one has no arcsine and gives 999; a zero y
    // amplitude gives 0.
    struct Case {
        double ax, ay;
        double dep;
    } cases[] = {{0.5, 1.0, 30.0}, {2.0, 1.0, 999.0}, {0.8, 2.0, 23.5781785}, {0.3, 0.0, 0.0}};
    for (const auto& c : cases) {
        // Different phases on the two axes: only the amplitudes matter.
        auto x = spin_sine(n, fe, fs, c.ax, 20.0);
        auto y = spin_sine(n, fe, fs, c.ay, -65.0);
        std::vector<float> z(n, 0.0f);
        float phix = 0, phiy = 0, phiz = 0, bpx = 0, bpy = 0, bpz = 0;
        const std::string o = dtest::capture([&] {
            despin_classic(x, y, z, n, fe, fs, 1.0f, 1.0f, 1.0f, phix, phiy, phiz, bpx, bpy, bpz);
        });
        EXPECT_NEAR(dtest::value_after(o, "depointage X grossier (d.):"), c.dep, 1e-3) << c.ax << " " << c.ay;
    }
}

TEST(DespinClassic, WindowShorterThanOneSpinPeriodStillWritesEveryLine) {
    const int n = 32;  // half a spin period
    std::vector<float> x(n), y(n), z(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 1.0f + i;
        y[i] = 2.0f;
        z[i] = -0.5f * i;
    }
    // Preset to 1 so that the zeros expected at the end cannot be leftovers.
    float phix = 1, phiy = 1, phiz = 1, bpx = 1, bpy = 1, bpz = 1;
    const std::string o = dtest::capture([&] {
        despin_classic(x, y, z, n, 16.0f, 0.25f, 1.0f, 1.0f, 1.0f, phix, phiy, phiz, bpx, bpy, bpz);
    });
    const std::vector<std::string> cas = {" casinus: number of spin period LT 1", " computation of spin signal impossible"};
    const std::vector<std::string> des = {" ***desinus: despinage des formes d'onde impossible...",
                                          "10x,fs, fe=          0.250    16.000",
                                          "10x,n, nbsp,nbi=    32         0         0"};
    std::vector<std::string> want = {"", " centrage des formes d'onde", " val moy xyz=", "",
                                     " calcul et retrait de la composante a fs en volts:"};
    // One failure block per axis, in the order of the steps: three from the first measurement,
    // three from the removal, then, after the summary lines, three more from the residual
    // measurement. That makes 5 + 6 + 9 + 8 + 6 = 34 lines.
    for (int k = 0; k < 3; ++k) want.insert(want.end(), cas.begin(), cas.end());
    for (int k = 0; k < 3; ++k) want.insert(want.end(), des.begin(), des.end());
    for (const char* s : {" ax,ay,az (volts)=", " bpx,bpy,bpz (nT, X=axe de spin) :", " B perp. estime par by (nT):",
                          " B perp. estime par bz (nT):", " B perp. sur x         (nT):", " depointage X grossier (d.):",
                          "", " residu a fs apres retrait du spin:"}) {
        want.push_back(s);
    }
    for (int k = 0; k < 3; ++k) want.insert(want.end(), cas.begin(), cas.end());
    const auto got = dtest::lines(o);
    // Must stop the test on a mismatch, because the loop indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << o;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // An empty prefix would match any line, so expected blank lines are checked separately for
        // holding nothing but spaces.
        if (want[i].empty()) {
            EXPECT_EQ(got[i].find_first_not_of(' '), std::string::npos) << "line " << i << ": " << got[i];
        } else {
            EXPECT_TRUE(starts_with(got[i], want[i])) << "line " << i << ": " << got[i];
        }
    }
    EXPECT_EQ(dtest::values_after(o, "ax,ay,az (volts)="), (std::vector<double>{0.0, 0.0, 0.0}));
    // With all amplitudes zero the result is 0, not the 999 used for a ratio above one.
    EXPECT_EQ(dtest::value_after(o, "depointage X grossier (d.):"), 0.0);
    EXPECT_EQ(bpx, 0.0f);
    EXPECT_EQ(bpy, 0.0f);
    EXPECT_EQ(bpz, 0.0f);
    EXPECT_EQ(phix, 0.0f);
    // Only centred.
    EXPECT_NEAR(x[0], -15.5f, 1e-5f);
    // x runs from 1 to 32 with mean 16.5, so its ends become -15.5 and 15.5; z has mean -7.75, so
    // its first value 0 becomes 7.75.
    EXPECT_NEAR(x[31], 15.5f, 1e-5f);
    EXPECT_EQ(y[5], 0.0f);
    EXPECT_NEAR(z[0], 7.75f, 1e-5f);
}
