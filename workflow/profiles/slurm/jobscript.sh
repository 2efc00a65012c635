#!/bin/sh
# properties = {properties}
# A job of one rule runs the command of its `cmd` parameter right here; a
# group of jobs goes through Snakemake as usual when submit.py could not give
# it group.py's job script instead (its jobs not in the run's job table).
cmd=$(/usr/bin/python3 -c '
import json, sys
with open(sys.argv[1]) as f:
    f.readline()
    p = json.loads(f.readline().split("=", 1)[1])
print(p.get("params", {{}}).get("cmd", "") if p.get("type") == "single" else "")' "$0") || exit 1
if [ -n "$cmd" ]; then
    exec /bin/sh -c "$cmd"
fi
{exec_job}
