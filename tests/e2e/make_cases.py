#!/usr/bin/python3
"""Builds the end-to-end cases of tests/e2e/cases from small hand-made L1 and
calibration files, runs the program on each, and checks every data panel of
the result file against values computed here independently:

  level 1: the volts of the file as read;
  level 2: each component minus its mean (the windows are shorter than one
           spin period, so the classic despin only centres, and a detrend
           frequency of 0 removes no trend);
  level 3: with flat real gains G the deconvolution is a division by G of the
           centred, trapezoid-apodised window with its mean (the zero
           frequency) removed again; SORBAND permutes (x, y, z) -> (y, z, x);
  level 4: the sensor-to-SSL matrix applied to level 3;
  level 5: level 4 turned by the spin phase of each sample (fmin = 0 and
           fmax = fe/2, so no filtering);
  level 0: the same (no spin fit in a window shorter than the spin period,
           so step 6 adds no DC back).

Only when the check passes are the program's outputs written as the case's
expected files. Run from the repository root after building:
    /usr/bin/python3 tests/e2e/make_cases.py build/velmor_ORXscmwf
"""
import math
import re
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")

FE = 128.0
RECFMT = "(A29,F9.3,F9.3,3F11.6)"
M = [[-0.538, 0.843, 0.004], [-0.843, -0.538, 0.013], [0.013, 0.004, 1.0]]
GAINS = {1: 0.5, 2: -0.25, 3: 2.0}


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


# ------------------------------------------------------------------ files ---

def stamp(k, day=24, hour=15, minute=10, sec0=0):
    """Time stamp of sample k, 1/128 s apart, with 7 exact decimals."""
    units = k * 78125 + sec0 * 10000000
    sec, frac = divmod(units, 10000000)
    m, sec = divmod(sec, 60)
    h, m = divmod(minute + m, 60)
    return "2000-09-%02dT%02d:%02d:%02d.%07dZ" % (day, hour + h, m, sec, frac)


def record(st, fe, sph, x, y, z):
    return "%-29s%9.3f%9.3f%11.6f%11.6f%11.6f" % (st, fe, sph, x, y, z)


def p(label, value=""):
    return "%-37s%s" % (label[:37], value)


def l1_file(records, mission="ORXTEST", expename="SCM", satnum=1, spinper=4.0, end="END INDEXED_DATA",
            fileid="L1_TEST_0001"):
    t = ["Preamble line of a hand-made test file", "START MANDATORY_PARAMETERS"]
    t += [
        p("---"), p("FILE_ID", fileid), p("FILE_CLASS", "WAVEFORM"), p("VERSION", "01"),
        p("CREATION_DATE", "2000-09-25T00:00:00Z"), p("---"), p("MISSION", mission), p("SATELLITE", "SAT-1"),
        p("SATELLITE_NUMBER", "%7d" % satnum), p("EXPERIMENT", expename), p("EXPERIMENT_MODE", "NORMAL 128 Hz"),
        p("INSTRUMENT_TYPE", "SEARCH COIL"), p("MEASUREMENT_TYPE", "MAGNETIC WAVEFORM"), p("---"),
        p("DATA_LABEL", "B"), p("DATA_FORM", "VECTOR"), p("DATA_DIM", "%7d" % 3), p("DATA_TYPE", "REAL"),
        p("DATA_REPRESENTATION", "ASCII"), p("DATA_COORDINATES", "SENSOR"), p("DATA_UNITS", "V"),
        p("FILL_VALUE", "%14.7E" % -1.0e31), p("---"), p("INDEX_LABEL", "TIME"), p("INDEX_FORM", "SCALAR"),
        p("INDEX_DIM", "%7d" % 1), p("INDEX_TYPE", "ISO TIME"), p("INDEX_UNITS", "UTC"), p("INDEX_PROPERTY", "INC"),
        p("INDEX_EXTENSION", "NONE"), p("INDEX_EXT_FORMAT", "NONE"), p("---"), p("DATA_FORMAT", RECFMT),
        p("NB_COLUMNS", "%7d" % 6), p("---"), p("---"), p("---"), p("SUBTITLE", "hand-made test data"),
    ]
    t += ["free line", "START CONSTANT_DATA", "constant data", "%-37s%-14s%8d" % ("NB_CONSTANT_DATA", "", 1)]
    t += ["entry 1", "%-37s%-14s%-29s" % ("TIME", "ISO", "2000-09-24T00:00:00.000000Z"),
          "%-37s%-14s%20.13E" % ("SPIN_PERIOD", "s", spinper), "%-37s%-14s%13.6E" % ("SPIN_RA", "deg", 12.5),
          "%-37s%-14s%13.6E" % ("SPIN_DEC", "deg", -64.25)]
    t += ["START INDEXED_DATA", "TIME  FE  PHASE  BX  BY  BZ"]
    t += records
    if end:
        t.append(end)
    return "\n".join(t) + "\n"


