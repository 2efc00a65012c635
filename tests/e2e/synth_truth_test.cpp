// A level-4 run on data of the synthetic generator: the calibrated SSL
// panels, despun with the spin phase of each sample, must give back the
// waves injected in the despun frame (in nT), away from the tapered ends of
// each window.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
