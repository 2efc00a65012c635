#!/bin/sh
# How a Slurm job ended, for Snakemake: running, success or failed. From the
# table of the profile's sidecar (sidecar.py: all of the user's jobs, a few
# times a second) when it is fresh (at most 5 s old) and holds the job; else
# status.py asks the controller about this one job.
#   status.sh JOBID
t=$SNAKEMAKE_CLUSTER_SIDECAR_VARS
if [ -n "$1" ] && [ -n "$t" ] && [ -f "$t" ] && [ $(( $(date +%s) - $(stat -c %Y "$t") )) -le 5 ]; then
    while read -r id answer; do
        if [ "$id" = "$1" ]; then
            echo "$answer"
            exit 0
        fi
    done < "$t"
fi
exec /usr/bin/python3 "$(dirname "$0")/status.py" "$@"
