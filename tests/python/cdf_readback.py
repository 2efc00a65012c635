"""What Debian's jcdf (an independent CDF reader) finds in a CDF file, held against the netCDF file of
the same dataset: every variable, value and attribute, with its type. Used by test_export_cdf.py."""

import os
import subprocess
from datetime import datetime, timedelta, timezone
from pathlib import Path

import netCDF4
import numpy as np

JCDF = Path("/usr/share/java/jcdf.jar")
READER = Path(__file__).parent / "oracle" / "CdfRead.java"
TIME_PREFIX = "microseconds since 1970-01-01"
NAT = np.iinfo(np.int64).min
SEP = "\x1f"


def jcdf(path):
    """(variables, attributes, data) as jcdf reads them: variables {name: (type, record variant,
    dims, records)}, attributes {(variable or "<global>", name): [(type, value text), ...]}, data
    {name: [record text, ...]}. A missing jcdf or Java fails (never a skip)."""
    assert JCDF.is_file(), f"{JCDF} missing: install libjcdf-java (make deps)"
    done = subprocess.run(["java", "-cp", str(JCDF), str(READER), str(path)], capture_output=True, text=True)
    assert done.returncode == 0, f"jcdf cannot read {path}:\n{done.stderr[-3000:]}"
    variables, attributes, data = {}, {}, {}
    for line in done.stdout.split("\n"):
        if not line:
            continue
        f = line.split("\t")
        if f[0] == "V":
            variables[f[1]] = (f[2], f[3] == "T", tuple(int(x) for x in f[4].split(",") if x), int(f[5]))
        elif f[0] == "A":
            attributes.setdefault((f[1], f[2]), []).append((f[3], f[4] if len(f) > 4 else ""))
        elif f[0] == "D":
            data.setdefault(f[1], []).append(f[3] if len(f) > 3 else "")
    return variables, attributes, data


def jcdf_tool(tool, *args):
    """The text of one of jcdf's own commands (CdfList, CdfDump) run on a file."""
    assert JCDF.is_file(), f"{JCDF} missing: install libjcdf-java (make deps)"
    done = subprocess.run(["java", "-cp", str(JCDF), f"uk.ac.bristol.star.cdf.util.{tool}", *map(str, args)],
                          capture_output=True, text=True)
    assert done.returncode == 0 and "Exception" not in done.stderr, f"{tool} {args}:\n{done.stderr[-3000:]}"
    return done.stdout


def utc_text(us):
    """jcdf's UTC text of a TT2000 value, from the POSIX microseconds it was made of."""
    if us == NAT:
        return "9999-12-31T23:59:59.999999999"
    t = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(microseconds=int(us))
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond:06d}000"


def is_time(var):
    return var.dtype == np.int64 and str(getattr(var, "units", "")).startswith(TIME_PREFIX)


CDF_TYPE = {np.dtype(np.int8): "INT1", np.dtype(np.int32): "INT4", np.dtype(np.int64): "INT8", np.dtype(np.float32): "FLOAT",
            np.dtype(np.float64): "DOUBLE"}


def text_of(values, dtype, time=False):
    """The texts CdfRead gives for these values."""
    values = np.asarray(values).ravel()
    if time:
        return [utc_text(v) for v in values]
    if dtype == np.float32:
        return [format(int(b), "x") for b in values.astype(np.float32).view(np.uint32)]
    if dtype == np.float64:
        return [format(int(b), "x") for b in values.astype(np.float64).view(np.uint64)]
    if dtype.kind in "iu":
        return [str(int(v)) for v in values]
    return [str(v) for v in values]


def cdf_name(name):
    return "Epoch" if name == "time" else name


