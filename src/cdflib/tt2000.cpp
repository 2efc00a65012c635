// TT2000 conversions with the leap-second table.
#include "cdflib/tt2000.hpp"

#include <cmath>
#include <cstdio>

namespace cdflib {

namespace {

// The divisor that splits a time into a day and a time of day; every day has this length here, so
// an inserted leap second needs separate handling in utc_text_of_tt2000().
constexpr std::int64_t us_per_day = 86400LL * 1000000;
// Day 10957 after 1970-01-01 begins at 946684800 s; the 43200 s to noon make 946728000 s.
constexpr std::int64_t j2000_us = 946728000LL * 1000000;   // 2000-01-01T12:00:00, POSIX
constexpr std::int64_t tt_minus_tai_ns = 32184000000LL;     // TT = TAI + 32.184 s
constexpr double mjd_of_1970 = 40587.0;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years run from March, so the leap day is the last of its year and January and February
    // belong to the year before. 2000-01-01 gives y 1999, era 4, yoe 399, doy 306 and doe 146037,
    // and 4 * 146097 + 146037 - 719468 = 10957 days.
    y -= m <= 2;
    // Division truncates toward zero; the shift by 399 turns it into a floor for negative years,
    // which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Undoes the last step of days_from_civil(), so that z counts days from 1 March of year 0 and
    // splits into eras of 146097 days.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // doe 146096, in year 399: without it the quotient would be 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so 10 and 11 are January and February, for which the next line
    // adds the year back.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

constexpr LeapRow row(int y, int m, int d, double offset, double base = 0.0, double drift = 0.0) {
    return {y, m, d, days_from_civil(y, m, d) * us_per_day, offset, base, drift};
}

// TAI-UTC as the IERS publishes it (tai-utc.dat): the rate-based rows of the
// 1960s, then whole leap seconds from 1972.
constexpr LeapRow leap_rows[] = {
    row(1961, 1, 1, 1.4228180, 37300.0, 0.001296),  row(1961, 8, 1, 1.3728180, 37300.0, 0.001296),
    row(1962, 1, 1, 1.8458580, 37665.0, 0.0011232), row(1963, 11, 1, 1.9458580, 37665.0, 0.0011232),
    row(1964, 1, 1, 3.2401300, 38761.0, 0.001296),  row(1964, 4, 1, 3.3401300, 38761.0, 0.001296),
    row(1964, 9, 1, 3.4401300, 38761.0, 0.001296),  row(1965, 1, 1, 3.5401300, 38761.0, 0.001296),
    row(1965, 3, 1, 3.6401300, 38761.0, 0.001296),  row(1965, 7, 1, 3.7401300, 38761.0, 0.001296),
    row(1965, 9, 1, 3.8401300, 38761.0, 0.001296),  row(1966, 1, 1, 4.3131700, 39126.0, 0.002592),
    row(1968, 2, 1, 4.2131700, 39126.0, 0.002592),
    row(1972, 1, 1, 10.0), row(1972, 7, 1, 11.0), row(1973, 1, 1, 12.0), row(1974, 1, 1, 13.0),
    row(1975, 1, 1, 14.0), row(1976, 1, 1, 15.0), row(1977, 1, 1, 16.0), row(1978, 1, 1, 17.0),
    row(1979, 1, 1, 18.0), row(1980, 1, 1, 19.0), row(1981, 7, 1, 20.0), row(1982, 7, 1, 21.0),
    row(1983, 7, 1, 22.0), row(1985, 7, 1, 23.0), row(1988, 1, 1, 24.0), row(1990, 1, 1, 25.0),
    row(1991, 1, 1, 26.0), row(1992, 7, 1, 27.0), row(1993, 7, 1, 28.0), row(1994, 7, 1, 29.0),
    row(1996, 1, 1, 30.0), row(1997, 7, 1, 31.0), row(1999, 1, 1, 32.0), row(2006, 1, 1, 33.0),
    row(2009, 1, 1, 34.0), row(2012, 7, 1, 35.0), row(2015, 7, 1, 36.0), row(2017, 1, 1, 37.0),
};
// A row added at the end without changing last_leap_second_date in the header stops the build
// here.
static_assert(leap_rows[std::size(leap_rows) - 1].year * 10000 + leap_rows[std::size(leap_rows) - 1].month * 100 +
                  leap_rows[std::size(leap_rows) - 1].day ==
              last_leap_second_date);
static_assert(days_from_civil(1972, 1, 1) * us_per_day == whole_seconds_from_us);
static_assert(days_from_civil(known_until_year, known_until_month, known_until_day) * us_per_day + us_per_day ==
              known_until_us);

// The row in force at t (nullptr before the first).
const LeapRow* row_at(std::int64_t t_us) {
    // The rows must stay sorted by from_us, since the first one that starts after t ends the scan.
    const LeapRow* found = nullptr;
    for (const LeapRow& r : leap_rows) {
        if (r.from_us > t_us) break;
        found = &r;
    }
    return found;
}

std::int64_t dat_ns(const LeapRow* r, std::int64_t t_us) {
    if (!r) return 0;
    // Exact integer arithmetic, which relies on rows without drift having whole seconds: the cast
    // would cut off a fraction.
    if (r->drift_s == 0.0) return static_cast<std::int64_t>(r->offset_s) * 1000000000LL;
    const double mjd = mjd_of_1970 + static_cast<double>(t_us) / static_cast<double>(us_per_day);
    // At the start of 1961 the MJD equals the base 37300, so the result is 1422818000 ns; one day
    // later the drift has added 1296000 ns.
    return std::llround((r->offset_s + (mjd - r->mjd_base) * r->drift_s) * 1.0e9);
}

// Rounds down for a positive b: -1 us falls in day -1, not day 0, so the time of day in
// utc_text_of_us() is not negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string text(std::int64_t day, int second_of_day_extra, std::int64_t us_of_day) {
    std::int64_t y;
    int m, d;
    civil_from_days(day, y, m, d);
    const std::int64_t s = us_of_day / 1000000;
    char buf[64];
    // The extra second is added after the modulo, so 86399 s with an extra of 1 prints as 23:59:60
    // and does not roll over.
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%06lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                  static_cast<long long>(s % 60 + second_of_day_extra), static_cast<long long>(us_of_day % 1000000));
    return buf;
}

}  // namespace

