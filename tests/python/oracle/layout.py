"""The dataset of a result file, in the layout of tools/export/README.md.

`encoded` builds the dataset as the export stores it (times as int64
microseconds since 1970, fill values in place; the attributes of the
variables from the rows of the layout table); `xarray.decode_cf` then turns it into what
`xarray.open_dataset` gives for the exported file, through the same decoder.
"""

from datetime import datetime, timezone
import os
from pathlib import Path
import re

import numpy as np
import xarray as xr

from . import times

FILL = np.float32(-1.0e31)

# Processing step -> variable name, units, short label, description.
STEPS = {
    1: ("volts_sensor", "V", "TM volts sensor",
        "Telemetry volts of the three sensors in the spinning sensor frame, as read."),
    2: ("volts_sensor_detrended", "V", "TM volts detrended",
        "Telemetry volts in the spinning sensor frame without the spin-frequency sine, the trend and the mean."),
    3: ("b_sensor", "nT", "B sensor", "Calibrated field in the spinning sensor frame, without DC."),
    4: ("b_ssl", "nT", "B SSL", "Calibrated field in the spinning SSL frame, without DC."),
    5: ("b_sr2", "nT", "B SR2",
        "Calibrated field in the despun SR2 frame (Z along the spin axis), band-filtered, without DC."),
    6: ("b_sr2_dc", "nT", "B SR2 with DC",
        "Calibrated field in the despun SR2 frame, band-filtered, with a DC field added to X and Y, rebuilt "
        "from the spin sines of sensors Y and Z: the perpendicular DC field in magnitude only when sensor X is "
        "the spin axis (its direction then in sensor axes at the window's first sample), not for sensors whose "
        "Z is the spin axis."),
}

TEXT = ("Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
        "velmor_ORXscmwf and exported from its result file. The dimension time holds every sample of every "
        "window in file order; the window table (window_* variables) gives each window's first sample, "
        "sample count, anomaly code and the number of windows missing just before it.")


def _layout_of_samples(resu):
    """Per window: first sample, sample count, resolution; the steps in order of first panel."""
    first, count, dts, steps = [], [], [], {}
    total = 0
    for w in resu.windows:
        n = w.panels[0].values.shape[0] if w.panels else 0
        for p in w.panels:
            steps.setdefault(p.step, p.title)
        first.append(total)
        count.append(n)
        dts.append(w.panels[0].dt if w.panels else np.float32(0))
        total += n
    return first, count, dts, steps, total


# The names of the anomaly codes a result file holds (0 to 14).
ANOMALY_NAMES = ("none saturation_x saturation_y saturation_z saturation_xy saturation_yz saturation_zx "
                 "saturation_xyz nullity_x nullity_y nullity_z nullity_xy nullity_yz nullity_zx nullity_xyz")
_TYPES = {"int": np.int32, "int64": np.int64, "float": np.float32, "double": np.float64}


def _table():
    from velmor.dataset import core
    return core.layout()


def attributes(name, step=None, title=None, values=None):
    """The attributes of a variable as the layout table's rows give them (a data variable: its step
    number, the panel title and its values)."""
    table = _table()
    srow = next((r for r in table["steps"] if r["step"] == step), None)
    unit = next((u for u in table["unit_ranges"] if srow and u["units"] == srow["units"]), None)
    valid = values[(values != FILL) & np.isfinite(values)] if values is not None else np.empty(0)
    out = {}
    for row in table["attributes"]:
        if (row["data_variables"] and step is None) or (not row["data_variables"] and row["var"] != name):
            continue
        typed = _TYPES.get(row["type"], str)
        value = {
            "fixed": lambda: row["value"],
            "numbers": lambda: np.array([int(v) for v in row["value"].split()], typed),
            "step_units": lambda: srow["units"],
            "step_fieldnam": lambda: srow["fieldnam"],
            "step_catdesc": lambda: srow["catdesc"],
            "step_long_name": lambda: srow["long_name"],
            "step_number": lambda: np.int32(step),
            "panel_title": lambda: title,
            "unit_valid_min": lambda: np.float32(unit["min"]),
            "unit_valid_max": lambda: np.float32(unit["max"]),
            "data_min": lambda: np.float32(valid.min() if valid.size else unit["min"]),
            "data_max": lambda: np.float32(valid.max() if valid.size else unit["max"]),
            "anomaly_codes": lambda: np.arange(15, dtype=np.int32),
            "anomaly_names": lambda: ANOMALY_NAMES,
        }[row["from"]]()
        out[row["name"]] = value
    return out


