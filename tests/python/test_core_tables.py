"""The batch wing takes what the core knows: the anomaly codes (a run with a
flagged window and rejected ones, through the runner and the summary page,
counted and named as velmor._core.anomalies() says) and the level bound (the
workflow's schema and the runner's refusal)."""

import html
import json
import re
import subprocess

import yaml

import runtools as rt
import velmor._core as core


def test_the_runner_and_the_summary_take_the_cores_table(tmp_path):
    table = {code: (text, description, kind) for code, _, text, description, kind in core.anomalies()}
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--nsamples", "20000", "--saturate", "x,7000,8191",
                  "--time-jump", "12000,-3")
    runs = tmp_path / "runs"
    done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", runs / "f")
    assert done.returncode == 0, done.stdout + done.stderr
    w = json.loads((runs / "f" / "run.json").read_text())["windows"]
    accepted = {int(k): v for k, v in w["accepted_by_code"].items()}
    rejected = {int(k): v for k, v in w["rejected_by_code"].items()}
    assert w["flagged"] == sum(v for k, v in accepted.items() if table[k][2] == "flagged") > 0
    assert rejected and all(table[k][2] == "rejected" for k in rejected)
    # The console names each rejected window's code with the core's text.
    console = (runs / "f" / "stdout.txt").read_text(errors="replace")
    for code in rejected:
        assert re.search(rf"anom\.\s+{code}\s*:\s*{re.escape(table[code][0])}", console), code

    done = subprocess.run([rt.PYTHON, "-m", "velmor.summary", str(runs), "f"], env=rt.env(),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stderr
    page = (runs / "summary.html").read_text()
    labels = re.findall(r"(?:<td>|<br>)(-?\d+) ([^<:]+): (\d+)", page)
    assert {int(c) for c, _, _ in labels} == set(accepted) | set(rejected)
    for code, text, count in labels:
        assert text == html.escape(table[int(code)][1]), code


def test_the_level_bound_is_the_cores(tmp_path):
    schema = yaml.safe_load((rt.root_dir() / "workflow" / "schemas" / "config.schema.yaml").read_text())
    assert schema["properties"]["level"]["maximum"] == core.max_level
    l1 = rt.synth(tmp_path / "f.kff", tmp_path / "cal", "--windows", "1")
    for level, refused in ((core.max_level, False), (core.max_level + 1, True)):
        done = rt.velmor_run(l1, "--cal", tmp_path / "cal", "--out", tmp_path / f"run{level}", "--level", level)
        assert (done.returncode == 2) == refused, done.stderr
