"""Two runs whose windows are offset by half a window, stitched into one
series, as `velmor_export --continuous` writes it (tools/export/README.md).

Every sample comes from the window (of either run) in whose central half it
lies, else from a window that holds it outside its apodisation ramps, else it
is a fill value; the values and times are those of the plain dataset of the
run it came from, so nothing is computed anew.
"""

import os

import numpy as np
import xarray as xr

from . import layout, times

# A window start is on the sample grid of the window placed before it when it
# is a whole number of samples away to within this fraction of a sample.
GRID_TOLERANCE = 0.05


class StitchError(ValueError):
    """Two result files that do not fit together; the message says why."""


def _num(v):
    return f"{float(v):.9g}"


def _level(h):
    hits = [k + 1 for k, flag in enumerate(h.panels_asked) if flag == 1]
    return str(hits[0]) if hits else "none"


def _start_text(h):
    y, mo, d, hh, mi, s = h.start_asked
    return f"{y:04d}-{mo:02d}-{d:02d}T{hh:02d}:{mi:02d}:{s:02d}"


def _check_headers(paths, a, b, fail):
    fields = [
        ("the L1 file (answer 1)", lambda h: h.input_file),
        ("the calibration directory (answer 2)", lambda h: h.calibration_directory),
        ("the window length (answer 6)", lambda h: str(h.window_points)),
        ("the detrend frequency (answer 7)", lambda h: _num(h.detrend_frequency)),
        ("the detrend points", lambda h: str(h.detrend_points)),
        ("the cut-off frequency (answer 8)", lambda h: _num(h.cutoff_frequency)),
        ("the filter band (answer 9)", lambda h: " ".join(_num(v) for v in h.filter_band)),
        ("the level (answer 10)", _level),
        ("the sampling frequency", lambda h: _num(h.sampling_frequency)),
        ("the spacecraft", lambda h: f"{h.spacecraft_id} {h.spacecraft_number}"),
        ("the experiment", lambda h: h.experiment),
    ]
    for what, get in fields:
        if get(a) != get(b):
            fail(f"{what} differs: {get(a)} in A, {get(b)} in B")
    nbp = a.window_points
    if nbp < 16 or nbp % 4:
        fail(f"the window length {nbp} is not a multiple of 4 of at least 16")
    return nbp


def _windows(run, resu, plain, path, nbp, fail):
    """(start_us, run, k) of each window of one run, checked."""
    out = []
    starts = plain.window_start.values.astype(np.int64)
    for k, w in enumerate(resu.windows):
        where = f"window {w.number} of {path}"
        if not w.panels:
            fail(f"{where} has no panel: the run's level writes no samples to stitch")
        if w.panels[0].values.shape[0] != nbp:
            fail(f"{where} has {w.panels[0].values.shape[0]} samples, not the window length {nbp}")
        if k and starts[k] <= starts[k - 1]:
            fail(f"{where} does not start after the window before it (time goes back)")
        out.append((int(starts[k]), run, k))
    return out


def _place(wins, resus, paths, nbp, dt, fail):
    """Grid index of each window's first sample, in start order."""
    where = [[f"window {w.number} of {paths[r]}" for w in resus[r].windows] for r in (0, 1)]
    placed = []          # (index, start_us, run, k)
    held = []            # the windows that may still overlap the next one
    overlapped = False
    for start_us, run, k in wins:
        if not placed:
            placed.append((0, start_us, run, k))
            held.append(placed[-1])
            continue
        li, lus, _, _ = placed[-1]
        r = (start_us - lus) / 1e6 / dt
        kk = np.rint(r)
        held = [p for p in held if p[0] + nbp > li]
        end = max(p[0] + nbp for p in held)
        if abs(r - kk) <= GRID_TOLERANCE:
            index = li + int(kk)
        else:
            for q in held:
                if start_us / 1e6 < q[1] / 1e6 + nbp * dt - GRID_TOLERANCE * dt:
                    fail(f"{where[run][k]} starts {_num(r - kk)} samples off the sample grid of "
                         f"{where[q[2]][q[3]]}: the time bases differ")
            index = max(li + int(np.ceil(r)), end)
        for q in held:
            if q[0] + nbp <= index:
                continue
            if q[2] == run:
                fail(f"{where[run][k]} overlaps {where[q[2]][q[3]]} of the same run")
            if index - q[0] != nbp // 2:
                fail(f"{where[run][k]} starts {index - q[0]} samples after {where[q[2]][q[3]]}: "
                     f"half a window ({nbp // 2}) expected")
            overlapped = True
        placed.append((index, start_us, run, k))
        held.append(placed[-1])
    return placed, overlapped