def time_back(resu, starts, first, count, time):
    """window_time_back: 1 for a window starting at or before the latest time of the windows before it."""
    back = np.zeros(len(resu.windows), np.int32)
    latest = None
    for k, (t0, i0, n) in enumerate(zip(starts, first, count)):
        if latest is not None and t0 <= latest:
            back[k] = 1
        end = time[i0 + n - 1] if n else t0
        latest = max(t0, end) if latest is None else max(latest, t0, end)
    return back


def encoded(resu, history=None):
    """The dataset of a parsed result file as the export writes it (not decoded)."""
    first, count, dts, steps, total = _layout_of_samples(resu)
    starts = times.window_starts(resu.windows)
    fe = resu.header.sampling_frequency if resu.header else np.float32(np.nan)
    time = np.empty(total, np.int64)
    for w, (i0, n, dt, t0) in enumerate(zip(first, count, dts, starts)):
        if n:
            time[i0:i0 + n] = times.sample_times(t0, n, times.rate(fe, dt))

    # The window table's key: the time of each window's first sample, its start when it has none.
    key = np.array([time[i0] if n else t0 for i0, n, t0 in zip(first, count, starts)], np.int64)
    coords = {
        "time": ("time", time, attributes("time")),
        "component": ("component", np.array(["x", "y", "z"], dtype=object), attributes("component")),
        "window": ("window", key, attributes("window")),
    }
    missing = times.window_missing(resu.windows)
    table = {
        "window_number": (np.int32, [w.number for w in resu.windows]),
        "window_start": (np.int64, starts),
        "window_first_sample": (np.int64, first),
        "window_sample_count": (np.int32, count),
        "window_anomaly": (np.int32, [w.anomaly for w in resu.windows]),
        "window_gap": (np.int32, times.window_gaps(missing)),
        "window_missing": (np.int32, missing),
        "window_time_back": (np.int32, time_back(resu, starts, first, count, time)),
    }
    data_vars = {name: ("window", np.asarray(values, dtype), attributes(name))
                 for name, (dtype, values) in table.items()}
    data_vars["Epoch"] = ("time", time, attributes("Epoch"))

    for step, title in steps.items():
        name = STEPS[step][0]
        values = np.full((total, 3), FILL, np.float32)
        for w, i0 in zip(resu.windows, first):
            for p in w.panels:
                if p.step == step:
                    nc = min(max(p.curves, 0), 3)
                    values[i0:i0 + p.values.shape[0], :nc] = p.values[:, :nc]
        data_vars[name] = (("time", "component"), values, attributes(name, step, title, values))

    ds = xr.Dataset(data_vars, coords=coords)
    ds.attrs = _globals(resu, steps, history, table["window_number"][1], data_vars["window_time_back"][1])
    return ds


def _export_time():
    """SOURCE_DATE_EPOCH when set (reproducible datasets, as the export), else now."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch and epoch.strip().isdigit():
        return datetime.fromtimestamp(int(epoch), timezone.utc)
    return datetime.now(timezone.utc)


def version():
    """The program's version, as the build writes it beside the program."""
    return (Path(os.environ["VELMOR_BUILD"]) / "VERSION").read_text().strip()


PLACEHOLDER = "not given (velmor_export --meta FILE)"
USER_KEYS = ("PI_name", "PI_affiliation", "Mission_group", "Acknowledgement", "Rules_of_use")


