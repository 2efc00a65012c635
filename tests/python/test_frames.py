"""The frame rotations of the C++ core (velmor_frames) against astropy.

astropy gives the Sun's apparent direction (get_sun, in GCRS) and the mean
equator and ecliptic of date (PrecessedGeocentric, GeocentricMeanEcliptic),
none of which needs the IERS tables; nothing is downloaded. The Greenwich
mean sidereal time comes from ERFA's gmst82 with UT1 taken as UTC (under a
second apart: 0.004 degree), and the dipole axis from the IGRF coefficients
of the epochs, written out here again.
"""

import json
import subprocess

import numpy as np
import pytest
import xarray as xr

from astropy.utils import iers

iers.conf.auto_download = False
iers.conf.auto_max_age = None
# Leap seconds before 1972 and after the table's end are not known: UTC is then
# taken as the time scale ERFA extends it to, which moves the Sun by far less
# than the tolerance.
pytestmark = pytest.mark.filterwarnings("ignore:.*dubious year")

import astropy.units as u  # noqa: E402
import erfa  # noqa: E402
from astropy.coordinates import (GeocentricMeanEcliptic, PrecessedGeocentric, SkyCoord,  # noqa: E402
                                 get_sun)
from astropy.time import Time  # noqa: E402

import velmor_testdata as td  # noqa: E402

EPOCHS = ["1955-03-21T06:00:00", "1987-12-01T23:30:00", "2000-09-24T15:10:00", "2014-06-21T17:00:00",
          "2026-12-21T16:30:00", "2049-08-07T03:00:00"]
# Right ascension and declination of the spin axis in GEI of date, degrees.
AXES = [(12.5, -64.25), (0.0, 90.0), (200.0, 10.0), (271.0, 66.0)]

# Degree-1 IGRF coefficients (nT) of 1950.0 ... 2025.0 and the 2025-2030 secular variation.
IGRF = {1950: (-30554, -2250, 5815), 1955: (-30500, -2215, 5820), 1960: (-30421, -2169, 5791),
        1965: (-30334, -2119, 5776), 1970: (-30220, -2068, 5737), 1975: (-30100, -2013, 5675),
        1980: (-29992, -1956, 5604), 1985: (-29873, -1905, 5500), 1990: (-29775, -1848, 5406),
        1995: (-29692, -1784, 5306), 2000: (-29619.4, -1728.2, 5186.1), 2005: (-29554.63, -1669.05, 5077.99),
        2010: (-29496.57, -1586.42, 4944.26), 2015: (-29441.46, -1501.77, 4795.99),
        2020: (-29403.41, -1451.37, 4653.35), 2025: (-29350.0, -1410.3, 4545.5)}
SV_2025 = (12.6, 10.0, -21.5)

ANGLE_TOL_DEG = 0.01


def angle_deg(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    c = np.dot(a, b) / np.linalg.norm(a) / np.linalg.norm(b)
    return np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))


