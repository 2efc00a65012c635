// Parameter refusals, the calibration path, the window arrays, the status
// lines and the period check of the set-up.
#include <cstring>
#include <iterator>
#include <memory>

#include "helpers.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;
using textfields::FixedText;

namespace {

// The stop text a call ends with ("" when it returns).
std::string stop_text_of(auto&& f) {
    const test_common::Ending e = test_common::ending_of([&] { vt::capture(f); });
    if (!e.returned) {
        EXPECT_EQ(e.status, 0) << e.message;
    }
    return e.message;
}

TEST(CheckParameters, RefusesWhatTheChainCannotUse) {
    struct C {
        int nbp, level;
        const char* stop;  // "" when accepted
    };
    const C cases[] = {
        {5, 1, "velmor_ORXscmwf*** ABORTED ! NBP < 6                    ***"},
        {-64, 1, "velmor_ORXscmwf*** ABORTED ! NBP < 6                    ***"},
        {6, 1, ""},
        {100, 2, ""},  // no FFT at levels 1 and 2
        {100, 3, "velmor_ORXscmwf*** ABORTED ! NBP NOT A POWER OF 2       ***"},
        {100, 5, "velmor_ORXscmwf*** ABORTED ! NBP NOT A POWER OF 2       ***"},
        {100, 0, "velmor_ORXscmwf*** ABORTED ! NBP NOT A POWER OF 2       ***"},
        {64, 0, ""},
        {64, -3, ""},
        {2048, 6, ""},
        {2048, 7, "velmor_ORXscmwf*** ABORTED ! LEVEL > 6                  ***"},
        {2048, 8, "velmor_ORXscmwf*** ABORTED ! LEVEL > 6                  ***"},
        {2048, 1000000, "velmor_ORXscmwf*** ABORTED ! LEVEL > 6                  ***"},
    };
    for (const auto& c : cases) {
        const std::string s = stop_text_of([&] { check_parameters(c.nbp, c.level); });
        EXPECT_EQ(s, c.stop) << c.nbp << " " << c.level;
        if (*c.stop) {
            EXPECT_EQ(s.size(), 59u);
        }
    }
}

TEST(BuildPathfil, ConcatenatesTheNamesAndTheNumber) {
    FixedText cal(255, "/data/cal   "), mis(32, " THEMIS"), exp(32, "SCM"), buff(12), p(255);
    build_pathfil(cal, mis, exp, 3, buff, p);
    EXPECT_EQ(p, "/data/cal/ THEMIS_SCM3.cal");  // the leading blank stays
    EXPECT_EQ(buff.view(), "           3");
    build_pathfil(cal, FixedText(32, "C"), FixedText(32, "STAFF"), -12, buff, p);
    EXPECT_EQ(p, "/data/cal/C_STAFF-12.cal");
    // A path longer than 255 characters is cut.
    FixedText longcal(255, std::string(250, 'a'));
    build_pathfil(longcal, mis, exp, 3, buff, p);
    EXPECT_EQ(p.view(), std::string(250, 'a') + "/ THE");
}

TEST(BuildPathfil, RefusesNamesLeavingTheDirectory) {
    const char* bad[][2] = {{"../../etc", "SCM"}, {"THEMIS", "x/y"}, {"..", "SCM"}, {"THEMIS", "."}, {"/abs", "SCM"}};
    for (auto& b : bad) {
        FixedText cal(255, "/cal"), mis(32, b[0]), exp(32, b[1]), buff(12), p(255);
        EXPECT_EQ(stop_text_of([&] { build_pathfil(cal, mis, exp, 1, buff, p); }),
                  "velmor_ORXscmwf*** ABORTED ! BAD NAME FOR CALIFILE      ***");
    }
    // Dots inside a name are harmless.
    FixedText cal(255, "/cal"), mis(32, "A..B"), exp(32, ".SCM"), buff(12), p(255);
    EXPECT_EQ(stop_text_of([&] { build_pathfil(cal, mis, exp, 1, buff, p); }), "");
    EXPECT_EQ(p, "/cal/A..B_.SCM1.cal");
}

TEST(StatusText, EveryLineHas59Characters) {
    EXPECT_EQ(status_text(0), "velmor_ORXscmwf    NORMAL TERMINATION                      ");
    EXPECT_EQ(status_text(1), "velmor_ORXscmwf*** ABORTED !  NO N1 FILE                ***");
    EXPECT_EQ(status_text(2), "velmor_ORXscmwf*** ABORTED ! POSITION BEFORE EPOCH      ***");
    EXPECT_EQ(status_text(3), "velmor_ORXscmwf*** ABORTED ! POSITION AFTER EPOCH       ***");
    EXPECT_EQ(status_text(4), "velmor_ORXscmwf    UNEXPECTED TERMINATION                  ");
    EXPECT_EQ(status_text(-1), status_text(4));
    for (int i = -1; i <= 4; ++i) EXPECT_EQ(status_text(i).size(), 59u);
}

TEST(WindowArrays, AcquiredWithInitialValuesAndReleased) {
    WindowArrays w;
    std::array<int, n_window_arrays> err{};
    std::string out = vt::capture([&] { EXPECT_TRUE(acquire_window_arrays(w, 16, err)); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, (std::array<int, n_window_arrays>{}));
    ASSERT_EQ(w.datim.size(), 16u);
    EXPECT_EQ(w.datim[15].view(), std::string(29, ' '));
    EXPECT_EQ(w.spe.size(), 16u);
    EXPECT_EQ(w.sph[7], 0.0);
    out = vt::capture([&] { EXPECT_TRUE(release_window_arrays(w)); });
    EXPECT_EQ(out, "");  // everything was held
    EXPECT_TRUE(w.xfo.empty());
    // A second release names every array, in release order.
    out = vt::capture([&] { release_window_arrays(w); });
    const auto l = vt::lines_of(out);
    const char* names[] = {"datim", "xfo", "yfo", "zfo", "xtr", "ytr", "ztr", "spe", "sph"};
    ASSERT_EQ(l.size(), 9u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NE(l[k].find("VELMOR_RTS  Attempt to deallocate a non allocated"), std::string::npos);
        EXPECT_EQ(l[k].substr(l[k].size() - std::strlen(names[k])), names[k]);
        EXPECT_EQ(l[k].find("pointer"), std::string::npos);  // cut at 49 characters
    }
}

TEST(WindowArrays, HugeWindowFailsEveryArrayWithoutTouchingMemory) {
    WindowArrays w;
    std::array<int, n_window_arrays> err{};
    const std::string out = vt::capture([&] { EXPECT_FALSE(acquire_window_arrays(w, 2000000000LL, err)); });
    const auto l = vt::lines_of(out);
    ASSERT_EQ(l.size(), 18u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(l[2 * k], "ERROR ! VELMOR_ORXSCMWF ! ALLOCATION FAILURE");
        EXPECT_EQ(l[2 * k + 1].substr(0, 33), "VELMOR_ORXSCMWF, allocate stat : ");
        EXPECT_EQ(l[2 * k + 1].size(), 36u);  // (A,I3)
        EXPECT_EQ(err[k], 2);
    }
    // Nothing is held: the release names all nine.
    EXPECT_EQ(vt::lines_of(vt::capture([&] { release_window_arrays(w); })).size(), 9u);
}

}  // namespace

namespace {

// A whole set-up and loop on a small L1 file, run in a fresh directory so
// that velmor.resu lands there.
struct SetupRun {
    std::unique_ptr<RunState> rs = std::make_unique<RunState>();
    std::filesystem::path dir;
    std::filesystem::path home = std::filesystem::current_path();
    std::string out;