def _ranges(numbers):
    out, i = [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        out.append(f"{numbers[i]}" if j == i else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return ", ".join(out)


def _globals(resu, steps, history, numbers=(), back=()):
    h = resu.header
    data_type = "L2>Level 2 calibrated waveforms" if steps and max(steps) >= 3 else "L1>Level 1 waveforms"

    def known(text):
        return text if text else "unknown"

    source_name = known(h.spacecraft_id if h else "")
    project = known(h.project if h else "")
    descriptor = known(h.experiment if h else "")
    logical = "_".join(re.sub(r"[^a-z0-9]", "-", part.split(">")[0].lower())
                       for part in (source_name, data_type, descriptor))
    parents = [os.path.basename(resu.path)] + ([os.path.basename(h.input_file)] if h and h.input_file else [])
    went_back = [int(n) for n, b in zip(numbers, back) if b]
    now = _export_time()
    attrs = {
        "Conventions": "CF-1.8",
        "title": h.title if h else "unknown",
        "history": history or f"{now:%Y-%m-%dT%H:%M:%SZ}: velmor.read_resu {resu.path}",
        "source": f"velmor_ORXscmwf result file {os.path.basename(resu.path)}",
        "Project": project,
        "Source_name": f"{source_name}>{project}" + (f" spacecraft {h.spacecraft_number}" if h else ""),
        "Discipline": "Space Physics>Magnetospheric Science",
        "Data_type": data_type,
        "Descriptor": f"{descriptor}>search-coil magnetometer",
        "Logical_source": logical,
        "Logical_source_description": "search-coil magnetometer waveforms",
        "Logical_file_id": os.path.basename(resu.path),
        "Data_version": "1",
        "Software_version": version(),
        "Instrument_type": "Magnetic Fields (space)",
        "Generated_by": f"velmor_ORXscmwf {version()}, velmor.read_resu",
        "Parents": ", ".join(parents),
        **{key: PLACEHOLDER for key in USER_KEYS},
        "time_goes_back": f"yes: window(s) {_ranges(went_back)} (window_time_back)" if went_back else "no",
        "TEXT": TEXT,
        "Generation_date": f"{now:%Y%m%d}",
    }
    if h is None:
        return attrs
    i32, f32 = np.int32, np.float32
    y, mo, d, hh, mi, s = h.start_asked
    attrs.update({
        "resu_data_set_number": i32(h.data_set_number),
        "resu_title": h.title,
        "resu_project": h.project,
        "resu_experiment": h.experiment,
        "resu_spacecraft_id": h.spacecraft_id,
        "resu_spacecraft_number": i32(h.spacecraft_number),
        "resu_field_nature": h.field_nature,
        "resu_input_file": h.input_file,
        "resu_calibration_directory": h.calibration_directory,
        "resu_start_asked": f"{y:04d}-{mo:02d}-{d:02d}T{hh:02d}:{mi:02d}:{s:02d}",
        "resu_duration_asked": f32(h.duration_asked),
        "resu_window_points": i32(h.window_points),
        "resu_detrend_frequency": f32(h.detrend_frequency),
        "resu_detrend_points": i32(h.detrend_points),
        "resu_cutoff_frequency": f32(h.cutoff_frequency),
        "resu_filter_band": h.filter_band.astype(f32),
        "resu_panels_asked": h.panels_asked.astype(i32),
        "resu_panels_per_window": i32(h.panels_per_window),
        "resu_window_count": i32(h.window_count),
        "resu_bit_rate": h.bit_rate,
        "resu_sampling_frequency": f32(h.sampling_frequency),
        "resu_spin_frequency": f32(h.spin_frequency),
        ("resu_spin_axis_ra_dec" if h.spacecraft_number < 5 else "resu_geographic_lon_lat"):
            h.angles.astype(f32),
    })
    return attrs


def dataset(resu, history=None):
    """The dataset as xarray.open_dataset gives it for the exported file."""
    return xr.decode_cf(encoded(resu, history)).load()
