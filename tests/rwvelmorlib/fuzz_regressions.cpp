// Inputs found by the fuzz targets (tools/fuzz) on which the result-file
// reader once went wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "resu_fixture.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

using textfields::FixedText;

// A result file of two windows of one 4-point panel at 0.125 s (500 ms per
// window), the second one right after the first; its day-count line and its
// time line can then be replaced by hostile ones.
class FuzzRegressionsResu : public resu_test::ResuTest {
protected:
    std::string two_windows() {
        resu_test::HeaderValues h;
        h.iselpa = {1, 0, 0, 0, 0, 0, 0};
        h.nbpan = 1;
        const std::vector<std::string> lines = write_file([&](textfields::TextWriter& w) {
            h.write(w);
            const float x[4] = {1, 2, 3, 4};
            for (int iseq = 1; iseq <= 2; ++iseq) {
                const int ims = iseq == 1 ? 0 : 500;
                rwvelmorlib::wshevelmor(w, iseq, 267, 24, 9, 2000, 0, 15, 10, 0, ims, 0,
                                        "2000-09-24T15:10:00.000000Z");
                rwvelmorlib::wspavelmor(w, h.iselpa, iseq, 1, "step 1", 0.125f, 3, 4, x, x, x);
            }
            rwvelmorlib::weofvelmor(w);
        });
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }

    // Replaces, in the second window, the line after the label line that
    // starts with `label` (and that label line by `new_label` when given).
    static std::string patch(std::string file, const std::string& label, const std::string& value,
                             const std::string& new_label = "") {
        size_t at = file.find(label);
        at = file.find(label, at + 1);
        EXPECT_NE(at, std::string::npos);
        if (!new_label.empty()) file.replace(at, file.find('\n', at) - at, new_label);
        const size_t b = file.find('\n', at) + 1;
        const size_t e = file.find('\n', b);
        file.replace(b, e - b, value);
        return file;
    }

    // Reads the file and returns the gap of window 2.
    int gap_of_second_window(const std::string& text) {
        resu_test::spit(path(), text);
        textfields::TextReader r;
        EXPECT_TRUE(r.open(path().string()));
        int ikds, scnum, iday, imonth, iyear, ih, im, is, nbp, nlis, nbpan, nbseq;
        float dur, fdet, fc, fmin, fmax, fe, fspin, ang1, ang2;
        FixedText title(255), project(32), experiment(32), scid(32), fieldnat(32), pathn1(255), pathcal(255);
        FixedText bitrate(32);
        int iselpa[7];
        rwvelmorlib::rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday,
                                imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan,
                                nbseq, bitrate, fe, fspin, ang1, ang2);
        EXPECT_EQ(nbpan, 1);
        std::vector<float> val(3 * 4);
        std::vector<FixedText> titles(1, FixedText(64));
        int ncurv[1], npts[1], istep[1];
        float dtres[1];
        int gap = -12345;
        for (int iseq = 1; iseq <= 2; ++iseq) {
            int njul, ims, imicro, igap = -12345, iano, ieof = -1;
            rwvelmorlib::rseqvelmor(r, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, val, 1, 1, titles,
                                    ncurv, npts, dtres, istep, igap, iano, ieof);
            EXPECT_EQ(ieof, 0);
            gap = igap;
        }
        return gap;
    }
};

// The gap as the reader defines it, with the times in exact integers:
// expected = (T - itms0) / window duration + 1 in single precision, gap its
// integer part less the window number.
int gap_from(long long t_minus_origin_ms, float wdur_ms, int iseq) {
    const float expected = static_cast<float>(t_minus_origin_ms) / wdur_ms + 1.0f;
    return static_cast<int>(std::trunc(expected - static_cast<float>(iseq)));
}

TEST_F(FuzzRegressionsResu, UnchangedFileHasNoGap) {
    EXPECT_EQ(gap_of_second_window(two_windows()), 0);
}

