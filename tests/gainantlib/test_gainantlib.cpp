// Calibration file reader, antenna gain look-up and modulus/phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gainantlib/gainantlib.hpp"
#include "test_common/support.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"

using gainantlib::gainant;
using gainantlib::modpha;
using gainantlib::r_califile;
using textfields::FixedText;
using textfields::ProcessExit;

namespace {

struct Tables {
    std::vector<int> ncal = std::vector<int>(3, -1);
    std::vector<float> freq = std::vector<float>(gainantlib::table_size, -1.0f);
    std::vector<float> preal = std::vector<float>(gainantlib::table_size, -1.0f);
    std::vector<float> pimag = std::vector<float>(gainantlib::table_size, -1.0f);
    float f(int ix, int i) const { return freq[static_cast<size_t>((ix - 1) * gainantlib::maxrow + i - 1)]; }
    float re(int ix, int i) const { return preal[static_cast<size_t>((ix - 1) * gainantlib::maxrow + i - 1)]; }
    float im(int ix, int i) const { return pimag[static_cast<size_t>((ix - 1) * gainantlib::maxrow + i - 1)]; }
};

// Result of running f with stdout captured: the text written and, when the
// run was stopped, the stop.
struct Outcome {
    std::string out;
    bool stopped = false;
    ProcessExit exit{};
};

template <class F>
Outcome run(F&& f) {
    Outcome o;
    test_common::Ending e;
    o.out = test_common::capture_stdout([&] { e = test_common::ending_of(f); });
    o.stopped = !e.returned;
    if (o.stopped) o.exit = ProcessExit{e.status, e.message};
    return o;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

// The row counts written after the summary label.
std::vector<int> summary_counts(const std::string& out) {
    const std::string label = "Numbert of data points: Nx,Ny,Nz=";
    const size_t p = out.find(label);
    if (p == std::string::npos) return {};
    const size_t e = out.find('\n', p);
    std::istringstream in(out.substr(p + label.size(), e - p - label.size()));
    std::vector<int> v;
    for (int x; in >> x;) v.push_back(x);
    return v;
}

// Builds a calibration file from its section bodies (each: two free lines
// follow the section line automatically) and the final line.
std::string write_cal(const std::string& name, const std::vector<std::vector<std::string>>& sections,
                      const std::string& last = "END", const std::string& line20 = "# This is the X axis") {
    const std::string path = testing::TempDir() + "gain_" + name + ".cal";
    std::ofstream o(path);
    o << "generated table " << name << "\n";
    for (int i = 2; i <= 19; ++i) o << "ignored " << i << "\n";
    for (size_t k = 0; k < sections.size(); ++k) {
        o << (k == 0 ? line20 : "# This is axis " + std::to_string(k + 1)) << "\nfree text\nfree text\n";
        for (const auto& row : sections[k]) o << row << "\n";
    }
    if (!last.empty()) o << last << "\n";
    return path;
}

const std::vector<std::string> two_rows = {"     10.0      1.0      0.0", "     20.0      3.0     -2.0"};

const char* const bad_format_stop = "R_CALIFILE   *** ABORTED ! Input data have a bad format ***";

}  // namespace

// ------------------------------------------------------------- initcal ---

TEST(Initcal, RecordsChannelAndDirectoryAndReportsIt) {
    Outcome o = run([] { gainantlib::initcal(7, "/data/cal   "); });
    ASSERT_FALSE(o.stopped);
    EXPECT_EQ(gainantlib::pathcal_num, 7);
    EXPECT_EQ(gainantlib::pathcal_char.len(), 255);
    EXPECT_EQ(gainantlib::pathcal_char.trimmed(), "/data/cal");
    const std::string sep(72, '-');
    const size_t ps = o.out.find(sep), pi = o.out.find("initcal:"), pd = o.out.find("/data/cal");
    ASSERT_NE(ps, std::string::npos);
    ASSERT_NE(pi, std::string::npos);
    ASSERT_NE(pd, std::string::npos);
    EXPECT_LT(ps, pi);
    EXPECT_LT(pi, pd);
}

TEST(Initcal, DirectoryLongerThan255Stops) {
    const std::string dir(256, 'd');
    Outcome o = run([&] { gainantlib::initcal(7, dir); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.status, 0);
    EXPECT_EQ(o.exit.message, "INITCAL        *** ABORTED ! PATH TOO LONG (MAX 255)   ***");
    EXPECT_NE(o.out.find("***initcal: path too long (max 255)"), std::string::npos);
}

// ---------------------------------------------------------- r_califile ---

TEST(RCalifile, ThreeSectionsLoadWithEveryAcceptedRowForm) {
    Tables t;
    Outcome o = run([&] { r_califile("three_axes.cal", t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_FALSE(o.stopped) << o.exit.message;
    EXPECT_EQ(t.ncal, (std::vector<int>{4, 2, 3}));
    EXPECT_EQ(summary_counts(o.out), (std::vector<int>{4, 2, 3}));

    struct Row { int ix, i; float f, re, im; };
    const Row rows[] = {
        {1, 1, 1.0f, 1.0f, 0.0f},
        {1, 2, 10.0f, 1.5e-3f, -2.0e-4f},   // lower-case e with a point, capital E
        {1, 3, 20.0f, 3.0f, -2.0f},         // fourth number ignored
        {1, 4, 30.0f, 4.0f, 0.0f},          // third number beyond column 72
        {2, 1, 10.0f, 1.0f, 0.0f},
        {2, 2, 20.0f, 3.0f, -2.0f},
        {3, 1, 0.5f, 0.25f, 0.5f},
        {3, 2, 5.0f, -1.0f, 0.0f},          // two numbers only
        {3, 3, 50.0f, 2.0f, 4.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("axis " + std::to_string(r.ix) + " row " + std::to_string(r.i));
        EXPECT_FLOAT_EQ(t.f(r.ix, r.i), r.f);
        EXPECT_FLOAT_EQ(t.re(r.ix, r.i), r.re);
        EXPECT_FLOAT_EQ(t.im(r.ix, r.i), r.im);
    }
    // Rows beyond the counts are cleared.
    EXPECT_EQ(t.f(1, 5), 0.0f);
    EXPECT_EQ(t.re(2, 3), 0.0f);
    EXPECT_EQ(t.im(3, 1000), 0.0f);

    // Echoes, in order: title, section lines and their free lines, end line.
    const char* const in_order[] = {"file to open :",
                                    "three_axes.cal",
                                    "reading calibration file...",
                                    "Calibration of the test antennas, three axes",
                                    "# This is the X axis",
                                    "X axis: frequency, real and imaginary gain",
                                    "# This is the Y axis",
                                    "# This is the Z axis",
                                    "END of the table",
                                    "calibration file is read.",
                                    "Numbert of data points"};
    size_t pos = 0;
    for (const char* s : in_order) {
        const size_t p = o.out.find(s, pos);
        ASSERT_NE(p, std::string::npos) << s;
        pos = p;
    }
    EXPECT_EQ(o.out.find("never read"), std::string::npos);
    EXPECT_EQ(o.out.find("ignored by the reader"), std::string::npos);
}

TEST(RCalifile, EndInsideASectionEndsTheFile) {
    Tables t;
    Outcome o = run([&] { r_califile("end_inside.cal", t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_FALSE(o.stopped) << o.exit.message;
    EXPECT_EQ(t.ncal, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(summary_counts(o.out), (std::vector<int>{2, 1}));
    EXPECT_FLOAT_EQ(t.re(2, 1), 2.0f);
    EXPECT_EQ(t.f(2, 2), 0.0f);
    EXPECT_EQ(t.f(3, 1), 0.0f);
    EXPECT_EQ(o.out.find("# This is the Z axis"), std::string::npos);
}

TEST(RCalifile, MissingFileStopsAndNamesThePathFourTimes) {
    const std::string path = testing::TempDir() + "gain_no_such_file.cal";
    std::remove(path.c_str());
    Tables t;
    Outcome o = run([&] { r_califile(path + "   ", t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.status, 0);
    EXPECT_EQ(o.exit.message, "R_CALIFILE     *** ABORTED ! BAD PATH FOR CALIFILE      ***");
    EXPECT_EQ(occurrences(o.out, path), 4) << o.out;
    EXPECT_NE(o.out.find("gainantlib: fin prematuree"), std::string::npos);
    EXPECT_NE(o.out.find("*** gainantlib/r_califile: No calibration file\n" + path + "\n"), std::string::npos)
        << "the path follows as a plain line";
    EXPECT_NE(o.out.find("***/ THE FOLLOWING PATH MAY BE WRONG:\n" + path + "\n"), std::string::npos);
    EXPECT_NE(o.out.find("*** job aborted !"), std::string::npos);
    EXPECT_EQ(o.out.find("reading calibration file..."), std::string::npos);
}

TEST(RCalifile, Line20MustBeASectionLine) {
    // Each case spoils the section tag of line 20.
    const char* const lines[] = {"#This is the X axis", "# this is the X axis", "# This isthe X axis", ""};
    for (const char* l : lines) {
        SCOPED_TRACE(l);
        const std::string path = write_cal("badstruct", {two_rows, two_rows, two_rows}, "END", l);
        Tables t;
        Outcome o = run([&] { r_califile(path, t.ncal, t.freq, t.preal, t.pimag); });
        ASSERT_TRUE(o.stopped);
        EXPECT_EQ(o.exit.message, "R_CALIFILE     *** ABORTED ! BAD FILE STRUCTURE         ***");
        EXPECT_NE(o.out.find("*** r_califile: bad file structure"), std::string::npos);
        EXPECT_NE(o.out.find("***/ THE LINE"), std::string::npos);
        EXPECT_NE(o.out.find("***/ SHOULD BE: '# This is the...'"), std::string::npos);
    }
}

TEST(RCalifile, UnreadableRowsStopWithTheBadFormatMessage) {
    const char* const rows[] = {
        "     10      0.5      0.1",   // bare integer: an I field
        "    1e2      0.5      0.1",   // lower-case exponent without a point
        "   10.0      abc      0.1",   // letters
        "   10.0      0.5        7",   // integer in the third place
        "#This is axis 2",              // not a section line: read as a row
        "# this is axis 2",
    };
    for (const char* r : rows) {
        SCOPED_TRACE(r);
        const std::string path = write_cal("badrow", {{"      1.0      1.0      0.0", r, "  100.0  1.0  1.0"}, two_rows,
                                                      two_rows});
        Tables t;
        Outcome o = run([&] { r_califile(path, t.ncal, t.freq, t.preal, t.pimag); });
        ASSERT_TRUE(o.stopped);
        EXPECT_EQ(o.exit.status, 0);
        EXPECT_EQ(o.exit.message, bad_format_stop);
    }
}

TEST(RCalifile, EndOfFileBeforeEndLineStops) {
    Tables t;
    const std::string path2 = write_cal("noend", {two_rows, two_rows, two_rows}, "");
    Outcome o2 = run([&] { r_califile(path2, t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_TRUE(o2.stopped);
    EXPECT_EQ(o2.exit.message, "R_CALIFILE     *** ABORTED ! ABNORMAL END OF FILE       ***");
    EXPECT_NE(o2.out.find("*** r_califile: abnormal end of file"), std::string::npos);
    EXPECT_NE(o2.out.find("***/ LAST LINE SHOULD BE: 'END'"), std::string::npos);
    const size_t p = o2.out.find("***/ BUT LAST LINE IS: ");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NE(o2.out.find("20.0      3.0     -2.0", p), std::string::npos) << "names the last line read";

    // The file ends right after a section line's free text.
    const std::string path3 = testing::TempDir() + "gain_noend3.cal";
    {
        std::ofstream f(path3);
        f << "title\n";
        for (int i = 2; i <= 19; ++i) f << "x\n";
        f << "# This is X\nfree\n";
    }
    Outcome o3 = run([&] { r_califile(path3, t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_TRUE(o3.stopped);
    EXPECT_EQ(o3.exit.message, "R_CALIFILE     *** ABORTED ! ABNORMAL END OF FILE       ***");
}

TEST(RCalifile, EndOfFileInTheFirstTwentyLinesIsFatal) {
    const std::string path = testing::TempDir() + "gain_short.cal";
    {
        std::ofstream f(path);
        for (int i = 1; i <= 10; ++i) f << "line " << i << "\n";
    }
    Tables t;
    Outcome o = run([&] { r_califile(path, t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.status, textfields::fatal_status);
}

TEST(RCalifile, BlankLineAmongRowsIsPassedOver) {
    const std::string path =
        write_cal("blank", {{"     10.0      1.0      0.0", "", "      ", "     20.0      3.0     -2.0"}, two_rows, two_rows});
    Tables t;
    Outcome o = run([&] { r_califile(path, t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_FALSE(o.stopped) << o.exit.message;
    EXPECT_EQ(t.ncal, (std::vector<int>{2, 2, 2}));
    EXPECT_FLOAT_EQ(t.f(1, 2), 20.0f);
    EXPECT_FLOAT_EQ(t.im(1, 2), -2.0f);
}

TEST(RCalifile, FilesBeyondTheTableLimitsAreRefused) {
    // A fourth section.
    const std::string p4 = write_cal("four", {two_rows, two_rows, two_rows, two_rows});
    Tables t;
    Outcome o = run([&] { r_califile(p4, t.ncal, t.freq, t.preal, t.pimag); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.message, "R_CALIFILE     *** ABORTED ! TOO MANY SECTIONS (MAX 3)  ***");

    // 1000 rows fit, 1001 do not.
    for (int nrows : {1000, 1001}) {
        std::vector<std::string> rows;
        for (int i = 1; i <= nrows; ++i) rows.push_back("  " + std::to_string(i) + ".0   1.0   0.0");
        const std::string p = write_cal("rows" + std::to_string(nrows), {rows, two_rows, two_rows});
        Outcome r = run([&] { r_califile(p, t.ncal, t.freq, t.preal, t.pimag); });
        if (nrows == 1000) {
            ASSERT_FALSE(r.stopped) << r.exit.message;
            EXPECT_EQ(t.ncal[0], 1000);
            EXPECT_FLOAT_EQ(t.f(1, 1000), 1000.0f);
            EXPECT_FLOAT_EQ(t.f(2, 2), 20.0f);
        } else {
            ASSERT_TRUE(r.stopped);
            EXPECT_EQ(r.exit.message, "R_CALIFILE     *** ABORTED ! TOO MANY ROWS (MAX 1000)   ***");
        }
    }
}

TEST(RCalifile, CountsOfSectionsNotInTheFileAreCleared) {
    Tables t;
    ASSERT_FALSE(run([&] { r_califile("three_axes.cal", t.ncal, t.freq, t.preal, t.pimag); }).stopped);
    ASSERT_FALSE(run([&] { r_califile("end_inside.cal", t.ncal, t.freq, t.preal, t.pimag); }).stopped);
    EXPECT_EQ(t.ncal[2], 0);
}

// ------------------------------------------------------------- gainant ---

TEST(Gainant, TwoRowExampleWithEachSamplingFrequency) {
    const FixedText path(255, "two_rows.cal");
    std::complex<float> g;
    Outcome o = run([&] { g = gainant(15.0f, 2, path, 40.0f); });
    ASSERT_FALSE(o.stopped) << o.exit.message;
    EXPECT_EQ(g, std::complex<float>(2.0f, -1.0f));
    EXPECT_EQ(gainant(10.0f, 2, path, 40.0f), std::complex<float>(1.0f, 0.0f));

    Outcome o50 = run([&] { gainant(15.0f, 2, path, 50.0f); });
    ASSERT_TRUE(o50.stopped);
    EXPECT_EQ(o50.exit.message, "GAINANT        *** ABORTED ! FE > FMAX CAL              ***");
    const char* const lines[] = {"***/ FE=", "***/ FMAX IN TABLE =", "    impossible !", "premature termination"};
    size_t pos = 0;
    for (const char* l : lines) {
        const size_t p = o50.out.find(l, pos);
        ASSERT_NE(p, std::string::npos) << l;
        pos = p;
    }
    std::istringstream fe_line(o50.out.substr(o50.out.find("***/ FE=") + 8));
    float fe_read = 0;
    fe_line >> fe_read;
    EXPECT_FLOAT_EQ(fe_read, 50.0f);

    Outcome o25 = run([&] { gainant(15.0f, 2, path, 25.0f); });
    ASSERT_TRUE(o25.stopped);
    EXPECT_EQ(o25.exit.message, "GAINANT        *** ABORTED ! F > FE/2                   ***");
}

TEST(Gainant, OutsideTheTableTheEndRowsHoldWithoutChecks) {
    const FixedText path(255, "three_axes.cal");
    struct Case { float f; int ix; float fe; std::complex<float> g; };
    const Case cases[] = {
        {0.1f, 1, 100.0f, {1.0f, 0.0f}},      // below the first row (df/10 of a spectrum)
        {0.0f, 3, 100.0f, {0.25f, 0.5f}},
        {0.5f, 3, 100.0f, {0.25f, 0.5f}},     // at the first row
        {30.0f, 1, 1.0f, {4.0f, 0.0f}},       // at the last row, fe irrelevant
        {1000.0f, 3, 10.0f, {2.0f, 4.0f}},    // above the last row, f > fe/2
        {20.0f, 1, 60.0f, {3.0f, -2.0f}},     // an inner table frequency gives its row
        {10.0f, 1, 60.0f, {1.5e-3f, -2.0e-4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("f=" + std::to_string(c.f) + " ix=" + std::to_string(c.ix));
        std::complex<float> g;
        Outcome o = run([&] { g = gainant(c.f, c.ix, path, c.fe); });
        ASSERT_FALSE(o.stopped) << o.exit.message;
        EXPECT_EQ(g, c.g);
    }
}

TEST(Gainant, InterpolatesInDoublePrecision) {
    const FixedText path(255, "three_axes.cal");
    // Between (1, 1, 0) and (10, 1.5e-3, -2e-4) of axis X, fe = 60.
    const float f = 3.7f;
    const double f0 = 1.0, f1 = 10.0, r0 = 1.0, r1 = 1.5e-3f, i0 = 0.0, i1 = -2.0e-4f;
    const double w = (static_cast<double>(f) - f0) / (f1 - f0);
    std::complex<float> g;
    ASSERT_FALSE(run([&] { g = gainant(f, 1, path, 60.0f); }).stopped);
    EXPECT_EQ(g.real(), static_cast<float>(r0 + (r1 - r0) * w));
    EXPECT_NEAR(g.imag(), static_cast<float>(i0 + (i1 - i0) * w), 1e-12);
}

TEST(Gainant, BadAxisStopsBeforeAnythingIsLoaded) {
    const std::string missing = testing::TempDir() + "gain_bad_ix_missing.cal";
    const FixedText path(255, missing);
    for (int ix : {0, 4, -1}) {
        SCOPED_TRACE(ix);
        Outcome o = run([&] { gainant(15.0f, ix, path, 40.0f); });
        ASSERT_TRUE(o.stopped);
        EXPECT_EQ(o.exit.message, "GAINANT        *** ABORTED ! BAD IX                     ***");
        EXPECT_EQ(o.out, "");
    }
}

TEST(Gainant, LoadsOncePerPathAndReloadsOnANewOne) {
    const FixedText a(255, "two_rows.cal");
    const FixedText a_short(20, "two_rows.cal");
    const FixedText b(255, "other_table.cal");
    std::complex<float> g;
    ASSERT_FALSE(run([&] { g = gainant(15.0f, 1, a, 40.0f); }).stopped);
    EXPECT_EQ(g, std::complex<float>(2.0f, -1.0f));

    // Same path, even in a text of another length: no reading at all.
    Outcome same = run([&] {
        g = gainant(12.0f, 3, a, 40.0f);
        gainant(12.0f, 2, a_short, 40.0f);
    });
    ASSERT_FALSE(same.stopped);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(g, std::complex<float>(1.4f, -0.4f));

    // Another path reloads all three axes.
    Outcome other = run([&] { g = gainant(15.0f, 1, b, 40.0f); });
    ASSERT_FALSE(other.stopped) << other.exit.message;
    EXPECT_EQ(occurrences(other.out, "reading calibration file..."), 1);
    EXPECT_EQ(g, std::complex<float>(6.0f, 2.0f));
    EXPECT_EQ(gainant(20.0f, 2, b, 60.0f), std::complex<float>(-3.0f, 4.0f));
    EXPECT_EQ(gainant(0.0f, 3, b, 60.0f), std::complex<float>(9.0f, 9.0f));

    // Back to the first file: reloaded once, then kept.
    Outcome back = run([&] {
        g = gainant(15.0f, 2, a, 40.0f);
        gainant(15.0f, 2, a, 40.0f);
    });
    EXPECT_EQ(occurrences(back.out, "reading calibration file..."), 1);
    EXPECT_EQ(g, std::complex<float>(2.0f, -1.0f));

    // A text that only starts like the loaded path is another path.
    const FixedText longer(255, "two_rows.cal   x");
    Outcome o = run([&] { gainant(15.0f, 2, longer, 40.0f); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.message, "R_CALIFILE     *** ABORTED ! BAD PATH FOR CALIFILE      ***");
    // The failed load leaves no stale tables behind: the next call reads again.
    Outcome again = run([&] { g = gainant(15.0f, 2, a, 40.0f); });
    EXPECT_EQ(occurrences(again.out, "reading calibration file..."), 1);
    EXPECT_EQ(g, std::complex<float>(2.0f, -1.0f));
}

TEST(Gainant, AxisWithoutRowsStops) {
    const FixedText path(255, "end_inside.cal");
    std::complex<float> g;
    ASSERT_FALSE(run([&] { g = gainant(5.0f, 2, path, 40.0f); }).stopped);
    EXPECT_EQ(g, std::complex<float>(2.0f, 0.0f));
    Outcome o = run([&] { gainant(5.0f, 3, path, 40.0f); });
    ASSERT_TRUE(o.stopped);
    EXPECT_EQ(o.exit.message, "GAINANT        *** ABORTED ! FREQ. NOT FOUND IN CALIFILE***");
}

// Reference look-up: the first row with a greater frequency, found by a plain
// scan, then the linear interpolation in double precision.
std::complex<float> reference_gain(const std::vector<double>& fr, const std::vector<double>& re,
                                   const std::vector<double>& im, float f) {
    const size_t n = fr.size();
    if (f <= fr[0]) return {static_cast<float>(re[0]), static_cast<float>(im[0])};
    if (f >= fr[n - 1]) return {static_cast<float>(re[n - 1]), static_cast<float>(im[n - 1])};
    size_t i = 0;
    while (!(fr[i] > f)) ++i;
    const double w = (f - fr[i - 1]) / (fr[i] - fr[i - 1]);
    return {static_cast<float>(re[i - 1] + (re[i] - re[i - 1]) * w),
            static_cast<float>(im[i - 1] + (im[i] - im[i - 1]) * w)};
}

TEST(Gainant, LookUpMatchesAPlainScanOnOrderedAndUnorderedTables) {
    // Axis X: 1000 ordered rows with repeated frequencies (steps of 0.25 Hz,
    // every fifth frequency written twice); axis Y: rows out of order.
    std::vector<double> fx, rx, ix;
    std::vector<std::string> sx;
    double fcur = 0.25;
    for (int i = 0; i < 1000; ++i) {
        if (i % 5 != 4) fcur += 0.25;
        fx.push_back(fcur);
        rx.push_back((i % 7) * 0.5 - 1.0);
        ix.push_back((i % 11) * -0.25);
        char buf[80];
        std::snprintf(buf, sizeof buf, "  %.2f  %.2f  %.2f", fx.back(), rx.back(), ix.back());
        sx.push_back(buf);
    }
    const std::vector<double> fy = {1, 5, 3, 10, 20}, ry = {0, 8, 100, 2, 4}, iy = {1, 2, 3, 4, 5};
    std::vector<std::string> sy;
    for (size_t i = 0; i < fy.size(); ++i) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "  %.1f  %.1f  %.1f", fy[i], ry[i], iy[i]);
        sy.push_back(buf);
    }
    const FixedText path(255, write_cal("lookup", {sx, sy, two_rows}));
    const float fe = 2.0f * static_cast<float>(fx.back());

    std::vector<float> probes;
    for (double f : fx) {
        probes.push_back(static_cast<float>(f));
        probes.push_back(static_cast<float>(f + 0.1));
        probes.push_back(std::nextafter(static_cast<float>(f), 0.0f));
    }
    // Rising, then falling (as a spectrum asks), then scattered.
    const size_t rising = probes.size();
    for (size_t k = rising; k-- > 0;) probes.push_back(probes[k]);
    for (size_t k = 0; k < rising; ++k) probes.push_back(probes[(k * 7919) % rising]);
    Outcome o = run([&] {
        for (float f : probes) {
            if (f >= fe * 0.5f && f < fx.back()) continue;
            const std::complex<float> want = reference_gain(fx, rx, ix, f);
            const std::complex<float> got = gainant(f, 1, path, fe);
            ASSERT_EQ(got, want) << "f=" << f;
        }
    });
    ASSERT_FALSE(o.stopped) << o.exit.message;

    // Unordered axis: f = 4 lies after the row at 5 Hz in a plain scan, which
    // a bisection would miss.
    std::complex<float> g;
    ASSERT_FALSE(run([&] { g = gainant(4.0f, 2, path, 40.0f); }).stopped);
    EXPECT_EQ(g, reference_gain(fy, ry, iy, 4.0f));
    EXPECT_EQ(g, std::complex<float>(6.0f, 1.75f));
    for (float f : {2.0f, 3.0f, 4.5f, 7.0f, 15.0f})
        EXPECT_EQ(gainant(f, 2, path, 40.0f), reference_gain(fy, ry, iy, f)) << f;
}

// -------------------------------------------------------------- modpha ---

TEST(Modpha, ModulusAndPhaseInDegrees) {
    struct Case { std::complex<float> c; float mod, pha; };
    const Case cases[] = {
        {{0.0f, 0.0f}, 0.0f, 45.0f},       // the 1e-36 offset keeps the angle defined
        {{0.0f, -1.0f}, 1.0f, -90.0f},
        {{-1.0f, 0.0f}, 1.0f, 180.0f},
        {{3.0f, 4.0f}, 5.0f, static_cast<float>(std::atan2(4.0, 3.0) * 180.0 / M_PI)},
        {{-2.0f, -2.0f}, static_cast<float>(std::sqrt(8.0)), -135.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.c.real()) + "," + std::to_string(c.c.imag()));
        float m = -1, p = -1;
        modpha(c.c, m, p);
        EXPECT_FLOAT_EQ(m, c.mod);
        EXPECT_NEAR(p, c.pha, 2e-5f * std::fabs(c.pha));
    }
    // Half-open range: exactly opposite to 1 gives +180, never -180.
    float m, p;
    modpha({-1.0f, -0.0f}, m, p);
    EXPECT_GT(p, 179.99f);
}
