"""What a strict ISTP loader would refuse in a netCDF file the project writes, one text per fault: the
project's own oracle of the ISTP guidelines (the checks cdflib's xarray_to_cdf(istp=True) makes, and those of
the guidelines it leaves out), and the UDUNITS-2 parse of every `units` (the `udunits2` command).

    faults = problems(path)          # [] for a file a loader takes as it is
"""

import re
import subprocess

import netCDF4
import numpy as np

# Attributes ISTP asks of each kind of variable (LABLAXIS: of one value per record only, below).
REQUIRED = {
    "data": {"CATDESC", "FIELDNAM", "VAR_TYPE", "DEPEND_0", "DISPLAY_TYPE", "FILLVAL", "FORMAT", "UNITS",
             "VALIDMIN", "VALIDMAX", "SCALETYP", "SCALEMIN", "SCALEMAX"},
    "support_data": {"CATDESC", "FIELDNAM", "VAR_TYPE", "FILLVAL", "FORMAT", "UNITS", "VALIDMIN", "VALIDMAX"},
    "metadata": {"CATDESC", "FIELDNAM", "VAR_TYPE", "FORMAT"},
}
# The global attributes of the guidelines (required and recommended), and those the project adds.
GLOBALS = ("Project", "Source_name", "Discipline", "Data_type", "Descriptor", "Data_version", "Logical_file_id",
           "Logical_source", "Logical_source_description", "PI_name", "PI_affiliation", "TEXT",
           "Instrument_type", "Mission_group", "Generated_by", "Generation_date", "Acknowledgement",
           "Rules_of_use", "Parents", "Software_version")
# The FILLVAL of each type (the guidelines' table: the most negative value of an integer, -1e31 of a real).
FILLS = {np.dtype(np.int32): -2**31, np.dtype(np.int64): -2**63, np.dtype(np.float32): np.float32(-1.0e31),
         np.dtype(np.float64): -1.0e31}


