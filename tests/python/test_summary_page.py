"""The archive's summary page, loaded in a real browser (Debian's chromium,
headless): a day calibrated with every step, a day whose calibration file is
missing, two days of a grouped job that never ran. Every link and image of the
page resolves, the page needs no script and nothing from elsewhere, and a
screenshot of it is taken."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

import runtools as rt

CHROMIUM = "/usr/bin/chromium"
WIDTH, HEIGHT = 1400, 1000

# Loads summary.html in a frame and writes, into its own page, each link and
# image of it with whether the browser could load it (the page itself has no script).
HARNESS = """<!DOCTYPE html><html><body><pre id="out">pending</pre>
<iframe id="f" src="summary.html" width="1200" height="800"></iframe>
<script>
function get(url) {
  return new Promise(done => {
    const x = new XMLHttpRequest();
    x.onload = () => done(true); x.onerror = () => done(false);
    try { x.open("GET", url); x.send(); } catch (e) { done(false); }
  });
}
function image(url) {
  return new Promise(done => {
    const i = new Image();
    i.onload = () => done(i.naturalWidth > 0); i.onerror = () => done(false); i.src = url;
  });
}
document.getElementById("f").onload = async () => {
  const d = document.getElementById("f").contentDocument;
  const out = {scripts: d.scripts.length, styles: d.querySelectorAll("link").length, links: [], images: []};
  for (const a of d.querySelectorAll("a[href]")) out.links.push([a.getAttribute("href"), a.href, await get(a.href)]);
  for (const i of d.querySelectorAll("img")) out.images.push([i.getAttribute("src"), i.src, await image(i.src)]);
  document.getElementById("out").textContent = JSON.stringify(out);
};
</script></body></html>
"""


def chromium(*args):
    """Headless chromium with a new empty profile, nothing fetched from the network."""
    assert os.access(CHROMIUM, os.X_OK), f"{CHROMIUM} is missing (make deps installs chromium)"
    with tempfile.TemporaryDirectory() as profile:
        argv = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                # A container's small /dev/shm would crash the renderer.
                "--disable-dev-shm-usage", f"--user-data-dir={profile}", *args]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        # Under make sanitize the tests preload the sanitizer's runtime for the package's core: not for
        # the browser, which it would hold for minutes.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        r = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, env=env)
    assert r.returncode == 0, r.stderr[-2000:]
    return r.stdout


def dayjob(*args):
    r = subprocess.run([rt.PYTHON, "-m", "velmor.batch.dayjob", *map(str, args)], env=rt.env(),
                       capture_output=True, text=True, timeout=300)
    return r


@pytest.fixture(scope="module")
def archive():
    tmp = tempfile.mkdtemp(prefix="velmor-summary-")
    try:
        root = Path(tmp)
        cal = root / "cal"
        l1 = rt.synth(root / "archive" / "good.kff", cal, "--windows", "2", "--nbp", "512")
        nocal = rt.synth(root / "archive" / "nocal.kff", root / "othercal", "--windows", "2", "--nbp", "512",
                         "--satnum", "7")
        runs = root / "runs"
        program = rt.program("velmor_ORXscmwf")
        options = ["--", "--nbp", "512", "--level", "0"]
        assert dayjob("calibrate", runs / "good", l1, cal, program, "1", *options).returncode == 0
        for step in ("export", "cdf", "plot", "waves"):
            extra = [program] if step in ("export", "cdf") else []
            r = dayjob(step, runs / "good", *extra)
            assert r.returncode == 0, r.stdout + r.stderr
        assert dayjob("calibrate", runs / "nocal", nocal, cal, program, "1", *options).returncode == 0
        # A grouped Slurm job cancelled before it ran: its days have an empty log of their own.
        (runs / "g1" / "logs").mkdir(parents=True)
        (runs / "g1" / "logs" / "calibrate.log").write_text("")
        (runs / "logs").mkdir()
        (runs / "logs" / "slurm-g1..g2-42.log").write_text("slurmstepd: *** JOB 42 CANCELLED ***\n")
        (runs / "logs" / "slurm-g1..g2-42.days").write_text("g1\ng2\n")
        r = subprocess.run([rt.PYTHON, "-m", "velmor.summary", str(runs), "good", "nocal", "g1", "g2",
                            "--steps", "export,cdf,plot,waves"], env=rt.env(), capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        yield runs
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def test_rows_name_products_spans_and_causes(archive):
    import csv
    with open(archive / "summary.tsv", newline="") as f:
        rows = {r["day"]: r for r in csv.DictReader(f, delimiter="\t")}
    good = rows["good"]
    assert good["mark"] == "ok"
    # The products under their product names (velmor.nc, velmor.cdf and waves.nc are the run directory's links
    # to them).
    assert set(good["products"].split()) == {"good/velmor.resu", "good/synthsat_l2_scm_20010924_v01.nc",
                                             "good/synthsat_l2_scm_20010924_v01.cdf", "good/velmor.png",
                                             "good/synthsat_l3_scm_20010924_v01.nc"}
    first, latest = good["span"].split()
    assert first.startswith("2001-09-24T10:00:00") and latest > first
    assert rows["nocal"]["mark"] == "failed"
    assert f"the calibration file {archive.parent / 'cal' / 'SYNTHMIS_SCM7.cal'} is missing" in rows["nocal"]["note"]
    for day in ("g1", "g2"):
        assert rows[day]["mark"] == "not_run"
        assert "the group's log logs/slurm-g1..g2-42.log" in rows[day]["note"], rows[day]["note"]
    page = (archive / "summary.html").read_text()
    assert "windows /0" not in page and ">/0<" not in page


def test_page_in_a_browser(archive):
    (archive / "harness.html").write_text(HARNESS)
    dom = chromium("--allow-file-access-from-files", "--virtual-time-budget=20000", "--dump-dom",
                   (archive / "harness.html").as_uri())
    start = dom.index('<pre id="out">') + len('<pre id="out">')
    found = json.loads(dom[start:dom.index("</pre>", start)].replace("&amp;", "&").replace("&quot;", '"'))
    assert found["scripts"] == 0 and found["styles"] == 0
    links = {href: (url, ok) for href, url, ok in found["links"]}
    images = {src: (url, ok) for src, url, ok in found["images"]}
    # Everything the page points at is a file of the tree, and loads.
    for href, (url, ok) in {**links, **images}.items():
        assert url.startswith(archive.as_uri() + "/") and ok, (href, url, ok)
    for href in ("good/synthsat_l2_scm_20010924_v01.nc", "good/synthsat_l2_scm_20010924_v01.cdf",
                 "good/synthsat_l3_scm_20010924_v01.nc", "good/velmor.png", "good/velmor.resu", "good/run.json",
                 "good/stdout.txt", "nocal/run.json", "g1/logs/calibrate.log", "logs/slurm-g1..g2-42.log"):
        assert href in links, (href, sorted(links))
    assert list(images) == ["good/velmor.png"]

    shot = archive / "summary.png"
    chromium(f"--screenshot={shot}", f"--window-size={WIDTH},{HEIGHT}", "--hide-scrollbars",
             "--virtual-time-budget=5000", (archive / "summary.html").as_uri())
    head = shot.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (WIDTH, HEIGHT)
    # Not a blank page: the table, its shaded rows and the thumbnail are drawn.
    import matplotlib.image
    pixels = matplotlib.image.imread(shot)[..., :3]
    assert (pixels.min(axis=2) < 0.9).mean() > 0.05


# run.json of a day as an operator may find it: name -> (its text, given the good day's record)
DAMAGED = {
    "not JSON": lambda good: '{"outcome": "norm',
    "a list": lambda good: "[1, 2]",
    "windows a text": lambda good: json.dumps(dict(good, windows="many")),
    "outcome a number": lambda good: json.dumps(dict(good, outcome=3)),
    "span without its first": lambda good: json.dumps(dict(good, span={"latest": 1})),
    "codes a list": lambda good: json.dumps(dict(good, windows=dict(good["windows"], accepted_by_code=[1]))),
}


def test_damaged_records_make_their_day_redo_and_never_stop_the_summary(archive, tmp_path):
    from velmor.batch import archive as velmor_archive
    runs = tmp_path / "runs"
    good = json.loads((archive / "good" / "run.json").read_text())
    for k, (name, text) in enumerate(DAMAGED.items()):
        (runs / f"d{k}").mkdir(parents=True)
        (runs / f"d{k}" / "run.json").write_text(text(good))
        (runs / f"d{k}" / ".attempt").write_text("1")
    shutil.copytree(archive / "good", runs / "javascript:alert(1)")
    r = subprocess.run([rt.PYTHON, "-m", "velmor.summary", str(runs)], env=rt.env(), capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    rows = {row["day"]: row for row in csv_rows(runs / "summary.tsv")}
    for k, name in enumerate(DAMAGED):
        row = rows[f"d{k}"]
        assert row["mark"] == "redo" and "run.json is damaged" in row["note"], (name, row)
        assert "the next run does the day again" in row["note"]
        # And the workflow plans it again (a new attempt), as it does a missing record.
        assert velmor_archive.attempt(runs / f"d{k}", False) == "2", name
    assert rows["javascript:alert(1)"]["mark"] == "ok"
    # Links are relative paths, URL-quoted: never a scheme.
    import re
    page = (runs / "summary.html").read_text()
    hrefs = re.findall(r'(?:href|src)="([^"]*)"', page)
    assert hrefs and not [h for h in hrefs if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", h)], hrefs
    assert 'href="javascript%3Aalert%281%29"' in page


def csv_rows(path):
    import csv
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def test_a_runs_directory_that_is_none_is_one_line(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    for runs in (tmp_path / "none", tmp_path / "fifo"):
        r = subprocess.run([rt.PYTHON, "-m", "velmor.summary", str(runs)], env=rt.env(), capture_output=True,
                           text=True, timeout=60)
        assert (r.returncode, r.stderr) == (1, f"velmor.summary: {runs} is not a directory of runs\n"), r.stderr
