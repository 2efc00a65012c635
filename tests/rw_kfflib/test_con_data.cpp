// Constant-data reader: the count line, the entries and the search for the
// indexed data.
#include <array>
#include <cmath>

#include "kff_fixture.hpp"

namespace {

using kff_test::cline;
using kff_test::con_section;
using kff_test::ConEntry;
using kff_test::ifield;
using kff_test::join;
using kff_test::pad;
using kff_test::run;
using textfields::FixedText;

// Holds the arguments of one read_kff_con_data call, each preset to a value the test input never
// gives: -1 for the numbers and "untouched" for the texts. An element that still has its preset
// after the read was not written, which is how the tests check where the reader stopped. The
// arrays have 100 elements, the largest count the reader accepts.
struct ConData {
    int nbcon = -1;
    std::vector<FixedText> timecon = std::vector<FixedText>(100, FixedText(29, "untouched"));
    std::array<double, 100> spinper;
    std::array<float, 100> spinra, spinde;
    ConData() {
        spinper.fill(-1.0);
        spinra.fill(-1.0f);
        spinde.fill(-1.0f);
    }
    void read(textfields::TextReader& r) {
        rw_kfflib::read_kff_con_data(r, nbcon, timecon, spinper, spinra, spinde);
    }
};

const std::string first_record = "2007-03-24T12:00:00.000000Z  first record";

// Puts a record line after the section, so that a test can check with next() that the reader used
// up the marker and the column line but nothing beyond them.
std::string section(const std::vector<std::string>& lines) {
    std::vector<std::string> v = lines;
    v.push_back(first_record);
    return join(v);
}

class ConDataTest : public kff_test::KffTest {};

TEST_F(ConDataTest, ReadsTheEntriesAndStopsOnTheFirstRecord) {
    std::vector<ConEntry> e(2);
    e[0] = {"2007-03-24T00:00:00.000000Z", "4.0000000000000E+00", "1.235000E+02", "-6.225000E+01"};
    // The second entry uses short free-style values: the line ends inside the numeric field, and a
    // leading blank or a missing point must still be read.
    e[1] = {"2007-03-24T06:00:00.500000Z", "0.40625", " 12.5", "-7"};
    open("c2.kff", section(con_section(e)));
    ConData c;
    auto o = run([&] { c.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(c.nbcon, 2);
    EXPECT_EQ(c.timecon[0].view(), "2007-03-24T00:00:00.000000Z  ");
    EXPECT_EQ(c.timecon[1].view(), "2007-03-24T06:00:00.500000Z  ");
    EXPECT_EQ(c.spinper[0], 4.0);
    EXPECT_EQ(c.spinper[1], 0.40625);
    EXPECT_EQ(c.spinra[0], 123.5f);
    EXPECT_EQ(c.spinde[0], -62.25f);
    EXPECT_EQ(c.spinra[1], 12.5f);
    EXPECT_EQ(c.spinde[1], -7e-6f);  // no point: six implied decimals
    // Index 2 is the first element past the count of 2, so it must keep its presets.
    EXPECT_EQ(c.timecon[2].view(), pad("untouched", 29));
    EXPECT_EQ(c.spinper[2], -1.0);
    // Echo: the count line (label, 14 columns of units, I8) and the marker.
    EXPECT_EQ(kff_test::split_lines(o.out),
              (std::vector<std::string>{pad("NB_CONSTANT_DATA", 37) + pad("none", 14) + "       2",
                                        pad("START INDEXED_DATA", 64)}));
    EXPECT_EQ(next(), first_record);
}

TEST_F(ConDataTest, CountsFromZeroToOneHundred) {
    for (int n : {0, 1, 100}) {
        SCOPED_TRACE(n);
        std::vector<ConEntry> e(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            char per[32];
            // Steps of 1/8 are exact in binary and fit in 13 decimals (k = 99 gives 13.375), so
            // the values read back can be compared for exact equality.
            std::snprintf(per, sizeof per, "%20.13E", 1.0 + k / 8.0);
            e[static_cast<size_t>(k)].period = per;
            e[static_cast<size_t>(k)].stamp = "2007-03-24T00:00:" + std::string(k < 10 ? "0" : "") +
                                              std::to_string(k % 60) + "Z";
        }
        open("c", n, section(con_section(e)));
        ConData c;
        auto o = run([&] { c.read(reader_); });
        ASSERT_FALSE(o.ended) << o.message;
        EXPECT_EQ(c.nbcon, n);
        for (int k = 0; k < n; ++k) EXPECT_EQ(c.spinper[static_cast<size_t>(k)], 1.0 + k / 8.0) << k;
        // With n = 0 there is no last entry, and e.back() on an empty vector would be undefined.
        if (n > 0) {
            EXPECT_EQ(c.timecon[static_cast<size_t>(n - 1)].view(), pad(e.back().stamp, 29));
        }
        // With n = 100 the arrays are full and have no element after the last entry.
        if (n < 100) {
            EXPECT_EQ(c.spinper[static_cast<size_t>(n)], -1.0);
        }
        EXPECT_EQ(next(), first_record);
        reader_.close();
    }
}

TEST_F(ConDataTest, MoreThanOneHundredEntriesStopsBeforeReadingAny) {
    std::vector<ConEntry> e(101);
    open("c101.kff", section(con_section(e)));
    ConData c;
    auto o = run([&] { c.read(reader_); });
    ASSERT_TRUE(o.ended);
    // Too many entries is an ordinary stop with status 0, unlike the unreadable input below, which
    // ends with fatal_status.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.message, "*** read_kff_con_data: too much data, >100 !!!");
    const auto lines = kff_test::split_lines(o.out);
    ASSERT_EQ(lines.size(), 4u) << o.out;
    EXPECT_EQ(lines[0], pad("NB_CONSTANT_DATA", 37) + pad("none", 14) + "     101");
    EXPECT_NE(lines[1].find("*** nb of constant data= "), std::string::npos);
    EXPECT_NE(lines[1].find("101"), std::string::npos);
    EXPECT_NE(lines[2].find("*** read_kff_con_data: too much data, >100"), std::string::npos);
    EXPECT_NE(lines[3].find("*** program aborted !"), std::string::npos);
    // The presets are still there: the count is checked before the first entry is stored.
    EXPECT_EQ(c.timecon[0].view(), pad("untouched", 29));
    EXPECT_EQ(c.spinper[0], -1.0);
}

TEST_F(ConDataTest, NumericFieldsFollowTheirColumns) {
    struct Case {
        const char* what;
        std::string count_line;
        int nbcon;
    };
    // The count is an I8 field in columns 52-59. Blanks in it are skipped, so "  1 2   " gives 12,
    // and a digit in column 60 leaves the field blank, which reads as 0.
    const std::vector<Case> cases = {
        {"3 in column 52", cline("NB", "u", "3       "), 3},
        {"3 in column 60 is outside", cline("NB", "u", "        3"), 0},
        {"blanks inside the field", cline("NB", "u", "  1 2   "), 12},
        {"3 in column 59", cline("NB", "u", "       3"), 3},
        {"negative count", cline("NB", "u", "      -4"), -4},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The section gets as many entries as the count announces. A negative count gets none, and
        // without the max -4 would turn into a huge size_t.
        std::vector<ConEntry> e(static_cast<size_t>(std::max(cases[i].nbcon, 0)));
        open("n", i, section(con_section(e, cases[i].count_line)));
        ConData c;
        auto o = run([&] { c.read(reader_); });
        ASSERT_FALSE(o.ended) << o.message;
        EXPECT_EQ(c.nbcon, cases[i].nbcon);
        EXPECT_EQ(next(), first_record);
        reader_.close();
    }

    // A spin period without a point has 13 implied decimals.
    std::vector<ConEntry> e(1);
    // Read as 20 * 10^-13 = 2.0e-12.
    e[0].period = "20";
    open("p.kff", section(con_section(e)));
    ConData c;
    auto o = run([&] { c.read(reader_); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_DOUBLE_EQ(c.spinper[0], 2.0e-12);
}

TEST_F(ConDataTest, BadInputEndsTheRunWithTheFatalDiagnostic) {
    std::vector<ConEntry> e(1);
    auto no_marker = con_section(e);
    // Drops the marker and the column line. The line put in their place begins like the marker but
    // has text from column 31 on, so it does not count as one and the search runs into the end of
    // the file.
    no_marker.resize(no_marker.size() - 2);
    no_marker.push_back(pad("START INDEXED_DATA", 30) + "text in column 31");
    std::vector<ConEntry> bad(1);
    bad[0].period = "4.0s";
    std::vector<ConEntry> bad_angle(1);
    bad_angle[0].de = "north";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"marker missing", join(no_marker)},
        {"end inside the entries", join({"ignored", cline("NB", "u", "       2"), "x", "y"})},
        {"letters in the I8 count", join(con_section(e, cline("NB", "u", "   two  ")))},
        {"letters in the E20.13 period", section(con_section(bad))},
        {"letters in the E13.6 angle", section(con_section(bad_angle))},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        open("b", i, cases[i].second);
        ConData c;
        auto o = run([&] { c.read(reader_); });
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, textfields::fatal_status);
        // The diagnostic must name the file being read; open() has just set path_ to it.
        EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
        reader_.close();
    }
}

}  // namespace