    // records: time stamps of 1/128 s records, in units of 1e-7 s after
    // 2000-09-24T15:00:00.
    SetupRun(const std::string& name, long long first_units, int nrec) {
        const std::string header = test_common::slurp(home / "l1_header.kff");
        dir = std::filesystem::path(vt::temp_path(name));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "cal");
        {
            std::ofstream l1(dir / "l1.kff");
            l1 << header;
            for (int k = 0; k < nrec; ++k) {
                const long long u = first_units + k * 78125LL;
                char st[40], rec[160];
                std::snprintf(st, sizeof st, "2000-09-24T15:%02lld:%02lld.%07lldZ", u / 600000000LL,
                              u / 10000000LL % 60, u % 10000000LL);
                std::snprintf(rec, sizeof rec, "%-29s%9.3f%9.3f%11.6f%11.6f%11.6f", st, 128.0, 0.0,
                              0.01 * k, -0.02 * k, 0.5 + 0.03 * k);
                l1 << rec << '\n';
            }
            l1 << "END INDEXED_DATA\n";
        }
        std::filesystem::copy_file(home / "ORXTEST_SCM1.cal", dir / "cal" / "ORXTEST_SCM1.cal");
        Answers& a = rs->answers;
        a.pathn1 = (dir / "l1.kff").string();
        a.pathcal = (dir / "cal").string();
        a.donpos = {2000, 9, 24, 15, 10};
        a.donposd = 0.0;
        a.nbp = 8;
        a.level = 1;
        a.fc = 0.1f;
        a.fmin = 0.2f;
        a.fmax = 0.0f;
        rs->consts.iselpa[0] = 1;
    }
    void run(float dur) {
        rs->answers.dur = dur;
        textfields::throw_on_exit();
        std::filesystem::current_path(dir);
        try {
            out = vt::capture([&] {
                if (set_up(*rs)) window_loop(*rs);
            });
        } catch (const textfields::ProcessExit& e) {
            std::filesystem::current_path(home);
            FAIL() << "the run stopped: " << e.message;
        } catch (...) {
            std::filesystem::current_path(home);
            throw;
        }
        std::filesystem::current_path(home);
    }
};

// The asked end is the start plus the duration in seconds, computed from the
// single-precision duration without rounding the product: 2.1 minutes held
// in single precision are 2.099999904632568359375, 125.9999942779541015625 s.
// A first record 125.999993 s after the asked start lies inside the period
// (a product rounded to single precision, 125.99999237 s, would put it after).
TEST(RunSetup, AskedEndIsTheDurationInDoublePrecision) {
    const long long start = 10LL * 600000000LL;                  // 15:10:00
    SetupRun s("setup_end", start + 1259999930LL, 16);           // 15:12:05.9999930
    s.run(2.1f);
    const RunState& rs = *s.rs;
    EXPECT_NEAR(rs.consts.secd2, 54725.9999942779541, 1.0e-9);
    EXPECT_EQ(rs.ierr, 0);
    EXPECT_EQ(s.out.find("positionnement apres la periode demandee"), std::string::npos);
    // The first window is processed; the second starts after the asked end.
    EXPECT_NE(s.out.find(" window time > end asked period"), std::string::npos);
    EXPECT_EQ(rs.win.iseq, 1);
    EXPECT_EQ(rs.win.nmiss, rs.consts.nbseq - 1);
    EXPECT_TRUE(std::filesystem::exists(s.dir / "velmor.resu"));
}

// A first record just after the asked end: no result file.
TEST(RunSetup, RecordAfterTheAskedEndIsRefused) {
    const long long start = 10LL * 600000000LL;
    SetupRun s("setup_after", start + 1259999950LL, 16);         // 15:12:05.9999950
    s.run(2.1f);
    EXPECT_EQ(s.rs->ierr, 3);
    EXPECT_NE(s.out.find(" positionnement apres la periode demandee"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(s.dir / "velmor.resu"));
}

}  // namespace
