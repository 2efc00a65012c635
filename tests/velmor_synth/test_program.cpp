// Runs of the calibration program on generated data: the calibrated panels
// give back the injected waves, and every injected fault gives the anomaly
// code of the window checks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <sstream>
#include <vector>

#include "helpers.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "synth.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace synth_test;
using textfields::FixedText;

namespace {

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    std::string w;
    while (in >> w) v.push_back(w);
    return v;
}

velmor_synth::Config config_of(const std::string& args) {
    auto w = words(args);
    std::vector<char*> argv{const_cast<char*>("velmor_synth")};
    for (auto& s : w) argv.push_back(s.data());
    velmor_synth::Config c;
    bool help;
    std::string err;
    EXPECT_TRUE(velmor_synth::parse_args(static_cast<int>(argv.size()), argv.data(), c, help, err)) << err;
    return c;
}

struct Panel {
    int iano = -1, istep = -1, npts = 0;
    std::vector<float> x, y, z;
};

// Reads every window of a result file with the result-file reader.
std::vector<Panel> read_resu(const std::string& path, int nbseq_expected) {
    std::vector<Panel> out;
    testing::internal::CaptureStdout();
    textfields::TextReader r;
    EXPECT_TRUE(r.open(path));
    int ikds, scnum, iday, imonth, iyear, ih, im, is, nbp, nlis, nbpan, nbseq;
    float dur, fdet, fc, fmin, fmax, fe, fspin, ang1, ang2;
    FixedText title(255), project(255), experiment(255), scid(255), fieldnat(32), pathn1(255), pathcal(255),
        bitrate(32);
    std::vector<int> iselpa(7);
    rwvelmorlib::rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday,
                            imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan, nbseq,
                            bitrate, fe, fspin, ang1, ang2);
    EXPECT_EQ(nbseq, nbseq_expected);
    EXPECT_EQ(nbpan, 1);
    const int npdim = 1;
    std::vector<float> val(3 * static_cast<size_t>(npdim) * 4096);
    std::vector<FixedText> titles(1, FixedText(255));
    std::vector<int> ncurv(1), npts(1), istep(1);
    std::vector<float> dtres(1);
    for (int iseq = 1; iseq <= nbseq; ++iseq) {
        int njul, ims, imicro, igap, iano, ieof;
        rwvelmorlib::rseqvelmor(r, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, val, npdim, nbpan,
                                titles, ncurv, npts, dtres, istep, igap, iano, ieof);
        if (ieof) break;
        Panel p;
        p.iano = iano;
        p.istep = istep[0];
        p.npts = npts[0];
        for (int i = 0; i < p.npts; ++i) {
            p.x.push_back(val[3 * npdim * i]);
            p.y.push_back(val[3 * npdim * i + 1]);
            p.z.push_back(val[3 * npdim * i + 2]);
        }
        out.push_back(std::move(p));
    }
    textfields::flush_all();
    testing::internal::GetCapturedStdout();
    return out;
}

// Lines of the three panel components, aligned by frequency.
struct Spectrum3 {
    std::vector<double> f;
    std::vector<std::array<std::complex<double>, 3>> c;
};

Spectrum3 align(const velmor_synth::Lines l[3]) {
    Spectrum3 s;
    for (int ax = 0; ax < 3; ++ax)
        for (const auto& line : l[ax]) {
            size_t k = 0;
            while (k < s.f.size() && std::fabs(s.f[k] - line.f) > 1e-9) ++k;
            if (k == s.f.size()) {
                s.f.push_back(line.f);
                s.c.push_back({});
            }
            s.c[k][ax] += line.c;
        }
    return s;
}

