// TT2000 of POSIX microsecond times and back, around leap seconds and past the table.
#include <gtest/gtest.h>

#include <vector>

#include "cdflib/tt2000.hpp"

namespace {

using cdflib::tt2000_from_us;
using cdflib::utc_text_of_tt2000;

constexpr std::int64_t s = 1000000;   // microseconds

struct Case {
    const char* utc;
    std::int64_t us;         // POSIX microseconds
    std::int64_t tt2000;     // nanoseconds
};

// TT2000 0 is 2000-01-01T11:58:55.816 UTC (TT = UTC + 32 s + 32.184 s then);
// the leap second at the end of 2016 puts 2 s of TT2000 between
// 23:59:59 and 00:00:00.
constexpr Case cases[] = {
    {"2000-01-01T11:58:55.816000", 946727935816000, 0},
    {"2000-01-01T12:00:00.000000", 946728000 * s, 64184000000},
    {"2016-12-31T23:59:59.000000", 1483228799 * s, 536500867184000000},
    {"2016-12-31T23:59:59.999999", 1483228799 * s + 999999, 536500868183999000},
    {"2017-01-01T00:00:00.000000", 1483228800 * s, 536500869184000000},
    {"2015-06-30T23:59:59.000000", 1435708799 * s, 488980866184000000},
    {"2015-07-01T00:00:00.000000", 1435708800 * s, 488980868184000000},
    {"1972-01-01T00:00:00.000000", 63072000 * s, -883655957816000000},
};

TEST(Tt2000, KnownInstantsBothWays) {
    for (const Case& c : cases) {
        EXPECT_EQ(tt2000_from_us(c.us), c.tt2000) << c.utc;
        EXPECT_EQ(utc_text_of_tt2000(c.tt2000), c.utc);
        EXPECT_EQ(cdflib::utc_text_of_us(c.us), c.utc);
    }
}

TEST(Tt2000, TheLeapSecondItselfReadsAsSecondSixty) {
    // No POSIX time names it; the TT2000 second between 23:59:59 and 00:00:00 is it.
    EXPECT_EQ(utc_text_of_tt2000(536500868184000000), "2016-12-31T23:59:60.000000");
    EXPECT_EQ(utc_text_of_tt2000(536500868684000123), "2016-12-31T23:59:60.500000");
    EXPECT_EQ(utc_text_of_tt2000(488980867184000000), "2015-06-30T23:59:60.000000");
}

TEST(Tt2000, EveryMicrosecondComesBackAcrossTheTable) {
    // A run of times either side of every leap second of the table, a step of 7812.5 us rounded as samples are.
    for (const cdflib::LeapRow& r : cdflib::leap_seconds()) {
        if (r.drift_s != 0.0) continue;
        std::vector<std::int64_t> us, tt(2000);
        for (int i = 0; i < 2000; ++i) us.push_back(r.from_us - 1000 * 7812500LL / 1000 + (i * 7812500LL + 500) / 1000);
        cdflib::tt2000_from_us(us, tt);
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(tt[i], tt2000_from_us(us[i])) << r.year;
            ASSERT_EQ(utc_text_of_tt2000(tt[i]), cdflib::utc_text_of_us(us[i])) << r.year << " " << i;
        }
    }
}

TEST(Tt2000, TimesPastTheKnownEndAreCountedAndWrittenWithTheLastOffset) {
    const std::int64_t end = cdflib::known_until_us;
    const std::vector<std::int64_t> us = {end - 1, end, end + 86400 * s * 400, cdflib::tt2000_fill};
    std::vector<std::int64_t> tt(us.size());
    EXPECT_EQ(cdflib::tt2000_from_us(us, tt), 2);   // the fill value is no time
    EXPECT_EQ(tt[2] - tt[1], 86400LL * 400 * 1000000000);
    EXPECT_EQ(utc_text_of_tt2000(tt[2]), "2027-02-05T00:00:00.000000");
    EXPECT_EQ(tt[3], cdflib::tt2000_fill);
    EXPECT_EQ(cdflib::tai_minus_utc_ns(end + s), 37000000000);
}

TEST(Tt2000, TimesBeyondItsReachBecomeTheFillValue) {
    const std::vector<std::int64_t> us = {INT64_MAX, INT64_MIN + 1, 0};
    std::vector<std::int64_t> tt(us.size());
    std::int64_t bad = 0;
    cdflib::tt2000_from_us(us, tt, &bad);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(tt[0], cdflib::tt2000_fill);
    EXPECT_EQ(tt[1], cdflib::tt2000_fill);
    EXPECT_EQ(utc_text_of_tt2000(tt[2]), "1970-01-01T00:00:00.000000");
}

TEST(Tt2000, TableEndsWhereTheHeaderSaysItDoes) {
    const cdflib::LeapRow& last = cdflib::leap_seconds().back();
    EXPECT_EQ(last.year * 10000 + last.month * 100 + last.day, cdflib::last_leap_second_date);
    EXPECT_EQ(last.offset_s, 37.0);
    EXPECT_GT(cdflib::known_until_us, last.from_us);
}

}  // namespace
