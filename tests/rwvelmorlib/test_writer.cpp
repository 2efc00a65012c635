// Result-file writer: the lines of the file header, window headers and panels.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "resu_fixture.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"

namespace {

using resu_test::HeaderValues;
using resu_test::ResuTest;
using textfields::FixedText;
using textfields::TextWriter;
using namespace rwvelmorlib;

const std::string sep(72, '-');

// File name made of a prefix and a number.
std::string fname(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

// s blank-padded to n characters.
std::string padded(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}

class ResuWriterTest : public ResuTest {};

TEST_F(ResuWriterTest, FileHeaderLineByLine) {
    HeaderValues h;
    auto lines = write_file([&](TextWriter& w) { h.write(w); });
    const std::vector<std::string> expected = {
        "START OF FILE HEADER",
        "START COMMENTS",
        "File type velmor.resu: Result of velmor.exe",
        // 3 to 17: free wording, checked below only for their count
        "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
        "END COMMENTS",
        sep,
        "Kestal Data Set number:",
        "  0",
        "Full Title:",
        "Waveforms calibrated in the despun frame",
        "Project:",
        "MISSIONX",
        "Experiment:",
        "SCM",
        "Spacecraft ID:",
        "C3",
        "Spacecraft number:",
        "  3",
        "Field Nature:",
        padded("MAGNETIC WAVEFORM", 32),
        "Input data file:",
        "/data/l1/run_2007_03_24.kff",
        "Directory of calibration data:",
        "/data/cal",
        "Date, time and duration asked:",
        " 24 03 2007   12:05:09  duration=   10.00 mn.",
        "Number of points for the windows:",
        "     512",
        "Detrend frequency for special despin:",
        "  0.250000E+00",
        "Number of points for the detrend:",
        "      33",
        "Frequency cut-off for the calibration:",
        "  0.500000E+00",
        "Frequency bouds for the filtering in fixed system:",
        "  0.125000E+00  0.125000E+02",
        "Panels asked:",
        "  1  0  1  0  0  1  0",
        "Number of panels per window:",
        "       3",
        "Number of windows:",
        "     150",
        "Bit Rate:",
        padded("NORMAL MODE", 32),
        "Sampled Frequency:",
        "  0.128000E+03",
        "Spin Frequency:",
        "  0.250000E+00",
        "R. Asc. and Dec. of Spin axis in GEI:",
        "  0.123500E+03 -0.622500E+02",
        "END OF FILE HEADER",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (i >= 3 && i <= 17) {
            // Free comment lines: present, not empty, and none closes the block early.
            EXPECT_FALSE(lines[i].empty()) << "comment line " << i + 1;
            EXPECT_NE(lines[i], "END COMMENTS");
            continue;
        }
        EXPECT_EQ(lines[i], expected[i]) << "line H" << i + 1;
    }
}

TEST_F(ResuWriterTest, BlankTextsGiveEmptyLinesButFullTextsKeepTheirLength) {
    HeaderValues h;
    h.title.blank();
    h.project.blank();
    h.pathn1.blank();
    h.pathcal.blank();
    h.fieldnat.blank();
    h.bitrate.blank();
    auto lines = write_file([&](TextWriter& w) { h.write(w); });
    ASSERT_EQ(lines.size(), 65u);
    EXPECT_EQ(lines[23], "");                        // H24 title
    EXPECT_EQ(lines[25], "");                        // H26 project
    EXPECT_EQ(lines[35], "");                        // H36 L1 path
    EXPECT_EQ(lines[37], "");                        // H38 calibration directory
    EXPECT_EQ(lines[33], std::string(32, ' '));      // H34 field nature, full
    EXPECT_EQ(lines[57], std::string(32, ' '));      // H58 bit rate, full
}

TEST_F(ResuWriterTest, AngleLabelFollowsSpacecraftNumber) {
    struct Case {
        int scnum;
        const char* label;
    } cases[] = {
        {1, "R. Asc. and Dec. of Spin axis in GEI:"},
        {4, "R. Asc. and Dec. of Spin axis in GEI:"},
        {5, "Geographic Longitude and Latitude :"},
        {12, "Geographic Longitude and Latitude :"},
    };
    for (const Case& c : cases) {
        HeaderValues h;
        h.scnum = c.scnum;
        auto lines = write_file([&](TextWriter& w) { h.write(w); }, fname("h", c.scnum));
        ASSERT_EQ(lines.size(), 65u);
        EXPECT_EQ(lines[62], c.label) << "scnum " << c.scnum;
        EXPECT_EQ(lines[63], "  0.123500E+03 -0.622500E+02");
    }
}

TEST_F(ResuWriterTest, WindowHeaderLines) {
    FixedText datim(29, "2007-03-24T12:05:09.123456Z");
    auto lines = write_file([&](TextWriter& w) { wshevelmor(w, 1, 2639, 24, 3, 2007, 7, 12, 5, 9, 123, 456, datim); });
    const std::vector<std::string> expected = {
        sep,
        "START OF WINDOW#   1",
        "Starting date (nJul00,iday,imonth,iyear):",
        " 2639 24 03 2007",
        "Starting time (ih, im, is, ims, imicro):",
        " 12 05 09 123 456  2007-03-24T12:05:09.123456Z  ",
        "Wave form anomaly level:",
        "    7",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ResuWriterTest, WindowDayCountAroundYear2000AndWideWindowNumbers) {
    struct Case {
        int iseq, y, m, d;
        const char* w2;
        const char* w3;
        const char* w4;
    } cases[] = {
        {1, 1999, 12, 31, "START OF WINDOW#   1", "Starting date (nJul50,iday,imonth,iyear):", "18261 31 12 1999"},
        {2, 2000, 1, 1, "START OF WINDOW#   2", "Starting date (nJul00,iday,imonth,iyear):", "    0 01 01 2000"},
        {9999, 2007, 3, 24, "START OF WINDOW#9999", "Starting date (nJul00,iday,imonth,iyear):", " 2639 24 03 2007"},
        {10000, 1950, 1, 1, "START OF WINDOW#****", "Starting date (nJul50,iday,imonth,iyear):", "    0 01 01 1950"},
    };
    for (const Case& c : cases) {
        int njul00 = 0;
        utilitylib::cojd00(c.y, c.m, c.d, njul00);
        auto lines = write_file(
            [&](TextWriter& w) { wshevelmor(w, c.iseq, njul00, c.d, c.m, c.y, 0, 0, 0, 0, 0, 0, "tag"); },
            fname("w", c.iseq));
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[1], c.w2);
        EXPECT_EQ(lines[2], c.w3);
        EXPECT_EQ(lines[3], c.w4);
        EXPECT_EQ(lines[5], " 00 00 00   0   0  tag");
    }
}

TEST_F(ResuWriterTest, PanelLines) {
    const std::array<int, 7> sel{0, 1, 0, 0, 0, 0, 0};
    const float x[] = {0.0078125f, 1.0f};
    const float y[] = {-12.5f, -0.0078125f};
    const float z[] = {0.0f, 123456.0f};
    FixedText title(64, "step 2: sine removed");
    auto lines = write_file([&](TextWriter& w) { wspavelmor(w, sel, 1, 2, title, 0.0078125f, 3, 2, x, y, z); });
    const std::vector<std::string> expected = {
        sep,
        "START OF WINDOW#     1/PANNEL# 1 data",
        "Processing step:",
        "       2",
        "Title:",
        "step 2: sine removed",
        "Time resolution (s):",
        "   0.78125E-02",
        "Number of curves:",
        "       3",
        "Number of points per curves:",
        "       2",
        "Curves data:",
        "   0.78125E-02  -0.12500E+02   0.00000E+00",
        "   0.10000E+01  -0.78125E-02   0.12346E+06",
        "END OF WINDOW#     1/PANNEL# 1 data",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(ResuWriterTest, PanelsAreNumberedWithinEachWindowWhateverTheirSteps) {
    const std::array<int, 7> sel{1, 0, 1, 0, 0, 1, 0};
    const float v[] = {1.0f};
    auto lines = write_file([&](TextWriter& w) {
        for (int iseq = 1; iseq <= 2; ++iseq) {
            wshevelmor(w, iseq, 2639, 24, 3, 2007, 0, 12, 0, 0, 0, 0, "t");
            for (int step = 1; step <= 6; ++step) wspavelmor(w, sel, iseq, step, "p", 0.5f, 3, 1, v, v, v);
        }
        weofvelmor(w);
    });
    std::vector<std::string> p2, p4, p14;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("START OF WINDOW#  ", 0) == 0 && lines[i].find("PANNEL") != std::string::npos)
            p2.push_back(lines[i]);
        if (lines[i] == "Processing step:") p4.push_back(lines[i + 1]);
        if (lines[i].rfind("END OF WINDOW#", 0) == 0) p14.push_back(lines[i]);
    }
    const std::vector<std::string> want_p2 = {
        "START OF WINDOW#     1/PANNEL# 1 data", "START OF WINDOW#     1/PANNEL# 2 data",
        "START OF WINDOW#     1/PANNEL# 3 data", "START OF WINDOW#     2/PANNEL# 1 data",
        "START OF WINDOW#     2/PANNEL# 2 data", "START OF WINDOW#     2/PANNEL# 3 data"};
    const std::vector<std::string> want_p4 = {"       1", "       3", "       6", "       1", "       3", "       6"};
    EXPECT_EQ(p2, want_p2);
    EXPECT_EQ(p4, want_p4);
    ASSERT_EQ(p14.size(), 6u);
    EXPECT_EQ(p14[4], "END OF WINDOW#     2/PANNEL# 2 data");
    // 2 windows of 8 header lines and 3 panels of 15 lines, then the end line.
    EXPECT_EQ(lines.size(), 2u * (8 + 3 * 15) + 1);
    EXPECT_EQ(lines.back(), "END OF FILE");
}

TEST_F(ResuWriterTest, WindowWithoutSelectedPanelsHasOnlyItsHeader) {
    const std::array<int, 7> none{0, 0, 0, 0, 0, 0, 0};
    const std::array<int, 7> only4{0, 0, 0, 1, 0, 0, 0};
    const float v[] = {1.0f};
    auto lines = write_file([&](TextWriter& w) {
        wshevelmor(w, 1, 10, 11, 1, 2000, 0, 0, 0, 0, 0, 0, "t");
        for (int step = 1; step <= 6; ++step) wspavelmor(w, none, 1, step, "p", 0.5f, 3, 1, v, v, v);
        // Out-of-range steps are never selected.
        wspavelmor(w, only4, 1, 0, "p", 0.5f, 3, 1, v, v, v);
        wspavelmor(w, only4, 1, 8, "p", 0.5f, 3, 1, v, v, v);
        wshevelmor(w, 2, 10, 11, 1, 2000, 0, 0, 0, 4, 0, 0, "t");
        wspavelmor(w, only4, 2, 4, "p", 0.5f, 3, 1, v, v, v);
    });
    ASSERT_EQ(lines.size(), 8u + 8u + 15u);
    EXPECT_EQ(lines[8], sep);
    EXPECT_EQ(lines[9], "START OF WINDOW#   2");
    EXPECT_EQ(lines[17], "START OF WINDOW#     2/PANNEL# 1 data");
}

TEST_F(ResuWriterTest, UnselectedStepLeavesCounterAlone) {
    // Window 1 gets a panel; window 2 has none; window 3's first panel is 1 again.
    const std::array<int, 7> sel{1, 0, 0, 0, 0, 0, 0};
    const std::array<int, 7> none{};
    const float v[] = {2.0f};
    auto lines = write_file([&](TextWriter& w) {
        wspavelmor(w, sel, 1, 1, "a", 1.0f, 3, 1, v, v, v);
        wspavelmor(w, none, 2, 1, "b", 1.0f, 3, 1, v, v, v);
        wspavelmor(w, sel, 3, 1, "c", 1.0f, 3, 1, v, v, v);
        wspavelmor(w, sel, 3, 1, "d", 1.0f, 3, 1, v, v, v);
    });
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines[1], "START OF WINDOW#     1/PANNEL# 1 data");
    EXPECT_EQ(lines[16], "START OF WINDOW#     3/PANNEL# 1 data");
    EXPECT_EQ(lines[31], "START OF WINDOW#     3/PANNEL# 2 data");
}

TEST_F(ResuWriterTest, PanelWithoutPointsHasOneEmptyLineInPlaceOfData) {
    const std::array<int, 7> sel{1, 1, 1, 1, 1, 1, 1};
    auto lines = write_file(
        [&](TextWriter& w) { wspavelmor(w, sel, 5, 1, "empty", 0.25f, 3, 0, {}, {}, {}); });
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[11], "       0");
    EXPECT_EQ(lines[12], "Curves data:");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "END OF WINDOW#     5/PANNEL# 1 data");
}