// The expected panel lines of a level: the sensor field (permuted for the
// mission whose spin axis is sensor X), then at level 4 the program's own
// sensor-to-SSL matrix.
Spectrum3 expected_panel(const velmor_synth::Config& cfg, int level) {
    velmor_synth::Lines raw[3];
    velmor_synth::sensor_lines(cfg, raw);
    Spectrum3 s = align(raw);
    for (size_t k = 0; k < s.f.size(); ++k) {
        auto& c = s.c[k];
        if (cfg.mission == "SORBAND") c = {c[1], c[2], c[0]};
        if (level == 4) {
            float re[3], im[3];
            for (int a = 0; a < 3; ++a) re[a] = static_cast<float>(c[a].real()), im[a] = static_cast<float>(c[a].imag());
            testing::internal::CaptureStdout();
            velmor::orx_sensor_to_ssl(std::span<float>(re, 1), std::span<float>(re + 1, 1), std::span<float>(re + 2, 1), 1);
            velmor::orx_sensor_to_ssl(std::span<float>(im, 1), std::span<float>(im + 1, 1), std::span<float>(im + 2, 1), 1);
            textfields::flush_all();
            testing::internal::GetCapturedStdout();
            for (int a = 0; a < 3; ++a) c[a] = {re[a], im[a]};
        }
    }
    return s;
}

struct RecoveryCase {
    const char* mission;
    int level;
};

TEST(ProgramOnSynthData, CalibratedPanelsRecoverTheWaves) {
    const RecoveryCase cases[] = {{"SYNTHMIS", 3}, {"SORBAND", 3}, {"SYNTHMIS", 4}};
    for (const auto& rc : cases) {
        ScratchDir dir("recover");
        const std::string args = std::string("--mission ") + rc.mission +
                                 " --windows 3 --nbp 2048 --fe 128 --tspin 4 --phase0 20 --bperp 80,25 --baxis -30"
                                 " --wave 3.3,4,x,30 --wave 7.7,2,z,0 --wave 11.1,2,y,-60 --fdet 0 --fc 0.5"
                                 " --level " + std::to_string(rc.level);
        ASSERT_EQ(run_synth(dir, "--out data.kff --caldir cal --answers answers.txt " + args), 0);
        const ProgramRun run = run_program(dir);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(run.err.find("NORMAL TERMINATION"), std::string::npos) << run.err;
        EXPECT_TRUE(anomaly_codes(run.out).empty());

        const auto cfg = config_of(args);
        const Spectrum3 truth = expected_panel(cfg, rc.level);
        const double fs = 1.0 / cfg.tspin;
        std::vector<double> freqs;
        for (double f : truth.f)
            if (f > 1e-9 && std::fabs(f - fs) > 1e-9) freqs.push_back(f);
        freqs.push_back(fs);  // what the spin-sine removal leaves there is not judged

        const auto panels = read_resu(dir.str("velmor.resu"), 3);
        ASSERT_EQ(panels.size(), 3u) << rc.mission;
        int checked = 0;
        for (size_t w = 0; w < panels.size(); ++w) {
            const Panel& p = panels[w];
            EXPECT_EQ(p.iano, 0);
            EXPECT_EQ(p.istep, rc.level);
            ASSERT_EQ(p.npts, 2048);
            // Away from the tapered ends (2048/16 points each side, and as many again).
            std::vector<double> t, v[3];
            for (int i = 256; i < 2048 - 256; ++i) {
                t.push_back((static_cast<double>(w) * 2048 + i) / 128.0);
                v[0].push_back(p.x[i]);
                v[1].push_back(p.y[i]);
                v[2].push_back(p.z[i]);
            }
            for (int a = 0; a < 3; ++a) {
                const auto got = fit_lines(t, v[a], freqs);
                for (size_t k = 0; k < freqs.size() - 1; ++k) {
                    size_t j = 0;
                    while (std::fabs(truth.f[j] - freqs[k]) > 1e-9) ++j;
                    const std::complex<double> want = truth.c[j][a];
                    if (std::abs(want) < 0.3) continue;  // tilt terms of the matrix: too small to judge at 1 %
                    ++checked;
                    EXPECT_LT(std::abs(got[k] - want) / std::abs(want), 0.01)
                        << rc.mission << " level " << rc.level << " window " << w + 1 << " axis " << a << " f "
                        << freqs[k] << " got " << got[k] << " want " << want;
                }
            }
        }
        // Per window: the two spin-plane waves give two lines each on two
        // sensor axes, the spin-axis wave one line on the third.
        EXPECT_GE(checked, 3 * 9) << rc.mission;
    }
}

struct FaultCase {
    const char* name;
    const char* args;
    std::vector<int> codes;
};