def cal_file():
    t = ["Flat test calibration: X 0.5, Y -0.25, Z 2.0 V/nT"]
    t += ["comment line %d" % i for i in range(2, 20)]
    for ix, axis in ((1, "X"), (2, "Y"), (3, "Z")):
        t += ["# This is the %s axis" % axis, "freq (Hz) real imag", "flat gain"]
        for f in (0.01, 0.1, 1.0, 10.0, 100.0, 200.0):
            t.append("%10.3f %12.6f %12.6f" % (f, GAINS[ix], 0.0))
    t.append("END")
    return "\n".join(t) + "\n"


def answers(l1="l1.kff", cal="cal", date="2000 09 24", time="15 10 0.0", dur="0.025", nbp=64, fdet="0.0",
            fc="0.1", band="0.0 0.0", level=1):
    return "\n".join([l1, cal, date, time, dur, str(nbp), fdet, fc, band, str(level)]) + "\n"


# ---------------------------------------------------------------- signals ---

def signal(i):
    """Volts of sample i (continuous across windows)."""
    t = i / FE
    x = 0.5 * math.sin(2 * math.pi * 8.0 * t) + 0.1
    y = 0.2 * math.cos(2 * math.pi * 4.0 * t) - 0.05 + 0.01 * math.sin(2 * math.pi * 30.0 * t)
    z = 0.3 * math.sin(2 * math.pi * 16.0 * t + 0.3) + 0.02 * t
    return x, y, z


def spin_phase(i, spinper=4.0):
    return (360.0 * i / FE / spinper) % 360.0


def series(n, k0=0, fe=FE, mod=None):
    """Records k0 .. k0+n-1. mod(i, fields) may change the fields of record i."""
    out = []
    for i in range(k0, k0 + n):
        x, y, z = signal(i)
        fields = {"k": i, "fe": fe, "sph": spin_phase(i), "x": x, "y": y, "z": z}
        if mod:
            mod(i, fields)
        out.append(record(stamp(fields["k"]), fields["fe"], fields["sph"], fields["x"], fields["y"], fields["z"]))
    return out


def parse_records(records, dataformat_cols=(29, 9, 9, 11, 11, 11)):
    rows = []
    for r in records:
        pos = 0
        vals = []
        for w in dataformat_cols:
            vals.append(r[pos:pos + w])
            pos += w
        rows.append((vals[0], float(vals[1]), float(vals[2]), f32(float(vals[3])), f32(float(vals[4])),
                     f32(float(vals[5]))))
    return rows


# ------------------------------------------------------ expected panels ---

def centred(v):
    m = sum(v) / len(v)
    return [a - m for a in v]


def apod(v):
    n = len(v)
    mr = n // 16
    out = list(v)
    for i in range(1, mr + 1):
        a = (i - 1) / (mr - 1)
        out[i - 1] *= a
        out[n - i] *= a
    return out


def level_values(rows, level, mission="ORXTEST"):
    xs = [[r[3] for r in rows], [r[4] for r in rows], [r[5] for r in rows]]
    if level == 1:
        return xs
    xs = [centred(v) for v in xs]
    if level == 2:
        return xs
    xs = [[a / GAINS[ix + 1] for a in centred(apod(v))] for ix, v in enumerate(xs)]
    if mission == "SORBAND":
        xs = [xs[1], xs[2], xs[0]]
    if level == 3:
        return xs
    n = len(xs[0])
    ssl = [[sum(M[r][c] * xs[c][i] for c in range(3)) for i in range(n)] for r in range(3)]
    if level == 4:
        return ssl
    # levels 5 and 0: despin by the phase of each sample, no filtering, no DC back.
    x, y = [], []
    for i in range(n):
        a = math.radians(rows[i][2])
        x.append(ssl[0][i] * math.cos(a) - ssl[1][i] * math.sin(a))
        y.append(ssl[0][i] * math.sin(a) + ssl[1][i] * math.cos(a))
    return [x, y, ssl[2]]


