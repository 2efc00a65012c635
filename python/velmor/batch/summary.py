"""The archive summary: summary.tsv and summary.html, one row per L1 file with
its mark, outcome, exit status, windows by anomaly code and links to its run
directory, logs, plot and wave analysis (waves.nc).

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
from pathlib import Path

from .. import command
from . import archive
from .outcome import EXIT_RUNNER, EXIT_STEP
from .steps import PNG_NAME, WAVES_NAME

COLUMNS = ["day", "date", "mark", "outcome", "exit", "note", "status", "asked", "accepted",
           "flagged", "rejected", "ended_by", "accepted_by_code", "rejected_by_code", "plot",
           "run_dir", "waves"]  # columns added later go last: readers by position keep theirs
MARKS = ("ok", "partial", "failed", "redo", "not_run")
GOOD_MARKS = ("ok", "partial")
PARTIAL_FRACTION = 0.25

# The program's texts of the anomaly codes, for the page.
ANOMALY_TEXTS = {
    1: "saturation de la forme d'onde X", 2: "saturation de la forme d'onde Y",
    3: "saturation de la forme d'onde Z", 4: "saturation des  formes d'onde X et Y",
    5: "saturation des  formes d'onde Y et Z", 6: "saturation des  formes d'onde Z et X",
    7: "saturation des  formes d'onde X,Y,Z", 8: "nullite de la forme d'onde X",
    9: "nullite de la forme d'onde Y", 10: "nullite de la forme d'onde Z",
    11: "nullite des  formes d'onde X et Y", 12: "nullite des  formes d'onde Y et Z",
    13: "nullite des  formes d'onde Z et X", 14: "nullite des  formes d'onde X,Y,Z",
    15: "changement de date entre 2 vecteurs", 16: "le temps avance a l'envers",
    17: "discontinuite du temps entre 2 vecteurs", 18: "END INDEXED_DATA encountered on KFF file",
    19: "END DATA encountered on KFF file", 20: "END KESTAL_FORMAT_FILE encountered on KFF file",
    21: "EOF rencontre sur le fichier L1", 22: "Sample rate has changed",
    23: "Sample rate read is not conform with the time data",
}


def _codes(d: dict) -> str:
    return " ".join(f"{k}:{v}" for k, v in d.items())


def _log(run_dir: Path, name: str) -> str:
    return f" (see {archive.LOG_DIR}/{name}.log)" if (run_dir / archive.LOG_DIR / f"{name}.log").is_file() else ""


def _partial(w: dict, fraction: float) -> str:
    asked = w.get("asked")
    if not asked:
        return ""
    accepted, flagged, rejected = w.get("accepted", 0), w.get("flagged", 0), w.get("rejected", 0)
    if accepted + rejected < asked:
        why = w.get("ended_by") or "an end marker"
        return f"ended early: {accepted + rejected} of {asked} windows read ({why})"
    if rejected + flagged > fraction * asked:
        return f"{round(100 * (rejected + flagged) / asked)}% of the windows rejected or flagged"
    return ""


def row(runs: Path, day: str, wanted=(), fraction: float = PARTIAL_FRACTION) -> dict:
    run_dir = runs / day
    base = dict({c: "" for c in COLUMNS}, day=day, run_dir=str(run_dir))
    rec = archive.read_json(run_dir / archive.RUN_NAME)
    if rec is None or "outcome" not in rec:
        return dict(base, mark="not_run", note="no record" + _log(run_dir, "calibrate"))
    w = rec.get("windows") or {}
    ans = rec.get("answers") or {}
    date = rec["span"]["first"][:10] if rec.get("span") else ""
    if not date and ans.get("year"):
        date = f"{ans['year']:04d}-{ans['month']:02d}-{ans['day']:02d}"
    outcome = rec["outcome"]
    r = dict(base, date=date, outcome=outcome, exit=rec.get("exit_code", ""),
             status=(rec.get("status") or "").strip(),
             asked="" if w.get("asked") is None else w["asked"],
             accepted=w.get("accepted", 0), flagged=w.get("flagged", 0),
             rejected=w.get("rejected", 0), ended_by=w.get("ended_by") or "",
             accepted_by_code=_codes(w.get("accepted_by_code", {})),
             rejected_by_code=_codes(w.get("rejected_by_code", {})))
    cause = archive.cause(outcome)
    if cause == "run":
        return dict(r, mark="redo", note=(rec.get("error") or f"{outcome}: owed to the run")
                    + _log(run_dir, "calibrate"))
    if archive.read_json(run_dir / archive.OUTCOME_NAME) is None:
        # The runner wrote its record but the job did not settle it (killed at its end).
        return dict(r, mark="redo", exit=rec.get("exit_code", EXIT_RUNNER),
                    note="the job did not finish" + _log(run_dir, "calibrate"))
    if cause == "file":
        return dict(r, mark="failed", note=f"{outcome}: owed to the file")
    for name in wanted:
        step = archive.read_json(run_dir / f"{name}.json")
        if step is None:
            failed = bool(_log(run_dir, name))
            return dict(r, mark="redo", exit=EXIT_STEP,
                        note=f"{name} {'failed' if failed else 'not run'}" + _log(run_dir, name))
        if step.get("ok") is False:
            return dict(r, mark="failed", exit=EXIT_STEP,
                        note=f"{name}: {step.get('error', 'failed')}")
    # The products of the steps asked, where their files are.
    for step, name in (("plot", PNG_NAME), ("waves", WAVES_NAME)):
        if step in wanted and (run_dir / name).is_file():
            r[step] = f"{day}/{name}"
    note = _partial(w, fraction)
    return dict(r, mark="partial" if note else "ok", note=note)


def rows(runs: Path, days, wanted=(), fraction: float = PARTIAL_FRACTION) -> list[dict]:
    return [row(runs, d, wanted, fraction) for d in sorted(days)]


def write(runs: Path, days, tsv: Path, html_path: Path, wanted=(),
          fraction: float = PARTIAL_FRACTION) -> list[dict]:
    """Both files, or an OSError."""
    table = rows(runs, days, wanted, fraction)
    _atomic(tsv, "\t".join(COLUMNS) + "\n" + "".join(
        "\t".join(str(r[c]).replace("\t", " ").replace("\n", " ") for c in COLUMNS) + "\n"
        for r in table))
    _atomic(html_path, _html(table, html_path.parent, runs))
    return table


def counts(table: list[dict]) -> str:
    n = {m: sum(r["mark"] == m for r in table) for m in MARKS}
    return f"{len(table)} files: " + ", ".join(f"{v} {m}" for m, v in n.items() if v)


def _codes_html(d_text: str) -> str:
    items = []
    for item in d_text.split():
        code, _, count = item.partition(":")
        text = ANOMALY_TEXTS.get(int(code)) if code.lstrip("-").isdigit() else None
        label = f"{code} {text}" if text else ("0 none" if code == "0" else code)
        items.append(f"{html.escape(label)}: {html.escape(count)}")
    return "<br>".join(items)


def _html(table, where: Path, runs: Path) -> str:
    def link(target: Path, text: str) -> str:
        return f"<a href=\"{html.escape(os.path.relpath(target, where))}\">{html.escape(text)}</a>"

    out = ["<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\"><title>velmor archive summary</title>",
           "<style>td,th{padding:2px 8px;text-align:left;vertical-align:top}"
           "tr.partial{background:#ffd}tr.failed,tr.redo,tr.not_run{background:#fdd}</style>"
           "</head><body>",
           f"<h1>Archive summary</h1><p>{html.escape(counts(table))}.</p>",
           "<p>failed: owed to the file, kept until it, its calibration or the answers change; "
           "redo: owed to the run, done again by the next run; the note and the logs tell why.</p>",
           "<table><tr>" + "".join(f"<th>{c}</th>" for c in
                                   ("file", "date", "mark", "outcome", "exit", "note",
                                    "windows asked/accepted", "flagged", "rejected",
                                    "accepted by anomaly code", "rejected by anomaly code",
                                    "logs", "products")) + "</tr>"]
    for r in table:
        run_dir = runs / r["day"]
        logs = [link(run_dir / name, name) for name in ("stdout.txt", "stderr.txt", "run.json")
                if (run_dir / name).is_file()]
        log_dir = run_dir / archive.LOG_DIR
        if log_dir.is_dir():
            logs += [link(p, f"{archive.LOG_DIR}/{p.name}") for p in sorted(log_dir.iterdir())
                     if p.is_file()]
        products = " ".join(link(runs / r[step], text) for step, text in (("plot", "plot"), ("waves", WAVES_NAME))
                            if r[step])
        outcome = r["outcome"] + (f" ({r['status']})" if r["status"] and r["outcome"] != "normal" else "")
        cells = [link(run_dir, r["day"]), html.escape(r["date"]), html.escape(r["mark"]),
                 html.escape(outcome), html.escape(str(r["exit"])), html.escape(r["note"]),
                 html.escape(f"{r['asked']}/{r['accepted']}"), html.escape(str(r["flagged"])),
                 html.escape(str(r["rejected"])), _codes_html(r["accepted_by_code"]),
                 _codes_html(r["rejected_by_code"]), " ".join(logs), products]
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
    days = a.days or [d.name for d in runs.iterdir() if (d / archive.RUN_NAME).is_file()]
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
