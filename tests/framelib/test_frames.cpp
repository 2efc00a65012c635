// Frames of the field: the dipole of the IGRF epochs against the published
// centred-dipole poles, the tilt's seasonal extremes, the SR2 phase
// reference, that every matrix is a rotation, and the per-sample
// interpolation. The Sun, GSE, SR2 and GSM are checked against astropy by
// tests/python/test_frames.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framelib/frames.hpp"

using namespace framelib;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

// Julian date (UT) of a calendar date and hour (Gregorian, from 1901 to 2099).
double jd_of(int y, int m, int d, double hour = 0.0) {
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    const int a = y / 100;
    const int b = 2 - a + a / 4;
    return std::floor(365.25 * (y + 4716)) + std::floor(30.6001 * (m + 1)) + d + b - 1524.5 + hour / 24.0;
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double det(const Mat3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

void expect_rotation(const Mat3& m, const char* what) {
    const Mat3 p = multiply(m, transpose(m));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[i][j], i == j ? 1.0 : 0.0, 1e-12) << what << " " << i << j;
    EXPECT_NEAR(det(m), 1.0, 1e-12) << what;
}

}  // namespace

// The northern centred-dipole pole of the IGRF epochs, geocentric latitude
// and longitude, as published in tables of the geomagnetic poles computed
// from the definitive models.
TEST(Dipole, PolesOfTheEpochsAreThePublishedOnes) {
    struct Pole {
        int year;
        double lat, lon;
    };
    const Pole poles[] = {{1950, 78.47, -68.85}, {1960, 78.51, -69.47}, {1970, 78.59, -70.18},
                          {1980, 78.81, -70.76}, {1990, 79.14, -71.12}, {2000, 79.54, -71.57},
                          {2005, 79.75, -71.80}, {2010, 80.02, -72.21}, {2015, 80.31, -72.63}};
    for (const Pole& p : poles) {
        const Dipole d = dipole(jd_of(p.year, 1, 1));
        EXPECT_TRUE(d.in_range);
        const Vec3 a = dipole_axis_geo(d);
        EXPECT_NEAR(std::asin(a[2]) / deg, p.lat, 0.011) << p.year;
        EXPECT_NEAR(std::atan2(a[1], a[0]) / deg, p.lon, 0.03) << p.year;
    }
}

