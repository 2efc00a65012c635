"""The dataset of a result file, in the layout of tools/export/README.md.

`encoded` builds the dataset as the export stores it (times as seconds since
1970, fill values in place); `xarray.decode_cf` then turns it into what
`xarray.open_dataset` gives for the exported file, through the same decoder.
"""

from datetime import datetime, timezone
import os
import re

import numpy as np
import xarray as xr

from . import times

FILL = np.float32(-1.0e31)
TIME_UNITS = "seconds since 1970-01-01T00:00:00Z"
LEAP_COMMENT = "leap seconds are not counted: every day has 86400 s, as in POSIX time"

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


def _istp_var(name, catdesc, var_type="support_data"):
    return {"VAR_TYPE": var_type, "FIELDNAM": name, "CATDESC": catdesc}


def _support(long_name, fieldnam, catdesc, **more):
    return {"long_name": long_name, "VAR_TYPE": "support_data", "FIELDNAM": fieldnam, "CATDESC": catdesc,
            **more}


def encoded(resu, history=None):
    """The dataset of a parsed result file as the export writes it (not decoded)."""
    first, count, dts, steps, total = _layout_of_samples(resu)
    starts = times.window_starts(resu.windows)
    time = np.empty(total, np.float64)
    for w, (i0, n, dt, t0) in enumerate(zip(first, count, dts, starts)):
        time[i0:i0 + n] = times.sample_times(t0, n, dt)

    time_attrs = {"standard_name": "time", "long_name": "time of the sample", "units": TIME_UNITS,
                  "calendar": "standard", "axis": "T", "comment": LEAP_COMMENT, "VAR_TYPE": "support_data",
                  "FIELDNAM": "time", "UNITS": "s",
                  "CATDESC": "Time of each sample of every window, in file order."}
    coords = {
        "time": ("time", time, time_attrs),
        "component": ("component", np.array(["x", "y", "z"], dtype=object),
                      {"long_name": "component label", "VAR_TYPE": "metadata", "FIELDNAM": "component",
                       "CATDESC": "Label of the three components of every data variable."}),
    }
    missing = times.window_missing(resu.windows)
    table = {
        "window_number": (np.int32, [w.number for w in resu.windows],
                          _support("window number", "window", "Number of the window in the result file.")),
        "window_start": (np.float64, starts,
                         _support("start of the window", "window start", "Time of the window's first sample.",
                                  units=TIME_UNITS, calendar="standard", comment=LEAP_COMMENT)),
        "window_first_sample": (np.int64, first,
                                _support("index of the window's first sample in time", "first sample",
                                         "Index (from 0) along time of the window's first sample.")),
        "window_sample_count": (np.int32, count,
                                _support("number of samples of the window", "sample count",
                                         "Number of samples of the window along time (0 for a window without "
                                         "panel).")),
        "window_anomaly": (np.int32, [w.anomaly for w in resu.windows],
                           _support("wave form anomaly code of the window", "anomaly",
                                    "Anomaly code of the window: 0 none, 1 to 14 saturation or nullity of "
                                    "components.")),
        "window_gap": (np.int32, times.window_gaps(missing),
                       _support("windows missing just before the window", "gap",
                                "Number of windows missing just before this one (negative: time goes "
                                "backwards).")),
        "window_missing": (np.int32, missing,
                           _support("windows missing before the window since the first one", "missing",
                                    "Number of windows missing before this one since the first window: the "
                                    "window's place in a gap-free series is window_number + window_missing.")),
    }
    data_vars = {name: ("window", np.asarray(values, dtype), attrs)
                 for name, (dtype, values, attrs) in table.items()}

    for step, title in steps.items():
        name, units, label, catdesc = STEPS[step]
        values = np.full((total, 3), FILL, np.float32)
        for w, i0 in zip(resu.windows, first):
            for p in w.panels:
                if p.step == step:
                    nc = min(max(p.curves, 0), 3)
                    values[i0:i0 + p.values.shape[0], :nc] = p.values[:, :nc]
        data_vars[name] = (("time", "component"), values, {
            "long_name": title, "units": units, "_FillValue": FILL, "VAR_TYPE": "data",
            "DEPEND_0": "time", "DEPEND_1": "component", "LABL_PTR_1": "component",
            "FIELDNAM": label, "UNITS": units, "CATDESC": catdesc, "DISPLAY_TYPE": "time_series",
            "FILLVAL": FILL, "VALIDMIN": np.float32(-1.0e30), "VALIDMAX": np.float32(1.0e30),
            "processing_step": np.int32(step)})

    ds = xr.Dataset(data_vars, coords=coords)
    ds.attrs = _globals(resu, steps, history)
    return ds


def _export_time():
    """SOURCE_DATE_EPOCH when set (reproducible datasets, as the export), else now."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch and epoch.strip().isdigit():
        return datetime.fromtimestamp(int(epoch), timezone.utc)
    return datetime.now(timezone.utc)


def _globals(resu, steps, history):
    h = resu.header
    data_type = "L2>Level 2 calibrated waveforms" if steps and max(steps) >= 3 else "L1>Level 1 waveforms"

    def known(text):
        return text if text else "unknown"

    source_name = known(h.spacecraft_id if h else "")
    descriptor = known(h.experiment if h else "")
    logical = "_".join(re.sub(r"[^a-z0-9]", "-", part.split(">")[0].lower())
                       for part in (source_name, data_type, descriptor))
    now = _export_time()
    attrs = {
        "Conventions": "CF-1.8",
        "title": h.title if h else "unknown",
        "history": history or f"{now:%Y-%m-%dT%H:%M:%SZ}: velmor.read_resu {resu.path}",
        "source": f"velmor_ORXscmwf result file {os.path.basename(resu.path)}",
        "Project": known(h.project if h else ""),
        "Source_name": source_name,
        "Discipline": "Space Physics>Magnetospheric Science",
        "Data_type": data_type,
        "Descriptor": descriptor,
        "Logical_source": logical,
        "Logical_source_description": "search-coil magnetometer waveforms",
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
