// Calendar arithmetic: Gregorian leap years, day of year, day counts from
// 1950 and 2000, milliseconds of the day.
#include <cstdint>

#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"

namespace utilitylib {

using textfields::out;
using textfields::stop;

namespace {

// Month lengths; February is set for the year at hand before each use.
struct MonthTable {
    int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    void set_february(int leap) { len[1] = leap ? 29 : 28; }
};

constexpr int last_year = 3000;

int leap_of(int iyear) {
    int leap = 0;
    coleapyear(iyear, leap);
    return leap;
}

bool gregorian_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leap years among 1 .. y (y >= 0).
std::int64_t leaps_through(std::int64_t y) { return y / 4 - y / 100 + y / 400; }

// Days from 1 January 1950 to 1 January of year y (y >= 1950).
std::int64_t days_before_year(std::int64_t y) {
    return 365 * (y - 1950) + (leaps_through(y - 1) - leaps_through(1949));
}

}  // namespace

void coleapyear(int iyear, int& leap) {
    if (iyear < 1900) {
        out().free("*** coleapyear: iyear must be such as 19XX");
        stop("COLEAPYEAR\t   *** ABORTED ! IYEAR < 1900               ***");
    }
    leap = gregorian_leap(iyear) ? 1 : 0;
}

void codoty(int imonth, int iday, int iyear, int& idoy) {
    MonthTable t;
    t.set_february(leap_of(iyear));
    if (imonth < 1 || imonth > 12) {
        out().free("imonth must be between 1 or 12");
        stop("CODOTY  \t   *** ABORTED ! IMONTH MUST BE >1 AND <12  ***");
    }
    if (iday > t.len[imonth - 1]) {
        out().free("***/ THIS MONTH HAS ONLY", t.len[imonth - 1], "DAYS");
        stop("CODOTY  \t   *** ABORTED ! WRONG NUMBER OF DAYS       ***");
    }
    // Days below 1 are taken as they come: the sum is simply formed
    // (computed in 64 bits so that no value can wrap around).
    std::int64_t n = iday;
    for (int m = 0; m < imonth - 1; ++m) n += t.len[m];
    idoy = static_cast<int>(n);
}

void cdatdoty(int idoy, int iyear, int& imonth, int& iday) {
    const int leap = leap_of(iyear);
    if (idoy > 365 && !leap) {
        out().free(iyear, " is not a leap year");
        out().free("no more 365 day");
        stop("CDATDOTY  \t   *** ABORTED ! THIS YEAR HAS 365 DAYS     ***");
    }
    if (idoy < 1) {
        out().free("day of the year must be grather than 0");
        stop("CDATDOTY  \t   *** ABORTED ! DAY OF THE YEAR MUST BE >0 ***");
    }
    // A day beyond 366 in a leap year has no month: it is refused like the
    // 366th day of a common year, rather than given a 13th month.
    if (idoy > 366) {
        out().free(iyear, " is a leap year");
        out().free("no more 366 day");
        stop("CDATDOTY  \t   *** ABORTED ! THIS YEAR HAS 366 DAYS     ***");
    }
    MonthTable t;
    t.set_february(leap);
    int before = 0;
    int m = 0;
    while (before + t.len[m] < idoy) before += t.len[m++];
    imonth = m + 1;
    iday = idoy - before;
}

void cojd50(int iyear, int imonth, int iday, int& njul50) {
    if (iyear < 1950) {
        out().free("*** cojd50: iyear must be grather than 1950");
        stop("COJD50         *** ABORTED ! IYEAR MUST BE > 1950       ***");
    }
    int idoy = 0;
    codoty(imonth, iday, iyear, idoy);
    const std::int64_t n = static_cast<std::int64_t>(idoy) - 1 + days_before_year(iyear);
    // Beyond about the year 5 881 000 the count no longer fits 32 bits: refuse
    // rather than return a wrapped-around day.
    if (n > INT32_MAX || n < INT32_MIN) {
        out().free("*** cojd50: day count too large for year", iyear);
        stop("COJD50         *** ABORTED ! IYEAR TOO LARGE            ***");
    }
    njul50 = static_cast<int>(n);
}

void cojd00(int iyear, int imonth, int iday, int& njul00) {
    if (iyear < 1950) {
        out().free("*** cojd00:iyear must be grather than 1950");
        stop("COJD00         *** ABORTED ! IYEAR MUST BE > 1950       ***");
    }
    int njul50 = 0;
    cojd50(iyear, imonth, iday, njul50);
    njul00 = njul50 - 18262;
}

void cdatjd50(int njul50, int& iyear, int& imonth, int& iday) {
    // Year whose last day is the first one not before njul50: estimated from
    // the mean Gregorian year, then corrected by one step either way.
    std::int64_t y = 1950;
    if (njul50 > 0) {
        y = 1950 + static_cast<std::int64_t>(njul50 / 365.2425);
        while (y > 1950 && days_before_year(y) > njul50) --y;
        while (days_before_year(y + 1) <= njul50) {
            ++y;
            if (y > last_year) break;
        }
    }
    if (y > last_year) {
        out().free("julian day correspond to year grather than 3000");
        stop("CDATJD50\t   *** ABORTED ! JULIAN DAY > YEAR 3000     ***");
    }
    iyear = static_cast<int>(y);
    const int idoy = static_cast<int>(njul50 - days_before_year(y) + 1);
    cdatdoty(idoy, iyear, imonth, iday);
}

void comilday(int ih, int im, int is, int ims, int& msday) {
    // No range check; formed in 64 bits and stored in 32.
    const std::int64_t n = static_cast<std::int64_t>(ih) * 3600000 + static_cast<std::int64_t>(im) * 60000 +
                           static_cast<std::int64_t>(is) * 1000 + ims;
    msday = static_cast<int>(n);
}

void comildayinv(int msday, int& ih, int& im, int& is, int& ims) {
    ih = msday / 3600000;
    int r = msday % 3600000;
    im = r / 60000;
    r %= 60000;
    is = r / 1000;
    ims = r % 1000;
}

}  // namespace utilitylib
