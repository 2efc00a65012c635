#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "run_capture.hpp"
#include "utilitylib/dates.hpp"

using utiltest::run;
namespace chr = std::chrono;

namespace {

// Day count from 1950 by the standard library's civil calendar.
int civil_jd50(int y, int m, int d) {
    const chr::sys_days day{chr::year{y} / chr::month{static_cast<unsigned>(m)} / chr::day{static_cast<unsigned>(d)}};
    const chr::sys_days origin{chr::year{1950} / chr::January / chr::day{1}};
    return static_cast<int>((day - origin).count());
}

TEST(Coleapyear, GregorianRule) {
    struct Case {
        int year, leap;
    };
    for (const Case c : {Case{1900, 0}, Case{2000, 1}, Case{2004, 1}, Case{2100, 0}, Case{2003, 0}, Case{2400, 1}}) {
        int leap = -1;
        utilitylib::coleapyear(c.year, leap);
        EXPECT_EQ(leap, c.leap) << c.year;
    }
    for (int y = 1900; y <= 3000; ++y) {
        int leap = -1;
        utilitylib::coleapyear(y, leap);
        ASSERT_EQ(leap == 1, chr::year{y}.is_leap()) << y;
    }
}

TEST(Coleapyear, Before1900Stops) {
    int leap = 0;
    auto o = run([&] { utilitylib::coleapyear(1899, leap); });
    EXPECT_TRUE(o.stopped_with("COLEAPYEAR\t   *** ABORTED ! IYEAR < 1900               ***"));
    EXPECT_EQ(o.stdout_text, " *** coleapyear: iyear must be such as 19XX\n");
}

TEST(Codoty, DayOfYear) {
    struct Case {
        int m, d, y, doy;
    };
    for (const Case c : {Case{2, 29, 2004, 60}, Case{12, 31, 2004, 366}, Case{12, 31, 2003, 365}, Case{1, 1, 1900, 1},
                         Case{3, 1, 1900, 60}, Case{3, 24, 2007, 83}, Case{3, 0, 2007, 59}, Case{1, -5, 2007, -5}}) {
        int doy = -99;
        utilitylib::codoty(c.m, c.d, c.y, doy);
        EXPECT_EQ(doy, c.doy) << c.y << '-' << c.m << '-' << c.d;
    }
}

TEST(Codoty, Errors) {
    int doy = 0;
    auto o = run([&] { utilitylib::codoty(2, 29, 2003, doy); });
    EXPECT_TRUE(o.stopped_with("CODOTY  \t   *** ABORTED ! WRONG NUMBER OF DAYS       ***"));
    ASSERT_EQ(o.lines().size(), 1u);
    EXPECT_NE(o.stdout_text.find("***/ THIS MONTH HAS ONLY"), std::string::npos);
    EXPECT_NE(o.stdout_text.find(" 28"), std::string::npos);
    EXPECT_NE(o.stdout_text.find("DAYS"), std::string::npos);

    o = run([&] { utilitylib::codoty(4, 31, 2004, doy); });
    EXPECT_TRUE(o.stopped_with("CODOTY  \t   *** ABORTED ! WRONG NUMBER OF DAYS       ***"));
    EXPECT_NE(o.stdout_text.find(" 30"), std::string::npos);

    for (int m : {0, 13, -1}) {
        o = run([&] { utilitylib::codoty(m, 1, 2004, doy); });
        EXPECT_TRUE(o.stopped_with("CODOTY  \t   *** ABORTED ! IMONTH MUST BE >1 AND <12  ***")) << m;
        EXPECT_EQ(o.stdout_text, " imonth must be between 1 or 12\n");
    }

    // The year is checked first.
    o = run([&] { utilitylib::codoty(13, 1, 1800, doy); });
    EXPECT_TRUE(o.stopped_with("COLEAPYEAR\t   *** ABORTED ! IYEAR < 1900               ***"));
}

TEST(Cdatdoty, DateOfDayOfYear) {
    int m = 0, d = 0;
    utilitylib::cdatdoty(366, 2004, m, d);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
    // Every day of a common and a leap year against codoty and the civil calendar.
    for (int y : {1900, 2003, 2004}) {
        const int n = chr::year{y}.is_leap() ? 366 : 365;
        for (int doy = 1; doy <= n; ++doy) {
            utilitylib::cdatdoty(doy, y, m, d);
            ASSERT_EQ(civil_jd50(y, m, d) - civil_jd50(y, 1, 1) + 1, doy) << y << ' ' << doy;
            int back = 0;
            utilitylib::codoty(m, d, y, back);
            ASSERT_EQ(back, doy);
        }
    }
}

TEST(Cdatdoty, Errors) {
    int m = 0, d = 0;
    auto o = run([&] { utilitylib::cdatdoty(366, 2003, m, d); });
    EXPECT_TRUE(o.stopped_with("CDATDOTY  \t   *** ABORTED ! THIS YEAR HAS 365 DAYS     ***"));
    auto lines = o.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("2003 is not a leap year"), std::string::npos);
    EXPECT_EQ(lines[1], " no more 365 day");

    for (int doy : {0, -3}) {
        o = run([&] { utilitylib::cdatdoty(doy, 2004, m, d); });
        EXPECT_TRUE(o.stopped_with("CDATDOTY  \t   *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***"));
        EXPECT_EQ(o.stdout_text, " day of the year must be grather than 0\n");
    }

