"""The archive summary: summary.tsv and summary.html, one row per L1 file with
its date, outcome, windows by anomaly code and a link to its plot.

    python3 -m velmor.summary RUNS_DIR DAY... [--tsv FILE --html FILE]

A day's record is its run.json, or failed.json for a day whose job failed;
a day with neither has not run (or its runner could not start).
"""

from __future__ import annotations

import argparse
import html
import json
import os
import sys
from pathlib import Path

from .archive import FAILED_NAME, RUN_NAME
from .steps import PNG_NAME

COLUMNS = ["day", "date", "outcome", "exit", "status", "asked", "accepted", "flagged",
           "rejected", "accepted_by_code", "rejected_by_code", "plot", "run_dir"]


def _codes(d: dict) -> str:
    return " ".join(f"{k}:{v}" for k, v in d.items())


def row(runs: Path, day: str) -> dict:
    run_dir = runs / day
    rec, failed = None, False
    for name in (RUN_NAME, FAILED_NAME):
        try:
            rec = json.loads((run_dir / name).read_text())
            failed = name == FAILED_NAME
            break
        except (OSError, ValueError):
            continue
    if rec is None:
        return dict({c: "" for c in COLUMNS}, day=day, outcome="not_run", run_dir=str(run_dir))
    w = rec.get("windows", {})
    ans = rec.get("answers", {})
    plot = run_dir / PNG_NAME
    date = rec["span"]["first"][:10] if rec.get("span") else ""
    if not date and ans.get("year"):
        date = f"{ans['year']:04d}-{ans['month']:02d}-{ans['day']:02d}"
    return {"day": day, "date": date, "outcome": rec.get("outcome", ""),
            "exit": rec.get("exit_code", ""), "status": (rec.get("status") or "").strip(),
            "asked": "" if w.get("asked") is None else w["asked"],
            "accepted": w.get("accepted", 0), "flagged": w.get("flagged", 0),
            "rejected": w.get("rejected", 0),
            "accepted_by_code": _codes(w.get("accepted_by_code", {})),
            "rejected_by_code": _codes(w.get("rejected_by_code", {})),
            "plot": f"{day}/{PNG_NAME}" if plot.is_file() and not failed else "",
            "run_dir": str(run_dir)}


def write(runs: Path, days, tsv: Path, html_path: Path) -> list[dict]:
    rows = [row(runs, d) for d in sorted(days)]
    _atomic(tsv, "\t".join(COLUMNS) + "\n" + "".join(
        "\t".join(str(r[c]).replace("\t", " ") for c in COLUMNS) + "\n" for r in rows))
    _atomic(html_path, _html(rows, html_path.parent, runs))
    return rows


def _html(rows, where: Path, runs: Path) -> str:
    bad = sum(r["outcome"] != "normal" for r in rows)
    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>velmor archive summary</title>",
           "<style>td,th{padding:2px 8px;text-align:left}tr.bad{background:#fdd}</style></head><body>",
           f"<h1>Archive summary</h1><p>{len(rows)} files, {len(rows) - bad} normal, {bad} not.</p>",
           "<table><tr>" + "".join(f"<th>{c}</th>" for c in
                                   ("file", "date", "outcome", "windows asked/accepted",
                                    "flagged", "rejected", "accepted by code",
                                    "rejected by code", "plot")) + "</tr>"]
    for r in rows:
        link = ""
        if r["plot"]:
            href = os.path.relpath(runs / r["plot"], where)
            link = f"<a href=\"{html.escape(href)}\">plot</a>"
        cls = "" if r["outcome"] == "normal" else " class=\"bad\""
        cells = [r["day"], r["date"], r["outcome"] + (f" ({r['status']})" if r["status"] and r["outcome"] != "normal" else ""),
                 f"{r['asked']}/{r['accepted']}", r["flagged"], r["rejected"],
                 r["accepted_by_code"], r["rejected_by_code"]]
        out.append(f"<tr{cls}>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in cells)
                   + f"<td>{link}</td></tr>")
    out.append("</table></body></html>")
    return "\n".join(out) + "\n"


def _atomic(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(f".{path.name}.tmp")
    tmp.write_text(text)
    os.replace(tmp, path)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="velmor.summary")
    p.add_argument("runs")
    p.add_argument("days", nargs="*")
    p.add_argument("--tsv")
    p.add_argument("--html")
    a = p.parse_args(argv)
    runs = Path(a.runs)
    days = a.days or [d.name for d in runs.iterdir() if d.is_dir()]
    rows = write(runs, days, Path(a.tsv or runs / "summary.tsv"), Path(a.html or runs / "summary.html"))
    bad = [r["day"] for r in rows if r["outcome"] != "normal"]
    print(f"velmor.summary: {len(rows)} files, {len(rows) - len(bad)} normal"
          + (f", not normal: {' '.join(bad)}" if bad else ""))
    return 0

