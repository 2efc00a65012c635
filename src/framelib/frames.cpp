#include "framelib/frames.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

namespace framelib {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;
constexpr double j2000 = 2451545.0;  // Julian date of 2000-01-01T12:00 UT

// Degree-1 IGRF coefficients (nT) of the five-year epochs from 1950.0
// (definitive models to 2020.0, IGRF-14 for 2025.0), and the predicted
// secular variation 2025-2030 (nT/year).
struct Epoch {
    double g10, g11, h11;
};
constexpr double first_epoch = 1950.0;
constexpr Epoch epochs[] = {
    {-30554.0, -2250.0, 5815.0},        // 1950
    {-30500.0, -2215.0, 5820.0},        // 1955
    {-30421.0, -2169.0, 5791.0},        // 1960
    {-30334.0, -2119.0, 5776.0},        // 1965
    {-30220.0, -2068.0, 5737.0},        // 1970
    {-30100.0, -2013.0, 5675.0},        // 1975
    {-29992.0, -1956.0, 5604.0},        // 1980
    {-29873.0, -1905.0, 5500.0},        // 1985
    {-29775.0, -1848.0, 5406.0},        // 1990
    {-29692.0, -1784.0, 5306.0},        // 1995
    {-29619.4, -1728.2, 5186.1},        // 2000
    {-29554.63, -1669.05, 5077.99},     // 2005
    {-29496.57, -1586.42, 4944.26},     // 2010
    {-29441.46, -1501.77, 4795.99},     // 2015
    {-29403.41, -1451.37, 4653.35},     // 2020
    {-29350.0, -1410.3, 4545.5},        // 2025
};
constexpr Epoch secular_2025 = {12.6, 10.0, -21.5};
constexpr int n_epochs = static_cast<int>(sizeof epochs / sizeof epochs[0]);

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 unit(const Vec3& a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}
Mat3 rows_of(const Vec3& x, const Vec3& y, const Vec3& z) { return {x, y, z}; }
double reduce_deg(double a) {
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// Julian date of 1 January, 0 h UT, of a Gregorian year.
double jd_new_year(int y) {
    const long long a = y - 1;  // days before the year, from the proleptic year 1
    const long long days = 365 * a + a / 4 - a / 100 + a / 400;
    return 1721425.5 + static_cast<double>(days);
}

// Year and fraction of the year (1 January 0 h is .0), as the field models count epochs.
// Dates more than a million years away (sample times of absurd time steps)
// get the mean-year estimate: no calendar year is counted for them, and the
// field models keep their nearer end there anyway. NaN stays NaN.
double decimal_year(double jd) {
    const double years = (jd - 1721425.5) / 365.2425;
    if (!(std::fabs(years) < 1.0e6)) return years + 1.0;
    int y = static_cast<int>(std::floor(years)) + 1;
    while (jd_new_year(y) > jd) --y;
    while (jd_new_year(y + 1) <= jd) ++y;
    const double start = jd_new_year(y);
    return y + (jd - start) / (jd_new_year(y + 1) - start);
}

}  // namespace

double julian_date(double unix_seconds) { return unix_seconds / 86400.0 + 2440587.5; }

Sun sun(double jd) {
    const double n = jd - j2000;
    const double l = reduce_deg(280.460 + 0.9856474 * n);  // mean longitude, aberration included
    const double g = reduce_deg(357.528 + 0.9856003 * n) * deg;  // mean anomaly
    const double lambda = l + 1.915 * std::sin(g) + 0.020 * std::sin(2.0 * g);
    const double eps = 23.439 - 0.0000004 * n;
    const double lr = lambda * deg, er = eps * deg;
    return {{std::cos(lr), std::cos(er) * std::sin(lr), std::sin(er) * std::sin(lr)}, reduce_deg(lambda), eps};
}

double gmst_deg(double jd) {
    const double d = jd - j2000;
    const double t = d / 36525.0;
    return reduce_deg(280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0);
}

Dipole dipole(double jd) {
    const double year = decimal_year(jd);
    Dipole d{};
    if (std::isnan(year)) {
        // No date: no field, and no end of the models to keep.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, false};
    }
    d.in_range = year >= dipole_first_year && year <= dipole_last_year;
    const double y = std::clamp(year, dipole_first_year, dipole_last_year);
    const double last_epoch = first_epoch + 5.0 * (n_epochs - 1);
    if (y >= last_epoch) {
        const Epoch& e = epochs[n_epochs - 1];
        const double dt = y - last_epoch;
        d.g10 = e.g10 + secular_2025.g10 * dt;
        d.g11 = e.g11 + secular_2025.g11 * dt;
        d.h11 = e.h11 + secular_2025.h11 * dt;
        return d;
    }
    const int k = std::min(static_cast<int>((y - first_epoch) / 5.0), n_epochs - 2);
    const double f = (y - (first_epoch + 5.0 * k)) / 5.0;
    const Epoch& a = epochs[k];
    const Epoch& b = epochs[k + 1];
    d.g10 = a.g10 + f * (b.g10 - a.g10);
    d.g11 = a.g11 + f * (b.g11 - a.g11);
    d.h11 = a.h11 + f * (b.h11 - a.h11);
    return d;
}

Vec3 dipole_axis_geo(const Dipole& d) {
    // The dipole moment points south (g10 < 0); its northern pole is -(g11, h11, g10).
    return unit({-d.g11, -d.h11, -d.g10});
}

Vec3 dipole_axis_gei(double jd) {
    const Vec3 g = dipole_axis_geo(dipole(jd));
    const double th = gmst_deg(jd) * deg;
    const double c = std::cos(th), s = std::sin(th);
    return {c * g[0] - s * g[1], s * g[0] + c * g[1], g[2]};
}

Mat3 gse_from_gei(double jd) {
    const Sun s = sun(jd);
    const double er = s.obliquity_deg * deg;
    const Vec3 z = {0.0, -std::sin(er), std::cos(er)};  // ecliptic pole of date
    const Vec3 x = s.gei;
    return rows_of(x, cross(z, x), z);
}

Mat3 gsm_from_gse(double jd, double* tilt_deg) {
    const Vec3 d = apply(gse_from_gei(jd), dipole_axis_gei(jd));
    const Vec3 z = unit({0.0, d[1], d[2]});
    if (tilt_deg) *tilt_deg = std::asin(std::clamp(d[0], -1.0, 1.0)) / deg;
    return rows_of({1.0, 0.0, 0.0}, {0.0, z[2], -z[1]}, z);
}

Vec3 spin_axis_gei(double ra_deg, double dec_deg) {
    const double a = ra_deg * deg, d = dec_deg * deg;
    return {std::cos(d) * std::cos(a), std::cos(d) * std::sin(a), std::sin(d)};
}

std::string spin_axis_fault(double ra_deg, double dec_deg) {
    if (!std::isfinite(ra_deg)) return "the right ascension is not a number";
    if (!std::isfinite(dec_deg)) return "the declination is not a number";
    if (std::fabs(dec_deg) > 90.0) return "the declination is outside -90 to 90 degrees";
    if (std::fabs(ra_deg) > 360.0) return "the right ascension is outside -360 to 360 degrees";
    return {};
}

Mat3 gei_from_sr2(double jd, double ra_deg, double dec_deg) {
    const Vec3 z = spin_axis_gei(ra_deg, dec_deg);
    const Vec3 s = sun(jd).gei;
    const double k = dot(s, z);
    const Vec3 p = {s[0] - k * z[0], s[1] - k * z[1], s[2] - k * z[2]};
    if (std::sqrt(dot(p, p)) < 1e-6) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {{{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}};
    }
    const Vec3 x = unit(p);
    return transpose(rows_of(x, cross(z, x), z));
}

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return m;
}