TEST(Dipole, LinearBetweenEpochsSecularAfter2025HeldOutside) {
    const Dipole a = dipole(jd_of(2000, 1, 1)), b = dipole(jd_of(2005, 1, 1));
    // 2002-07-02T12:00 is half of 2002 after 2000.0 (as the epochs count years).
    const Dipole m = dipole(jd_of(2002, 7, 2, 12.0));
    EXPECT_NEAR(m.g10, 0.5 * (a.g10 + b.g10), 1e-9);
    EXPECT_NEAR(m.g11, 0.5 * (a.g11 + b.g11), 1e-9);
    EXPECT_NEAR(m.h11, 0.5 * (a.h11 + b.h11), 1e-9);
    EXPECT_NEAR(a.g10, -29619.4, 1e-9);
    // Two years after 2025.0: the 2025 model and two years of its secular variation.
    const Dipole s = dipole(jd_of(2027, 1, 1));
    EXPECT_NEAR(s.g10, -29350.0 + 2 * 12.6, 1e-9);
    EXPECT_NEAR(s.g11, -1410.3 + 2 * 10.0, 1e-9);
    EXPECT_NEAR(s.h11, 4545.5 - 2 * 21.5, 1e-9);
    EXPECT_TRUE(s.in_range);
    // Outside 1950.0-2030.0 the nearer end is kept, and said.
    const Dipole early = dipole(jd_of(1949, 6, 1)), late = dipole(jd_of(2040, 1, 1));
    EXPECT_FALSE(early.in_range);
    EXPECT_FALSE(late.in_range);
    EXPECT_NEAR(early.g10, -30554.0, 1e-9);
    EXPECT_NEAR(late.g10, -29350.0 + 5 * 12.6, 1e-9);
    // Far outside (sample times of a huge time step, either side of the
    // calendar an int counts): the nearer end too; a NaN date has no field.
    for (const double seconds : {1.0e32, -1.0e32, 3.0e15, -3.0e15, 2.9e13, -2.9e13}) {
        const Dipole far = dipole(julian_date(seconds));
        EXPECT_FALSE(far.in_range) << seconds;
        EXPECT_NEAR(far.g10, seconds > 0 ? -29350.0 + 5 * 12.6 : -30554.0, 1e-9) << seconds;
    }
    const Dipole none = dipole(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(none.in_range);
    EXPECT_TRUE(std::isnan(none.g10) && std::isnan(none.g11) && std::isnan(none.h11));
    // A frame row of such a time: rotations still (the Sun's angles are taken modulo a turn).
    const FrameRow r = frame_row(1.0e32, 30.0, 60.0);
    EXPECT_FALSE(r.dipole_in_range);
    expect_rotation(r.gse_from_sr2, "gse_from_sr2 at 1e32 s");
    expect_rotation(r.gsm_from_sr2, "gsm_from_sr2 at 1e32 s");
}

// The dipole tilt swings through the day as the pole turns about the Earth's
// axis: at the June solstice its largest value is the obliquity plus the
// pole's colatitude (the pole leaning sunward when its meridian faces the
// Sun, near 12 h + 72.6 / 15 h UT), at the December solstice the opposite.
TEST(Dipole, TiltExtremesAtTheSolstices) {
    const Dipole d = dipole(jd_of(2020, 6, 20));
    const double colat = std::acos(dipole_axis_geo(d)[2]) / deg;
    for (int month : {6, 12}) {
        const int day = month == 6 ? 20 : 21;  // solstices of 2020: June 20, December 21
        double best = month == 6 ? -90.0 : 90.0, at = 0.0;
        for (int minute = 0; minute < 24 * 60; ++minute) {
            double tilt = 0.0;
            gsm_from_gse(jd_of(2020, month, day, minute / 60.0), &tilt);
            if (month == 6 ? tilt > best : tilt < best) best = tilt, at = minute / 60.0;
        }
        const double eps = sun(jd_of(2020, month, day)).obliquity_deg;
        EXPECT_NEAR(std::fabs(best), eps + colat, 0.1) << month;
        EXPECT_EQ(best > 0, month == 6);
        // The pole's meridian faces the Sun (June) or turns away from it (December).
        const double facing = 12.0 + 72.7 / 15.0 + (month == 6 ? 0.0 : 12.0);
        EXPECT_NEAR(std::remainder(at - facing, 24.0), 0.0, 0.5) << month;
    }
}

TEST(Frames, EveryMatrixIsARotation) {
    const double jds[] = {jd_of(1950, 1, 1), jd_of(2000, 9, 24, 15.17), jd_of(2026, 12, 21, 16.5),
                          jd_of(2049, 12, 31, 23.9)};
    const double axes[][2] = {{12.5, -64.25}, {0.0, 90.0}, {270.0, 66.56}, {123.0, 5.0}};
    for (double jd : jds) {
        expect_rotation(gse_from_gei(jd), "gse_from_gei");
        expect_rotation(gsm_from_gse(jd), "gsm_from_gse");
        for (const auto& a : axes) expect_rotation(gei_from_sr2(jd, a[0], a[1]), "gei_from_sr2");
    }
}

// SR2: Z the spin axis, X towards the Sun in the spin plane. A spin axis at
// the ecliptic pole makes SR2 the GSE frame; any axis puts the Sun in the
// X-Z half plane of positive X.
TEST(Frames, Sr2TakesItsPhaseFromTheSun) {
    const double jd = jd_of(2000, 9, 24, 15.17);
    const double eps = sun(jd).obliquity_deg;
    const FrameRow pole = frame_row((jd - 2440587.5) * 86400.0, 270.0, 90.0 - eps);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(pole.gse_from_sr2[i][j], i == j ? 1.0 : 0.0, 1e-12) << i << j;
    const double axes[][2] = {{12.5, -64.25}, {0.0, 90.0}, {200.0, 10.0}};
    for (const auto& a : axes) {
        const Mat3 m = gei_from_sr2(jd, a[0], a[1]);
        const Vec3 s = sun(jd).gei;
        const Vec3 x = {m[0][0], m[1][0], m[2][0]}, y = {m[0][1], m[1][1], m[2][1]}, z = {m[0][2], m[1][2], m[2][2]};
        const Vec3 spin = spin_axis_gei(a[0], a[1]);
        EXPECT_NEAR(dot(z, spin), 1.0, 1e-12);
        EXPECT_NEAR(dot(y, s), 0.0, 1e-12);
        EXPECT_GT(dot(x, s), 0.0);
    }
    // No phase reference when the spin axis points at the Sun.
    const Vec3 s = sun(jd).gei;
    const Mat3 m = gei_from_sr2(jd, std::atan2(s[1], s[0]) / deg, std::asin(s[2]) / deg);
    EXPECT_TRUE(std::isnan(m[0][0]));
}

// Samples use the matrices of their time, linear between the rows that
// bracket them, the end rows outside.
TEST(Frames, SamplesInterpolateBetweenRows) {
    const double t0 = 969808200.0;  // 2000-09-24T15:10:00Z
    std::vector<FrameRow> rows = {frame_row(t0, 12.5, -64.25), frame_row(t0 + 3600.0, 12.5, -64.25)};
    const std::vector<double> times = {t0 - 10.0, t0, t0 + 1800.0, t0 + 3600.0, t0 + 4000.0};
    std::vector<float> sr2(3 * times.size());
    for (std::size_t i = 0; i < times.size(); ++i) sr2[3 * i] = 10.0f, sr2[3 * i + 1] = -4.0f, sr2[3 * i + 2] = 2.5f;
    sr2[3 * 4 + 1] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> gse(sr2.size()), gsm(sr2.size());
    rotate_samples(rows, times, sr2, gse, gsm);
    const Vec3 v = {10.0, -4.0, 2.5};
    const auto at = [&](const Mat3& m) { return apply(m, v); };
    const Vec3 e0 = at(rows[0].gse_from_sr2), e1 = at(rows[1].gse_from_sr2);
    const Vec3 m0 = at(rows[0].gsm_from_sr2), m1 = at(rows[1].gsm_from_sr2);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(gse[0 + c], e0[c], 1e-5);
        EXPECT_NEAR(gse[3 + c], e0[c], 1e-5);
        EXPECT_NEAR(gse[6 + c], 0.5 * (e0[c] + e1[c]), 1e-5);
        EXPECT_NEAR(gse[9 + c], e1[c], 1e-5);
        EXPECT_NEAR(gsm[3 + c], m0[c], 1e-5);
        EXPECT_NEAR(gsm[6 + c], 0.5 * (m0[c] + m1[c]), 1e-5);
        EXPECT_TRUE(std::isnan(gse[12 + c]) && std::isnan(gsm[12 + c]));  // a NaN component spoils all three
    }
    // Within an hour the GSM axes turn by a few degrees: the halfway sample
    // differs from both ends, and keeps the field's magnitude to 1e-3.
    const double mid = std::sqrt(double(gsm[6]) * gsm[6] + double(gsm[7]) * gsm[7] + double(gsm[8]) * gsm[8]);
    EXPECT_NEAR(mid, std::sqrt(dot(v, v)), 1e-3 * std::sqrt(dot(v, v)));
    EXPECT_GT(std::fabs(gsm[7] - m0[1]) + std::fabs(gsm[8] - m0[2]), 1e-3);
}