@pytest.fixture(scope="module")
def core():
    """velmor_frames's answer for every epoch and axis: (iso, ra, dec) -> dict."""
    keys = [(iso, ra, dec) for iso in EPOCHS for ra, dec in AXES]
    lines = "".join(f"{Time(iso, scale='utc').unix!r} {ra} {dec}\n" for iso, ra, dec in keys)
    out = subprocess.run([str(td.program("velmor_frames"))], input=lines, capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert len(out) == len(keys)
    return {k: json.loads(line) for k, line in zip(keys, out)}


def of_date(coord, t):
    """Unit vector of a coordinate in the mean equator and equinox of date."""
    c = coord.transform_to(PrecessedGeocentric(equinox=t, obstime=t))
    return c.cartesian.xyz.value / np.linalg.norm(c.cartesian.xyz.value)


def astropy_sun(t):
    return of_date(get_sun(t), t)


def ecliptic_pole(t):
    pole = SkyCoord(lon=0 * u.deg, lat=90 * u.deg, frame=GeocentricMeanEcliptic(equinox=t, obstime=t))
    return of_date(pole, t)


def dipole_geo(t):
    year = t.datetime.year + (t - Time(f"{t.datetime.year}-01-01", scale="utc")).jd / (
        Time(f"{t.datetime.year + 1}-01-01", scale="utc") - Time(f"{t.datetime.year}-01-01", scale="utc")).jd
    year = min(max(year, 1950.0), 2030.0)   # outside the table the nearer end is kept
    if year >= 2025:
        g = np.array(IGRF[2025]) + np.array(SV_2025) * (year - 2025)
    else:
        e = int(year // 5 * 5)
        f = (year - e) / 5
        g = np.array(IGRF[e]) + f * (np.array(IGRF[e + 5]) - np.array(IGRF[e]))
    g10, g11, h11 = g
    v = -np.array([g11, h11, g10])
    return v / np.linalg.norm(v)


def gmst_rad(t):
    return erfa.gmst82(t.jd1, t.jd2)   # UT1 taken as UTC


@pytest.mark.parametrize("iso", EPOCHS)
def test_sun_and_gse_axes(core, iso):
    t = Time(iso, scale="utc")
    got = core[(iso, *AXES[0])]
    sun = astropy_sun(t)
    assert angle_deg(got["sun_gei"], sun) < ANGLE_TOL_DEG
    m = np.array(got["gse_from_gei"])
    # GSE: X the Sun, Z the ecliptic pole of date, right-handed.
    assert angle_deg(m[0], sun) < ANGLE_TOL_DEG
    assert angle_deg(m[2], ecliptic_pole(t)) < ANGLE_TOL_DEG
    assert angle_deg(m[1], np.cross(ecliptic_pole(t), sun)) < ANGLE_TOL_DEG
    ecl = get_sun(t).transform_to(GeocentricMeanEcliptic(equinox=t, obstime=t))
    assert abs((got["sun_longitude"] - ecl.lon.deg + 180) % 360 - 180) < ANGLE_TOL_DEG


@pytest.mark.parametrize("iso", EPOCHS)
@pytest.mark.parametrize("ra, dec", AXES)
def test_sr2_axes(core, iso, ra, dec):
    t = Time(iso, scale="utc")
    got = np.array(core[(iso, ra, dec)]["gei_from_sr2"])
    spin = SkyCoord(ra=ra * u.deg, dec=dec * u.deg, frame=PrecessedGeocentric(equinox=t, obstime=t))
    z = spin.cartesian.xyz.value
    sun = astropy_sun(t)
    x = sun - np.dot(sun, z) * z
    x /= np.linalg.norm(x)
    assert angle_deg(got[:, 2], z) < 1e-6
    assert angle_deg(got[:, 0], x) < ANGLE_TOL_DEG / max(np.linalg.norm(sun - np.dot(sun, z) * z), 0.1)
    assert angle_deg(got[:, 1], np.cross(z, x)) < ANGLE_TOL_DEG / max(np.linalg.norm(sun - np.dot(sun, z) * z), 0.1)


@pytest.mark.parametrize("iso", EPOCHS)
def test_gsm_axes_and_tilt(core, iso):
    t = Time(iso, scale="utc")
    got = core[(iso, *AXES[0])]
    th = gmst_rad(t)
    assert abs((got["gmst"] - np.degrees(th) + 180) % 360 - 180) < 0.005
    assert got["dipole_in_range"] == (1950 <= t.datetime.year < 2030)
    dgeo = dipole_geo(t)
    rot = np.array([[np.cos(th), -np.sin(th), 0], [np.sin(th), np.cos(th), 0], [0, 0, 1]])
    d = rot @ dgeo
    assert angle_deg(got["dipole_gei"], d) < ANGLE_TOL_DEG
    sun = astropy_sun(t)
    z = d - np.dot(d, sun) * sun
    z /= np.linalg.norm(z)
    gsm_in_gei = np.array(got["gsm_from_gse"]) @ np.array(got["gse_from_gei"])
    assert angle_deg(gsm_in_gei[0], sun) < ANGLE_TOL_DEG
    assert angle_deg(gsm_in_gei[2], z) < 2 * ANGLE_TOL_DEG
    assert abs(got["tilt"] - np.degrees(np.arcsin(np.dot(d, sun)))) < 2 * ANGLE_TOL_DEG


def gsm_from_gse_astropy(t):
    """GSM from GSE at time t: the Sun and the ecliptic of date from astropy, the dipole from the table."""
    sun = astropy_sun(t)
    pole = ecliptic_pole(t)
    gse = np.array([sun, np.cross(pole, sun), pole])
    th = gmst_rad(t)
    rot = np.array([[np.cos(th), -np.sin(th), 0], [np.sin(th), np.cos(th), 0], [0, 0, 1]])
    d = rot @ dipole_geo(t)
    z = d - np.dot(d, sun) * sun
    z /= np.linalg.norm(z)
    gsm = np.array([sun, np.cross(z, sun), z])
    return gsm @ gse.T


# A field given in GSE: a DC field and two waves; the spin axis of the
# header's example; four windows of 16 s at 128 Hz.
START = "2000-09-24T15:10:00"
GSE_FIELD = ["--bgse", "3,-4,5", "--wave-gse", "5,2,x", "--wave-gse", "7,1.5,z,40", "--spinra", "12.5",
             "--spinde", "-64.25", "--start", START + "Z", "--fmin", "1", "--fmax", "20"]


def test_field_given_in_gse_comes_back_in_gse_and_gsm(tmp_path):
    resu = td.synth_run(tmp_path, *GSE_FIELD, level=5, windows=4, nbp=2048)
    nc = td.export(resu, tmp_path / "v.nc")
    with xr.open_dataset(nc) as ds:
        ds.load()
    t0 = Time(START, scale="utc")
    t = (ds.time.values - np.datetime64(START, "ns")).astype(np.int64) / 1e9
    truth = np.zeros((t.size, 3))
    truth[:, 0] = 2.0 * np.cos(2 * np.pi * 5 * t)
    truth[:, 2] = 1.5 * np.cos(2 * np.pi * 7 * t + np.radians(40))
    gse, gsm = ds.b_gse.values, ds.b_gsm.values
    nbp = 2048
    assert ds.sizes["frame"] == 8
    for w in range(4):
        # Away from the tapered ends of the window.
        k = slice(w * nbp + nbp // 8, w * nbp + nbp - nbp // 8)
        # The band 1-20 Hz keeps the waves and takes the DC field out.
        assert np.abs(gse[k] - truth[k]).max() < 0.01
        mid = t0 + (t[w * nbp] + t[w * nbp + nbp - 1]) / 2 * u.s
        expect = truth[k] @ gsm_from_gse_astropy(mid).T
        assert np.abs(gsm[k] - expect).max() < 0.01
        # The rows of rotations: at the window's first and last sample, GSM from GSE turning them alike.
        rows = np.flatnonzero(ds.frame_window.values == w)
        assert rows.size == 2
        ends = ds.frame_time.values[rows]
        np.testing.assert_array_equal(ends, ds.time.values[[w * nbp, w * nbp + nbp - 1]])
        m_gse = ds.gse_from_sr2.values[rows[0]].reshape(3, 3)
        m_gsm = ds.gsm_from_sr2.values[rows[0]].reshape(3, 3)
        g = m_gsm @ m_gse.T
        assert np.abs(g - gsm_from_gse_astropy(t0 + t[w * nbp] * u.s)).max() < 3e-4
    # The SR2 variable turned by the interpolated matrix is b_gse (the core's own arithmetic).
    assert np.abs(np.linalg.norm(gse, axis=1) - np.linalg.norm(ds.b_sr2.values, axis=1)).max() < 1e-4


def test_frames_only_with_step_5_or_6_and_a_spin_axis(tmp_path):
    for level, satnum, present in ((4, 1, False), (6, 1, True), (5, 7, False)):
        work = tmp_path / f"l{level}s{satnum}"
        resu = td.synth_run(work, *GSE_FIELD, "--satnum", str(satnum), level=level, windows=2, nbp=2048)
        with xr.open_dataset(td.export(resu, work / "v.nc")) as ds:
            assert ("b_gse" in ds and "b_gsm" in ds and "frame" in ds.dims) == present, (level, satnum)


def test_continuous_series_carries_the_gse_field_of_its_sources(tmp_path):
    from export_helpers import continuous_pair, program
    a, b, _ = continuous_pair(tmp_path, nbp=2048, windows=4, level=5, synth=GSE_FIELD)
    out = tmp_path / "c.nc"
    r = subprocess.run([str(program("velmor_export")), "--continuous", str(a), str(b), "-o", str(out)],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    with xr.open_dataset(out) as cs, xr.open_dataset(td.export(a, tmp_path / "a.nc")) as sa, \
            xr.open_dataset(td.export(b, tmp_path / "b.nc")) as sb:
        assert {"b_gse", "b_gsm", "frame"} <= set(cs.variables) | set(cs.dims)
        single = {0: sa, 1: sb}
        runs = cs.sample_run.values
        for run in (0, 1):
            s = single[run]
            pick = np.flatnonzero(runs == run)
            assert pick.size > 0
            idx = np.searchsorted(s.time.values, cs.time.values[pick])
            assert (s.time.values[idx] == cs.time.values[pick]).all()
            # The same rotation of the same SR2 value, in whichever dataset: within float rounding.
            for var in ("b_gse", "b_gsm"):
                assert np.abs(cs[var].values[pick] - s[var].values[idx]).max() < 1e-4


def test_step_6_dc_in_gse_has_the_magnitude_only(tmp_path):
    # Sensors with X along the spin axis: step 6 adds back the DC field
    # perpendicular to the spin axis in magnitude, in the spin plane, but
    # turned by the sensors' angle (README, "What step 6 adds back"): its
    # GSE direction is not the field's.
    resu = td.synth_run(tmp_path, *GSE_FIELD, "--mission", "SORBAND", level=6, windows=2, nbp=2048)
    with xr.open_dataset(td.export(resu, tmp_path / "v.nc")) as ds:
        ds.load()
    b = np.array([3.0, -4.0, 5.0])
    for w in range(2):
        m = ds.gse_from_sr2.values[2 * w].reshape(3, 3)
        spin = m[:, 2]                      # SR2 Z, the spin axis, in GSE
        perp = b - np.dot(b, spin) * spin
        k = slice(w * 2048 + 256, w * 2048 + 2048 - 256)
        dc = ds.b_gse.values[k].mean(axis=0)
        assert abs(np.linalg.norm(dc) - np.linalg.norm(perp)) < 0.05
        assert abs(np.dot(dc, spin)) < 0.05
        assert angle_deg(dc, perp) > 30
