# One calibration job per day: velmor.run in the day's run directory, the
# export in the same pass when it is asked (rules/common.smk, IN_DAY_JOB).
# Calibrations go first (the steps after them wait for them); the shorter
# steps and the plots fill the cores as the calibrations end.


rule calibrate:
    input:
        unpack(day_inputs)
    output:
        f"{RUNS}/{{day}}/{archive.OUTCOME_NAME}"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/calibrate.log"
    params:
        cmd=lambda w: job_command("calibrate", w.day)
    group: DAY_GROUP
    priority: PRIORITY["calibrate"]
    threads: 1
    resources:
        mem_mb=lambda w: calibrate_resources(w.day)[0],
        runtime=lambda w: calibrate_resources(w.day)[1]
    shell:
        "{params.cmd}"