std::span<const LeapRow> leap_seconds() { return leap_rows; }

std::int64_t tai_minus_utc_ns(std::int64_t t_us) { return dat_ns(row_at(t_us), t_us); }

std::int64_t tt2000_from_us(std::int64_t t_us, bool* out_of_range) {
    if (t_us == tt2000_fill) return tt2000_fill;
    // 9.2e15 us from J2000 is the reach of int64 nanoseconds; keep a margin for the offsets.
    constexpr std::int64_t reach_us = 9200000000000000LL;
    // 9.2e15 us are 9.2e18 ns, under the int64 limit of about 9.223e18; the rest is ample for the
    // offsets of at most 69.184 s added below.
    if (t_us > j2000_us + reach_us || t_us < j2000_us - reach_us) {
        if (out_of_range) *out_of_range = true;
        return tt2000_fill;
    }
    // At 2000-01-01T12:00:00 the first term is 0 and TAI-UTC is 32 s, which gives 64184000000 ns.
    return (t_us - j2000_us) * 1000 + tt_minus_tai_ns + tai_minus_utc_ns(t_us);
}

std::int64_t tt2000_from_us(std::span<const std::int64_t> in, std::span<std::int64_t> out,
                            std::int64_t* out_of_range) {
    std::int64_t late = 0;
    // Times mostly come in order: the row is looked up again only when t leaves it.
    const LeapRow* r = nullptr;
    // The range starts out empty, so the first time goes through the lookup.
    std::int64_t lo = 1, hi = 0;   // the row r holds for lo <= t < hi
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::int64_t t = in[i];
        if (t >= known_until_us && t != tt2000_fill) ++late;
        if (t < lo || t >= hi || (r && r->drift_s != 0.0)) {
            bool bad = false;
            out[i] = tt2000_from_us(t, &bad);
            if (bad && out_of_range) ++*out_of_range;
            if (t == tt2000_fill || bad) continue;
            r = row_at(t);
            const LeapRow* end = std::end(leap_rows);
            lo = r ? r->from_us : INT64_MIN;
            const LeapRow* next = r ? r + 1 : leap_rows;
            hi = next == end ? INT64_MAX : next->from_us;
            continue;
        }
        out[i] = (t - j2000_us) * 1000 + tt_minus_tai_ns + dat_ns(r, t);
    }
    return late;
}

std::string utc_text_of_us(std::int64_t t_us) {
    const std::int64_t day = floor_div(t_us, us_per_day);
    return text(day, 0, t_us - day * us_per_day);
}

std::string utc_text_of_tt2000(std::int64_t tt) {
    // p: POSIX nanoseconds plus TAI-UTC.
    const __int128 p = static_cast<__int128>(tt) - tt_minus_tai_ns + static_cast<__int128>(j2000_us) * 1000;
    // The last row whose start, counted in TAI, is at or before p.
    const LeapRow* r = nullptr;
    for (const LeapRow& x : leap_rows) {
        // Starts are compared with TAI-UTC included because a leap second has no POSIX time of its
        // own: the 2017 row begins at its POSIX instant plus 37 s.
        const __int128 start = static_cast<__int128>(x.from_us) * 1000 + dat_ns(&x, x.from_us);
        if (start > p) break;
        r = &x;
    }
    // p still contains TAI-UTC, so a row with drift is read some seconds too late, an error of up
    // to about 0.3 us; the next line repeats the step with the corrected time.
    __int128 posix_ns = p - dat_ns(r, static_cast<std::int64_t>(p / 1000));
    if (r && r->drift_s != 0.0) posix_ns = p - dat_ns(r, static_cast<std::int64_t>(posix_ns / 1000));
    // Within the second a leap second adds before the next row: 23:59:60.
    const LeapRow* next = r ? (r + 1 == std::end(leap_rows) ? nullptr : r + 1) : leap_rows;
    // During the second inserted before 2017 the row of 2015 is still in force and takes off 36 s,
    // not 37 s, so posix_ns has already reached next->from_us. That second is printed on the day
    // before, as 23:59:60.
    if (next && next->drift_s == 0.0 && posix_ns >= static_cast<__int128>(next->from_us) * 1000) {
        const std::int64_t into_ns = static_cast<std::int64_t>(posix_ns - static_cast<__int128>(next->from_us) * 1000);
        const std::int64_t day = next->from_us / us_per_day - 1;
        return text(day, 1, us_per_day - 1000000 + into_ns / 1000);
    }
    // Rounds down for negative times as well: -1 ns gives (-1 - 999) / 1000 = -1 us.
    const std::int64_t us = static_cast<std::int64_t>(posix_ns >= 0 ? posix_ns / 1000 : (posix_ns - 999) / 1000);
    return utc_text_of_us(us);
}

}  // namespace cdflib