def units_problem(units):
    """None when UDUNITS-2 parses the text, else what it says."""
    done = subprocess.run(["udunits2", "-H", units, "-W", ""], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    said = (done.stdout + done.stderr).strip()
    return said if done.returncode != 0 or "Don't recognize" in said or "rror" in said else None


def _record_dimensions(f):
    """The dimensions records run along: unlimited ones, and the first of every data variable or variable
    with a DEPEND_0."""
    dims = {name for name, d in f.dimensions.items() if d.isunlimited()}
    for v in f.variables.values():
        if v.dimensions and ("DEPEND_0" in v.ncattrs() or getattr(v, "VAR_TYPE", "") == "data"):
            dims.add(v.dimensions[0])
    return dims


def _epochs(f, records):
    """The epoch of each record dimension: its time variable that has no DEPEND_0 of its own."""
    out = {}
    for d in records:
        found = [n for n, v in f.variables.items() if v.dimensions == (d,) and "since" in getattr(v, "units", "")
                 and "DEPEND_0" not in v.ncattrs()]
        out[d] = found[0] if len(found) == 1 else None
    return out


def problems(path, flag_tables=None):
    """The faults of the file at path. flag_tables: variable -> (codes, names) its flags must be."""
    faults = []
    with netCDF4.Dataset(path) as f:
        f.set_auto_mask(False)
        records = _record_dimensions(f)
        epochs = _epochs(f, records)
        for d, e in sorted(epochs.items()):
            if e is None:
                faults.append(f"record dimension {d}: no single time variable without DEPEND_0 as its epoch")
        deps = {v.DEPEND_0 for v in f.variables.values() if "DEPEND_0" in v.ncattrs()}
        if not any(d.lower().startswith("epoch") for d in deps):
            faults.append("no DEPEND_0 names a variable named Epoch")
        for name, v in f.variables.items():
            faults += _variable(f, name, v, records, epochs, flag_tables or {})
        for att in GLOBALS:
            if att not in f.ncattrs() or not str(f.getncattr(att)).strip():
                faults.append(f"global {att} missing or empty")
        version = f.getncattr("Data_version") if "Data_version" in f.ncattrs() else ""
        if not re.fullmatch(r"[1-9][0-9]?", str(version)):
            faults.append(f"global Data_version {version!r} is no version 1 to 99")
        if "Logical_file_id" in f.ncattrs() and "Logical_source" in f.ncattrs() and \
                not f.Logical_file_id.startswith(f.Logical_source + "_"):
            faults.append(f"global Logical_file_id {f.Logical_file_id!r} does not start with Logical_source")
        units = {getattr(v, "units") for v in f.variables.values() if "units" in v.ncattrs()}
    for u in sorted(units):
        said = units_problem(u)
        if said:
            faults.append(f"units {u!r}: UDUNITS-2 says {said}")
    return faults


def _variable(f, name, v, records, epochs, flag_tables):
    faults = []
    a = {k: v.getncattr(k) for k in v.ncattrs()}
    kind = a.get("VAR_TYPE")
    if kind not in REQUIRED:
        return [f"{name}: VAR_TYPE {kind!r}"]
    for att in sorted(REQUIRED[kind] - a.keys()):
        faults.append(f"{name}: no {att}")
    numeric = v.dtype != str and v.dtype.kind in "if"
    values = v[:] if numeric else None
    # LABLAXIS labels a scalar: a variable of one value per record, or per bin of its DEPEND_i (a
    # spectrogram); a vector's components have their labels (LABL_PTR_i) instead. Each further
    # dimension has its labels or its values (DEPEND_i).
    if kind != "metadata":
        labelled = any(f"LABL_PTR_{i}" in a for i in range(1, len(v.dimensions)))
        if not labelled and "LABLAXIS" not in a:
            faults.append(f"{name}: neither LABLAXIS nor LABL_PTR_1")
        if labelled and "LABLAXIS" in a:
            faults.append(f"{name}: LABLAXIS together with LABL_PTR_1")
        for i in range(1, len(v.dimensions)):
            if f"LABL_PTR_{i}" not in a and f"DEPEND_{i}" not in a:
                faults.append(f"{name}: neither LABL_PTR_{i} nor DEPEND_{i}")
    if "_FillValue" in a and v.dimensions == (name,):
        faults.append(f"{name}: _FillValue on a coordinate")
    if "_FillValue" in a and numeric and np.isnan(a["_FillValue"]):
        faults.append(f"{name}: _FillValue NaN")
    if numeric and kind != "metadata":
        for att in ("FILLVAL", "VALIDMIN", "VALIDMAX"):
            if att in a and np.asarray(a[att]).dtype != v.dtype:
                faults.append(f"{name}: {att} of type {np.asarray(a[att]).dtype}, not {v.dtype}")
        if "FILLVAL" in a and v.dtype in FILLS and a["FILLVAL"] != FILLS[v.dtype]:
            faults.append(f"{name}: FILLVAL {a['FILLVAL']}, not the fill of {v.dtype} ({FILLS[v.dtype]})")
        held = values[values != a.get("FILLVAL")]
        held = held[np.isfinite(held)] if held.dtype.kind == "f" else held
        if held.size and {"VALIDMIN", "VALIDMAX"} <= a.keys() and \
                not (a["VALIDMIN"] <= held.min() and held.max() <= a["VALIDMAX"]):
            faults.append(f"{name}: values {held.min()}..{held.max()} outside VALIDMIN..VALIDMAX")
        if kind == "data" and {"VALIDMIN", "VALIDMAX", "SCALEMIN", "SCALEMAX", "SCALETYP"} <= a.keys():
            if not (a["VALIDMIN"] <= a["SCALEMIN"] <= a["SCALEMAX"] <= a["VALIDMAX"]) or \
                    (held.size and (a["SCALEMIN"], a["SCALEMAX"]) != (held.min(), held.max())):
                faults.append(f"{name}: SCALEMIN/SCALEMAX {a['SCALEMIN']}, {a['SCALEMAX']}")
            if a["SCALETYP"] not in ("linear", "log"):
                faults.append(f"{name}: SCALETYP {a['SCALETYP']}")
    if "FORMAT" in a and numeric and v.dtype.kind == "i" and values.size:
        m = re.fullmatch(r"I(\d+)", a["FORMAT"])
        widest = max(len(str(int(x))) for x in (values.min(), values.max()))
        if not m or widest > int(m.group(1)):
            faults.append(f"{name}: FORMAT {a['FORMAT']} does not hold its values")
    # DEPEND_0: every variable along a record dimension but that dimension's epoch names the epoch.
    first = v.dimensions[0] if v.dimensions else None
    if kind != "metadata" and first in records and epochs.get(first) not in (None, name):
        if a.get("DEPEND_0") != epochs[first]:
            faults.append(f"{name}: DEPEND_0 {a.get('DEPEND_0')!r}, not {epochs[first]}")
    if "DEPEND_0" in a:
        dep = f.variables.get(a["DEPEND_0"])
        if dep is None or "since" not in getattr(dep, "units", "") or dep.dimensions != (first,):
            faults.append(f"{name}: DEPEND_0 {a['DEPEND_0']} is no time variable of its first dimension")
    for i in range(1, len(v.dimensions)):
        if f"DEPEND_{i}" in a:
            dep = f.variables.get(a[f"DEPEND_{i}"])
            if dep is None or dep.dtype == str or getattr(dep, "VAR_TYPE", None) != "support_data" or \
                    dep.dimensions != (v.dimensions[i],):
                faults.append(f"{name}: DEPEND_{i} {a[f'DEPEND_{i}']} is no numeric support_data")
        if f"LABL_PTR_{i}" in a:
            lab = f.variables.get(a[f"LABL_PTR_{i}"])
            if lab is None or lab.dtype != str or getattr(lab, "VAR_TYPE", None) != "metadata" or \
                    lab.dimensions != (v.dimensions[i],):
                faults.append(f"{name}: LABL_PTR_{i} {a[f'LABL_PTR_{i}']} is no label of {v.dimensions[i]}")
    if "flag_values" in a:
        flags, meanings = np.atleast_1d(a["flag_values"]), a["flag_meanings"].split()
        if flags.dtype != v.dtype or len(flags) != len(meanings) or not np.isin(values, flags).all():
            faults.append(f"{name}: flag_values {flags} / flag_meanings {meanings}")
        if name in flag_tables and (list(flags), meanings) != tuple(map(list, flag_tables[name])):
            faults.append(f"{name}: flags are not the table's codes and names")
    return faults
