// Runs on data of the synthetic generator. A level-4 run: the calibrated SSL
// panels, despun with the spin phase of each sample, must give back the
// waves injected in the despun frame (in nT), away from the tapered ends of
// each window.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_common/support.hpp"

namespace fs = std::filesystem;

namespace {

struct Panel {
    std::vector<double> x, y, z;
};

std::vector<Panel> panels(const fs::path& resu) {
    std::ifstream f(resu);
    std::vector<Panel> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line != "Curves data:") continue;
        Panel p;
        while (std::getline(f, line) && line.rfind("END OF WINDOW#", 0) != 0) {
            p.x.push_back(std::stod(line.substr(0, 14)));
            p.y.push_back(std::stod(line.substr(14, 14)));
            p.z.push_back(std::stod(line.substr(28, 14)));
        }
        out.push_back(p);
    }
    return out;
}

TEST(SyntheticTruth, Level4DespunGivesTheInjectedWaves) {
    const test_common::ScratchDir scratch("truth");
    const fs::path& work = scratch.path();
    const int nbp = 2048, nwin = 3;
    const double fe = 128.0, tspin = 4.0, phase0 = 30.0;
    std::string gen = "cd '" + work.string() + "' && '" + VELMOR_SYNTH + "' --out=l1.kff --caldir=cal --answers=ans.txt" +
                      " --fe=128 --tspin=4 --phase0=30 --windows=" + std::to_string(nwin) + " --nbp=2048" +
                      " --wave=5,2.0,x --wave=7,1.5,y,40 --wave=3,1.0,z --fc=0.5 --level=4 > gen.txt 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
    const std::string run = "cd '" + work.string() + "' && '" + VELMOR_BIN + "' < ans.txt > out.txt 2> err.txt";
    const int raw = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0);
    const std::string err = test_common::slurp(work / "err.txt");
    ASSERT_NE(err.find("NORMAL TERMINATION"), std::string::npos) << err;
    const auto p = panels(work / "velmor.resu");
    ASSERT_EQ(p.size(), static_cast<std::size_t>(nwin));

    const double pi = 3.14159265358979323846;
    double worst = 0.0;
    for (int w = 0; w < nwin; ++w) {
        ASSERT_EQ(p[w].x.size(), static_cast<std::size_t>(nbp));
        for (int i = nbp / 8; i < nbp - nbp / 8; ++i) {
            const double t = (static_cast<double>(w) * nbp + i) / fe;
            const double th = (phase0 + 360.0 * t / tspin) * pi / 180.0;
            const double xd = p[w].x[i] * std::cos(th) - p[w].y[i] * std::sin(th);
            const double yd = p[w].x[i] * std::sin(th) + p[w].y[i] * std::cos(th);
            const double xe = 2.0 * std::cos(2 * pi * 5 * t);
            const double ye = 1.5 * std::cos(2 * pi * 7 * t + 40.0 * pi / 180.0);
            const double ze = 1.0 * std::cos(2 * pi * 3 * t);
            worst = std::max({worst, std::fabs(xd - xe), std::fabs(yd - ye), std::fabs(p[w].z[i] - ze)});
        }
    }
    // 2 % of the smallest amplitude (1 nT; about 0.004 nT is seen): table
    // interpolation and the tapering leave small errors.
    EXPECT_LT(worst, 0.02) << "largest deviation from the injected waves, nT";
}

}  // namespace

// Step 6 adds back the DC field perpendicular to the spin axis from the spin
// sines that step 2 removed from sensors Y and Z. With the spin axis along
// sensor X (mission SORBAND), Y and Z span the spin plane: the rebuilt
// vector has the injected magnitude, in axes fixed to the sensors at the
// window's first sample (a constant turn delta from SR2, less the first
// sample's spin phase). With the spin axis along sensor Z (every other
// mission) sensor Z sees no spin sine: the second component is about 0 and
// the first is one projection, B cos(angle + delta - 90 - phase0).
struct DcRow {
    const char* mission;
    double angle, phase0;  // injected direction from SR2 X towards Y, spin phase of the first sample
};

// The two DC values the console shows at step 6 of the run's first window.
std::array<double, 2> step6_dc(const fs::path& work, const DcRow& r) {
    std::ostringstream gen;
    gen << "cd '" << work.string() << "' && '" << VELMOR_SYNTH << "' --out=l1.kff --caldir=cal --answers=ans.txt"
        << " --mission=" << r.mission << " --windows=1 --nbp=2048 --level=6 --bperp=20," << r.angle
        << " --phase0=" << r.phase0 << " > gen.txt 2>&1 && '" << VELMOR_BIN << "' < ans.txt > out.txt 2> err.txt";
    EXPECT_EQ(std::system(gen.str().c_str()), 0) << gen.str();
    std::istringstream out(test_common::slurp(work / "out.txt"));
    std::array<double, 2> v{std::nan(""), std::nan("")};
    int k = 0;
    for (std::string l; std::getline(out, l) && k < 2;)
        if (l.rfind(" B DC rajoute sur ", 0) == 0) v[static_cast<std::size_t>(k++)] = std::stod(l.substr(l.find(':') + 1));
    return v;
}

TEST(SyntheticTruth, Step6DcHoldsOnlyWithTheSpinAxisAlongSensorX) {
    const test_common::ScratchDir scratch("step6");
    const double b = 20.0, pi = 3.14159265358979323846;
    const DcRow sorband[] = {{"SORBAND", 30, 0}, {"SORBAND", 0, 0}, {"SORBAND", 90, 45}, {"SORBAND", 30, 90}};
    double delta0 = 0.0;
    for (std::size_t k = 0; k < std::size(sorband); ++k) {
        const DcRow& r = sorband[k];
        const auto v = step6_dc(scratch.path(), r);
        EXPECT_NEAR(std::hypot(v[0], v[1]), b, 0.05) << r.angle << " " << r.phase0;
        const double delta = std::remainder(std::atan2(v[1], v[0]) * 180.0 / pi - r.angle + r.phase0, 360.0);
        if (k == 0) delta0 = delta;
        EXPECT_NEAR(std::remainder(delta - delta0, 360.0), 0.0, 0.2) << r.angle << " " << r.phase0;
    }
    // The turn is the sensor axes' angle from SSL (about 123 degrees), not 0:
    // the rebuilt vector is not in SR2.
    EXPECT_GT(std::fabs(delta0), 90.0);

    const DcRow other[] = {{"SYNTHMIS", 30, 0}, {"SYNTHMIS", 0, 0}, {"SYNTHMIS", 90, 45}, {"SYNTHMIS", 0, 45}};
    for (const DcRow& r : other) {
        const auto v = step6_dc(scratch.path(), r);
        EXPECT_NEAR(v[0], b * std::cos((r.angle + delta0 - 90.0 - r.phase0) * pi / 180.0), 0.05)
            << r.angle << " " << r.phase0;
        EXPECT_LT(std::fabs(v[1]), 0.02 * b) << r.angle << " " << r.phase0;
    }
    // The case of the documentation: 20 nT at 30 degrees comes back as (9.0, 0.2).
    const auto v = step6_dc(scratch.path(), other[0]);
    EXPECT_NEAR(v[0], 9.0, 0.05);
    EXPECT_NEAR(v[1], 0.2, 0.05);
}
