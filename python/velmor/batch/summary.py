"""The archive summary: summary.tsv and summary.html, one row per L1 file with
its mark, outcome, exit status, the time span of its records, windows by
anomaly code (the core's English descriptions), a thumbnail of its plot and
links to its run directory, its products (every .resu, .nc, .cdf and .png of
the directory and of its products/), its logs and the log of the grouped Slurm
job it ran in. A day that failed for want of its calibration file names it.

    /usr/bin/python3 -m velmor.summary RUNS_DIR [DAY...] [--steps export,plot,waves,continuous]
                                       [--partial F] [--tsv FILE --html FILE]

A day's mark comes from its records (run.json, outcome.json and one record
per step) and their exit codes:
  ok        calibrated normally, every step asked done
  partial   normal, but it ended before the windows asked (end of file) or
            more than the fraction F of its windows were rejected or flagged
  failed    the file's own doing (settled until an input or an answer changes)
  redo      the run's doing (crash, time limit, runner error, failed step):
            the next run of the workflow does it again
  not_run   no record at all
A summary that cannot be written is an error (exit status 1).
"""

from __future__ import annotations

import argparse
import html
import os
import sys
import urllib.parse
from pathlib import Path

from .. import command
from . import archive
from .l1scan import ENDS_UNMARKED
from .outcome import EXIT_RUNNER, EXIT_STEP
from .steps import PNG_NAME, WAVES_NAME

COLUMNS = ["day", "date", "mark", "outcome", "exit", "note", "status", "asked", "accepted",
           "flagged", "rejected", "ended_by", "accepted_by_code", "rejected_by_code", "plot",
           "run_dir", "waves", "span", "products"]  # columns added later go last: readers by position keep theirs
MARKS = ("ok", "partial", "failed", "redo", "not_run")
GOOD_MARKS = ("ok", "partial")
PARTIAL_FRACTION = 0.25

def _codes(d: dict) -> str:
    return " ".join(f"{k}:{v}" for k, v in d.items())


# A grouped Slurm job's log is runs/logs/slurm-LABEL-JOBID.log, with the days of
# the group one a line in slurm-LABEL-JOBID.days beside it (the profile's submit.py).
GROUP_DAYS_SUFFIX = ".days"
# The products of a day's run directory: the result file and what the steps make of it.
PRODUCT_SUFFIXES = (".resu", ".nc", ".cdf", ".png")
PRODUCTS_DIR = "products"


def _nonempty(path: Path) -> bool:
    try:
        return path.is_file() and path.stat().st_size > 0
    except OSError:
        return False


def _log(run_dir: Path, name: str, group_logs=()) -> str:
    """Where the note sends the reader: the step's log when it holds something,
    else the log of the grouped job the day ran in."""
    if _nonempty(run_dir / archive.LOG_DIR / f"{name}.log"):
        return f" (see {archive.LOG_DIR}/{name}.log)"
    logs = [p for p in group_logs if _nonempty(p)]
    if logs:
        return f" (see the group's log {archive.LOG_DIR}/{logs[-1].name})"
    return ""


def group_logs(runs: Path) -> dict:
    """Day -> the logs of the grouped jobs it was part of, oldest first."""
    found = {}
    log_dir = runs / archive.LOG_DIR
    try:
        listing = sorted(log_dir.glob(f"*{GROUP_DAYS_SUFFIX}"), key=lambda p: (p.stat().st_mtime, p.name))
    except OSError:
        return found
    for days_file in listing:
        log = days_file.with_suffix(".log")
        try:
            days = days_file.read_text().split()
        except OSError:
            continue
        for day in days:
            found.setdefault(day, []).append(log)
    return found


def products(run_dir: Path) -> list:
    """The product files of a day, paths relative to its run directory."""
    found = []
    for where in (run_dir, run_dir / PRODUCTS_DIR):
        try:
            entries = sorted(where.iterdir())
        except OSError:
            continue
        # A product named as an archive names it is listed under its name, not under the run
        # directory's link to it (velmor.nc, velmor.cdf, waves.nc).
        found += [p.relative_to(run_dir).as_posix() for p in entries
                  if p.suffix in PRODUCT_SUFFIXES and not p.name.startswith(".") and p.is_file()
                  and not (p.is_symlink() and os.path.dirname(os.readlink(p)) == "")]
    return found


