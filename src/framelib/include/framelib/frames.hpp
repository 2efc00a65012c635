// Geophysical frames of the field: the Sun's direction, GSE and GSM, and the
// despun spacecraft frame SR2, as rotation matrices at a time.
//
//   GEI  geocentric equatorial inertial frame of date: X towards the mean
//        equinox of date, Z along the mean celestial pole of date (the frame
//        the solar ephemeris below gives; the spin axis's right ascension and
//        declination are taken in it).
//   GSE  X from the Earth to the Sun, Z the ecliptic pole of date (north).
//   GSM  X from the Earth to the Sun, Z the projection of the northern
//        geomagnetic dipole axis on the plane normal to X.
//   SR2  Z along the spin axis, X the Sun's direction projected on the spin
//        plane, Y = Z x X (the despun frame's phase reference).
//
// Sun: the low-precision solar coordinates of the Astronomical Almanac
// (ecliptic longitude from the mean longitude and mean anomaly, latitude 0,
// mean obliquity of date), better than 0.01 degree from 1950 to 2050. Time in
// UT (the difference from TT, about a minute, moves the Sun by less than
// 0.001 degree).
// Dipole: the degree-1 IGRF coefficients (g10, g11, h11) of the epochs 1950.0
// to 2025.0, linear between the five-year epochs, the 2025-2030 secular
// variation after 2025.0; outside 1950.0-2030.0 the coefficients of the
// nearer end are kept and dipole(...).in_range says so. Geographic to GEI by
// the Greenwich mean sidereal time (no nutation, no polar motion).
//
// Matrices are row-major: m[i][j], a vector v of frame B goes to frame A as
// a = m b for a matrix named a_from_b.
#pragma once

#include <string>

#include <array>
#include <span>
#include <vector>

namespace framelib {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// Julian date (UT) of a time in seconds since 1970-01-01T00:00:00Z (POSIX, no leap seconds).
double julian_date(double unix_seconds);

// Sun: unit vector from the Earth to the Sun in GEI, ecliptic longitude
// (degrees) and the mean obliquity of the ecliptic (degrees) at a Julian date.
struct Sun {
    Vec3 gei;
    double longitude_deg;
    double obliquity_deg;
};
Sun sun(double jd);

// Greenwich mean sidereal time, degrees in [0, 360).
double gmst_deg(double jd);

// Degree-1 coefficients of the main field at a Julian date, nT.
struct Dipole {
    double g10, g11, h11;
    bool in_range;            // the date lies in 1950.0 .. 2030.0
};
Dipole dipole(double jd);
inline constexpr double dipole_first_year = 1950.0;
inline constexpr double dipole_last_year = 2030.0;

// Unit vector of the northern geomagnetic pole (the dipole axis where it
// leaves the northern hemisphere) in geographic coordinates, and in GEI.
Vec3 dipole_axis_geo(const Dipole& d);
Vec3 dipole_axis_gei(double jd);

// Rotations at a Julian date.
Mat3 gse_from_gei(double jd);
// tilt_deg: the dipole tilt, the angle of the dipole axis from GSM Z,
// positive when the northern pole leans towards the Sun.
Mat3 gsm_from_gse(double jd, double* tilt_deg = nullptr);
// Spin axis from its right ascension and declination in GEI (degrees).
Vec3 spin_axis_gei(double ra_deg, double dec_deg);
// Why a right ascension and declination (degrees) name no direction: ""
// when they do. A declination is from -90 to 90; a right ascension from
// -360 to 360 (a negative one is taken from 0 the other way, as some
// writers give it; beyond a turn it is no angle a header gives); both finite.
std::string spin_axis_fault(double ra_deg, double dec_deg);
// SR2 axes as the columns; all NaN when the spin axis points to within
// 1e-6 rad of the Sun (no phase reference).
Mat3 gei_from_sr2(double jd, double ra_deg, double dec_deg);

Mat3 multiply(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& a);
Vec3 apply(const Mat3& m, const Vec3& v);

// The rotations of one time: what the dataset stores per window edge.
struct FrameRow {
    double time = 0;          // seconds since 1970 (UT) the matrices were computed at
    Mat3 gse_from_sr2{};
    Mat3 gsm_from_sr2{};
    double tilt_deg = 0;
    bool dipole_in_range = true;
};
FrameRow frame_row(double unix_seconds, double ra_deg, double dec_deg);

// The matrix of a time between two rows (linear in time, element by
// element; rows a few seconds to minutes apart turn by far less than a
// degree, so the result stays a rotation to within 1e-9).
Mat3 interpolate(const Mat3& a, double ta, const Mat3& b, double tb, double t);

// Field of samples in SR2 (sample-major x, y, z: value (i, c) at 3 i + c)
// into GSE and GSM. Sample i at times[i] uses the two rows of `rows` (sorted
// by time) that bracket it, interpolated; a sample before the first or after
// the last row takes that row. NaN in, NaN out.
void rotate_samples(std::span<const FrameRow> rows, std::span<const double> times, std::span<const float> sr2,
                    std::span<float> gse, std::span<float> gsm);

}  // namespace framelib