def encoded(resus, plains, paths, history):
    """The continuous dataset as the export stores it (not decoded)."""
    def fail(what):
        raise StitchError(f"{paths[0]} and {paths[1]} do not fit together: {what}")

    for path, resu in zip(paths, resus):
        if resu.header is None:
            raise StitchError(f"{path}: no header and no window in the file: nothing to stitch")
    nbp = _check_headers(paths, resus[0].header, resus[1].header, fail)
    wins = []
    for run in (0, 1):
        wins += _windows(run, resus[run], plains[run], paths[run], nbp, fail)
    # Merged by start; the steps and resolution of every window are those of the first.
    wins.sort(key=lambda w: (w[0], w[1]))
    ref = resus[wins[0][1]].windows[wins[0][2]] if wins else None
    if ref is not None:
        for start_us, run, k in wins:
            w = resus[run].windows[k]
            where = f"window {w.number} of {paths[run]}"
            if [p.step for p in w.panels] != [p.step for p in ref.panels]:
                fail(f"{where} holds other processing steps than the first window")
            if w.panels[0].dt != ref.panels[0].dt:
                fail(f"{where} has the time resolution {_num(w.panels[0].dt)} s, the first window "
                     f"{_num(ref.panels[0].dt)} s")
    for run in (0, 1):
        if not resus[run].windows:
            fail(f"{paths[run]} holds no window: nothing to stitch")
    dt = float(np.float32(ref.panels[0].dt))
    placed, overlapped = _place(wins, resus, paths, nbp, dt, fail)
    if not overlapped:
        fail("no window of one overlaps a window of the other: the runs cannot be stitched")

    # The grid without the holes that no window covers: covered spans in order.
    index = np.array([p[0] for p in placed], np.int64)
    spans = []
    for i in index:
        if spans and i <= spans[-1][1]:
            spans[-1][1] = max(spans[-1][1], i + nbp)
        else:
            spans.append([i, i + nbp])
    span_start = np.array([s for s, _ in spans], np.int64)
    span_len = np.array([e - s for s, e in spans], np.int64)
    span_off = np.concatenate([[0], np.cumsum(span_len)[:-1]])
    total = int(span_len.sum())
    which = np.searchsorted(span_start, index, side="right") - 1
    pos = index - span_start[which] + span_off[which]        # compact place of each window

    quarter, ramp = nbp // 4, nbp // 16
    central = np.full(total, -1, np.int64)
    clean = np.full(total, -1, np.int64)
    cover = np.full(total, -1, np.int64)
    for w, p in enumerate(pos):
        # A fill sample's time is that of the earliest window holding it.
        cover[p:p + nbp] = np.where(cover[p:p + nbp] < 0, w, cover[p:p + nbp])
        clean[p + ramp:p + nbp - ramp] = w
        central[p + quarter:p + nbp - quarter] = w
    src = np.where(central >= 0, central, clean)             # -1: fill
    timing = np.where(src >= 0, src, cover)

    # Stretches: where the source changes or a covered span begins.
    cut = np.zeros(total, bool)
    cut[0] = True
    cut[1:] = src[1:] != src[:-1]
    cut[span_off] = True
    first = np.flatnonzero(cut)
    count = np.diff(np.append(first, total))
    entry_src = src[first]

    j = np.arange(total)
    off_in = j - pos[timing]                                 # index of each sample in its window
    starts_w = np.array([plains[p[2]].window_start.values[p[3]] for p in placed], np.int64)
    rate = times.rate(resus[0].header.sampling_frequency, ref.panels[0].dt)
    time = starts_w[timing] + times.sample_offsets(off_in, rate)

    steps = [p.step for p in ref.panels]
    names = [layout.STEPS[s][0] for s in steps]
    values = {n: np.full((total, 3), layout.FILL, np.float32) for n in names}
    taken = [0, 0]
    for e, (f, n, w) in enumerate(zip(first, count, entry_src)):
        if w < 0:
            continue
        _, _, run, k = placed[w]
        pl = plains[run]
        i0 = int(pl.window_first_sample.values[k]) + int(off_in[f])
        for name in names:
            values[name][f:f + n] = pl[name].values[i0:i0 + n]
        taken[run] += int(n)

    def per_entry(getter, fill_value, dtype):
        return np.array([getter(placed[w]) if w >= 0 else fill_value for w in entry_src], dtype)

    def of_plain(var):
        return lambda p: plains[p[2]][var].values[p[3]]

    plain0 = plains[0]
    table = {
        "window_number": per_entry(of_plain("window_number"), 0, np.int32),
        "window_start": np.where(entry_src >= 0, per_entry(of_plain("window_start"), 0, np.int64),
                                 time[first]),
        "window_first_sample": first.astype(np.int64),
        "window_sample_count": count.astype(np.int32),
        "window_anomaly": per_entry(of_plain("window_anomaly"), 0, np.int32),
        "window_gap": per_entry(of_plain("window_gap"), 0, np.int32),
        "window_missing": per_entry(of_plain("window_missing"), 0, np.int32),
        "window_time_back": np.zeros(len(first), np.int32),
        "window_run": per_entry(lambda p: p[2], -1, np.int32),
        "window_sample_offset": np.where(entry_src >= 0, off_in[first], -1).astype(np.int32),
    }
    data_vars = {name: ("window", table[name], plain0[name].attrs)
                 for name in table if name in plain0}
    for name in ("window_run", "window_sample_offset"):
        data_vars[name] = ("window", table[name], layout.attributes(name))
    entry = np.repeat(np.arange(len(first), dtype=np.int32), count)
    data_vars["sample_run"] = ("time", table["window_run"][entry], layout.attributes("sample_run"))
    data_vars["sample_window"] = ("time", entry, layout.attributes("sample_window"))
    for name, step in zip(names, steps):
        data_vars[name] = (("time", "component"), values[name],
                           layout.attributes(name, step, plain0[name].attrs["panel_title"], values[name]))

    hs = [r.header for r in resus]
    run_vars = {
        "run_file": np.array([os.fspath(p) for p in paths], dtype=object),
        "run_start_asked": np.array([_start_text(h) for h in hs], dtype=object),
        "run_duration_asked": np.array([h.duration_asked for h in hs], np.float32),
        "run_window_count": np.array([h.window_count for h in hs], np.int32),
        "run_windows": np.array([len(r.windows) for r in resus], np.int32),
        "run_samples_taken": np.array(taken, np.int64),
    }
    for name, v in run_vars.items():
        data_vars[name] = ("run", v, layout.attributes(name))

    coords = {"time": ("time", time, plain0["time"].attrs),
              "component": ("component", plain0["component"].values, plain0["component"].attrs),
              "window": ("window", time[first], plain0["window"].attrs)}
    data_vars["Epoch"] = ("time", time, plain0["Epoch"].attrs)
    ds = xr.Dataset(data_vars, coords=coords)
    attrs = dict(plain0.attrs)
    attrs["history"] = history
    attrs["source"] = (f"velmor_ORXscmwf result files {os.path.basename(paths[0])} and "
                       f"{os.path.basename(paths[1])}, stitched")
    attrs["TEXT"] = TEXT
    # A product of its own: the experiment with "-CONTINUOUS" in its descriptor and logical source.
    attrs["Descriptor"] = attrs["Descriptor"].replace(">", "-CONTINUOUS>", 1)
    attrs["Logical_source"] += "-continuous"
    attrs["Logical_file_id"] = os.path.basename(os.fspath(paths[0]))
    l1 = resus[0].header.input_file
    attrs["Parents"] = ", ".join([os.path.basename(os.fspath(p)) for p in paths] +
                                 ([os.path.basename(l1)] if l1 else []))
    ds.attrs = attrs
    return ds


TEXT = ("Waveforms of a three-axis search-coil magnetometer on a spinning spacecraft, calibrated by "
        "velmor_ORXscmwf in two runs whose windows are offset by half a window, stitched into one series: "
        "each sample is the value of the window (of either run) in whose central half it lies, else of "
        "the other run's window outside its apodised ends, else a fill value. sample_run and "
        "sample_window say where each sample came from; the window table (window_* variables) holds one "
        "entry per stretch of samples taken from one window (window_run 0 or 1) or of fill values "
        "(window_run -1), in time order; the run table (run_* variables) names the two result files.")


def dataset(resus, paths, history):
    """The continuous dataset as xarray.open_dataset gives it for the exported file."""
    plains = [layout.encoded(r) for r in resus]
    return xr.decode_cf(encoded(resus, plains, paths, history)).load()
