// Positioning on the first record of the asked day at or after the asked time.
#include "kff_fixture.hpp"

namespace {

using kff_test::join;
using kff_test::pad;
using kff_test::record;
using kff_test::run;
using textfields::FixedText;

const std::string fmt = "(A29,F10.3,F10.3,3E14.5)";
const std::string stop_text = "RKFF_POSIT     *** ABORTED ! DATE/TIME NOT FOUND        ***";

// Time stamps of the test data: two records of the 23rd, six of the 24th
// (one without fraction right after one with .9), two of the 25th.
const std::vector<std::string> stamps = {
    "2007-03-23T23:59:59.000000Z", "2007-03-23T23:59:59.500000Z", "2007-03-24T12:00:00.000000Z",
    "2007-03-24T12:00:00.125000Z", "2007-03-24T12:00:01.000000Z", "2007-03-24T12:00:05.900000Z",
    "2007-03-24T12:00:06Z",        "2007-03-24T12:00:07Z",        "2007-03-25T00:00:00.000000Z",
    "2007-03-25T00:00:00.500000Z",
};

std::vector<std::string> records() {
    std::vector<std::string> v;
    for (size_t i = 0; i < stamps.size(); ++i)
        v.push_back(record(stamps[i], 128.0 + static_cast<double>(i), 10.0 * static_cast<double>(i) + 0.25, 1.0,
                           -2.0, 3.5));
    return v;
}

struct Asked {
    int y, mo, d, h, mi;
    double s;
};

struct Found {
    double secpo = -1.0;
    FixedText datimpo{29, "stale"};
    float fepo = -1.0f, sph = -1.0f;
};

class PositTest : public kff_test::KffTest {
protected:
    kff_test::Outcome posit(const Asked& a, Found& f, const std::string& format = fmt) {
        return run([&] {
            rw_kfflib::read_kff_posit(reader_, a.y, a.mo, a.d, a.h, a.mi, a.s, f.secpo, f.datimpo, f.fepo, f.sph,
                                      format);
        });
    }
};

TEST_F(PositTest, StopsOnTheFirstRecordOfTheDayAtOrAfterTheTime) {
    struct Case {
        const char* what;
        Asked a;
        size_t index;         // record found
        std::string done;     // its date-time line
        std::string asked;    // the asked date-time line
    };
    const std::vector<Case> cases = {
        {"exact whole second", {2007, 3, 24, 12, 0, 1.0}, 4, " Date-time done  : 2007-03-24 12:00: 1.000000",
         " Date-time asked : 2007-03-24 12:00: 1.000000"},
        {"before the first record of the day", {2007, 3, 24, 0, 0, 0.0}, 2,
         " Date-time done  : 2007-03-24 12:00: 0.000000", " Date-time asked : 2007-03-24 00:00: 0.000000"},
        {"between two records", {2007, 3, 24, 12, 0, 0.1}, 3, " Date-time done  : 2007-03-24 12:00: 0.125000",
         " Date-time asked : 2007-03-24 12:00: 0.100000"},
        {"a record without fraction after one with", {2007, 3, 24, 12, 0, 6.5}, 7,
         " Date-time done  : 2007-03-24 12:00: 7.000000", " Date-time asked : 2007-03-24 12:00: 6.500000"},
        {"the first record", {2007, 3, 23, 0, 0, 0.0}, 0, " Date-time done  : 2007-03-23 23:59:59.000000",
         " Date-time asked : 2007-03-23 00:00: 0.000000"},
        {"exact with a fraction", {2007, 3, 23, 23, 59, 59.5}, 1, " Date-time done  : 2007-03-23 23:59:59.500000",
         " Date-time asked : 2007-03-23 23:59:59.500000"},
        {"minutes and hours in the asked time", {2007, 3, 24, 11, 59, 60.0}, 2,
         " Date-time done  : 2007-03-24 12:00: 0.000000", " Date-time asked : 2007-03-24 11:59:60.000000"},
    };
    const double secs[] = {86399.0, 86399.5, 43200.0, 43200.125, 43201.0, 43205.9, 43206.0, 43207.0, 0.0, 0.5};
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto recs = records();
        recs.push_back("END INDEXED_DATA");
        open("p", i, join(recs));
        Found f;
        auto o = posit(c.a, f);
        ASSERT_FALSE(o.ended) << o.message << o.out;
        EXPECT_EQ(f.datimpo.view(), pad(stamps[c.index], 29));
        EXPECT_DOUBLE_EQ(f.secpo, secs[c.index]);
        EXPECT_EQ(f.fepo, static_cast<float>(128.0 + static_cast<double>(c.index)));
        EXPECT_EQ(f.sph, static_cast<float>(10.0 * static_cast<double>(c.index) + 0.25));
        EXPECT_EQ(kff_test::split_lines(o.out),
                  (std::vector<std::string>{
                      " Move forward on data file until selected date-time:",
                      " Please wait...",
                      " It's done, date-time found.",
                      " Nb of vectors skipped:" + kff_test::ifield(static_cast<long>(c.index), 8),
                      c.asked,
                      c.done,
                      "     in ISO time : " + pad(stamps[c.index], 29),
                  }));
        // The next line read is the record found.
        EXPECT_EQ(next(), recs[c.index]);
        reader_.close();
    }
}