TEST(ProgramOnSynthData, InjectedFaultsGiveTheirAnomalyCodes) {
    // Six windows of 256 records are written and four are asked; window 2 is
    // records 256..511.
    const char* base = "--windows 6 --nbp 256 --level 1 --bperp 80,25 --baxis -30 --wave 3.3,4,x,30";
    const FaultCase cases[] = {
        {"clean", "", {}},
        {"time jump", "--time-jump 300,0.5", {17}},
        {"time backwards", "--time-jump 300,-0.5", {16}},
        {"repeated stamp", "--repeat-stamp 300", {17}},
        {"date change", "--date-change 300", {15}},
        {"rate change", "--rate-change 300,64", {22, 22, 22, 22, 22, 18, 21}},
        {"rate not conform", "--fe 100 --rate-change 0,50 --minutes 0.17066667", {23, 23, 23, 23, 23, 23, 18, 21}},
        {"saturation x", "--saturate x,498,511", {1}},
        {"saturation y", "--saturate y,498,511", {2}},
        {"saturation z", "--saturate z,498,511", {3}},
        {"saturation xy", "--saturate x,498,511 --saturate y,498,511", {4}},
        {"saturation yz", "--saturate y,498,511 --saturate z,498,511", {5}},
        {"saturation zx", "--saturate z,498,511 --saturate x,498,511", {6}},
        {"saturation xyz", "--saturate x,498,511 --saturate y,498,511 --saturate z,498,511", {7}},
        {"null x", "--null x,256,511", {8}},
        {"null y", "--null y,256,511", {9}},
        {"null z", "--null z,256,511", {10}},
        {"null xy", "--null x,256,511 --null y,256,511", {11}},
        {"null yz", "--null y,256,511 --null z,256,511", {12}},
        {"null zx", "--null z,256,511 --null x,256,511", {13}},
        {"null xyz", "--null x,256,511 --null y,256,511 --null z,256,511", {14}},
        {"saturated x, null y", "--saturate x,498,511 --null y,256,511", {9}},
        {"END INDEXED_DATA", "--end-marker indexed,600", {18, 21}},
        {"END DATA", "--end-marker data,600", {19, 21}},
        {"END KESTAL_FORMAT_FILE", "--end-marker kestal,600", {20, 21}},
        {"no end marker", "--end-marker none,600", {21}},
    };
    for (const auto& fc : cases) {
        ScratchDir dir("fault");
        std::string args = std::string(base) + " " + fc.args;
        if (std::string(fc.args).find("--minutes") == std::string::npos) args += " --minutes 0.13333334";
        ASSERT_EQ(run_synth(dir, "--out data.kff --caldir cal --answers answers.txt " + args), 0) << fc.name;
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(run.status, 0) << fc.name << "\n" << run.err;
        EXPECT_NE(run.err.find("NORMAL TERMINATION"), std::string::npos) << fc.name << "\n" << run.err;
        EXPECT_EQ(anomaly_codes(run.out), fc.codes) << fc.name;
    }
}

// The window loop: which window numbers it announces and writes, how many it
// counts as missing, and the warning line, for each way a window can be
// accepted, rejected or end the loop.
struct LoopCase {
    const char* name;
    const char* args;
    std::vector<int> announced;  // the numbers of the "sequence N / 4" lines, in order
    std::vector<int> codes;      // anomaly codes reported, in order
    std::vector<int> written;    // window numbers in the result file
    int nmiss;                   // windows counted missing (0: no such line)
    int warn_iseq;               // window number of the warning line (-1: no warning)
    int warn_iano;
};

// The window numbers of the " sequence N / M" lines, in order.
std::vector<int> announced_windows(const std::string& out) {
    std::vector<int> v;
    for (const auto& l : split_lines(out)) {
        const auto w = words(l);
        if (w.size() == 4 && w[0] == "sequence" && w[2] == "/") v.push_back(std::stoi(w[1]));
    }
    return v;
}

