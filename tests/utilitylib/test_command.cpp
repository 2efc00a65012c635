// The one ISO 8601 reading of the commands' time options: the forms taken,
// offsets taken away across days and years, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "utilitylib/command.hpp"

using utilitylib::parse_iso8601;

TEST(Iso8601, FormsAndOffsetsGiveTheUtcTime) {
    struct Case {
        const char* typed;
        const char* utc;
    };
    for (const Case& c : {
             Case{"2001-09-24T10:01:00Z", "2001-09-24T10:01:00Z"},
             Case{"2001-09-24t10:01z", "2001-09-24T10:01:00Z"},
             Case{"2001-09-24", "2001-09-24T00:00:00Z"},
             Case{"2001-09-24 10:01:02,5", "2001-09-24T10:01:02.5Z"},
             Case{"2001-09-24T10:01:02.000001-00:00", "2001-09-24T10:01:02.000001Z"},
             Case{"2001-01-01T01:30:00+0200", "2000-12-31T23:30:00Z"},    // back over a year
             Case{"2000-02-28T23:00:00.50-01", "2000-02-29T00:00:00.50Z"},  // forward onto a leap day
             Case{"1999-12-31T23:59:59.999999-00:01", "2000-01-01T00:00:59.999999Z"},
         }) {
        std::string why;
        const auto t = parse_iso8601(c.typed, &why);
        ASSERT_TRUE(t) << c.typed << ": " << why;
        EXPECT_EQ(t->text(), c.utc) << c.typed;
    }
    // Microseconds since 1970 (the Python face's times).
    EXPECT_EQ(parse_iso8601("1970-01-01T00:00:00.000001Z")->unix_microseconds(), 1);
    EXPECT_EQ(parse_iso8601("2001-09-24T10:00:00Z")->unix_microseconds(), 1001325600LL * 1000000);
    EXPECT_EQ(parse_iso8601("1969-12-31T23:59:59.5Z")->unix_microseconds(), -500000);
}

TEST(Iso8601, RefusalsSayWhatIsWrong) {
    struct Case {
        const char* typed;
        const char* why;
    };
    for (const Case& c : {
             Case{"", "the form is"}, Case{"2001-9-24", "the form is"}, Case{"2001-09-24T10", "the form is"},
             Case{"2001-09-24T10:01:00.", "the form is"}, Case{"2001-09-24T10:01:00Zx", "the form is"},
             Case{"2001-09-24T10:01:00+5", "the form is"}, Case{"2001-09-24  10:01", "the form is"},
             Case{"2001-13-01", "month 13"}, Case{"2001-02-29", "day 29 of month 2"},
             Case{"1900-02-29T00:00", "day 29 of month 2"}, Case{"2001-09-24T24:00", "hour 24"},
             Case{"2001-09-24T10:60", "minute 60"}, Case{"2001-12-31T23:59:60Z", "second 60"},
             Case{"2001-09-24T10:01:00.1234567Z", "finer than the microsecond"},
             Case{"2001-09-24T10:01:00+24:00", "offset out of range"},
             Case{"9999-12-31T23:00-02:00", "four digits"},
         }) {
        std::string why;
        EXPECT_FALSE(parse_iso8601(c.typed, &why)) << c.typed;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.typed << ": " << why;
    }
    EXPECT_EQ(utilitylib::iso8601_refusal("--start", "2001-13-01", "month 13"),
              "--start: not an ISO 8601 time \"2001-13-01\": month 13");
}