TEST_F(PositTest, SkippedRecordsAreJudgedByTheirTimeStampOnly) {
    // Records before the one asked whose number fields cannot be read are
    // passed over (only the stamp decides); the same fault in the record
    // found ends the run. A stamp that is not in the plain form is decoded
    // whole even when skipped, and its faults still stop the run.
    const std::string bad_fields = "   12x.000    1O.000";
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool found;
        std::string message;  // of the end of the run when not found
    };
    const std::vector<Case> cases = {
        {"unreadable fields on another day and earlier the same day",
         {pad("2007-03-23T12:00:00.5Z", 29) + bad_fields, pad("2007-03-24T11:00:00.25Z", 29) + bad_fields,
          pad("2007-03-24T11:59:59Z", 29) + bad_fields, record("2007-03-24T12:00:00.5Z", 128, 7, 1, 1, 1)},
         true, ""},
        {"unreadable fields in the record found",
         {pad("2007-03-24T11:00:00Z", 29) + bad_fields, pad("2007-03-24T12:00:00.5Z", 29) + bad_fields}, false,
         "conversion"},
        {"a skipped stamp with an unreadable fraction",
         {pad("2007-03-24T11:00:00.5x3Z", 29) + bad_fields, record("2007-03-24T12:00:00.5Z", 128, 7, 1, 1, 1)},
         false, "DECODE_DATISO ** ABORTED ! Input data have a bad format ***"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto lines = c.lines;
        lines.push_back("END DATA");
        open("s", i, join(lines));
        Found f;
        auto o = posit({2007, 3, 24, 12, 0, 0.0}, f);
        if (c.found) {
            EXPECT_FALSE(o.ended) << o.message;
            EXPECT_EQ(f.datimpo.view(), pad("2007-03-24T12:00:00.5Z", 29));
            EXPECT_EQ(f.fepo, 128.0f);
            EXPECT_EQ(f.sph, 7.0f);
            EXPECT_DOUBLE_EQ(f.secpo, 43200.5);
            EXPECT_NE(o.out.find(" Nb of vectors skipped:" + kff_test::ifield(static_cast<long>(c.lines.size() - 1), 8)),
                      std::string::npos)
                << o.out;
        } else {
            ASSERT_TRUE(o.ended);
            EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
        }
        reader_.close();
    }
}

TEST_F(PositTest, LastTimeReadOfAPlainStampSkippedWithoutItsFraction) {
    // The last record is skipped on its whole seconds; the line of the end
    // of the run still shows its fraction.
    open("l.kff", join({record("2007-03-24T10:00:00.25Z", 1, 1, 1, 1, 1), record("2007-03-24T10:30:07.75Z", 1, 1, 1, 1, 1),
                        "END DATA"}));
    Found f;
    auto o = posit({2007, 3, 24, 12, 0, 0.0}, f);
    ASSERT_TRUE(o.ended);
    const auto lines = kff_test::split_lines(o.out);
    ASSERT_EQ(lines.size(), 5u) << o.out;
    EXPECT_EQ(lines[3], " Last time read  : 2007-03-24 10:30: 7.750000");
}

