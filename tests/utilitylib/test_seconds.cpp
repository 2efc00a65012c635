#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "run_capture.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;
using utiltest::run;

namespace {

struct Split {
    int njul = -9, ih = -9, im = -9, is = -9, ims = -9, imicro = -9;
};

TEST(Codecsec, SecondCounts) {
    double sd = 0;
    utilitylib::codecsecdbl(1, 1, 1, 1, 500, 0, sd);
    EXPECT_EQ(sd, 90061.5);
    utilitylib::codecsecdbl(0, 12, 5, 9, 123, 456, sd);
    EXPECT_DOUBLE_EQ(sd, 43509.123456);
    // Day counts of this century pass 2^31 seconds: the whole seconds must not wrap.
    utilitylib::codecsecdbl(25000, 0, 0, 1, 0, 0, sd);
    EXPECT_EQ(sd, 2160000001.0);
    float sf = 0;
    utilitylib::codecsec(0, 23, 59, 59, 500, 0, sf);
    EXPECT_EQ(sf, 86399.5f);
    utilitylib::codecsec(25000, 0, 0, 0, 0, 0, sf);
    EXPECT_EQ(sf, 2160000000.0f);
}

TEST(Codecsecinv, SplitsCounts) {
    struct Case {
        double sec;
        Split expect;
    };
    const Case cases[] = {
        {90061.5, {1, 1, 1, 1, 500, 0}},
        {0.0, {0, 0, 0, 0, 0, 0}},
        {86399.75, {0, 23, 59, 59, 750, 0}},
        {172800.0, {2, 0, 0, 0, 0, 0}},
        {43509.125, {0, 12, 5, 9, 125, 0}},
        {3600.0009765625, {0, 1, 0, 0, 0, 976}},
    };
    for (const auto& c : cases) {
        Split s;
        utilitylib::codecsecdblinv(c.sec, s.njul, s.ih, s.im, s.is, s.ims, s.imicro);
        EXPECT_EQ(s.njul, c.expect.njul) << c.sec;
        EXPECT_EQ(s.ih, c.expect.ih) << c.sec;
        EXPECT_EQ(s.im, c.expect.im) << c.sec;
        EXPECT_EQ(s.is, c.expect.is) << c.sec;
        EXPECT_EQ(s.ims, c.expect.ims) << c.sec;
        EXPECT_EQ(s.imicro, c.expect.imicro) << c.sec;
    }
    Split s;
    utilitylib::codecsecinv(90061.5f, s.njul, s.ih, s.im, s.is, s.ims, s.imicro);
    EXPECT_EQ(s.njul, 1);
    EXPECT_EQ(s.ih, 1);
    EXPECT_EQ(s.im, 1);
    EXPECT_EQ(s.is, 1);
    EXPECT_EQ(s.ims, 500);
    EXPECT_EQ(s.imicro, 0);
}

TEST(Codecsecinv, RoundTripOfWholeMilliseconds) {
    for (int njul : {0, 1, 20901, 24000}) {
        for (int ms = 0; ms < 86400000; ms += 7777777) {
            const int ih = ms / 3600000, im = ms / 60000 % 60, is = ms / 1000 % 60, ims = ms % 1000;
            double sec = 0;
            utilitylib::codecsecdbl(njul, ih, im, is, ims, 0, sec);
            Split s;
            utilitylib::codecsecdblinv(sec + 4e-4, s.njul, s.ih, s.im, s.is, s.ims, s.imicro);
            ASSERT_EQ(s.njul, njul);
            ASSERT_EQ(s.ih, ih);
            ASSERT_EQ(s.im, im);
            ASSERT_EQ(s.is, is);
            ASSERT_EQ(s.ims, ims) << njul << ' ' << ms;
        }
    }
}

TEST(Codecsecinv, NegativeOrUnsplittableStops) {
    Split s;
    const std::string dbl_stop = "CODECSECDBLINV *** ABORTED ! SECDBL < 0                 ***";
    const std::string flt_stop = "CODECSECINV    *** ABORTED ! DECSEC < 0                 ***";
    for (double v : {-0.001, -86400.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300}) {
        auto o = run([&] { utilitylib::codecsecdblinv(v, s.njul, s.ih, s.im, s.is, s.ims, s.imicro); });
        EXPECT_TRUE(o.stopped_with(dbl_stop)) << v;
        EXPECT_EQ(o.stdout_text, "");
        o = run([&] {
            utilitylib::codecsecinv(static_cast<float>(v), s.njul, s.ih, s.im, s.is, s.ims, s.imicro);
        });
        EXPECT_TRUE(o.stopped_with(flt_stop)) << v;
    }
}

TEST(EncodeDatiso, LongAndShortForms) {
    FixedText t27(27);
    utilitylib::encode_datiso(2007, 3, 24, 12, 5, 9, 123, 456, t27);
    EXPECT_EQ(t27.view(), "2007-03-24T12:05:09.123456Z");
    FixedText t24(24);
    utilitylib::encode_datiso(2007, 3, 24, 12, 5, 9, 123, -1, t24);
    EXPECT_EQ(t24.view(), "2007-03-24T12:05:09.123Z");
    FixedText t29(29, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    utilitylib::encode_datiso(1950, 1, 1, 0, 0, 0, 0, 0, t29);
    EXPECT_EQ(t29.view(), "1950-01-01T00:00:00.000000Z  ");
    utilitylib::encode_datiso(2007, 3, 24, 1, 2, 3, 4, -7, t29);
    EXPECT_EQ(t29.view(), "2007-03-24T01:02:03.004Z     ");
}

TEST(EncodeDatiso, ShortTextsStop) {
    FixedText t24(24), t23(23), t26(26);
    auto o = run([&] { utilitylib::encode_datiso(2007, 3, 24, 12, 5, 9, 123, 0, t24); });
    EXPECT_TRUE(o.stopped_with("ENCODE_DATISO  *** ABORTED ! DATISO < 27 CHARACTERS     ***"));
    EXPECT_EQ(o.stdout_text, " *** ABORTED !\n");
    o = run([&] { utilitylib::encode_datiso(2007, 3, 24, 12, 5, 9, 123, 5, t26); });
    EXPECT_TRUE(o.stopped_with("ENCODE_DATISO  *** ABORTED ! DATISO < 27 CHARACTERS     ***"));
    o = run([&] { utilitylib::encode_datiso(2007, 3, 24, 12, 5, 9, 123, -1, t23); });
    EXPECT_TRUE(o.stopped_with("ENCODE_DATISO  *** ABORTED ! DATISO < 24 CHARACTERS     ***"));
    EXPECT_EQ(o.stdout_text, " *** error in encode_datiso\n *** ABORTED !\n");
}

TEST(EncodeDatpat, DisplayForm) {
    FixedText t(27);
    auto o = run([&] { utilitylib::encode_datpat(2007, 3, 24, 12, 5, 9, 123, 456, t); });
    EXPECT_EQ(t.view(), "2007-03-24 12:05:09.123456 ");
    EXPECT_EQ(o.stdout_text, "");
    FixedText shorter(24);
    utilitylib::encode_datpat(2007, 3, 24, 12, 5, 9, 123, -1, shorter);
    EXPECT_EQ(shorter.view(), "2007-03-24 12:05:09.123 ");
    FixedText longer(30, "------------------------------");
    utilitylib::encode_datpat(2007, 3, 24, 12, 5, 9, 123, 456, longer);
    EXPECT_EQ(longer.view(), "2007-03-24 12:05:09.123456    ");
}

TEST(AddsecDatiso, DoublePrecision) {
    struct Case {
        std::string in;
        double dsec;
        std::string out;
    };
    const Case cases[] = {
        {"2007-12-31T23:59:59.000000Z", 2.0, "2008-01-01T00:00:01.000000Z"},
        {"2004-02-28T23:59:59Z", 1.0, "2004-02-29T00:00:00.000000Z"},
        {"2003-02-28T23:59:59Z", 1.0, "2003-03-01T00:00:00.000000Z"},
        {"2007-03-24Z", 3.0 * 86400.0 + 3661.25, "2007-03-27T01:01:01.250000Z"},
        {"2007-03-24T12:00:00.500000Z", -43200.25, "2007-03-24T00:00:00.250000Z"},
        {"2007-03-24T12:00:00Z", 0.0, "2007-03-24T12:00:00.000000Z"},
    };
    for (const auto& c : cases) {
        FixedText out(27);
        auto o = run([&] { utilitylib::addsecdbl_datiso(c.in, c.dsec, out); });
        ASSERT_FALSE(o.exit) << c.in << ": " << o.exit->message;
        EXPECT_EQ(out.view(), c.out) << c.in << " + " << c.dsec;
        EXPECT_EQ(o.stdout_text, "");
    }
}

TEST(AddsecDatiso, NegativeBeyondTheDayStops) {
    FixedText out(27);
    auto o = run([&] { utilitylib::addsecdbl_datiso("2007-03-24T00:00:10Z", -10.5, out); });
    EXPECT_TRUE(o.stopped_with("CODECSECDBLINV *** ABORTED ! SECDBL < 0                 ***"));
    o = run([&] { utilitylib::addsec_datiso("2007-03-24T00:00:10Z", -10.5f, out); });
    EXPECT_TRUE(o.stopped_with("CODECSECINV    *** ABORTED ! DECSEC < 0                 ***"));
}

TEST(AddsecDatiso, SinglePrecisionPrintsTheNewTime) {
    FixedText out(27);
    auto o = run([&] { utilitylib::addsec_datiso("2007-12-31T23:59:30.250000Z", 40.5f, out); });
    ASSERT_FALSE(o.exit);
    EXPECT_EQ(out.view(), "2008-01-01T00:00:10.750000Z");
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 4), " bis");
    int h = -1, m = -1, s = -1, ms = -1, mc = -1;
    ASSERT_EQ(std::sscanf(lines[0].c_str() + 4, "%d %d %d %d %d", &h, &m, &s, &ms, &mc), 5);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(ms, 750);
    EXPECT_EQ(mc, 0);
}