TEST(ProgramOnSynthData, WindowLoopNumbersCountsAndEnds) {
    // Six windows of 256 records are written and four asked (8 s); window k of
    // the file is records 256(k-1) .. 256k-1.
    const char* base =
        "--windows 6 --nbp 256 --level 1 --bperp 80,25 --baxis -30 --wave 3.3,4,x,30 --minutes 0.13333334";
    const LoopCase cases[] = {
        {"every window accepted", "", {1, 2, 3, 4}, {}, {1, 2, 3, 4}, 0, -1, 0},
        // The rejected window gives its number to the next; the fifth file
        // window, shifted by the jump, starts after the asked period.
        {"rejected window", "--time-jump 300,0.5", {1, 2, 2, 3, 4}, {17}, {1, 2, 3}, 1, 3, 0},
        {"accepted with an anomaly", "--saturate x,1010,1023", {1, 2, 3, 4}, {1}, {1, 2, 3, 4}, 0, 4, 1},
        {"end marker, then end of file", "--end-marker indexed,600", {1, 2, 3, 3}, {18, 21}, {1, 2}, 2, 2, 21},
        {"end of file inside a window", "--end-marker none,600", {1, 2, 3}, {21}, {1, 2}, 2, 2, 21},
        {"window after the period", "--time-jump 512,100", {1, 2, 3}, {}, {1, 2}, 2, 2, 0},
        {"every later window rejected", "--rate-change 300,64", {1, 2, 2, 2, 2, 2, 2, 2},
         {22, 22, 22, 22, 22, 18, 21}, {1}, 3, 1, 21},
    };
    for (const auto& lc : cases) {
        SCOPED_TRACE(lc.name);
        ScratchDir dir("loop");
        ASSERT_EQ(run_synth(dir, std::string("--out data.kff --caldir cal --answers answers.txt ") + base + " " +
                                     lc.args),
                  0);
        const ProgramRun run = run_program(dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(announced_windows(run.out), lc.announced);
        EXPECT_EQ(anomaly_codes(run.out), lc.codes);
        const std::string resu = slurp(dir / "velmor.resu");
        std::vector<int> written;
        for (const auto& l : split_lines(resu))
            if (l.rfind("START OF WINDOW#", 0) == 0 && l.find("PANNEL") == std::string::npos)
                written.push_back(std::stoi(l.substr(16)));
        EXPECT_EQ(written, lc.written);
        EXPECT_EQ(split_lines(resu).back(), "END OF FILE");
        bool missing_line = false;
        for (const auto& l : split_lines(run.out))
            if (l.find(" sequences manquantes/demandees") != std::string::npos) {
                missing_line = true;
                EXPECT_EQ(words(l)[0], std::to_string(lc.nmiss));
            }
        EXPECT_EQ(missing_line, lc.nmiss != 0);

        const auto err = split_lines(run.err);
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err.back(), "velmor_ORXscmwf    NORMAL TERMINATION                      ");
        if (lc.warn_iseq < 0) {
            EXPECT_EQ(err.size(), 1u) << run.err;
        } else {
            ASSERT_EQ(err.size(), 2u) << run.err;
            const auto w = words(err[0]);
            // "WARN: velmor: iano= N iseq/nbseq= I/ 4 <date> <time>"
            ASSERT_GE(w.size(), 7u) << err[0];
            EXPECT_EQ(w[3], std::to_string(lc.warn_iano));
            EXPECT_EQ(w[5], std::to_string(lc.warn_iseq) + "/");
            EXPECT_EQ(w[6], "4");
        }
    }
}

