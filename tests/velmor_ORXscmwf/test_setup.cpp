// Parameter refusals, the calibration path, the window arrays and the
// status lines.
#include <cstring>

#include "helpers.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;
using textfields::FixedText;

namespace {

std::string stop_text_of(auto&& f) {
    textfields::throw_on_exit();
    try {
        vt::capture(f);
    } catch (const textfields::ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
        return e.message;
    }
    return "";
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
        {2048, 7, ""},
        {2048, 8, "velmor_ORXscmwf*** ABORTED ! LEVEL > 7                  ***"},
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