TEST_F(ResuWriterTest, PanelWindowNumberFieldIsSixWide) {
    const std::array<int, 7> sel{1, 0, 0, 0, 0, 0, 0};
    const float v[] = {0.0f};
    struct Case {
        int iseq;
        const char* p2;
        const char* p14;
    } cases[] = {
        {12345, "START OF WINDOW# 12345/PANNEL# 1 data", "END OF WINDOW# 12345/PANNEL# 1 data"},
        {999999, "START OF WINDOW#999999/PANNEL# 1 data", "END OF WINDOW#999999/PANNEL# 1 data"},
        {1000000, "START OF WINDOW#******/PANNEL# 1 data", "END OF WINDOW#******/PANNEL# 1 data"},
    };
    for (const Case& c : cases) {
        auto lines = write_file([&](TextWriter& w) { wspavelmor(w, sel, c.iseq, 1, "t", 1.0f, 3, 1, v, v, v); },
                                fname("p", c.iseq));
        ASSERT_EQ(lines.size(), 15u);
        EXPECT_EQ(lines[1], c.p2);
        EXPECT_EQ(lines[14], c.p14);
    }
}

TEST_F(ResuWriterTest, PanelLongerThanItsArraysStops) {
    const std::array<int, 7> sel{1, 0, 0, 0, 0, 0, 0};
    const float x[] = {1.0f, 2.0f, 3.0f};
    const float y[] = {1.0f, 2.0f};
    TextWriter w;
    ASSERT_TRUE(w.create(path().string()));
    constexpr std::string_view text = "WSPAVELMOR     *** ABORTED ! N ABOVE ARRAY SIZE         ***";
    static_assert(text.size() == 59);
    EXPECT_STOP(wspavelmor(w, sel, 1, 1, "t", 1.0f, 3, 3, x, y, x), 0, text);
    w.close();
    // Nothing of the panel was written.
    EXPECT_EQ(resu_test::slurp(path()), "");
}

}  // namespace
