# The summary of the archive, and the workflow's verdict: its exit status is
# not 0 while a day is not normal (failed, to be redone, not run).

localrules: all, summary

rule summary:
    input:
        [f for day in DAYS for f in day_records(day)]
    output:
        tsv=SUMMARY_TSV,
        html=SUMMARY_HTML
    params:
        days=" ".join(sorted(DAYS)),
        steps=",".join(STEPS)
    shell:
        "PYTHONPATH={PYTHONPATH:q} {PYTHON} -m velmor.summary {RUNS:q} {params.days}"
        " --steps={params.steps} --partial={config[partial_fraction]}"
        " --tsv={output.tsv:q} --html={output.html:q}"


def _verdict(table):
    bad = [r for r in table if r["mark"] not in summary.GOOD_MARKS]
    print(f"velmor workflow: {summary.counts(table)} (see {SUMMARY_HTML})", file=sys.stderr)
    for r in bad:
        print(f"velmor workflow: {r['day']}: {r['mark']}: {r['outcome'] or '-'} (exit {r['exit'] or '-'})"
              f" {r['note']}", file=sys.stderr)
    return bad


onstart:
    write_job_table()


onsuccess:
    JOB_TABLE.unlink(missing_ok=True)
    bad = _verdict(summary.rows(Path(RUNS), DAYS, STEPS, config["partial_fraction"]))
    if bad:
        raise WorkflowError(f"{len(bad)} of {len(DAYS)} days did not end normally")


# Jobs failed: the summary rule did not run; the summary is written here so
# that it tells which days and why. Not being able to write it is said loudly.
onerror:
    JOB_TABLE.unlink(missing_ok=True)
    try:
        _verdict(summary.write(Path(RUNS), DAYS, Path(SUMMARY_TSV), Path(SUMMARY_HTML), STEPS,
                               config["partial_fraction"]))
    except OSError as exc:
        print(f"velmor workflow: ERROR: the summary could not be written: {exc}", file=sys.stderr)