def panels_of(resu):
    """Data lines of every panel: list of lists of (x, y, z)."""
    lines = resu.splitlines()
    panels = []
    i = 0
    while i < len(lines):
        if lines[i] == "Curves data:":
            j = i + 1
            data = []
            while not lines[j].startswith("END OF WINDOW#"):
                data.append(tuple(float(lines[j][k:k + 14]) for k in (0, 14, 28)))
                j += 1
            panels.append(data)
            i = j
        i += 1
    return panels


def check_panels(name, resu, windows, level, mission="ORXTEST"):
    got = panels_of(resu)
    assert len(got) == len(windows), "%s: %d panels, expected %d" % (name, len(got), len(windows))
    for w, (rows, data) in enumerate(zip(windows, got)):
        exp = level_values(rows, level, mission)
        scale = max(abs(a) for v in exp for a in v) or 1.0
        for i, vals in enumerate(data):
            for c in range(3):
                e = exp[c][i]
                # 5 significant digits in the file; single-precision processing.
                tol = 6e-5 * abs(e) + 2e-5 * scale
                assert abs(vals[c] - e) <= tol, "%s window %d sample %d comp %d: %g vs %g" % (
                    name, w + 1, i + 1, c, vals[c], e)


# ------------------------------------------------------------------ cases ---

# ----------------------------------------------------------------- checks ---
# The checks of a case, written to its folder as `checks` and evaluated here
# before its outputs are accepted; the test runner evaluates them again on
# every run (grammar in README.md, same rules in case_runner.hpp).

def q(text):
    """A check text, quoted when blanks at either end must be kept."""
    return '"%s"' % text if text != text.strip(" ") else text


def check_text(s):
    return s[1:-1] if len(s) >= 2 and s[0] == '"' and s[-1] == '"' else s


def split_lines(text):
    lines = text.split("\n")
    return lines[:-1] if lines and lines[-1] == "" else lines


def evaluate_check(check, texts):
    """'' when the check holds on texts (stream -> text or None), else why not."""
    words = check.split(" ", 2)
    stream, verb = words[0], words[1] if len(words) > 1 else ""
    rest = check_text(words[2]) if len(words) > 2 else ""
    if stream not in texts:
        return "unknown stream in [%s]" % check
    text = texts[stream]
    if stream == "resu" and verb == "absent":
        return "" if text is None else "a result file was made"
    if text is None:
        return "no result file for [%s]" % check
    lines = split_lines(text)
    fails = "[%s] does not hold" % check
    if verb in ("has", "lacks"):
        found = any(rest in l for l in lines)
        return "" if found == (verb == "has") else fails
    if verb == "is":
        return "" if lines == [rest] else fails
    if verb == "line":
        n, is_, t = rest.split(" ", 2) if rest.count(" ") >= 2 else (rest, "", "")
        n = int(n)
        if is_ != "is" or n == 0:
            return "malformed [%s]" % check
        k = n - 1 if n > 0 else len(lines) + n
        return "" if 0 <= k < len(lines) and lines[k] == check_text(t) else fails
    if verb in ("count", "lines"):
        n, _, t = rest.partition(" ")
        got = len(lines) if verb == "lines" else sum(1 for l in lines if l.startswith(check_text(t)))
        return "" if got == int(n) else "%s: %d" % (fails, got)
    return "unknown check [%s]" % check


