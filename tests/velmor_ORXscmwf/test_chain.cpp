// Window preparation of the chain: period check, spin-phase repair,
// corrections of the frequency parameters, result-file headers.
#include <cmath>

#include "helpers.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;

namespace {

// A run state holding one window of n samples at 128 Hz from 15:10:00,
// level 1, the result file in a temporary file.
struct Prepared {
    RunState rs;
    explicit Prepared(int n, const char* resu) {
        std::array<int, n_window_arrays> err{};
        acquire_window_arrays(rs.w, n, err);
        rs.answers.nbp = n;
        rs.answers.level = 1;
        rs.consts.iselpa[0] = 1;
        rs.consts.fe = 128.0f;
        rs.consts.dt = 1.0f / 128.0f;
        rs.consts.fspin = 0.25f;
        rs.win.band = {0.1f, 0.2f, 1.0f, 0, {}};
        rs.win.iseq = 2;  // no file header
        rs.consts.secd1 = 54600.0;
        rs.consts.secd2 = 54600.0 + 60.0;
        for (int i = 0; i < n; ++i) {
            rs.w.datim[i] = vt::stamp128(i);
            rs.w.sph[i] = 10.0 + 0.703125 * i;
            rs.w.xfo[i] = 0.5f * i;
        }
        EXPECT_TRUE(rs.resu.create(vt::temp_path(resu)));
    }
};

TEST(ProcessWindow, SpinPhaseRepair) {
    textfields::throw_on_exit();
    Prepared p(8, "chain1.resu");
    auto& sph = p.rs.w.sph;
    sph[0] = 725.0;   // never tested itself, but reduced at the first repair
    sph[2] = 361.0;   // not above 361: kept
    sph[4] = 361.5;   // repaired from sph[3]
    sph[5] = 999.0;   // repaired from the repaired sph[4]
    const double s3 = sph[3];
    const std::string out = vt::capture([&] { EXPECT_EQ(process_window(p.rs), WindowOutcome::processed); });
    EXPECT_DOUBLE_EQ(sph[0], 5.0);
    EXPECT_DOUBLE_EQ(sph[2], 361.0);
    EXPECT_DOUBLE_EQ(sph[4], std::fmod(s3 + 0.703125, 360.0));
    EXPECT_DOUBLE_EQ(sph[5], std::fmod(s3 + 2 * 0.703125, 360.0));
    const auto l = vt::lines_of(out);
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(l[0], " " + std::string(72, '-'));
    EXPECT_EQ(l[1], "spin phase 1er pnt=725.000000");
    EXPECT_EQ(l[2], "Modulo 2 pi, soit =  5.000000");
    EXPECT_EQ(l[3], "nb de tours en une sequence=  0.015625");  // 8 * 0.25 / 128
    EXPECT_EQ(l[4], "");
    // 10 + 3 * 0.703125 = 12.109375, advanced by 0.703125 per sample.
    EXPECT_EQ(l[5], "spin phase anormal=361.500000 a n=     5 corrige a : 12.812500");
    EXPECT_EQ(l[6], "spin phase anormal=999.000000 a n=     6 corrige a : 13.515625");
    EXPECT_EQ(out.find("spin phase anormal=361.000000"), std::string::npos);
}

TEST(ProcessWindow, RepairAdvanceInDoublePrecision) {
    textfields::throw_on_exit();
    Prepared p(8, "chain7.resu");
    p.rs.consts.fspin = 1.0f / 3.0f;  // 0.3333333432674408 in single precision
    p.rs.consts.fe = 100.0f;
    p.rs.w.sph[4] = 500.0;
    vt::capture([&] { EXPECT_EQ(process_window(p.rs), WindowOutcome::processed); });
    // 12.109375 + 360 * 0.3333333432674408 / 100 = 12.109375 + 1.2000000357627869
    // (a single-precision advance would be 1.2000000476837158).
    EXPECT_NEAR(p.rs.w.sph[4], 13.3093750357627869, 1.0e-12);
}

TEST(ProcessWindow, NoRepairLinesForNormalPhases) {
    textfields::throw_on_exit();
    Prepared p(8, "chain2.resu");
    const std::string out = vt::capture([&] { EXPECT_EQ(process_window(p.rs), WindowOutcome::processed); });
    EXPECT_EQ(out.find("spin phase"), std::string::npos);
    EXPECT_NE(out.find(" step 1: TM data in spinning system [Volt]"), std::string::npos);
    EXPECT_EQ(p.rs.win.iseq, 2);
}

TEST(ProcessWindow, WindowAfterTheAskedEndLeavesTheLoop) {
    textfields::throw_on_exit();
    Prepared p(8, "chain3.resu");
    p.rs.consts.secd2 = 54600.0 - 1.0e-6;  // the window starts one microsecond after the end
    const std::string out = vt::capture([&] { EXPECT_EQ(process_window(p.rs), WindowOutcome::past_end); });
    EXPECT_EQ(out, " window time > end asked period\n arret de l'acquisition de sequences\n");
    // The window number is the loop's: the chain leaves it as it was.
    EXPECT_EQ(p.rs.win.iseq, 2);
    Prepared q(8, "chain4.resu");
    q.rs.consts.secd2 = 54600.0;  // starting exactly at the end is accepted
    vt::capture([&] { EXPECT_EQ(process_window(q.rs), WindowOutcome::processed); });
}

TEST(ProcessWindow, CorrectionsOfTheFrequencyParameters) {
    textfields::throw_on_exit();
    struct C {
        float fc, fmin, fmax, fdet;
        float fc_after, fmin_after, fmax_after;
        int nlis;
        std::vector<std::string> texts;  // line beginnings, in order
    };
    const C cases[] = {
        {0.1f, 0.2f, 1.0f, 0.0f, 0.1f, 0.2f, 1.0f, 0, {}},
        {0.0f, 0.2f, 0.0f, 0.3f, 0.001f, 0.2f, 64.0f, 427, {" fc < 0.001, mis a ", " f2 < f1, mis a fmax= "}},
        {0.0005f, -1.0f, 0.1f, 1.0f, 0.001f, 0.0f, 0.1f, 128, {" fc < 0.001, mis a ", " f1 < 0, mis a "}},
        {0.001f, 0.2f, 0.1f, 1.0e-31f, 0.001f, 0.2f, 64.0f, 0, {" f2 < f1, mis a fmax= "}},
        // 128 / 1e-30 does not fit an integer: held at the largest one.
        {0.1f, 0.2f, 1.0f, 1.0e-30f, 0.1f, 0.2f, 1.0f, 2147483647, {}},
        // 128 / 51.2000008 = 2.49999996..., + 0.5 gives 2 (a quotient rounded
        // to single precision would be 2.5 and give 3).
        {0.1f, 0.2f, 1.0f, 51.2f, 0.1f, 0.2f, 1.0f, 2, {}},
    };
    for (const auto& c : cases) {
        Prepared p(8, "chain5.resu");
        p.rs.win.band = {c.fc, c.fmin, c.fmax, -1, {}};
        p.rs.answers.fdet = c.fdet;
        const auto l = vt::lines_of(vt::capture([&] { process_window(p.rs); }));
        EXPECT_EQ(p.rs.win.band.fc, c.fc_after);
        EXPECT_EQ(p.rs.win.band.fmin, c.fmin_after);
        EXPECT_EQ(p.rs.win.band.fmax, c.fmax_after);
        EXPECT_EQ(p.rs.win.band.nlis, c.nlis);  // fe / fdet + 0.5, truncated
        std::size_t k = 0;
        for (const auto& line : l)
            if (k < c.texts.size() && line.rfind(c.texts[k], 0) == 0) ++k;
        EXPECT_EQ(k, c.texts.size());
    }
}

// The detrend length written in the result-file header is the one the
// detrending uses: no "nlis a ete modifie" report for a valid frequency.
TEST(ProcessWindow, DetrendLengthAgreesWithTheDetrending) {
    textfields::throw_on_exit();
    // fe / fdet + 0.5 at 128 Hz, truncated. The last three lie just below a
    // half: 128 / 28.4444447 = 4.4999999..., 128 / 13.4736843 = 9.4999999...
    const std::pair<float, int> cases[] = {{0.3f, 427}, {51.2f, 2}, {28.444444f, 4}, {13.473684f, 9}};
    for (auto [fdet, nlis] : cases) {
        Prepared p(8, "chain6.resu");
        p.rs.answers.level = 2;
        p.rs.consts.iselpa = {};
        p.rs.consts.iselpa[1] = 1;
        p.rs.answers.fdet = fdet;
        const std::string out = vt::capture([&] { EXPECT_EQ(process_window(p.rs), WindowOutcome::processed); });
        EXPECT_EQ(out.find("*** nlis a ete modifie !"), std::string::npos) << fdet << "\n" << out;
        EXPECT_EQ(p.rs.win.band.nlis, nlis) << fdet;
    }
}

TEST(TruncInt, TruncatesTowardZeroAndHoldsAtTheLimits) {
    const std::pair<double, int> cases[] = {{2.7, 2},          {-2.7, -2},         {0.5, 0},
                                            {2147483646.9, 2147483646}, {1e30, 2147483647}, {-1e30, -2147483647 - 1},
                                            {std::nan(""), 0}};
    for (auto [v, e] : cases) EXPECT_EQ(trunc_int(v), e) << v;
}

}  // namespace