def _product_of(path: Path) -> str:
    """The name of the product a run directory's file is (waves.nc: a link to the product named as an
    archive names it), else its own."""
    if path.is_symlink():
        target = os.readlink(path)
        if os.path.dirname(target) == "":
            return target
    return path.name


def _span(rec: dict) -> str:
    span = rec.get("span") or {}
    first, latest = span.get("first"), span.get("latest") or span.get("last")
    return f"{first} {latest}" if first and latest else ""


def _missing_calibration(rec: dict) -> str:
    """The calibration file the program was to open, when it is not there."""
    path = rec.get("calibration_file")
    if not path or os.path.isfile(path):
        return ""
    return path


def _partial(w: dict, fraction: float, span: dict | None = None) -> str:
    notes = []
    asked = w.get("asked")
    accepted, flagged, rejected = w.get("accepted", 0), w.get("flagged", 0), w.get("rejected", 0)
    if asked and accepted + rejected < asked:
        why = w.get("ended_by") or "an end marker"
        notes.append(f"ended early: {accepted + rejected} of {asked} windows read ({why})")
    elif asked and rejected + flagged > fraction * asked:
        notes.append(f"{round(100 * (rejected + flagged) / asked)}% of the windows rejected or flagged")
    # A file cut at a whole record gives all the windows its stamps span: only the missing
    # end marker tells.
    if (span or {}).get("ended") is False:
        notes.append(ENDS_UNMARKED)
    return "; ".join(notes)


def row(runs: Path, day: str, wanted=(), fraction: float = PARTIAL_FRACTION, groups=None) -> dict:
    run_dir = runs / day
    mine = (group_logs(runs) if groups is None else groups).get(day, [])
    base = dict({c: "" for c in COLUMNS}, day=day, run_dir=str(run_dir),
                products=" ".join(f"{day}/{p}" for p in products(run_dir)))
    rec = archive.read_json(run_dir / archive.RUN_NAME)
    if rec is None and (run_dir / archive.RUN_NAME).exists():
        return dict(base, mark="redo", note=f"{archive.RUN_NAME} is damaged (not a JSON object): the next run "
                    "does the day again")
    if rec is None or "outcome" not in rec:
        return dict(base, mark="not_run", note="no record" + _log(run_dir, "calibrate", mine))
    fault = archive.record_fault(rec)
    if fault is None:
        try:
            return _row(run_dir, day, rec, base, mine, wanted, fraction)
        except (AttributeError, KeyError, TypeError, ValueError, IndexError) as exc:
            fault = f"{type(exc).__name__}: {exc}"
    # One damaged record never stops the summary: its day is done again.
    return dict(base, mark="redo", note=f"{archive.RUN_NAME} is damaged ({fault}): the next run does the day again")


def _row(run_dir: Path, day: str, rec: dict, base: dict, mine, wanted, fraction) -> dict:
    w = rec.get("windows") or {}
    ans = rec.get("answers") or {}
    date = rec["span"]["first"][:10] if rec.get("span") else ""
    if not date and ans.get("year"):
        date = f"{ans['year']:04d}-{ans['month']:02d}-{ans['day']:02d}"
    outcome = rec["outcome"]
    r = dict(base, date=date, span=_span(rec), outcome=outcome, exit=rec.get("exit_code", ""),
             status=(rec.get("status") or "").strip(),
             asked="" if w.get("asked") is None else w["asked"],
             accepted=w.get("accepted", 0), flagged=w.get("flagged", 0),
             rejected=w.get("rejected", 0), ended_by=w.get("ended_by") or "",
             accepted_by_code=_codes(w.get("accepted_by_code", {})),
             rejected_by_code=_codes(w.get("rejected_by_code", {})))
    cause = archive.cause(outcome)
    if cause == "run":
        return dict(r, mark="redo", note=(rec.get("error") or f"{outcome}: owed to the run")
                    + _log(run_dir, "calibrate", mine))
    if archive.read_json(run_dir / archive.OUTCOME_NAME) is None:
        # The runner wrote its record but the job did not settle it (killed at its end).
        return dict(r, mark="redo", exit=rec.get("exit_code", EXIT_RUNNER),
                    note="the job did not finish" + _log(run_dir, "calibrate", mine))
    if cause == "file":
        missing = _missing_calibration(rec)
        return dict(r, mark="failed", note=f"{outcome}: owed to the file"
                    + (f": the calibration file {missing} is missing" if missing else ""))
    for name in wanted:
        step = archive.read_json(run_dir / f"{name}.json")
        if step is None:
            failed = bool(_log(run_dir, name))
            return dict(r, mark="redo", exit=EXIT_STEP,
                        note=f"{name} {'failed' if failed else 'not run'}" + _log(run_dir, name, mine))
        if step.get("ok") is False:
            return dict(r, mark="failed", exit=EXIT_STEP,
                        note=f"{name}: {step.get('error', 'failed')}")
    # The products of the steps asked, where their files are.
    for step, name in (("plot", PNG_NAME), ("waves", WAVES_NAME)):
        if step in wanted and (run_dir / name).is_file():
            r[step] = f"{day}/{_product_of(run_dir / name)}"
    note = _partial(w, fraction, rec.get("span"))
    return dict(r, mark="partial" if note else "ok", note=note)