def run_case(binary, name, ans, files, checks, compute=None):
    """Runs one case; accepts its outputs when every declared check holds and
    compute (a check of the data computed here) passes."""
    d = os.path.join(CASES, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(os.path.join(d, "files"))
    os.makedirs(os.path.join(d, "expected"))
    with open(os.path.join(d, "answers.txt"), "w") as f:
        f.write(ans)
    for rel, text in files.items():
        path = os.path.join(d, "files", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    with tempfile.TemporaryDirectory() as tmp:
        shutil.copytree(os.path.join(d, "files"), tmp, dirs_exist_ok=True)
        with open(os.path.join(d, "answers.txt")) as fin:
            r = subprocess.run([os.path.abspath(binary)], stdin=fin, cwd=tmp, capture_output=True)
        resu_path = os.path.join(tmp, "velmor.resu")
        resu = open(resu_path).read() if os.path.exists(resu_path) else None
        texts = {"stdout": r.stdout.decode("latin-1"), "stderr": r.stderr.decode("latin-1"), "resu": resu}
        for c in checks:
            why = evaluate_check(c, texts)
            expect(why == "", "%s: %s" % (name, why))
        if compute:
            compute(r, resu)
        with open(os.path.join(d, "checks"), "w") as f:
            f.write("# What defines this case (checked on every run of the end-to-end test).\n")
            f.write("".join(c + "\n" for c in checks))
        with open(os.path.join(d, "expected", "stdout"), "wb") as f:
            f.write(r.stdout)
        with open(os.path.join(d, "expected", "stderr"), "wb") as f:
            f.write(r.stderr)
        with open(os.path.join(d, "expected", "status"), "w") as f:
            f.write("%d\n" % r.returncode)
        if resu is not None:
            with open(os.path.join(d, "expected", "resu"), "w") as f:
                f.write(resu)
    print("case %-28s status %d, resu %s" % (name, r.returncode, "yes" if resu is not None else "no"))


def windows_of(records, nbp, which):
    rows = parse_records(records)
    return [rows[w * nbp:(w + 1) * nbp] for w in which]


def window_headers(resu):
    return len(re.findall(r"^START OF WINDOW# *\d+$", resu, re.M))


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/velmor_ORXscmwf"
    os.makedirs(CASES, exist_ok=True)
    cal = {"cal/ORXTEST_SCM1.cal": cal_file()}
    nbp = 64
    normal = series(4 * nbp)

    normal_end = "stderr line -1 is " + q("velmor_ORXscmwf    NORMAL TERMINATION                      ")
    three_windows = "resu count 3 Wave form anomaly level:"

    # Missing L1 file.
    run_case(binary, "missing_l1", answers(l1="no_such_file.kff"), cal, [
        "resu absent",
        "stderr is velmor_ORXscmwf*** ABORTED !  NO N1 FILE                ***",
        "stdout count 9 " + q(" VELMOR_RTS  Attempt to deallocate a non allocated"),
        "stdout has Termine",
    ])

    # The bracketed values of the prompts, spread over lines and commas: only
    # the summary matters here (the L1 file is missing).
    ans = "no_such_file.kff\ncal\n2000\n09 24\n15,10,55.0025\n2.10\n2048\n0.3\n0.1\n0.2, 0.\n3\n"
    run_case(binary, "dialogue_spread", ans, cal, [
        "stdout has " + q(" 2000 09 24 15 10 55.002500      2.10   2048    0.3   0.1   0.2   0.0 3"),
    ])

    # Levels 1 to 5 and 0 on three windows of 64 samples; the first record is
    # the asked start. Each writes the panel of its step in every window.
    titles = {
        1: "step 1: TM data in spinning system [Volt]",
        2: "step 2: TM data in spinning system [Volt] without DC",
        3: "step 3: Calibrated data in sensor spinning system [nT] without DC",
        4: "step 4: Calibrated data in SSL spinning system [nT] without DC",
        5: "step 5: Calibrated data in SR2 system [nT] without DC  (  0.00-  64.00 Hz)",
        0: "step 6: Calibrated data in SR2 system [nT] with DC",
    }
    def level_checks(level, more=()):
        return [normal_end, three_windows, "resu count 3 Processing step:",
                "resu count 3 " + titles[level]] + list(more)
    def panels(level, mission="ORXTEST"):
        return lambda r, resu: check_panels("level%d" % level, resu, windows_of(normal, nbp, [0, 1, 2]), level,
                                            mission)
    run_case(binary, "level1", answers(level=1, band="0.2 0.0", fc="0.0"), {**cal, "l1.kff": l1_file(normal)},
             level_checks(1), panels(1))
    run_case(binary, "level2", answers(level=2, band="0.2 0.1"), {**cal, "l1.kff": l1_file(normal)},
             level_checks(2), panels(2))
    run_case(binary, "level3", answers(level=3), {**cal, "l1.kff": l1_file(normal)}, level_checks(3), panels(3))
    run_case(binary, "level3_sorband", answers(level=3),
             {"cal/SORBAND_SCM1.cal": cal_file(), "l1.kff": l1_file(normal, mission="SORBAND")},
             level_checks(3, ["stdout count 3 " + q(" permutation des composantes: Z deviens l'axe de spin")]),
             panels(3, "SORBAND"))
    run_case(binary, "level4", answers(level=4), {**cal, "l1.kff": l1_file(normal)}, level_checks(4), panels(4))
    run_case(binary, "level0_full_chain", answers(level=0), {**cal, "l1.kff": l1_file(normal)},
             level_checks(0, ["stdout count 3 " + q(" filtrage inutile"),
                              "stdout count 3 " + q(" *** No more that step 4 at this time !!! sorry ***")]),
             panels(0))

    no_more = q(" *** No more that step 4 at this time !!! sorry ***")
    run_case(binary, "level5", answers(level=5), {**cal, "l1.kff": l1_file(normal)},
             level_checks(5, ["stdout count 3 " + q(" filtrage inutile"), "stdout lacks " + no_more,
                              "stdout lacks step 6:"]), panels(5))

    # Rejections and flags: window 2 has a time jump (17) and gives its number
    # to window 3, whose X saturates (1) and whose spin phase is anomalous at
    # sample 5; window 4 has another sampling rate (22); window 5, numbered 3,
    # has a null Z (10), so the run ends with the warning line. The rejected
    # windows repeat the time range of the window after them, so that the
    # three accepted windows lie inside the asked 1.5 s.
    def mod_rej(i, f):
        w, s = divmod(i, nbp)
        f["k"] = i - nbp * ((w + 1) // 2) if w > 0 else i
        if w == 1:
            f["k"] = i + (2 if s >= 30 else 0)
        if w == 2 and s >= 40:
            f["x"] = 1.25
        if w == 2 and s == 4:
            f["sph"] = 400.0
        if w == 3:
            f["fe"] = 64.0
            f["k"] = i - nbp
        if w == 4:
            f["z"] = -0.5
    rej = series(5 * nbp, mod=mod_rej)
    # Window 3 of the file, sample 5: phase of sample 4 + 360 fspin / fe.
    rows = parse_records(rej)
    repaired = (rows[2 * nbp + 3][2] + 360.0 * 0.25 / 128.0) % 360.0
    run_case(binary, "rejections", answers(level=1), {**cal, "l1.kff": l1_file(rej)}, [
        "stdout has " + q(" anom.  17 : discontinuite du temps entre 2 vecteurs"),
        "stdout has " + q(" anom.   1 : saturation de la forme d'onde X"),
        "stdout has " + q(" anom.  22 : Sample rate has changed"),
        "stdout has " + q(" anom.  10 : nullite de la forme d'onde Z"),
        "stdout count 2 " + q(" sequence rejetee"),
        three_windows,
        "stdout has spin phase anormal=400.000000 a n=     5 corrige a :%10.6f" % repaired,
        "stderr has WARN: velmor: iano=          10 iseq/nbseq=    3/    3",
        normal_end,
    ], lambda r, resu: check_panels("rejections", resu, windows_of(rej, nbp, [0, 2, 4]), 1))

    # End of file during the third of five windows (no end marker).
    run_case(binary, "eof_third_of_five", answers(level=1, dur="0.0416667"),
             {**cal, "l1.kff": l1_file(normal[:2 * nbp + 20], end=None)}, [
        "stdout has " + q(" anom.  21 : EOF rencontre sur le fichier L1"),
        "stdout has arret de l'acquisition de sequences",
        "stdout has " + q(" 3 sequences manquantes/demandees"),
        "resu count 2 Wave form anomaly level:",
        "resu line -1 is END OF FILE",
        "stderr has WARN: velmor: iano=          21 iseq/nbseq=    2/    5",
        normal_end,
    ], lambda r, resu: check_panels("eof", resu, windows_of(normal, nbp, [0, 1]), 1))

    # Positioning: asked start 10 minutes before the data, for one minute.
    run_case(binary, "position_after", answers(time="15 0 0.0", dur="1.0"), {**cal, "l1.kff": l1_file(normal)}, [
        "resu absent",
        "stdout has positionnement apres la periode demandee",
        "stderr line -1 is velmor_ORXscmwf*** ABORTED ! POSITION AFTER EPOCH       ***",
    ])

    # Asked start inside the data: the positioning skips 10 records.
    run_case(binary, "position_inside", answers(time="15 10 0.078125"), {**cal, "l1.kff": l1_file(normal)}, [
        "stdout has Nb of vectors skipped:      10",
        three_windows,
        normal_end,
    ], lambda r, resu: check_panels("inside", resu, windows_of(normal[10:], nbp, [0, 1, 2]), 1))

    # A gap of 10 s in window 2: rejected, and the next window starts after
    # the asked end.
    def mod_gap(i, f):
        if i >= nbp + 20:
            f["k"] += 1280
    gap = series(4 * nbp, mod=mod_gap)
    run_case(binary, "window_after_end", answers(level=1), {**cal, "l1.kff": l1_file(gap)}, [
        "stdout has " + q(" anom.  17 : discontinuite du temps entre 2 vecteurs"),
        "stdout has window time > end asked period",
        "stdout has " + q(" 2 sequences manquantes/demandees"),
        "resu count 1 Wave form anomaly level:",
        normal_end,
    ], lambda r, resu: check_panels("gap", resu, windows_of(gap, nbp, [0]), 1))

    # Missing calibration file (the header names another experiment).
    run_case(binary, "missing_calibration", answers(level=1), {**cal, "l1.kff": l1_file(normal, expename="EFI")}, [
        "resu absent",
        "stderr is R_CALIFILE     *** ABORTED ! BAD PATH FOR CALIFILE      ***",
    ])

    # A header name that would leave the calibration directory.
    run_case(binary, "unsafe_calibration_name", answers(level=1),
             {**cal, "l1.kff": l1_file(normal, mission="../../tmp/x")}, [
        "resu absent",
        "stderr is velmor_ORXscmwf*** ABORTED ! BAD NAME FOR CALIFILE      ***",
    ])

    # Window lengths the program refuses, and one too large to hold.
    run_case(binary, "nbp_not_power_of_two", answers(level=3, nbp=100), {**cal, "l1.kff": l1_file(normal)}, [
        "resu absent",
        "stderr is velmor_ORXscmwf*** ABORTED ! NBP NOT A POWER OF 2       ***",
    ])
    run_case(binary, "nbp_too_large", answers(level=1, nbp=1073741824), {**cal, "l1.kff": l1_file(normal)}, [
        "resu absent",
        "stdout count 9 ERROR ! VELMOR_ORXSCMWF ! ALLOCATION FAILURE",
        "stderr is velmor_ORXscmwf: *** ABORTED ! ALLOCATION FAILURE       ***",
    ])

    # Spin period of zero in the constant data.
    run_case(binary, "spin_period_zero", answers(level=1), {**cal, "l1.kff": l1_file(normal, spinper=0.0)}, [
        "resu absent",
        "stderr is velmor_ORXscmwf*** ABORTED ! TSPIN = 0                  ***",
    ])

    # Letters where the window length is asked: fatal diagnostic, non-zero.
    run_case(binary, "dialogue_letters", answers(nbp="abc"), cal, [
        "stdout line -1 is " + q(" Nb of points of the calibration window ? [2048]"),
        "stderr is velmor: fatal: input conversion error, file standard input, line 6",
    ])

    # End of standard input before the last answer: fatal, nothing after it.
    run_case(binary, "dialogue_end_of_input", "\n".join(answers().split("\n")[:9]) + "\n", cal, [
        "stdout line -1 is " + q(" processing level for .resu file ? [1-6]"),
        "stdout lacks Termine",
        "stderr lines 1",
        "stderr is velmor: fatal: end of file, file standard input, after line 9",
    ])

if __name__ == "__main__":
    main()
