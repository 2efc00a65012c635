# The steps after a day's calibration, each a job of its own with its own
# resources: netCDF export, CDF export, plot, wave analysis, and the continuous series (a second run
# half a window later, in the day's own half/ directory, stitched with the first).


def plot_inputs(wildcards):
    """The plot and the wave analysis read the netCDF file when there is one."""
    inputs = [f"{RUNS}/{wildcards.day}/{archive.OUTCOME_NAME}"]
    if config["export"]:
        inputs.append(f"{RUNS}/{wildcards.day}/export.json")   # plot the netCDF file
    return inputs


rule export:
    input:
        f"{RUNS}/{{day}}/{archive.OUTCOME_NAME}"
    output:
        f"{RUNS}/{{day}}/export.json"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/export.log"
    params:
        cmd=lambda w: job_command("export", w.day)
    group: DAY_GROUP
    priority: PRIORITY["export"]
    threads: 1
    resources:
        mem_mb=archive.MEM_MB["export"],
        runtime=archive.STEP_MINUTES
    shell:
        "{params.cmd}"


rule cdf:
    input:
        f"{RUNS}/{{day}}/{archive.OUTCOME_NAME}"
    output:
        f"{RUNS}/{{day}}/cdf.json"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/cdf.log"
    params:
        cmd=lambda w: job_command("cdf", w.day)
    group: DAY_GROUP
    priority: PRIORITY["cdf"]
    threads: 1
    resources:
        mem_mb=archive.MEM_MB["cdf"],
        runtime=archive.STEP_MINUTES
    shell:
        "{params.cmd}"


rule plot:
    input:
        plot_inputs
    output:
        f"{RUNS}/{{day}}/plot.json"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/plot.log"
    params:
        cmd=lambda w: job_command("plot", w.day)
    group: DAY_GROUP
    priority: PRIORITY["plot"]
    threads: 1
    resources:
        mem_mb=archive.MEM_MB["plot"],
        runtime=archive.STEP_MINUTES
    shell:
        "{params.cmd}"


rule waves:
    input:
        plot_inputs
    output:
        f"{RUNS}/{{day}}/waves.json"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/waves.log"
    params:
        cmd=lambda w: job_command("waves", w.day)
    group: DAY_GROUP
    priority: PRIORITY["waves"]
    threads: archive.WAVES_THREADS
    resources:
        mem_mb=archive.MEM_MB["waves"],
        runtime=archive.STEP_MINUTES
    shell:
        "{params.cmd}"


rule continuous:
    input:
        done=f"{RUNS}/{{day}}/{archive.OUTCOME_NAME}",
        l1=lambda w: DAYS[w.day]
    output:
        f"{RUNS}/{{day}}/continuous.json"
    log:
        f"{RUNS}/{{day}}/{archive.LOG_DIR}/continuous.log"
    params:
        cmd=lambda w: job_command("continuous", w.day)
    group: DAY_GROUP
    priority: PRIORITY["continuous"]
    threads: 1
    resources:
        mem_mb=archive.MEM_MB["continuous"],
        runtime=lambda w: archive.runtime_minutes(DAYS[w.day]) + archive.STEP_MINUTES
    shell:
        "{params.cmd}"