TEST(ComparDatiso, DifferenceInSeconds) {
    struct Case {
        std::string a, b;
        double diff;
    };
    const Case cases[] = {
        {"2007-03-24T12:00:00Z", "2007-03-25T12:00:01Z", 86401.0},
        {"2007-03-25T12:00:01Z", "2007-03-24T12:00:00Z", -86401.0},
        {"2007-12-31T23:59:59.500000Z", "2008-01-01T00:00:00.250000Z", 0.75},
        {"2000-01-01Z", "2001-01-01Z", 366.0 * 86400.0},
        {"1950-01-01Z", "2007-03-24Z", 20901.0 * 86400.0},
    };
    for (const auto& c : cases) {
        double d = 0;
        utilitylib::compar_datiso(c.a, c.b, d);
        EXPECT_DOUBLE_EQ(d, c.diff) << c.a << " -> " << c.b;
    }
}

TEST(Gdatime, LocalClock) {
    // The reading is bracketed by two readings of the same clock the routine
    // asks (time()), so no second boundary can make it disagree; the fine
    // clock of std::chrono may already be in the next second while time()
    // is not. Two zones: UTC, and one five hours east, which shows the
    // routine gives local time and not UTC.
    struct Case {
        const char* tz;
        long offset;
    };
    const Case cases[] = {{"UTC", 0}, {"XYZ-5", 5 * 3600}};
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        const std::time_t before = std::time(nullptr);
        int y, mo, d, h, mi, s;
        utilitylib::gdatime(y, mo, d, h, mi, s);
        const std::time_t after = std::time(nullptr);
        // The fields read back as a UTC calendar date, less the zone's offset.
        const auto day = std::chrono::sys_days{std::chrono::year{y} / mo / d};
        const std::time_t read = static_cast<std::time_t>(day.time_since_epoch() / std::chrono::seconds{1}) +
                                 h * 3600 + mi * 60 + s - c.offset;
        EXPECT_LE(before, read) << c.tz;
        EXPECT_LE(read, after) << c.tz;
        EXPECT_TRUE(mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 &&
                    s >= 0 && s <= 60)
            << c.tz;
    }
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