def check(nc_path, cdf_path):
    """Fails with what differs between the netCDF file and the CDF file of one dataset; returns the
    jcdf reading."""
    variables, attributes, data = jcdf(cdf_path)
    with netCDF4.Dataset(nc_path) as nc:
        nc.set_auto_maskandscale(False)
        records = {d for d, dim in nc.dimensions.items() if dim.isunlimited()}
        records |= {v.dimensions[0] for v in nc.variables.values() if is_time(v) and v.dimensions}
        assert set(variables) == {cdf_name(n) for n in nc.variables}, "variables differ"
        for name, var in nc.variables.items():
            if name == "Epoch" and "time" in nc.variables:
                # The netCDF file's ISTP epoch is time's values under the CDF's name of time.
                assert (var[...] == nc["time"][...]).all(), "Epoch is not time"
                continue
            cname, time = cdf_name(name), is_time(var)
            ctype, rv, dims, nrec = variables[cname]
            text = var.dtype == str or var.dtype.kind in "OUS"
            want_type = "TIME_TT2000" if time else "CHAR" if text else CDF_TYPE[var.dtype]
            assert ctype == want_type, f"{name}: type {ctype}, not {want_type}"
            shape = var.shape
            record_variant = bool(var.dimensions) and var.dimensions[0] in records
            assert rv == record_variant, f"{name}: record variance {rv}"
            assert dims == (shape[1:] if record_variant else shape), f"{name}: dims {dims} for {shape}"
            assert nrec == (shape[0] if record_variant else 1), f"{name}: {nrec} records"
            values = var[...]
            if text:
                # Shorter texts are padded with NUL to the longest.
                got = [s.replace("\\0", "") for rec in data.get(cname, []) for s in rec.split(SEP)]
                assert got == [str(s) for s in np.ravel(values)], f"{name}: texts differ"
            else:
                got = [x for rec in data.get(cname, []) for x in rec.split(SEP) if rec != ""]
                want = text_of(values, var.dtype, time)
                assert len(got) == len(want), f"{name}: {len(got)} values, not {len(want)}"
                bad = [i for i, (g, w) in enumerate(zip(got, want)) if g != w]
                assert not bad, f"{name}: value {bad[0]} is {got[bad[0]]}, not {want[bad[0]]} ({len(bad)} differ)"
            # Attributes, with their types.
            for a in var.ncattrs():
                value = var.getncattr(a)
                if (a == "_FillValue" and np.isnan(value)) or a == "coordinates":
                    continue         # what xarray's writer adds of its own; no part of the dataset
                if time and a in ("units", "calendar"):
                    assert (cname, a) not in attributes, f"{name}: {a} kept on a TT2000 variable"
                    continue
                if a.startswith("DEPEND_") and cdf_name(value) == cname:
                    assert (cname, a) not in attributes, f"{name}: {a} names the variable itself"
                    continue         # time's DEPEND_0 "Epoch": time is Epoch in CDF
                got = attributes.get((cname, a))
                assert got and len(got) == 1, f"{name}: attribute {a} missing"
                (gtype, gvalue), = got
                if isinstance(value, str):
                    want_v = cdf_name(value) if a.startswith(("DEPEND_", "LABL_PTR_")) else value
                    want_v = "ns" if time and a == "UNITS" else "I20" if time and a == "FORMAT" else want_v
                    if time and a == "comment":
                        assert gvalue.startswith(value) and "TT2000" in gvalue[len(value):], gvalue
                        continue
                    assert gtype == "CHAR" and gvalue == (want_v or " ").replace("\t", "\\t").replace("\n", "\\n"), \
                        f"{name}: attribute {a} is {gtype} {gvalue!r}"
                else:
                    value = np.asarray(value)
                    holds_time = time and a in ("FILLVAL", "VALIDMIN", "VALIDMAX", "SCALEMIN", "SCALEMAX")
                    want_t = "TIME_TT2000" if holds_time else CDF_TYPE[value.dtype]
                    assert gtype == want_t, f"{name}: attribute {a} of type {gtype}, not {want_t}"
                    assert gvalue.split(SEP) == text_of(value, value.dtype, holds_time), \
                        f"{name}: attribute {a} is {gvalue}"
            if time:
                for a, v in (("TIME_BASE", "J2000"), ("TIME_SCALE", "Terrestrial Time")):
                    assert attributes.get((cname, a)) == [("CHAR", v)], f"{name}: {a}"
        for a in nc.ncattrs():
            value = nc.getncattr(a)
            got = attributes.get(("<global>", a))
            assert got and len(got) == 1, f"global attribute {a} missing"
            (gtype, gvalue), = got
            if a == "history":     # the command line, which names its output
                assert gtype == "CHAR" and str(cdf_path) in gvalue, gvalue
            elif isinstance(value, str):
                assert (gtype, gvalue) == ("CHAR", (value or " ").replace("\t", "\\t").replace("\n", "\\n")), \
                    f"global attribute {a}: {gtype} {gvalue!r}"
            else:
                value = np.asarray(value)
                assert gtype == CDF_TYPE[value.dtype] and gvalue.split(SEP) == text_of(value, value.dtype), \
                    f"global attribute {a}: {gtype} {gvalue}"
        assert {k for k in attributes if k[0] == "<global>"} == {("<global>", a) for a in nc.ncattrs()}
    return variables, attributes, data


ISTP_VALUES = ("FILLVAL", "VALIDMIN", "VALIDMAX", "SCALEMIN", "SCALEMAX")


def istp_problems(reading):
    """What an ISTP loader would refuse in a CDF file as jcdf reads it (jcdf() above), one text per fault:
    the attributes each VAR_TYPE asks (istp_checks.REQUIRED) and the globals (istp_checks.GLOBALS), values
    of the variable's own type, and pointers that name what they must: DEPEND_0 a TT2000 variable with the
    same records, DEPEND_i/LABL_PTR_i a variable of that dimension's size that does not vary by record
    (the labels CDF_CHAR)."""
    from istp_checks import GLOBALS, REQUIRED
    variables, attributes, _ = reading
    faults = [f"global {g} missing" for g in GLOBALS if ("<global>", g) not in attributes]

    def attr(var, name):
        got = attributes.get((var, name))
        return got[0] if got else None

    for name, (ctype, rv, dims, nrec) in variables.items():
        var_type = attr(name, "VAR_TYPE")
        if var_type is None:
            faults.append(f"{name}: no VAR_TYPE")
            continue
        for a in sorted(REQUIRED.get(var_type[1], ())):
            if attr(name, a) is None and not (a in ISTP_VALUES + ("FORMAT",) and ctype == "CHAR"):
                faults.append(f"{name}: no {a}")
        for a in ISTP_VALUES:
            got = attr(name, a)
            if got is not None and got[0] != ctype:
                faults.append(f"{name}: {a} of type {got[0]}, not {ctype}")
        dep0 = attr(name, "DEPEND_0")
        if dep0 is not None:
            target = variables.get(dep0[1])
            if target is None or target[0] != "TIME_TT2000" or not target[1] or target[3] != nrec or not rv:
                faults.append(f"{name}: DEPEND_0 {dep0[1]} is no TT2000 epoch of its {nrec} records")
        for i, size in enumerate(dims, start=1):
            for kind in ("DEPEND", "LABL_PTR"):
                ptr = attr(name, f"{kind}_{i}")
                if ptr is None:
                    continue
                target = variables.get(ptr[1])
                if target is None or target[1] or int(np.prod(target[2])) != size or \
                        (kind == "LABL_PTR" and target[0] != "CHAR"):
                    faults.append(f"{name}: {kind}_{i} {ptr[1]} does not label its {size} values")
    return faults