def rows(runs: Path, days, wanted=(), fraction: float = PARTIAL_FRACTION) -> list[dict]:
    groups = group_logs(runs)
    return [row(runs, d, wanted, fraction, groups) for d in sorted(days)]


def write(runs: Path, days, tsv: Path, html_path: Path, wanted=(),
          fraction: float = PARTIAL_FRACTION) -> list[dict]:
    """Both files, or an OSError."""
    table = rows(runs, days, wanted, fraction)
    _atomic(tsv, "\t".join(COLUMNS) + "\n" + "".join(
        "\t".join(str(r[c]).replace("\t", " ").replace("\n", " ") for c in COLUMNS) + "\n"
        for r in table))
    _atomic(html_path, _html(table, html_path.parent, runs, group_logs(runs)))
    return table


def counts(table: list[dict]) -> str:
    n = {m: sum(r["mark"] == m for r in table) for m in MARKS}
    return f"{len(table)} files: " + ", ".join(f"{v} {m}" for m, v in n.items() if v)


def _codes_html(d_text: str) -> str:
    from .. import anomalies
    items = []
    for item in d_text.split():
        code, _, count = item.partition(":")
        label = f"{code} {anomalies.description(int(code))}" if code.lstrip("-").isdigit() else code
        items.append(f"{html.escape(label)}: {html.escape(count)}")
    return "<br>".join(items)


def _span_html(span: str) -> str:
    """The first and latest record's times: the date once, the times to the second."""
    if not span:
        return ""
    first, latest = span.split()
    if first[:10] == latest[:10]:
        return html.escape(f"{first[11:19]} to {latest[11:19]}")
    return html.escape(f"{first[:10]} {first[11:19]} to {latest[:10]} {latest[11:19]}")


def _windows_html(r: dict) -> str:
    if r["mark"] == "not_run":
        return ""
    if r["asked"] == "":
        return "none asked" if not r["accepted"] else html.escape(f"{r['accepted']} accepted")
    return html.escape(f"{r['asked']}/{r['accepted']}")


THUMBNAIL_WIDTH = 240