// An hour beyond 596 overflows hour x 3 600 000 in 32 bits: the time of day
// must be computed without overflow (999 h 10 min 0.5 s after 15 h 10 min).
TEST_F(FuzzRegressionsResu, LargeHourInAWindowHeaderGivesTheGapOfItsTime) {
    const std::string f = patch(two_windows(), "Starting time", " 999 10 00 500   0  2000-09-24T15:10:00.5Z");
    const long long dt = (999LL - 15) * 3600000 + 500;
    EXPECT_EQ(gap_of_second_window(f), gap_from(dt, 500.0f, 2));
}

// Day counts near the 32-bit limits: the difference from the first window's
// day (and the change from a count since 1950 to one since 2000) must not
// wrap around; time then goes far backwards.
TEST_F(FuzzRegressionsResu, ExtremeDayCountsGoBackwardsWithoutWrapping) {
    struct Case {
        const char* label;
        const char* value;
    };
    const Case cases[] = {
        {"Starting date (nJul00,iday,imonth,iyear):", "  -2147483600 24 09 2000"},
        {"Starting date (nJul50,iday,imonth,iyear):", "  -2147483000 24 09 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string f = patch(two_windows(), "Starting date", c.value, c.label);
        EXPECT_LT(gap_of_second_window(f), 0);
    }
}

// A run on extreme samples (values near the single-precision limit) ends
// normally with infinite and not-a-number values in its panels; the result
// file must still read back, those values included.
TEST_F(FuzzRegressionsResu, NonFiniteValuesOfAPanelReadBack) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    resu_test::HeaderValues h;
    h.iselpa = {1, 0, 0, 0, 0, 0, 0};
    h.nbpan = 1;
    const float x[4] = {1.5f, inf, -inf, nan};
    const float y[4] = {nan, 2.0f, inf, -0.25f};
    const float z[4] = {-inf, nan, 0.0f, inf};
    write_file([&](textfields::TextWriter& w) {
        h.write(w);
        rwvelmorlib::wshevelmor(w, 1, 267, 24, 9, 2000, 0, 15, 10, 0, 0, 0, "2000-09-24T15:10:00.000000Z");
        rwvelmorlib::wspavelmor(w, h.iselpa, 1, 1, "step 1", 0.125f, 3, 4, x, y, z);
        rwvelmorlib::weofvelmor(w);
    });
    textfields::TextReader r;
    ASSERT_TRUE(r.open(path().string()));
    int ikds, scnum, iday, imonth, iyear, ih, im, is, nbp, nlis, nbpan, nbseq;
    float dur, fdet, fc, fmin, fmax, fe, fspin, ang1, ang2;
    FixedText title(255), project(32), experiment(32), scid(32), fieldnat(32), pathn1(255), pathcal(255);
    FixedText bitrate(32);
    int iselpa[7];
    rwvelmorlib::rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday,
                            imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan, nbseq,
                            bitrate, fe, fspin, ang1, ang2);
    std::vector<float> val(3 * 4, -7.0f);
    std::vector<FixedText> titles(1, FixedText(64));
    int ncurv[1], npts[1], istep[1];
    float dtres[1];
    int njul, ims, imicro, igap, iano, ieof = -1;
    try {
        rwvelmorlib::rseqvelmor(r, 1, njul, iday, imonth, iyear, ih, im, is, ims, imicro, val, 1, 1, titles, ncurv,
                                npts, dtres, istep, igap, iano, ieof);
    } catch (const textfields::ProcessExit& e) {
        FAIL() << "the window does not read back: " << e.message;
    }
    ASSERT_EQ(ieof, 0);
    ASSERT_EQ(npts[0], 4);
    auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(same(val[static_cast<size_t>(3 * i)], x[i]));
        EXPECT_TRUE(same(val[static_cast<size_t>(3 * i + 1)], y[i]));
        EXPECT_TRUE(same(val[static_cast<size_t>(3 * i + 2)], z[i]));
    }
}

}  // namespace