TEST_F(PositTest, NoQualifyingRecordStopsTheRun) {
    struct Case {
        const char* what;
        Asked a;
        std::vector<std::string> tail;  // what follows the records
        std::string last;               // the "Last time read" line
    };
    const std::string last_rec = " Last time read  : 2007-03-25 00:00: 0.500000";
    const std::vector<Case> cases = {
        {"after the last record of the day", {2007, 3, 24, 12, 0, 7.5}, {"END INDEXED_DATA"}, last_rec},
        {"absent day", {2007, 3, 26, 0, 0, 0.0}, {"END DATA and more"}, last_rec},
        {"day before the data", {2007, 3, 22, 0, 0, 0.0}, {"END KESTAL_FORMAT_FILE"}, last_rec},
        {"end marker with blank column 23", {2007, 3, 26, 0, 0, 0.0}, {"END KESTAL_FORMAT_FILE  x"}, last_rec},
        {"end of the file without marker", {2007, 3, 26, 0, 0, 0.0}, {}, last_rec},
        {"nothing after the marker is read", {2007, 3, 26, 0, 0, 0.0},
         {"END INDEXED_DATAX", record("2007-03-26T00:00:00Z", 1, 1, 1, 1, 1)}, last_rec},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto recs = records();
        recs.insert(recs.end(), c.tail.begin(), c.tail.end());
        open("n", i, join(recs));
        Found f;
        auto o = posit(c.a, f);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.message, stop_text);
        const auto lines = kff_test::split_lines(o.out);
        ASSERT_EQ(lines.size(), 5u) << o.out;
        EXPECT_EQ(lines[3], c.last);
        EXPECT_EQ(lines[4], " Date/time not found in data file, program aborted !");
        reader_.close();
    }

    // No record at all before the marker: the last-time line says so.
    open("empty.kff", join({"END INDEXED_DATA"}));
    Found f;
    auto o = posit({2007, 3, 24, 12, 0, 9.25}, f);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.message, stop_text);
    EXPECT_EQ(kff_test::split_lines(o.out),
              (std::vector<std::string>{
                  " Move forward on data file until selected date-time:",
                  " Please wait...",
                  " Date-time asked : 2007-03-24 12:00: 9.250000",
                  " Last time read  : none, no record in the data section",
                  " Date/time not found in data file, program aborted !",
              }));
}

TEST_F(PositTest, KestalMarkerWithTextInColumn23IsReadAsARecord) {
    // The line is then decoded as a record; its "time stamp" has no Z.
    auto recs = records();
    recs.push_back("END KESTAL_FORMAT_FILEX");
    open("k.kff", join(recs));
    Found f;
    auto o = posit({2007, 3, 26, 0, 0, 0.0}, f);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.message, "DECODE_DATISO  *** ABORTED ! ERROR ON ISO DATE, NO Z    ***");
}

TEST_F(PositTest, BadRecordsAndFormatsEndTheRunNamingTheFile) {
    struct Case {
        const char* what;
        std::string format;
        std::string line;
        std::string in_message;
    };
    const std::string good = record("2007-03-24T12:00:00Z", 128, 1, 1, 1, 1);
    const std::vector<Case> cases = {
        {"letters in the frequency", fmt, pad("2007-03-24T12:00:00Z", 29) + "   12x.000    10.000", "conversion"},
        {"letters in the spin phase", fmt, pad("2007-03-24T12:00:00Z", 29) + "   128.000    1O.000", "conversion"},
        {"format cannot be parsed", "(A29,F10.3", good, "(A29,F10.3"},
        {"format does not start with a text", "(F10.3,A29,4F10.3)", good, "(F10.3,A29,4F10.3)"},
        {"format too short for a record", "(A29,F10.3,F10.3)", good, "(A29,F10.3,F10.3)"},
        {"integer field in a record", "(A29,I10,F10.3,3E14.5)", good, "(A29,I10,F10.3,3E14.5)"},
        {"all-blank format", "   ", good, "record format"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        open("b", i, join({c.line, "END DATA"}));
        Found f;
        auto o = posit({2007, 3, 24, 12, 0, 0.0}, f, c.format);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.status, textfields::fatal_status);
        EXPECT_NE(o.message.find(path_), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(c.in_message), std::string::npos) << o.message;
        reader_.close();
    }
}

TEST_F(PositTest, RecordFormatIsCheckedOnTheFirstRecordRead) {
    // The opening lines come before the diagnostic of a bad format.
    open("late.kff", join({record("2007-03-24T12:00:00Z", 128, 1, 1, 1, 1), "END DATA"}));
    Found f;
    auto o = posit({2007, 3, 24, 12, 0, 0.0}, f, "(A29,F10.3)");
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, textfields::fatal_status);
    EXPECT_EQ(kff_test::split_lines(o.out),
              (std::vector<std::string>{" Move forward on data file until selected date-time:", " Please wait..."}));
    reader_.close();

    // No record in the data section: the format is never applied.
    open("none.kff", join({"END INDEXED_DATA"}));
    o = posit({2007, 3, 24, 12, 0, 0.0}, f, "(F10.3,A29)");
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.message, stop_text);
}

