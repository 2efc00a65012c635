// Bulk indexed-data reader and the panel-selection helpers.
#include <cstdio>

#include "kff_fixture.hpp"
#include "test_common/support.hpp"

namespace {

using kff_test::join;
using kff_test::pad;
using kff_test::record;
using kff_test::run;
using textfields::FixedText;

const std::string fmt = "(A29,F10.3,F10.3,3E14.5)";

// "2007-03-24T12:00:SS.ffffffZ" for sample i, 0.125 s apart from 12:00:00.
std::string stamp(int i) {
    char b[40];
    const double s = 0.125 * i;
    std::snprintf(b, sizeof b, "2007-03-24T12:%02d:%09.6fZ", static_cast<int>(s / 60), s - 60 * static_cast<int>(s / 60));
    return b;
}

std::vector<std::string> records(int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(record(stamp(i), 8.0, 0.5 * i, i, -i, 2.0 * i));
    return v;
}

// Report line of sample i: stamp, time of day (F20.9), rate (F20.9), " Hz".
std::string rate_line(int i, double rate) {
    char b[80];
    std::snprintf(b, sizeof b, "%20.9f%20.9f Hz", 43200.0 + 0.125 * i, rate);
    return pad(stamp(i), 29) + b;
}

struct Arrays {
    explicit Arrays(size_t n) : times(n, FixedText(29)), fe(n, -1.0f), sph(n, -1.0f), comp(3 * n, -1.0f) {}
    std::vector<FixedText> times;
    std::vector<float> fe, sph, comp;
};

class IndDataTest : public kff_test::KffTest {
protected:
    kff_test::Outcome read(int& nbvec, Arrays& a) {
        return run([&] { rw_kfflib::read_kff_ind_data(reader_, nbvec, fmt, a.times, a.fe, a.sph, a.comp); });
    }
};

bool has_line(const std::string& out, const std::string& text) {
    for (const auto& l : kff_test::split_lines(out))
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST_F(IndDataTest, ReadsTheAskedRecordsAndReportsTheirTimes) {
    auto recs = records(100);
    recs.push_back("END INDEXED_DATA");
    open("i100.kff", join(recs));
    Arrays a(100);
    int nbvec = 100;
    auto o = read(nbvec, a);
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(nbvec, 100);
    for (int i : {0, 1, 57, 99}) {
        const size_t k = static_cast<size_t>(i);
        EXPECT_EQ(a.times[k].view(), pad(stamp(i), 29));
        EXPECT_EQ(a.fe[k], 8.0f);
        EXPECT_EQ(a.sph[k], 0.5f * static_cast<float>(i));
        EXPECT_EQ(a.comp[3 * k], static_cast<float>(i));
        EXPECT_EQ(a.comp[3 * k + 1], -static_cast<float>(i));
        EXPECT_EQ(a.comp[3 * k + 2], 2.0f * static_cast<float>(i));
    }
    // The marker line is never read: no "Normal ending", no warning.
    EXPECT_FALSE(has_line(o.out, "Normal ending"));
    EXPECT_FALSE(has_line(o.out, "Warning"));
    EXPECT_EQ(next(), "END INDEXED_DATA");

    // The reports: records 2-10 and 96-100, each rate from the record before.
    const auto lines = kff_test::split_lines(o.out);
    std::vector<std::string> want;
    for (int i = 1; i <= 9; ++i) want.push_back(rate_line(i, 8.0));
    for (int i = 95; i <= 99; ++i) want.push_back(rate_line(i, 8.0));
    std::vector<std::string> got;
    for (const auto& l : lines)
        if (l.size() > 3 && l.compare(l.size() - 3, 3, " Hz") == 0) got.push_back(l);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(has_line(o.out, "Time of 10 first points of the waveform"));
    EXPECT_TRUE(has_line(o.out, "Time of 5 last  points of the waveform"));
    const std::string first = pad(stamp(0), 29);
    EXPECT_TRUE(has_line(o.out, " " + first));
    EXPECT_TRUE(has_line(o.out, "Nb. of Time-Vector data to be extracted: "));
}

TEST_F(IndDataTest, FewerRecordsThanAskedReduceNbvec) {
    struct Case {
        const char* what;
        int nrec;
        std::string tail;
        bool normal;
    };
    const std::vector<Case> cases = {
        {"END INDEXED_DATA after 95", 95, "END INDEXED_DATA", true},
        {"END DATA after 95", 95, "END DATA", false},
        {"KESTAL marker after 95", 95, "END KESTAL_FORMAT_FILE", false},
        {"end of file after 95", 95, "", false},
        {"three records", 3, "END INDEXED_DATA", true},
        {"one record", 1, "END INDEXED_DATA", true},
        {"no record", 0, "END INDEXED_DATA", true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto recs = records(c.nrec);
        if (!c.tail.empty()) recs.push_back(c.tail);
        open("f", i, join(recs));
        Arrays a(100);
        int nbvec = 100;
        auto o = read(nbvec, a);
        ASSERT_FALSE(o.ended) << o.message;
        EXPECT_EQ(nbvec, c.nrec);
        const auto lines = kff_test::split_lines(o.out);
        auto at = [&](const std::string& t) {
            for (size_t k = 0; k < lines.size(); ++k)
                if (lines[k].find(t) != std::string::npos) return static_cast<long>(k);
            return -1L;
        };
        const long normal = at("Normal ending KFF file, ");
        EXPECT_EQ(normal >= 0, c.normal);
        if (normal >= 0) {
            std::string want = " ";
            want += std::to_string(c.nrec);
            want += " vectors read.";
            EXPECT_NE(lines[static_cast<size_t>(normal)].find(want), std::string::npos)
                << lines[static_cast<size_t>(normal)];
        }
        const long warn = at("*** Warning: nbvec=");
        ASSERT_GE(warn, 0);
        EXPECT_NE(lines[static_cast<size_t>(warn)].find("100"), std::string::npos);
        EXPECT_NE(lines[static_cast<size_t>(warn) + 1].find("    while nb of records read="), std::string::npos);
        EXPECT_NE(lines[static_cast<size_t>(warn) + 1].find(std::to_string(c.nrec)), std::string::npos);
        EXPECT_NE(lines[static_cast<size_t>(warn) + 2].find("    The nb of records read becomes the new nbvec"),
                  std::string::npos);
        // Report lines only for the records there are.
        std::vector<std::string> got;
        for (const auto& l : lines)
            if (l.size() > 3 && l.compare(l.size() - 3, 3, " Hz") == 0) got.push_back(l);
        std::vector<std::string> want;
        for (int k = 1; k < std::min(10, c.nrec); ++k) want.push_back(rate_line(k, 8.0));
        for (int k = std::max(1, c.nrec - 5); k < c.nrec; ++k) want.push_back(rate_line(k, 8.0));
        EXPECT_EQ(got, want);
        reader_.close();
    }
}

TEST_F(IndDataTest, NeverReadsPastTheArrays) {
    open("cap.kff", join(records(20)));
    Arrays a(5);
    int nbvec = 10;
    auto o = read(nbvec, a);
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(nbvec, 5);
    EXPECT_EQ(a.times[4].view(), pad(stamp(4), 29));
    EXPECT_TRUE(has_line(o.out, "*** Warning: nbvec="));
    EXPECT_EQ(next(), records(20)[5]);
}

TEST_F(IndDataTest, BadRecordEndsTheRunNamingTheFile) {
    auto recs = records(3);
    recs[1].replace(40, 3, "abc");
    open("bad.kff", join(recs));
    Arrays a(10);
    int nbvec = 10;
    auto o = read(nbvec, a);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, textfields::fatal_status);
    EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
}

TEST_F(IndDataTest, RecordFormatIsCheckedOnTheFirstRecordRead) {
    // The opening lines come before the diagnostic of a bad format.
    open("late.kff", join(records(3)));
    Arrays a(10);
    int nbvec = 10;
    auto o = run([&] { rw_kfflib::read_kff_ind_data(reader_, nbvec, "(A29,I5,4F10.3)", a.times, a.fe, a.sph, a.comp); });
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, textfields::fatal_status);
    EXPECT_NE(o.message.find("(A29,I5,4F10.3)"), std::string::npos) << o.message;
    const auto lines = kff_test::split_lines(o.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Please wait..."), std::string::npos) << o.out;
    reader_.close();

    // An empty data section never applies it: no record, nbvec becomes 0.
    open("none.kff", join({"END INDEXED_DATA"}));
    nbvec = 10;
    o = run([&] { rw_kfflib::read_kff_ind_data(reader_, nbvec, "(A29,I5,4F10.3)", a.times, a.fe, a.sph, a.comp); });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(nbvec, 0);
    EXPECT_TRUE(has_line(o.out, "Normal ending KFF file, "));
}

TEST(Calpan, SelectsTheListedPanels) {
    struct Case {
        std::string text;
        int nchar;
        std::vector<int> want;  // flags 1..6
    };
    const std::vector<Case> cases = {
        {"*", 1, {1, 1, 1, 1, 1, 1}},
        {"*,2", 3, {1, 1, 1, 1, 1, 1}},
        {"1,3,5", 5, {1, 0, 1, 0, 0, 0}},   // the 5 has no separator after it
        {"1,3,5 ", 6, {1, 0, 1, 0, 1, 0}},
        {"1,3,5", 6, {1, 0, 1, 0, 1, 0}},   // past its end the text is blank
        {"2 4      ", 9, {0, 1, 0, 1, 0, 0}},
        {"2 4  6 ", 7, {0, 1, 0, 1, 0, 0}},  // a pair of blanks ends the scan
        {"1, 3 ", 5, {1, 0, 1, 0, 0, 0}},
        {"1,,3 ", 5, {1, 0, 1, 0, 0, 0}},   // empty field ignored
        {",2,", 3, {0, 1, 0, 0, 0, 0}},     // leading comma ignored
        {"0,7,2,-1,", 9, {0, 1, 0, 0, 0, 0}},  // numbers naming no panel ignored
        {"6 6 ", 4, {0, 0, 0, 0, 0, 1}},
        {"3", 1, {0, 0, 0, 0, 0, 0}},
        {"", 5, {0, 0, 0, 0, 0, 0}},
        {"0000000003 ", 11, {0, 0, 0, 0, 0, 0}},  // I9 reads the first nine characters: 0
        {" 1 2 ", 5, {1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' nchar " + std::to_string(c.nchar));
        std::vector<int> sel(6, 9);
        int count = -1;
        rw_kfflib::calpan(c.text, c.nchar, sel, 6, count);
        EXPECT_EQ(sel, c.want);
        int n = 0;
        for (int v : c.want) n += v;
        EXPECT_EQ(count, n);
    }

    // n smaller than the table: only n flags are touched.
    std::vector<int> sel(6, 9);
    int count = 0;
    rw_kfflib::calpan("*", 1, sel, 3, count);
    EXPECT_EQ(sel, (std::vector<int>{1, 1, 1, 9, 9, 9}));
    EXPECT_EQ(count, 3);
    rw_kfflib::calpan("5 ", 2, sel, 3, count);
    EXPECT_EQ(sel, (std::vector<int>{0, 0, 0, 9, 9, 9}));
    EXPECT_EQ(count, 0);

    // Letters in a number are a read error.
    textfields::throw_on_exit();
    textfields::set_quiet_exit(true);
    EXPECT_STOP(rw_kfflib::calpan("1,x,3 ", 6, sel, 6, count), textfields::fatal_status, "conversion error");
}

TEST(Endstep, TellsWhetherALaterPanelIsSelected) {
    struct Case {
        int istep;
        std::vector<int> sel;
        int n;
        bool want;
    };
    const std::vector<Case> cases = {
        {3, {1, 1, 1, 0, 0, 0}, 6, true},  {3, {0, 0, 0, 0, 1, 0}, 6, false}, {3, {0, 0, 0, 0, 0, 1}, 6, false},
        {6, {1, 1, 1, 1, 1, 1}, 6, true},  {7, {1, 1, 1, 1, 1, 1}, 6, true},  {0, {0, 0, 0, 0, 0, 0}, 6, true},
        {0, {1, 0, 0, 0, 0, 0}, 6, false}, {2, {0, 0, 1, 1, 1, 1}, 2, true},  {5, {0, 0, 0, 0, 0, 1}, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.istep);
        EXPECT_EQ(rw_kfflib::endstep(c.istep, c.sel, c.n), c.want);
    }
}

}  // namespace