TEST(ProgramOnSynthData, AnomalousSpinPhaseIsRepaired) {
    ScratchDir dir("phase");
    ASSERT_EQ(run_synth(dir, "--out data.kff --caldir cal --answers answers.txt --windows 2 --nbp 256 --level 1"
                             " --bperp 80 --bad-phase 300,400"),
              0);
    const ProgramRun run = run_program(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(anomaly_codes(run.out).empty());
    const auto lines = split_lines(run.out);
    int repairs = 0;
    for (const auto& l : lines)
        if (l.find("spin phase anormal=") != std::string::npos) {
            ++repairs;
            // Sample 45 of window 2 (record 300), 400 degrees in the file.
            EXPECT_NE(l.find("400.000000"), std::string::npos) << l;
            EXPECT_NE(l.find(" a n=    45"), std::string::npos) << l;
        }
    EXPECT_EQ(repairs, 1);
}

TEST(SynthCommand, HelpAndBadOptions) {
    ScratchDir dir("cli");
    ASSERT_EQ(run_synth(dir, "--help"), 0);
    const std::string help = slurp(dir / "synth.out");
    for (const char* opt : {"--out", "--caldir", "--answers", "--wave", "--tspin", "--time-jump", "--repeat-stamp",
                            "--rate-change", "--saturate", "--null", "--end-marker", "--date-change", "--bad-phase",
                            "--polar-wave"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
    EXPECT_FALSE(fs::exists(dir / "synth.kff"));

    for (const char* bad : {"--wave 3,1", "--wave 3,1,q", "--frobnicate 1", "--fe -5", "--end-marker sideways",
                            "--saturate x,10,5", "--nsamples", "--polar-wave 3,1,1.5,0",
                            "--polar-wave 3,1,1"}) {
        EXPECT_NE(run_synth(dir, bad), 0) << bad;
        EXPECT_NE(slurp(dir / "synth.err").find("velmor_synth: "), std::string::npos) << bad;
    }
}

TEST(SynthCommand, AnswersDriveARunOnTheFiles) {
    ScratchDir dir("answers");
    ASSERT_EQ(run_synth(dir, "--out data.kff --caldir cal --answers answers.txt --start 2003-01-02T03:04:05.5Z"
                             " --windows 2 --nbp 512 --fdet 0.3 --fc 0.2 --fmin 0.1 --fmax 20 --level 2"),
              0);
    const auto a = split_lines(slurp(dir / "answers.txt"));
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[0], "data.kff");
    EXPECT_EQ(a[1], "cal");
    EXPECT_EQ(words(a[2]), (std::vector<std::string>{"2003", "01", "02"}));
    const auto tm = words(a[3]);
    ASSERT_EQ(tm.size(), 3u);
    EXPECT_EQ(std::stoi(tm[0]), 3);
    EXPECT_EQ(std::stoi(tm[1]), 4);
    EXPECT_DOUBLE_EQ(std::stod(tm[2]), 5.5);
    EXPECT_NEAR(std::stod(a[4]), 1024 / 128.0 / 60.0, 1e-8);
    EXPECT_EQ(std::stoi(a[5]), 512);
    EXPECT_NEAR(std::stod(a[6]), 0.3, 1e-9);
    EXPECT_NEAR(std::stod(a[7]), 0.2, 1e-9);
    EXPECT_EQ(words(a[8]).size(), 2u);
    EXPECT_EQ(std::stoi(a[9]), 2);
    EXPECT_TRUE(fs::exists(dir / "cal" / "SYNTHMIS_SCM1.cal"));

    const ProgramRun run = run_program(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("NORMAL TERMINATION"), std::string::npos) << run.err;
    const auto panels = read_resu(dir.str("velmor.resu"), 2);
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[0].istep, 2);
    EXPECT_EQ(panels[1].npts, 512);
}

}  // namespace

namespace {

// The committed sample is what its documented command line makes.
TEST(SynthCommand, SampleDataMatchesItsCommandLine) {
    const fs::path ex = fs::path(VELMOR_SOURCE_DIR) / "examples";
    ASSERT_TRUE(fs::exists(ex / "sample.kff")) << "no sample in " << ex;
    ScratchDir dir("sample");
    fs::create_directories(dir / "examples");
    ASSERT_EQ(run_synth(dir, "--out examples/sample.kff --caldir examples/cal --answers examples/answers.txt"
                             " --windows 4 --nbp 2048 --fe 128 --tspin 4 --phase0 20 --bperp 80,25 --baxis -30"
                             " --wave 3.3,4,x,30 --wave 7.7,2,z,0 --wave 11.1,2,y,-60 --noise 0.05"
                             " --fdet 0 --fc 0.5 --level 3"),
              0);
    for (const char* f : {"sample.kff", "cal/SYNTHMIS_SCM1.cal", "answers.txt"})
        EXPECT_TRUE(slurp(ex / f) == slurp(dir / "examples" / f)) << f << " differs from a fresh run";
    const std::string readme = slurp(ex / "README.md");
    EXPECT_NE(readme.find("--wave 3.3,4,x,30 --wave 7.7,2,z,0 --wave 11.1,2,y,-60 --noise 0.05"), std::string::npos);
}

}  // namespace