Mat3 transpose(const Mat3& a) {
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[j][i];
    return m;
}

Vec3 apply(const Mat3& m, const Vec3& v) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}

FrameRow frame_row(double unix_seconds, double ra_deg, double dec_deg) {
    const double jd = julian_date(unix_seconds);
    FrameRow r;
    r.time = unix_seconds;
    r.gse_from_sr2 = multiply(gse_from_gei(jd), gei_from_sr2(jd, ra_deg, dec_deg));
    r.gsm_from_sr2 = multiply(gsm_from_gse(jd, &r.tilt_deg), r.gse_from_sr2);
    r.dipole_in_range = dipole(jd).in_range;
    return r;
}

Mat3 interpolate(const Mat3& a, double ta, const Mat3& b, double tb, double t) {
    const double f = tb > ta ? std::clamp((t - ta) / (tb - ta), 0.0, 1.0) : 0.0;
    Mat3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[i][j] + f * (b[i][j] - a[i][j]);
    return m;
}

void rotate_samples(std::span<const FrameRow> rows, std::span<const double> times, std::span<const float> sr2,
                    std::span<float> gse, std::span<float> gsm) {
    if (rows.empty()) return;
    const std::size_t n = times.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double t = times[i];
        // First row after t; the sample lies between the one before and it.
        const auto after = std::upper_bound(rows.begin(), rows.end(), t,
                                            [](double v, const FrameRow& r) { return v < r.time; });
        const FrameRow& b = after == rows.end() ? rows.back() : *after;
        const FrameRow& a = after == rows.begin() ? rows.front() : *(after - 1);
        const Mat3 me = interpolate(a.gse_from_sr2, a.time, b.gse_from_sr2, b.time, t);
        const Mat3 mm = interpolate(a.gsm_from_sr2, a.time, b.gsm_from_sr2, b.time, t);
        const Vec3 v = {sr2[3 * i], sr2[3 * i + 1], sr2[3 * i + 2]};
        const Vec3 e = apply(me, v), m = apply(mm, v);
        for (int c = 0; c < 3; ++c) {
            gse[3 * i + c] = static_cast<float>(e[c]);
            gsm[3 * i + c] = static_cast<float>(m[c]);
        }
    }
}

}  // namespace framelib