    // No 13th month: a day beyond 366 is refused.
    o = run([&] { utilitylib::cdatdoty(367, 2004, m, d); });
    EXPECT_TRUE(o.stopped_with("CDATDOTY  \t   *** ABORTED ! THIS YEAR HAS 366 DAYS     ***"));
}

TEST(Cojd, DayCounts) {
    struct Case {
        int y, m, d, jd50;
    };
    for (const Case c : {Case{1950, 1, 1, 0}, Case{2000, 1, 1, 18262}, Case{2007, 3, 24, 20901},
                         Case{1999, 12, 31, 18261}, Case{3000, 12, 31, 383869}, Case{1950, 12, 31, 364}}) {
        int n50 = -1, n00 = -1;
        utilitylib::cojd50(c.y, c.m, c.d, n50);
        utilitylib::cojd00(c.y, c.m, c.d, n00);
        EXPECT_EQ(n50, c.jd50) << c.y << '-' << c.m << '-' << c.d;
        EXPECT_EQ(n00, c.jd50 - 18262);
    }
    int n00 = 0;
    utilitylib::cojd00(2007, 3, 24, n00);
    EXPECT_EQ(n00, 2639);
    utilitylib::cojd00(1999, 12, 31, n00);
    EXPECT_EQ(n00, -1);
}

TEST(Cojd, Before1950Stops) {
    int n = 0;
    auto o = run([&] { utilitylib::cojd50(1949, 12, 31, n); });
    EXPECT_TRUE(o.stopped_with("COJD50         *** ABORTED ! IYEAR MUST BE > 1950       ***"));
    EXPECT_EQ(o.stdout_text, " *** cojd50: iyear must be grather than 1950\n");
    o = run([&] { utilitylib::cojd00(1949, 12, 31, n); });
    EXPECT_TRUE(o.stopped_with("COJD00         *** ABORTED ! IYEAR MUST BE > 1950       ***"));
    EXPECT_EQ(o.stdout_text, " *** cojd00:iyear must be grather than 1950\n");
}

TEST(Cojd, HugeYearIsRefusedNotWrapped) {
    int n = 0;
    auto o = run([&] { utilitylib::cojd50(2000000000, 1, 1, n); });
    ASSERT_TRUE(o.exit);
    EXPECT_EQ(o.exit->status, 0);
    EXPECT_EQ(o.exit->message.substr(0, 15), "COJD50         ");
    // The last year whose count still fits is accepted and agrees with the civil calendar
    // on the day count difference across it.
    int a = 0, b = 0;
    utilitylib::cojd50(5000000, 1, 1, a);
    utilitylib::cojd50(5000001, 1, 1, b);
    EXPECT_EQ(b - a, chr::year{5000000}.is_leap() ? 366 : 365);
}

TEST(Cdatjd50, InvertsCojd50OnEveryDay1950To3000) {
    const chr::sys_days origin{chr::year{1950} / chr::January / chr::day{1}};
    for (int n = 0; n <= 383869; ++n) {
        int y = 0, m = 0, d = 0;
        utilitylib::cdatjd50(n, y, m, d);
        const chr::year_month_day civil{origin + chr::days{n}};
        ASSERT_EQ(y, static_cast<int>(civil.year())) << n;
        ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(civil.month()))) << n;
        ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(civil.day()))) << n;
        int back = -1;
        utilitylib::cojd50(y, m, d, back);
        ASSERT_EQ(back, n);
    }
}

TEST(Cdatjd50, Limits) {
    int y = 0, m = 0, d = 0;
    utilitylib::cdatjd50(383869, y, m, d);
    EXPECT_EQ(y, 3000);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
    utilitylib::cdatjd50(18262, y, m, d);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 1);

    for (int n : {383870, 1000000, 2147483647}) {
        auto o = run([&] { utilitylib::cdatjd50(n, y, m, d); });
        EXPECT_TRUE(o.stopped_with("CDATJD50\t   *** ABORTED ! JULIAN DAY > YEAR 3000     ***")) << n;
        EXPECT_EQ(o.stdout_text, " julian day correspond to year grather than 3000\n");
    }
    for (int n : {-1, -400, -2147483647 - 1}) {
        auto o = run([&] { utilitylib::cdatjd50(n, y, m, d); });
        EXPECT_TRUE(o.stopped_with("CDATDOTY  \t   *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***")) << n;
    }
}

TEST(Comilday, MillisecondsOfTheDay) {
    int ms = 0;
    utilitylib::comilday(12, 5, 9, 123, ms);
    EXPECT_EQ(ms, 43509123);
    int h, mi, s, mss;
    utilitylib::comildayinv(43509123, h, mi, s, mss);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(mi, 5);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(mss, 123);

    utilitylib::comilday(25, 61, 0, 0, ms);  // no range check
    EXPECT_EQ(ms, 25 * 3600000 + 61 * 60000);

    // Negative counts split into components that are all zero or negative.
    utilitylib::comildayinv(-(1 * 3600000 + 2 * 60000 + 3 * 1000 + 4), h, mi, s, mss);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(mi, -2);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(mss, -4);
    utilitylib::comildayinv(-500, h, mi, s, mss);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(mi, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(mss, -500);
}

}  // namespace