TEST_F(PositTest, OddLinesAreReadAsTheFormatSays) {
    // CRLF line ends, a line far longer than 255 columns, touching fields.
    const std::string touching = "(A27,2X,F6.1,F6.1,3F4.1)";
    const std::string l1 = pad("2007-03-24T12:00:00.000000Z", 29) + " 128.0  45.5 1.0 2.0 3.0" +
                           std::string(400, '#');
    const std::string l2 = "2007-03-24T12:00:00.250000Zxx   8.0-123.5-1.0-2.0-3.0";
    open("odd.kff", join({l1, l2, "END INDEXED_DATA"}, "\r\n"));
    Found f;
    auto o = posit({2007, 3, 24, 12, 0, 0.2}, f, touching);
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(f.datimpo.view(), "2007-03-24T12:00:00.250000Z  ");
    EXPECT_EQ(f.fepo, 8.0f);
    EXPECT_EQ(f.sph, -123.5f);
    EXPECT_DOUBLE_EQ(f.secpo, 43200.25);
    EXPECT_EQ(next(), l2);
}

TEST_F(PositTest, StepsBackAlsoOnALineThatCrossesAReadBuffer) {
    // 40000 records at 128 Hz of one day; the records found lie around the
    // 64 KiB, 1 MiB and 2 MiB offsets of the file.
    std::vector<std::string> recs;
    for (int i = 0; i < 40000; ++i) {
        char b[40];
        const long us = static_cast<long>(i) * 15625 / 2;
        std::snprintf(b, sizeof b, "2007-03-24T10:%02ld:%02ld.%06ldZ", us / 60000000, us / 1000000 % 60,
                      us % 1000000);
        recs.push_back(record(b, 128.0, 0.0, 0.0, 0.0, 0.0));
    }
    recs.push_back("END INDEXED_DATA");
    open("big.kff", join(recs));
    reader_.close();
    const long len = static_cast<long>(recs[0].size()) + 1;
    for (long off : {1L << 16, 1L << 20, 2L << 20}) {
        for (long k = off / len - 1; k <= off / len + 1; ++k) {
            SCOPED_TRACE(k);
            ASSERT_TRUE(reader_.open(path_));
            const long us = k * 15625 / 2;
            Found f;
            auto o = posit({2007, 3, 24, 10, static_cast<int>(us / 60000000), (us % 60000000) / 1e6 - 1e-7}, f);
            ASSERT_FALSE(o.ended) << o.message;
            EXPECT_EQ(f.datimpo.view(), recs[static_cast<size_t>(k)].substr(0, 29));
            EXPECT_EQ(next(), recs[static_cast<size_t>(k)]);
            EXPECT_EQ(next(), recs[static_cast<size_t>(k) + 1]);
            reader_.close();
        }
    }
}

TEST_F(PositTest, WholeFileFromHeaderToTheFirstWindowRecord) {
    std::vector<std::string> v = {"preamble", "START MANDATORY_PARAMETERS"};
    auto hdr = kff_test::default_header();
    v.insert(v.end(), hdr.begin(), hdr.end());
    v.push_back("START CONSTANT_DATA");
    auto con = kff_test::con_section(std::vector<kff_test::ConEntry>(1));
    v.insert(v.end(), con.begin(), con.end());
    auto recs = records();
    v.insert(v.end(), recs.begin(), recs.end());
    v.push_back("END INDEXED_DATA");
    open("whole.kff", join(v));

    FixedText fileid(32), credate(32), mission(32), satname(32), expename(32), expemode(32), mea_type(32),
        datalabel(32), dataunits(32), datacoord(32), dataformat(64), subtitle(64);
    int satnum = 0, i17 = 0, i34 = 0, nbcon = 0;
    std::vector<FixedText> timecon(100, FixedText(29));
    std::vector<double> spinper(100);
    std::vector<float> spinra(100), spinde(100);
    Found f;
    auto o = run([&] {
        rw_kfflib::rkff_header(reader_, fileid, credate, mission, satname, satnum, expename, expemode, mea_type,
                               datalabel, dataunits, datacoord, i17, i34, dataformat, subtitle);
        rw_kfflib::read_kff_con_data(reader_, nbcon, timecon, spinper, spinra, spinde);
        rw_kfflib::read_kff_posit(reader_, 2007, 3, 24, 12, 0, 0.0, f.secpo, f.datimpo, f.fepo, f.sph, dataformat);
    });
    ASSERT_FALSE(o.ended) << o.message;
    EXPECT_EQ(spinper[0], 4.0);
    EXPECT_EQ(f.datimpo.view(), pad(stamps[2], 29));
    EXPECT_NE(o.out.find(" Nb of vectors skipped:       2\n"), std::string::npos) << o.out;
    EXPECT_EQ(next(), recs[2]);
}

}  // namespace