def _html(table, where: Path, runs: Path, groups=None) -> str:
    """The page: a row a day, with a thumbnail of its plot, its span, and links to
    its run directory, products and logs (relative, so the tree can be moved or
    served as it is; no script, no resource from elsewhere)."""
    groups = groups or {}

    def href(target: Path) -> str:
        # A relative path, URL-quoted: a directory named "javascript:..." is a path, never a scheme.
        return html.escape(urllib.parse.quote(Path(os.path.relpath(target, where)).as_posix(), safe="/"))

    def link(target: Path, text: str) -> str:
        return f"<a href=\"{href(target)}\">{html.escape(text)}</a>"

    out = ["<!DOCTYPE html>", "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>velmor archive summary</title>",
           "<style>td,th{padding:2px 8px;text-align:left;vertical-align:top}"
           "tr.partial{background:#ffd}tr.failed,tr.redo,tr.not_run{background:#fdd}"
           "img{display:block;border:1px solid #ccc}</style>"
           "</head><body>",
           f"<h1>Archive summary</h1><p>{html.escape(counts(table))}.</p>",
           "<p>failed: owed to the file, kept until it, its calibration or the answers change; "
           "redo: owed to the run, done again by the next run; the note and the logs tell why. "
           "Times are UTC, from the first to the latest record of the file.</p>",
           "<table><tr>" + "".join(f"<th>{c}</th>" for c in
                                   ("file", "plot", "date and span", "mark", "outcome", "exit", "note",
                                    "windows asked/accepted", "flagged", "rejected",
                                    "accepted by anomaly code", "rejected by anomaly code",
                                    "products", "logs")) + "</tr>"]
    for r in table:
        run_dir = runs / r["day"]
        logs = [link(run_dir / name, name) for name in ("stdout.txt", "stderr.txt", "run.json")
                if (run_dir / name).is_file()]
        log_dir = run_dir / archive.LOG_DIR
        if log_dir.is_dir():
            logs += [link(p, f"{archive.LOG_DIR}/{p.name}" + ("" if _nonempty(p) else " (empty)"))
                     for p in sorted(log_dir.iterdir()) if p.is_file()]
        logs += [link(p, f"group: {p.name}") for p in groups.get(r["day"], []) if p.is_file()]
        made = [link(runs / p, p.split("/", 1)[1]) for p in r["products"].split()]
        thumb = ""
        plot = r["plot"] or next((p for p in r["products"].split() if p == f"{r['day']}/{PNG_NAME}"), "")
        if plot:
            thumb = (f"<a href=\"{href(runs / plot)}\"><img src=\"{href(runs / plot)}\" "
                     f"width=\"{THUMBNAIL_WIDTH}\" loading=\"lazy\" alt=\"plot of {html.escape(r['day'])}\"></a>")
        outcome = r["outcome"] + (f" ({r['status']})" if r["status"] and r["outcome"] != "normal" else "")
        when = "<br>".join(t for t in (html.escape(r["date"]), _span_html(r["span"])) if t)
        # A day never run has no directory to link.
        cells = [link(run_dir, r["day"]) if run_dir.is_dir() else html.escape(r["day"]), thumb, when, html.escape(r["mark"]),
                 html.escape(outcome), html.escape(str(r["exit"])), html.escape(r["note"]),
                 _windows_html(r), html.escape(str(r["flagged"])),
                 html.escape(str(r["rejected"])), _codes_html(r["accepted_by_code"]),
                 _codes_html(r["rejected_by_code"]), "<br>".join(made), "<br>".join(logs)]
        out.append(f"<tr class=\"{r['mark']}\">" + "".join(f"<td>{c}</td>" for c in cells) + "</tr>")
    out.append("</table></body></html>")
    return "\n".join(out) + "\n"


def _atomic(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    archive.write_text(path, text)


def main(argv=None) -> int:
    p = command.Parser(prog="velmor.summary", description="The outcome table (summary.tsv) and page "
                       "(summary.html) of the runs of an archive, a directory a day.")
    p.add_argument("runs")
    p.add_argument("days", nargs="*")
    p.add_argument("--steps", default="", help="steps asked of every day, e.g. export,plot")
    p.add_argument("--partial", type=float, default=PARTIAL_FRACTION,
                   help="fraction of rejected or flagged windows above which a day is partial")
    p.add_argument("--tsv")
    p.add_argument("--html")
    a = p.parse_args(argv)
    runs = Path(a.runs)
    if not runs.is_dir():
        print(f"velmor.summary: {runs} is not a directory of runs", file=sys.stderr)
        return 1
    try:
        days = a.days or [d.name for d in runs.iterdir() if (d / archive.RUN_NAME).is_file()]
    except OSError as exc:
        print(f"velmor.summary: {runs} cannot be listed: {exc.strerror}", file=sys.stderr)
        return 1
    wanted = [s for s in a.steps.split(",") if s]
    try:
        table = write(runs, days, Path(a.tsv or runs / "summary.tsv"),
                      Path(a.html or runs / "summary.html"), wanted, a.partial)
    except OSError as exc:
        print(f"velmor.summary: the summary could not be written: {exc}", file=sys.stderr)
        return 1
    bad = [r["day"] for r in table if r["mark"] not in GOOD_MARKS]
    print(f"velmor.summary: {counts(table)}" + (f"; not normal: {' '.join(bad)}" if bad else ""))
    return 0
