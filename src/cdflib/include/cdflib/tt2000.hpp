// CDF_TIME_TT2000 from the exact microsecond times of the datasets, and back.
//
// The datasets count time as POSIX does: microseconds since
// 1970-01-01T00:00:00Z, every day 86400 s. TT2000 counts SI nanoseconds of
// Terrestrial Time since 2000-01-01T12:00:00 TT, leap seconds included:
//   tt2000 = (t - 2000-01-01T12:00:00) * 1000 ns + 64.184 s + (TAI-UTC at t - 32 s)
// with TAI-UTC from the leap-second table below. A POSIX time never names a
// leap second (23:59:60): the second before it and the one after it are one
// POSIX second apart and one TT2000 second further.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cdflib {

// One row of the table: from `from_us` (POSIX microseconds of 00:00:00 UTC
// of the day it starts) TAI-UTC is offset_s + (MJD - mjd_base) * drift_s,
// MJD the modified Julian date of the instant (the drift is 0 from 1972 on).
struct LeapRow {
    int year, month, day;
    std::int64_t from_us;
    double offset_s;
    double mjd_base;
    double drift_s;
};

// The table, oldest row first. Its last row is 2017-01-01 (TAI-UTC 37 s);
// IERS Bulletin C 69 (January 2025) announced no leap second at the end of
// June 2025, so the table is known to hold up to 2025-12-31T23:59:59 UTC.
std::span<const LeapRow> leap_seconds();
// 2025-12-31T23:59:59 UTC and the first POSIX microsecond after it: a time
// from then on is converted with the last row, which a later leap second
// would make wrong (the writer says so in a warning).
inline constexpr int known_until_year = 2025, known_until_month = 12, known_until_day = 31;
inline constexpr std::int64_t known_until_us = 1767225600000000;   // 2026-01-01T00:00:00Z
// 1972-01-01T00:00:00Z: from then on TAI-UTC is whole seconds; before it the
// rows of the 1960s give a rate, which readers of TT2000 do not all apply
// alike (a reader may turn such a time back into UTC up to a second apart).
inline constexpr std::int64_t whole_seconds_from_us = 63072000000000;
// The date of the last row, as the file's header records it (YYYYMMDD).
inline constexpr std::int32_t last_leap_second_date = 20170101;

// The fill value of TT2000 (ISTP): the smallest int64.
inline constexpr std::int64_t tt2000_fill = INT64_MIN;

// TAI-UTC in nanoseconds at POSIX microsecond t (0 before the first row).
std::int64_t tai_minus_utc_ns(std::int64_t t_us);

// TT2000 of POSIX microsecond t. The fill value (smallest int64) stays the
// fill value; a time TT2000 cannot hold (beyond some 292 years from 2000)
// becomes the fill value too, and `out_of_range` is set.
std::int64_t tt2000_from_us(std::int64_t t_us, bool* out_of_range = nullptr);

// Converts a span in place (out[i] from in[i]); returns how many times are
// at or after known_until_us, and adds to *out_of_range those that became
// the fill value.
std::int64_t tt2000_from_us(std::span<const std::int64_t> in, std::span<std::int64_t> out,
                            std::int64_t* out_of_range = nullptr);

// The UTC text of a TT2000 value, "YYYY-MM-DDThh:mm:ss.uuuuuu" (a leap second
// as second 60), truncated to the microsecond: the inverse of the above for
// every time it writes.
std::string utc_text_of_tt2000(std::int64_t tt);
// The same for a POSIX microsecond time (no leap second ever).
std::string utc_text_of_us(std::int64_t t_us);

}  // namespace cdflib
