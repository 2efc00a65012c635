// The rows of the dataset layout.
#include "datasetlib/layout.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace datasetlib::layout {

namespace {

constexpr std::size_t time_chunk = 4096;
constexpr std::size_t window_chunk = 1024;
// Variables along time other than the data (time itself, and in continuous
// mode where each sample came from) hold regular values: shuffled and
// deflated at level 1 they shrink some sixty-fold for next to no time,
// whatever the export's level of the data says.
constexpr int along_time_deflate = 1;

// Whole microseconds in int64: the window stamps of the result file are
// microseconds, and xarray (datetime64[ns]), netCDF4.num2date and cftime all
// decode them exactly (seconds in double do not: 7812500 ns became 7812480;
// cftime refuses nanoseconds).
constexpr std::string_view time_units = "microseconds since 1970-01-01T00:00:00Z";
constexpr std::string_view time_comment =
    "leap seconds are not counted: every day has 86400 s, as in POSIX time. The start of a window is the "
    "microsecond stamp of its window header; sample i of a window is at start + i * 10^6 / fe microseconds "
    "rounded to the nearest microsecond, halves up (fe: resu_sampling_frequency)";
constexpr std::string_view window_comment =
    "the key of the window table, which survives slices and concatenations of datasets: the samples of entry w "
    "are the window_sample_count[w] samples of time from the one at window[w] (window_first_sample, an index, "
    "holds only in the file as written). In a single file it is window_start; in a continuous dataset the time "
    "of the stretch's first sample";
constexpr std::string_view frame_comment =
    "GEI of date (mean equator and equinox of date) holds the spin axis of the header; SR2: Z the spin axis, X the Sun's direction projected on the spin plane; the Sun from the low-precision formulas of the Astronomical Almanac (0.01 degree, 1950-2050); GSM with the dipole of the IGRF epochs, linear between them, 1950.0 to 2030.0 (outside, the nearer end's dipole)";

constexpr Storage along_time{.chunk = time_chunk, .compressed = false, .fill = false, .deflate = along_time_deflate};
constexpr Storage along_window{.chunk = window_chunk};
constexpr Storage data_storage{.chunk = time_chunk, .compressed = true, .fill = true};
constexpr Storage plain{};

constexpr DimensionRow dimension_rows[] = {
    {"time", Scope::all, true, "unlimited; number of samples written", "every sample of every window, in file order"},
    {"component", Scope::all, false, "3", "the three curves of a panel, labelled \"x\", \"y\", \"z\""},
    {"window", Scope::all, true, "unlimited; number of windows in the file", "one entry per window, in file order"},
    {"run", Scope::continuous, false, "2", "the two runs of a continuous dataset (0: RESULT_A, 1: RESULT_B)"},
    {"frame", Scope::all, true, "unlimited; two per window that holds step 5 or 6 (datasets with step 5 or 6 only)",
     "the times the frame rotations were computed at: the first and the last sample of each such window"},
    {"matrix_element", Scope::all, false, "9 (datasets with step 5 or 6 only)",
     "the elements of a 3 x 3 rotation, row by row: element 3 i + j is component i (of GSE or GSM) of SR2 axis j"},
};

using C = Column;
using T = Type;
using S = Scope;

// In the order they are written; the data variables come after the window
// table and the sources, the run table last.
constexpr VariableRow variable_rows[] = {
    {"time", C::time, T::int64, "time", S::all, along_time,
     "time of each sample, microseconds since 1970-01-01T00:00:00Z"},
    {"Epoch", C::epoch, T::int64, "time", S::all, along_time,
     "the same values as `time`, under the name ISTP gives the epoch of the data (written from the one column)"},
    {"component", C::component, T::text, "component", S::all, plain, "\"x\", \"y\", \"z\""},
    {"window", C::window_time, T::int64, "window", S::all, along_window,
     "time of the entry's first sample in `time` (of a window without samples: its start), same encoding as "
     "`time`: the window table's coordinate; the entry's samples are the `window_sample_count` ones from it"},
    {"window_number", C::window_number, T::int32, "window", S::all, along_window,
     "the window number (1, 2, ... in file order; rejected windows use up no number)"},
    {"window_start", C::window_start, T::int64, "window", S::all, along_window,
     "start of the window, same encoding as `time`"},
    {"window_first_sample", C::window_first_sample, T::int64, "window", S::all, along_window,
     "index (from 0) in `time` of the window's first sample"},
    {"window_sample_count", C::window_sample_count, T::int32, "window", S::all, along_window,
     "number of samples of the window in `time` (0 for a window without panel)"},
    {"window_anomaly", C::window_anomaly, T::int32, "window", S::all, along_window,
     "wave form anomaly code of the window (0: none; 1 to 14: saturation or nullity of components)"},
    {"window_gap", C::window_gap, T::int32, "window", S::all, along_window,
     "windows missing just before this one (0: none; negative: time goes backwards): the change of "
     "`window_missing` from the previous window, 0 for the first"},
    {"window_missing", C::window_missing, T::int32, "window", S::all, along_window,
     "windows missing before this one since the first window, as the reader computes it from the start times "
     "(the window's place in a gap-free series is `window_number + window_missing`; always 0 in a file without "
     "panels, which gives no window length)"},
    {"window_time_back", C::window_time_back, T::int32, "window", S::all, along_window,
     "1 when the window starts at or before the last sample of a window before it in the file (time goes back "
     "there), else 0"},
    {"sample_run", C::sample_run, T::int32, "time", S::continuous, along_time,
     "run the sample was taken from; -1 for a fill value"},
    {"sample_window", C::sample_window, T::int32, "time", S::continuous, along_time,
     "index along `window` of the entry the sample belongs to"},
    {"window_run", C::window_run, T::int32, "window", S::continuous, along_window,
     "run of the entry's window; -1 for a stretch of fill values"},
    {"window_sample_offset", C::window_sample_offset, T::int32, "window", S::continuous, along_window,
     "index within the window of the entry's first sample; -1 for fill values"},
    {"", C::step_data, T::float32, "time,component", S::all, data_storage, ""},
    {"b_gse", C::b_gse, T::float32, "time,component", S::all, data_storage,
     "the field of the SR2 variable (`b_sr2_dc`, else `b_sr2`) in GSE, nT; the fill value in windows without "
     "either (datasets with step 5 or 6 only)"},
    {"b_gsm", C::b_gsm, T::float32, "time,component", S::all, data_storage,
     "the same in GSM, nT"},
    {"frame", C::frame_coordinate, T::int64, "frame", S::all, along_window,
     "the same values as `frame_time`: the frame table's coordinate"},
    {"frame_time", C::frame_time, T::int64, "frame", S::all, along_window,
     "time the rotations of the row were computed at, same encoding as `time`"},
    {"frame_window", C::frame_window, T::int32, "frame", S::all, along_window,
     "index along `window` of the window (or stretch) the row belongs to"},
    {"gse_from_sr2", C::frame_gse_from_sr2, T::float64, "frame,matrix_element", S::all, along_window,
     "rotation from SR2 to GSE at `frame_time`: a sample's field in GSE is this matrix (interpolated in time "
     "between the two rows of its window) times its field in SR2"},
    {"gsm_from_sr2", C::frame_gsm_from_sr2, T::float64, "frame,matrix_element", S::all, along_window,
     "rotation from SR2 to GSM at `frame_time`, used alike"},
    {"dipole_tilt", C::frame_dipole_tilt, T::float32, "frame", S::all, along_window,
     "dipole tilt at `frame_time`, degrees: the angle of the dipole axis from GSM Z, positive when its "
     "northern end leans towards the Sun"},
    {"matrix_element", C::frame_matrix_element, T::text, "matrix_element", S::all, plain,
     "labels of the nine matrix elements, row by row: \"xx\", \"xy\", ... \"zz\" (first letter: the axis "
     "of GSE or GSM, second: the axis of SR2)"},
    {"run_file", C::run_file, T::text, "run", S::continuous, plain,
     "the result file as given (run 0: RESULT_A, run 1: RESULT_B)"},
    {"run_start_asked", C::run_start_asked, T::text, "run", S::continuous, plain,
     "asked start, \"YYYY-MM-DDThh:mm:ss\" (answers 3 and 4)"},
    {"run_duration_asked", C::run_duration_asked, T::float32, "run", S::continuous, plain,
     "asked duration, minutes (answer 5)"},
    {"run_window_count", C::run_window_count, T::int32, "run", S::continuous, plain,
     "number of windows of the run's header"},
    {"run_windows", C::run_windows, T::int32, "run", S::continuous, plain,
     "number of windows in the run's result file"},
    {"run_samples_taken", C::run_samples_taken, T::int64, "run", S::continuous, plain,
     "number of samples of the series taken from the run"},
};

constexpr AttributeRow text_row(std::string_view var, std::string_view name, std::string_view text) {
    return {var, name, T::text, From::fixed, text};
}
constexpr AttributeRow number_row(std::string_view var, std::string_view name, Type type, double number) {
    return {var, name, type, From::fixed, {}, number};
}

constexpr std::string_view D = data_variables;

// Per variable, in the order they are written.
constexpr AttributeRow attribute_rows[] = {
    text_row("time", "standard_name", "time"),
    text_row("time", "long_name", "time of the sample"),
    text_row("time", "VAR_TYPE", "support_data"),
    text_row("time", "FIELDNAM", "time"),
    text_row("time", "CATDESC", "Time of each sample of every window, in file order."),
    text_row("time", "axis", "T"),
    text_row("time", "units", time_units),
    text_row("time", "calendar", "standard"),
    text_row("time", "comment", time_comment),
    text_row("time", "UNITS", "us"),
    text_row("time", "FORMAT", "I17"),
    number_row("time", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("time", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("time", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("time", "LABLAXIS", "time"),
    text_row("time", "DEPEND_0", "Epoch"),

    // The ISTP epoch: DEPEND_0 of everything along time. CF's coordinate
    // stays `time` (xarray's index, every reader of earlier files).
    text_row("Epoch", "long_name", "time of the sample (ISTP epoch)"),
    text_row("Epoch", "VAR_TYPE", "support_data"),
    text_row("Epoch", "FIELDNAM", "Epoch"),
    text_row("Epoch", "CATDESC", "Time of each sample: the values of time, under the ISTP name of the epoch."),
    text_row("Epoch", "units", time_units),
    text_row("Epoch", "calendar", "standard"),
    text_row("Epoch", "comment", time_comment),
    text_row("Epoch", "UNITS", "us"),
    text_row("Epoch", "FORMAT", "I17"),
    number_row("Epoch", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("Epoch", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("Epoch", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("Epoch", "LABLAXIS", "Epoch"),

    text_row("component", "long_name", "component label"),
    text_row("component", "VAR_TYPE", "metadata"),
    text_row("component", "FIELDNAM", "component"),
    text_row("component", "CATDESC", "Label of the three components of every data variable."),
    text_row("component", "FORMAT", "A1"),

    text_row("window", "long_name", "time of the window's first sample"),
    text_row("window", "VAR_TYPE", "support_data"),
    text_row("window", "FIELDNAM", "window"),
    text_row("window", "CATDESC",
             "Time of the first sample of the entry (its start for a window without samples): the key of the window table."),
    text_row("window", "units", time_units),
    text_row("window", "calendar", "standard"),
    text_row("window", "comment", window_comment),
    text_row("window", "UNITS", "us"),
    text_row("window", "FORMAT", "I17"),
    number_row("window", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("window", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("window", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("window", "LABLAXIS", "window"),

    text_row("window_number", "long_name", "window number"),
    text_row("window_number", "VAR_TYPE", "support_data"),
    text_row("window_number", "FIELDNAM", "window"),
    text_row("window_number", "CATDESC", "Number of the window in the result file."),
    text_row("window_number", "UNITS", " "),
    text_row("window_number", "LABLAXIS", "window"),
    text_row("window_number", "FORMAT", "I11"),
    number_row("window_number", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_number", "VALIDMIN", T::int32, 0.0),   // 0: a stretch of fill values (continuous)
    number_row("window_number", "VALIDMAX", T::int32, 2147483647.0),
    text_row("window_number", "DEPEND_0", "window"),

    text_row("window_start", "long_name", "start of the window"),
    text_row("window_start", "VAR_TYPE", "support_data"),
    text_row("window_start", "FIELDNAM", "window start"),
    text_row("window_start", "CATDESC", "Time of the window's first sample."),
    text_row("window_start", "units", time_units),
    text_row("window_start", "calendar", "standard"),
    text_row("window_start", "comment", time_comment),
    text_row("window_start", "UNITS", "us"),
    text_row("window_start", "FORMAT", "I17"),
    number_row("window_start", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("window_start", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("window_start", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("window_start", "LABLAXIS", "window start"),
    text_row("window_start", "DEPEND_0", "window"),

    text_row("window_first_sample", "long_name", "index of the window's first sample in time"),
    text_row("window_first_sample", "VAR_TYPE", "support_data"),
    text_row("window_first_sample", "FIELDNAM", "first sample"),
    text_row("window_first_sample", "CATDESC", "Index (from 0) along time of the window's first sample."),
    text_row("window_first_sample", "UNITS", " "),
    text_row("window_first_sample", "LABLAXIS", "first sample"),
    text_row("window_first_sample", "FORMAT", "I20"),
    number_row("window_first_sample", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("window_first_sample", "VALIDMIN", T::int64, 0.0),
    number_row("window_first_sample", "VALIDMAX", T::int64, 9007199254740991.0),
    text_row("window_first_sample", "DEPEND_0", "window"),

    text_row("window_sample_count", "long_name", "number of samples of the window"),
    text_row("window_sample_count", "VAR_TYPE", "support_data"),
    text_row("window_sample_count", "FIELDNAM", "sample count"),
    text_row("window_sample_count", "CATDESC",
             "Number of samples of the window along time (0 for a window without panel)."),
    text_row("window_sample_count", "UNITS", " "),
    text_row("window_sample_count", "LABLAXIS", "samples"),
    text_row("window_sample_count", "FORMAT", "I11"),
    number_row("window_sample_count", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_sample_count", "VALIDMIN", T::int32, 0.0),
    number_row("window_sample_count", "VALIDMAX", T::int32, 2147483647.0),
    text_row("window_sample_count", "DEPEND_0", "window"),

    text_row("window_anomaly", "long_name", "wave form anomaly code of the window"),
    text_row("window_anomaly", "VAR_TYPE", "support_data"),
    text_row("window_anomaly", "FIELDNAM", "anomaly"),
    text_row("window_anomaly", "CATDESC",
             "Anomaly code of the window: 0 none, 1 to 14 saturation or nullity of components."),
    text_row("window_anomaly", "UNITS", " "),
    text_row("window_anomaly", "LABLAXIS", "anomaly"),
    text_row("window_anomaly", "FORMAT", "I2"),
    number_row("window_anomaly", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_anomaly", "VALIDMIN", T::int32, 0.0),
    number_row("window_anomaly", "VALIDMAX", T::int32, 14.0),
    text_row("window_anomaly", "DEPEND_0", "window"),
    {"window_anomaly", "flag_values", T::int32, From::anomaly_codes},
    {"window_anomaly", "flag_meanings", T::text, From::anomaly_names},

    text_row("window_gap", "long_name", "windows missing just before the window"),
    text_row("window_gap", "VAR_TYPE", "support_data"),
    text_row("window_gap", "FIELDNAM", "gap"),
    text_row("window_gap", "CATDESC",
             "Number of windows missing just before this one (negative: time goes backwards)."),
    text_row("window_gap", "UNITS", " "),
    text_row("window_gap", "LABLAXIS", "gap"),
    text_row("window_gap", "FORMAT", "I11"),
    number_row("window_gap", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_gap", "VALIDMIN", T::int32, -2147483647.0),
    number_row("window_gap", "VALIDMAX", T::int32, 2147483647.0),
    text_row("window_gap", "DEPEND_0", "window"),

    text_row("window_missing", "long_name", "windows missing before the window since the first one"),
    text_row("window_missing", "VAR_TYPE", "support_data"),
    text_row("window_missing", "FIELDNAM", "missing"),
    text_row("window_missing", "CATDESC",
             "Number of windows missing before this one since the first window: the window's place in a gap-free series is window_number + window_missing."),
    text_row("window_missing", "UNITS", " "),
    text_row("window_missing", "LABLAXIS", "missing"),
    text_row("window_missing", "FORMAT", "I11"),
    number_row("window_missing", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_missing", "VALIDMIN", T::int32, -2147483647.0),
    number_row("window_missing", "VALIDMAX", T::int32, 2147483647.0),
    text_row("window_missing", "DEPEND_0", "window"),

    text_row("window_time_back", "long_name", "whether the window starts before the end of an earlier window"),
    text_row("window_time_back", "VAR_TYPE", "support_data"),
    text_row("window_time_back", "FIELDNAM", "time back"),
    text_row("window_time_back", "CATDESC",
             "1 when the window starts at or before the last sample of a window before it in the file (time goes back), else 0."),
    text_row("window_time_back", "UNITS", " "),
    text_row("window_time_back", "LABLAXIS", "time back"),
    text_row("window_time_back", "FORMAT", "I1"),
    number_row("window_time_back", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_time_back", "VALIDMIN", T::int32, 0.0),
    number_row("window_time_back", "VALIDMAX", T::int32, 1.0),
    text_row("window_time_back", "DEPEND_0", "window"),
    {"window_time_back", "flag_values", T::int32, From::numbers, "0 1"},
    text_row("window_time_back", "flag_meanings", "in_order starts_before_end_of_earlier_window"),

    text_row("sample_run", "long_name", "run each sample came from"),
    text_row("sample_run", "VAR_TYPE", "support_data"),
    text_row("sample_run", "FIELDNAM", "sample run"),
    text_row("sample_run", "CATDESC",
             "Index along run of the result file the sample was taken from (-1: fill value)."),
    text_row("sample_run", "UNITS", " "),
    text_row("sample_run", "LABLAXIS", "run"),
    text_row("sample_run", "FORMAT", "I2"),
    number_row("sample_run", "FILLVAL", T::int32, -2147483648.0),
    number_row("sample_run", "VALIDMIN", T::int32, -1.0),
    number_row("sample_run", "VALIDMAX", T::int32, 1.0),
    text_row("sample_run", "DEPEND_0", "Epoch"),
    {"sample_run", "flag_values", T::int32, From::numbers, "-1 0 1"},
    text_row("sample_run", "flag_meanings", "fill_value run_a run_b"),

    text_row("sample_window", "long_name", "window-table entry each sample belongs to"),
    text_row("sample_window", "VAR_TYPE", "support_data"),
    text_row("sample_window", "FIELDNAM", "sample window"),
    text_row("sample_window", "CATDESC",
             "Index along window of the stretch the sample belongs to (a window of a run, or fill values)."),
    text_row("sample_window", "UNITS", " "),
    text_row("sample_window", "LABLAXIS", "window entry"),
    text_row("sample_window", "FORMAT", "I11"),
    number_row("sample_window", "FILLVAL", T::int32, -2147483648.0),
    number_row("sample_window", "VALIDMIN", T::int32, 0.0),
    number_row("sample_window", "VALIDMAX", T::int32, 2147483647.0),
    text_row("sample_window", "DEPEND_0", "Epoch"),

    text_row("window_run", "long_name", "run of the window"),
    text_row("window_run", "VAR_TYPE", "support_data"),
    text_row("window_run", "FIELDNAM", "window run"),
    text_row("window_run", "CATDESC",
             "Index along run of the result file the window belongs to; -1: a stretch of fill values."),
    text_row("window_run", "UNITS", " "),
    text_row("window_run", "LABLAXIS", "run"),
    text_row("window_run", "FORMAT", "I2"),
    number_row("window_run", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_run", "VALIDMIN", T::int32, -1.0),
    number_row("window_run", "VALIDMAX", T::int32, 1.0),
    text_row("window_run", "DEPEND_0", "window"),
    {"window_run", "flag_values", T::int32, From::numbers, "-1 0 1"},
    text_row("window_run", "flag_meanings", "fill_values run_a run_b"),

    text_row("window_sample_offset", "long_name", "index within the window of its first sample taken"),
    text_row("window_sample_offset", "VAR_TYPE", "support_data"),
    text_row("window_sample_offset", "FIELDNAM", "sample offset"),
    text_row("window_sample_offset", "CATDESC",
             "Index (from 0) within the window of the sample at window_first_sample; -1 for fill values."),
    text_row("window_sample_offset", "UNITS", " "),
    text_row("window_sample_offset", "LABLAXIS", "sample offset"),
    text_row("window_sample_offset", "FORMAT", "I11"),
    number_row("window_sample_offset", "FILLVAL", T::int32, -2147483648.0),
    number_row("window_sample_offset", "VALIDMIN", T::int32, -1.0),
    number_row("window_sample_offset", "VALIDMAX", T::int32, 2147483647.0),
    text_row("window_sample_offset", "DEPEND_0", "window"),

    {D, "_FillValue", T::float32, From::fixed, {}, fill_value, "-1.0e31 (float)"},
    {D, "long_name", T::text, From::step_long_name, {}, 0.0, "a plain description, for example \"magnetic field, spinning SSL frame, without DC\""},
    {D, "panel_title", T::text, From::panel_title, {}, 0.0, "the panel title (of the first panel of that step)"},
    {D, "units", T::text, From::step_units, {}, 0.0, "\"V\" or \"nT\" (table above)"},
    {D, "VAR_TYPE", T::text, From::fixed, "data", 0.0, "\"data\""},
    {D, "DEPEND_0", T::text, From::fixed, "Epoch", 0.0, "\"Epoch\" (the ISTP epoch: the values of `time`)"},
    {D, "LABL_PTR_1", T::text, From::fixed, "component", 0.0, "\"component\" (the labels; there is no `DEPEND_1`: the components have no numeric bins)"},
    {D, "FIELDNAM", T::text, From::step_fieldnam, {}, 0.0, "a short label (for plots), for example \"B SSL\""},
    {D, "UNITS", T::text, From::step_units, {}, 0.0, "same as `units`"},
    {D, "CATDESC", T::text, From::step_catdesc, {}, 0.0, "one sentence: what the variable holds, in which frame"},
    {D, "DISPLAY_TYPE", T::text, From::fixed, "time_series", 0.0, "\"time_series\""},
    {D, "FILLVAL", T::float32, From::fixed, {}, fill_value, "-1.0e31 (float)"},
    {D, "VALIDMIN", T::float32, From::unit_valid_min, {}, 0.0, "the lower bound of the physical range of its units (float; table below)"},
    {D, "VALIDMAX", T::float32, From::unit_valid_max, {}, 0.0, "the upper bound of that range (float)"},
    {D, "SCALETYP", T::text, From::fixed, "linear", 0.0, "\"linear\""},
    {D, "SCALEMIN", T::float32, From::data_min, {}, 0.0, "the smallest value that is no fill value (float; `VALIDMIN` when there is none)"},
    {D, "SCALEMAX", T::float32, From::data_max, {}, 0.0, "the largest value that is no fill value (float; `VALIDMAX` when there is none)"},
    {D, "FORMAT", T::text, From::fixed, "E14.5", 0.0, "\"E14.5\" (as the result file's columns: five significant digits)"},
    {D, "processing_step", T::int32, From::step_number, {}, 0.0, "the step number (int)"},

    {"b_gse", "_FillValue", T::float32, From::fixed, {}, fill_value},
    text_row("b_gse", "long_name", "magnetic field, GSE frame"),
    text_row("b_gse", "units", "nT"),
    text_row("b_gse", "VAR_TYPE", "data"),
    text_row("b_gse", "DEPEND_0", "Epoch"),
    text_row("b_gse", "LABL_PTR_1", "component"),
    text_row("b_gse", "FIELDNAM", "B GSE"),
    text_row("b_gse", "UNITS", "nT"),
    text_row("b_gse", "CATDESC", "Calibrated field of the SR2 variable in the GSE frame (X towards the Sun, Z the ecliptic pole), nT."),
    text_row("b_gse", "DISPLAY_TYPE", "time_series"),
    {"b_gse", "FILLVAL", T::float32, From::fixed, {}, fill_value},
    {"b_gse", "VALIDMIN", T::float32, From::unit_valid_min},
    {"b_gse", "VALIDMAX", T::float32, From::unit_valid_max},
    text_row("b_gse", "SCALETYP", "linear"),
    {"b_gse", "SCALEMIN", T::float32, From::data_min},
    {"b_gse", "SCALEMAX", T::float32, From::data_max},
    text_row("b_gse", "FORMAT", "E14.5"),
    text_row("b_gse", "comment", frame_comment),
    {"b_gsm", "_FillValue", T::float32, From::fixed, {}, fill_value},
    text_row("b_gsm", "long_name", "magnetic field, GSM frame"),
    text_row("b_gsm", "units", "nT"),
    text_row("b_gsm", "VAR_TYPE", "data"),
    text_row("b_gsm", "DEPEND_0", "Epoch"),
    text_row("b_gsm", "LABL_PTR_1", "component"),
    text_row("b_gsm", "FIELDNAM", "B GSM"),
    text_row("b_gsm", "UNITS", "nT"),
    text_row("b_gsm", "CATDESC", "Calibrated field of the SR2 variable in the GSM frame (X towards the Sun, Z in the plane of X and the dipole axis), nT."),
    text_row("b_gsm", "DISPLAY_TYPE", "time_series"),
    {"b_gsm", "FILLVAL", T::float32, From::fixed, {}, fill_value},
    {"b_gsm", "VALIDMIN", T::float32, From::unit_valid_min},
    {"b_gsm", "VALIDMAX", T::float32, From::unit_valid_max},
    text_row("b_gsm", "SCALETYP", "linear"),
    {"b_gsm", "SCALEMIN", T::float32, From::data_min},
    {"b_gsm", "SCALEMAX", T::float32, From::data_max},
    text_row("b_gsm", "FORMAT", "E14.5"),
    text_row("b_gsm", "comment", frame_comment),
    text_row("frame_time", "long_name", "time the frame rotations were computed at"),
    text_row("frame_time", "VAR_TYPE", "support_data"),
    text_row("frame_time", "FIELDNAM", "frame time"),
    text_row("frame_time", "CATDESC", "Time of the row of rotations (a window's first or last sample)."),
    text_row("frame_time", "units", time_units),
    text_row("frame_time", "calendar", "standard"),
    text_row("frame_time", "comment", time_comment),
    text_row("frame_time", "UNITS", "us"),
    text_row("frame_time", "FORMAT", "I17"),
    number_row("frame_time", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("frame_time", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("frame_time", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("frame_time", "LABLAXIS", "frame time"),
    text_row("frame_time", "DEPEND_0", "frame"),

    text_row("frame", "long_name", "time the frame rotations were computed at"),
    text_row("frame", "VAR_TYPE", "support_data"),
    text_row("frame", "FIELDNAM", "frame"),
    text_row("frame", "CATDESC", "Time of the row of rotations (an entry's first or last sample): the key of the frame table."),
    text_row("frame", "units", time_units),
    text_row("frame", "calendar", "standard"),
    text_row("frame", "comment", time_comment),
    text_row("frame", "UNITS", "us"),
    text_row("frame", "FORMAT", "I17"),
    number_row("frame", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("frame", "VALIDMIN", T::int64, -315619200000000.0),
    number_row("frame", "VALIDMAX", T::int64, 4102444800000000.0),
    text_row("frame", "LABLAXIS", "frame"),

    text_row("frame_window", "long_name", "window of the frame row"),
    text_row("frame_window", "VAR_TYPE", "support_data"),
    text_row("frame_window", "FIELDNAM", "frame window"),
    text_row("frame_window", "CATDESC", "Index along window of the window the row of rotations belongs to."),
    text_row("frame_window", "UNITS", " "),
    text_row("frame_window", "LABLAXIS", "window entry"),
    text_row("frame_window", "FORMAT", "I11"),
    number_row("frame_window", "FILLVAL", T::int32, -2147483648.0),
    number_row("frame_window", "VALIDMIN", T::int32, 0.0),
    number_row("frame_window", "VALIDMAX", T::int32, 2147483647.0),
    text_row("frame_window", "DEPEND_0", "frame"),

    text_row("gse_from_sr2", "long_name", "rotation from SR2 to GSE"),
    text_row("gse_from_sr2", "VAR_TYPE", "support_data"),
    text_row("gse_from_sr2", "FIELDNAM", "GSE from SR2"),
    text_row("gse_from_sr2", "CATDESC", "Rotation matrix from SR2 to GSE, row by row, at frame_time."),
    text_row("gse_from_sr2", "comment", frame_comment),
    text_row("gse_from_sr2", "UNITS", " "),
    text_row("gse_from_sr2", "FORMAT", "F12.9"),
    number_row("gse_from_sr2", "FILLVAL", T::float64, -1.0e31),
    number_row("gse_from_sr2", "VALIDMIN", T::float64, -1.0),
    number_row("gse_from_sr2", "VALIDMAX", T::float64, 1.0),
    text_row("gse_from_sr2", "DEPEND_0", "frame"),
    text_row("gse_from_sr2", "LABL_PTR_1", "matrix_element"),

    text_row("gsm_from_sr2", "long_name", "rotation from SR2 to GSM"),
    text_row("gsm_from_sr2", "VAR_TYPE", "support_data"),
    text_row("gsm_from_sr2", "FIELDNAM", "GSM from SR2"),
    text_row("gsm_from_sr2", "CATDESC", "Rotation matrix from SR2 to GSM, row by row, at frame_time."),
    text_row("gsm_from_sr2", "comment", frame_comment),
    text_row("gsm_from_sr2", "UNITS", " "),
    text_row("gsm_from_sr2", "FORMAT", "F12.9"),
    number_row("gsm_from_sr2", "FILLVAL", T::float64, -1.0e31),
    number_row("gsm_from_sr2", "VALIDMIN", T::float64, -1.0),
    number_row("gsm_from_sr2", "VALIDMAX", T::float64, 1.0),
    text_row("gsm_from_sr2", "DEPEND_0", "frame"),
    text_row("gsm_from_sr2", "LABL_PTR_1", "matrix_element"),

    text_row("matrix_element", "long_name", "matrix element label"),
    text_row("matrix_element", "VAR_TYPE", "metadata"),
    text_row("matrix_element", "FIELDNAM", "matrix element"),
    text_row("matrix_element", "CATDESC",
             "Label of the nine elements of the rotation matrices, row by row: the GSE or GSM axis, then the SR2 axis."),
    text_row("matrix_element", "FORMAT", "A2"),

    text_row("dipole_tilt", "long_name", "dipole tilt angle"),
    text_row("dipole_tilt", "VAR_TYPE", "support_data"),
    text_row("dipole_tilt", "FIELDNAM", "dipole tilt"),
    text_row("dipole_tilt", "CATDESC", "Angle of the dipole axis from GSM Z, positive towards the Sun."),
    text_row("dipole_tilt", "units", "degrees"),
    text_row("dipole_tilt", "UNITS", "degrees"),
    text_row("dipole_tilt", "LABLAXIS", "dipole tilt"),
    text_row("dipole_tilt", "FORMAT", "F7.2"),
    number_row("dipole_tilt", "FILLVAL", T::float32, fill_value),
    number_row("dipole_tilt", "VALIDMIN", T::float32, -90.0),
    number_row("dipole_tilt", "VALIDMAX", T::float32, 90.0),
    text_row("dipole_tilt", "DEPEND_0", "frame"),

    text_row("run_file", "long_name", "result file of the run"),
    text_row("run_file", "VAR_TYPE", "metadata"),
    text_row("run_file", "FIELDNAM", "run file"),
    text_row("run_file", "CATDESC", "Result file of the run, as given."),
    text_row("run_file", "FORMAT", "A256"),

    text_row("run_start_asked", "long_name", "asked start date and time of the run"),
    text_row("run_start_asked", "VAR_TYPE", "metadata"),
    text_row("run_start_asked", "FIELDNAM", "start asked"),
    text_row("run_start_asked", "CATDESC",
             "Start date and time asked of the run, YYYY-MM-DDThh:mm:ss (answers 3 and 4)."),
    text_row("run_start_asked", "FORMAT", "A19"),

    text_row("run_duration_asked", "long_name", "asked duration of the run"),
    text_row("run_duration_asked", "VAR_TYPE", "support_data"),
    text_row("run_duration_asked", "FIELDNAM", "duration asked"),
    text_row("run_duration_asked", "CATDESC", "Duration asked of the run, minutes (answer 5)."),
    text_row("run_duration_asked", "units", "min"),
    text_row("run_duration_asked", "UNITS", "min"),
    text_row("run_duration_asked", "LABLAXIS", "duration asked"),
    text_row("run_duration_asked", "FORMAT", "F8.2"),
    number_row("run_duration_asked", "FILLVAL", T::float32, fill_value),
    number_row("run_duration_asked", "VALIDMIN", T::float32, 0.0),
    number_row("run_duration_asked", "VALIDMAX", T::float32, 99999.99),

    text_row("run_window_count", "long_name", "number of windows of the run's header"),
    text_row("run_window_count", "VAR_TYPE", "support_data"),
    text_row("run_window_count", "FIELDNAM", "window count"),
    text_row("run_window_count", "CATDESC",
             "Number of windows of the header of the run's result file (asked, not necessarily written)."),
    text_row("run_window_count", "UNITS", " "),
    text_row("run_window_count", "LABLAXIS", "window count"),
    text_row("run_window_count", "FORMAT", "I8"),
    number_row("run_window_count", "FILLVAL", T::int32, -2147483648.0),
    number_row("run_window_count", "VALIDMIN", T::int32, 0.0),
    number_row("run_window_count", "VALIDMAX", T::int32, 99999999.0),

    text_row("run_windows", "long_name", "number of windows in the run's result file"),
    text_row("run_windows", "VAR_TYPE", "support_data"),
    text_row("run_windows", "FIELDNAM", "windows"),
    text_row("run_windows", "CATDESC", "Number of windows written in the run's result file."),
    text_row("run_windows", "UNITS", " "),
    text_row("run_windows", "LABLAXIS", "windows"),
    text_row("run_windows", "FORMAT", "I11"),
    number_row("run_windows", "FILLVAL", T::int32, -2147483648.0),
    number_row("run_windows", "VALIDMIN", T::int32, 0.0),
    number_row("run_windows", "VALIDMAX", T::int32, 2147483647.0),

    text_row("run_samples_taken", "long_name", "number of samples taken from the run"),
    text_row("run_samples_taken", "VAR_TYPE", "support_data"),
    text_row("run_samples_taken", "FIELDNAM", "samples taken"),
    text_row("run_samples_taken", "CATDESC", "Number of samples of the series taken from the run's windows."),
    text_row("run_samples_taken", "UNITS", " "),
    text_row("run_samples_taken", "LABLAXIS", "samples taken"),
    text_row("run_samples_taken", "FORMAT", "I20"),
    number_row("run_samples_taken", "FILLVAL", T::int64, -9223372036854775808.0),
    number_row("run_samples_taken", "VALIDMIN", T::int64, 0.0),
    number_row("run_samples_taken", "VALIDMAX", T::int64, 9007199254740991.0),
};

constexpr StepRow step_rows[] = {
    {1, "volts_sensor", "V", "TM volts sensor",
     "Telemetry volts of the three sensors in the spinning sensor frame, as read.",
     "telemetry volts in the spinning sensor frame, as read",
     "telemetry volts, spinning sensor frame"},
    {2, "volts_sensor_detrended", "V", "TM volts detrended",
     "Telemetry volts in the spinning sensor frame without the spin-frequency sine, the trend and the mean.",
     "the same without the spin sine, the trend and the mean",
     "telemetry volts, spinning sensor frame, without spin sine, trend and mean"},
    {3, "b_sensor", "nT", "B sensor", "Calibrated field in the spinning sensor frame, without DC.",
     "calibrated field in the spinning sensor frame, without DC",
     "magnetic field, spinning sensor frame, without DC"},
    {4, "b_ssl", "nT", "B SSL", "Calibrated field in the spinning SSL frame, without DC.",
     "calibrated field in the spinning SSL frame, without DC",
     "magnetic field, spinning SSL frame, without DC"},
    {5, "b_sr2", "nT", "B SR2",
     "Calibrated field in the despun SR2 frame (Z along the spin axis), band-filtered, without DC.",
     "calibrated field in the despun SR2 frame, band-filtered, without DC",
     "magnetic field, despun SR2 frame, band-filtered, without DC"},
    {6, "b_sr2_dc", "nT", "B SR2 with DC",
     "Calibrated field in the despun SR2 frame, band-filtered, with a DC field added to X and Y, rebuilt from the "
     "spin sines of sensors Y and Z: the perpendicular DC field in magnitude only when sensor X is the spin axis "
     "(its direction then in sensor axes at the window's first sample), not for sensors whose Z is the spin axis.",
     "the same with a DC field added to X and Y, rebuilt from the spin sines of sensors Y and Z: the "
     "perpendicular DC field in magnitude only when sensor X is the spin axis (its direction then in sensor axes "
     "at the window's first sample), not for sensors whose Z is the spin axis (README of the repository)",
     "magnetic field, despun SR2 frame, band-filtered, with DC"},
};

constexpr GlobalRow global_rows[] = {
    {"Conventions", "\"CF-1.8\"", "CF-1.8"},
    {"title", "the full title of the header"},
    {"history", "\"<UTC date-time>: velmor_export <arguments as given>\" (names the input file)"},
    {"source", "\"velmor_ORXscmwf result file <input file name>\""},
    {"Project", "the header's project (\"unknown\" when empty, as for the next two)"},
    {"Source_name", "the header's spacecraft identifier, \">\", its project and spacecraft number (\"C3>PROJ spacecraft 3\")"},
    {"Discipline", "\"Space Physics>Magnetospheric Science\"", "Space Physics>Magnetospheric Science"},
    {"Data_type",
     "\"L2>Level 2 calibrated waveforms\" when the highest step present is 3 to 6, else (steps 1 and 2 only, or "
     "no panel) \"L1>Level 1 waveforms\""},
    {"Descriptor", "the header's experiment, \">search-coil magnetometer\" (\"SCM>search-coil magnetometer\"); of a "
                   "continuous dataset the experiment with \"-CONTINUOUS\" (\"SCM-CONTINUOUS>search-coil magnetometer\")"},
    {"Logical_source",
     "Source_name, the part of Data_type before \">\" and Descriptor, lower case, joined by \"_\" (characters "
     "other than letters, digits and \"-\" become \"-\"; of Source_name and Descriptor the part before \">\"); the "
     "metadata file's Logical_source in its place when it gives one (of a continuous dataset with \"-continuous\")"},
    {"Logical_source_description", "\"search-coil magnetometer waveforms\"", "search-coil magnetometer waveforms"},
    {"Logical_file_id",
     "the output's file name without directory and extension (`read_resu`: the result file's name, as for the "
     "export's default output)"},
    {"Data_version",
     "the data's version, a whole number from 1 to 99 as text (`--data-version N`, or `Data_version` in the "
     "metadata file; default \"1\"): the `v<NN>` of the product name"},
    {"Software_version", "the program's version (as in build/VERSION, \"1.0.0\")"},
    {"Instrument_type", "\"Magnetic Fields (space)\"", "Magnetic Fields (space)"},
    {"Generated_by", "\"velmor_ORXscmwf <version>, <tool>\" (the tool: velmor_export or velmor.read_resu)"},
    {"Parents", "the result file(s) and the header's L1 file, names without directory, joined by \", \""},
    {"PI_name", "from the metadata file, else the placeholder", {}, true},
    {"PI_affiliation", "from the metadata file, else the placeholder", {}, true},
    {"Mission_group", "from the metadata file, else the placeholder", {}, true},
    {"Acknowledgement", "from the metadata file, else the placeholder", {}, true},
    {"Rules_of_use", "from the metadata file, else the placeholder", {}, true},
    {"time_goes_back",
     "\"no\", or \"yes: window(s) <numbers> (window_time_back)\" when windows start at or before the end of "
     "earlier ones"},
    {"TEXT", "one paragraph: what the dataset is and how the window table relates to `time`"},
    {"Generation_date", "UTC date of the export, \"YYYYMMDD\""},
};

// Physical ranges: telemetry volts of a search coil's preamplifier stay far
// within 1e4 V (the synthetic runs reach some 2e3 V at 0.5 V/nT); 1e5 nT is
// above any field met in space near the Earth (at most 6.6e4 nT at its surface).
constexpr UnitRange unit_range_rows[] = {
    {"V", -1.0e4f, 1.0e4f,
     "-1.0e4 to 1.0e4: far beyond what a preamplifier gives (the synthetic runs reach some 2e3 V at 0.5 V/nT)"},
    {"nT", -1.0e5f, 1.0e5f, "-1.0e5 to 1.0e5: above any field near the Earth (at most 6.6e4 nT at its surface)"},
};

using H = rwvelmorlib::ResuHeader;

template <textfields::FixedText H::*M>
bool text_of(const H& h, Attribute& a) {
    a.text = (h.*M).str();
    return true;
}
// field: the asterisks flag of the member (0: none); an integer held as
// asterisks is left out.
template <int H::*M, unsigned field>
bool int_of(const H& h, Attribute& a) {
    if (h.asterisks & field) return false;
    a.numbers = {static_cast<double>(h.*M)};
    return true;
}
// A real held as asterisks reads as NaN and is kept as NaN.
template <float H::*M>
bool real_of(const H& h, Attribute& a) {
    a.numbers = {static_cast<double>(h.*M)};
    return true;
}
template <float H::*A, float H::*B>
bool pair_of(const H& h, Attribute& a) {
    a.numbers = {static_cast<double>(h.*A), static_cast<double>(h.*B)};
    return true;
}
bool start_of(const H& h, Attribute& a) {
    if (h.asterisks & H::field_start) return false;
    a.text = start_asked_text(h);
    return true;
}
bool flags_of(const H& h, Attribute& a) {
    if (h.asterisks & H::field_iselpa) return false;
    a.numbers.assign(h.iselpa.begin(), h.iselpa.end());
    return true;
}
// The header's label of the two angles depends on the spacecraft number.
bool spin_axis_of(const H& h, Attribute& a) { return h.scnum < 5 && pair_of<&H::ang1, &H::ang2>(h, a); }
bool geographic_of(const H& h, Attribute& a) { return h.scnum >= 5 && pair_of<&H::ang1, &H::ang2>(h, a); }

constexpr HeaderRow header_rows[] = {
    {"resu_data_set_number", T::int32, 1, "data set number", int_of<&H::ikds, H::field_ikds>},
    {"resu_title", T::text, 1, "full title", text_of<&H::title>},
    {"resu_project", T::text, 1, "project", text_of<&H::project>},
    {"resu_experiment", T::text, 1, "experiment", text_of<&H::experiment>},
    {"resu_spacecraft_id", T::text, 1, "spacecraft identifier", text_of<&H::scid>},
    {"resu_spacecraft_number", T::int32, 1, "spacecraft number", int_of<&H::scnum, H::field_scnum>},
    {"resu_field_nature", T::text, 1, "field nature", text_of<&H::fieldnat>},
    {"resu_input_file", T::text, 1, "input data file (answer 1)", text_of<&H::pathn1>},
    {"resu_calibration_directory", T::text, 1, "directory of the calibration data (answer 2)", text_of<&H::pathcal>},
    {"resu_start_asked", T::text, 1, "asked start date and time, \"YYYY-MM-DDThh:mm:ss\" (answers 3 and 4)",
     start_of},
    {"resu_duration_asked", T::float32, 1, "asked duration in minutes (answer 5)", real_of<&H::dur>},
    {"resu_window_points", T::int32, 1, "number of points of a window (answer 6)", int_of<&H::nbp, H::field_nbp>},
    {"resu_detrend_frequency", T::float32, 1, "detrend frequency, Hz (answer 7)", real_of<&H::fdet>},
    {"resu_detrend_points", T::int32, 1, "number of points of the detrend", int_of<&H::nlis, H::field_nlis>},
    {"resu_cutoff_frequency", T::float32, 1, "calibration cut-off frequency, Hz (answer 8)", real_of<&H::fc>},
    {"resu_filter_band", T::float32, 2, "lower and upper filter bounds, Hz (answer 9)", pair_of<&H::fmin, &H::fmax>},
    {"resu_panels_asked", T::int32, 7, "the seven panel-selection flags (answer 10: the level is the flag set to 1)",
     flags_of},
    {"resu_panels_per_window", T::int32, 1, "number of panels per window", int_of<&H::nbpan, 0>},
    {"resu_window_count", T::int32, 1, "number of windows of the header (asked, not necessarily written)",
     int_of<&H::nbseq, H::field_nbseq>},
    {"resu_bit_rate", T::text, 1, "bit rate (telemetry mode)", text_of<&H::bitrate>},
    {"resu_sampling_frequency", T::float32, 1, "sampling frequency, Hz", real_of<&H::fe>},
    {"resu_spin_frequency", T::float32, 1, "spin frequency, Hz", real_of<&H::fspin>},
    {"resu_spin_axis_ra_dec", T::float32, 2,
     "right ascension and declination of the spin axis in GEI, degrees (spacecraft number below 5)", spin_axis_of},
    {"resu_geographic_lon_lat", T::float32, 2,
     "geographic longitude and latitude, degrees (in place of the previous one when the spacecraft number is 5 "
     "or more)",
     geographic_of},
};

// The wave analysis (velmor.waves, waves.nc): its variables, its grids and their attributes.

constexpr std::string_view G = waves_grids;
constexpr std::string_view waves_middle_comment =
    "Midpoint of the times of the first and the last sample of the averaged segments, rounded to the nearest "
    "microsecond, halves up; leap seconds are not counted.";

constexpr WavesVariableRow waves_variable_rows[] = {
    {"power", T::float32, "time,frequency", false},
    {"degree_of_polarisation", T::float32, "time,frequency", false},
    {"ellipticity", T::float32, "time,frequency", false},
    {"wave_normal_polar", T::float32, "time,frequency", false},
    {"wave_normal_azimuth", T::float32, "time,frequency", false},
    {"planarity", T::float32, "time,frequency", false},
    {"reference_direction", T::float32, "time,component", false},
    {"unreliable", T::int8, "frequency", false},
    {"Epoch", T::int64, "time", false},
    {"time", T::int64, "time", true},
    {"frequency", T::float64, "frequency", true},
    {"component", T::text, "component", true},
    {"segment_start", T::int64, "time", true},
    {"segment_end", T::int64, "time", true},
    {"segment_count", T::int32, "time", true},
};

// The grids of (time, frequency), in the order written; the power's units are those of the variable
// analysed, squared, per Hz.
constexpr WavesGridRow waves_grid_table[] = {
    {"power", "power", "total power spectral density (trace of the spectral matrix)", {}, 0.0f, 1e30f, "log",
     "Trace of the one-sided spectral matrix: the sum of the three components' power densities."},
    {"degree_of_polarisation", "DOP", "degree of polarisation (three-dimensional, Samson & Olson 1980)", "1", 0.0f,
     1.0f, "linear",
     "P^2 = (3 tr(S^2) - tr(S)^2) / (2 tr(S)^2): 1 for one polarised wave, 0 for isotropic noise."},
    {"ellipticity", "ellipticity", "ellipticity, signed by the sense of rotation about the reference direction",
     "1", -1.0f, 1.0f, "linear",
     "Ratio of the axes of the polarisation ellipse (w2/w1, singular values of [Re S; Im S], Santolik et al. "
     "2003), positive for a rotation right-handed about the reference direction."},
    {"wave_normal_polar", "theta k", "wave-normal polar angle from the reference direction (Means 1972)", "degree",
     0.0f, 90.0f, "linear",
     "Angle between the reference direction and the axial vector of Im S, taken on the reference's side (0 to "
     "90 degrees)."},
    {"wave_normal_azimuth", "phi k", "wave-normal azimuth about the reference direction (Means 1972)", "degree",
     -180.0f, 180.0f, "linear",
     "Azimuth of the wave normal in the plane perpendicular to the reference direction, from the frame's X axis "
     "projected on it, towards reference x X."},
    {"planarity", "planarity", "planarity of the polarisation (Santolik et al. 2003)", "1", 0.0f, 1.0f, "linear",
     "1 - sqrt(w3/w1) of the singular values of [Re S; Im S]: 1 when the field lies in a plane."},
};

constexpr AttributeRow analysis_row(std::string_view var, std::string_view name, Type type, std::string_view text) {
    return {var, name, type, From::analysis, text};
}
constexpr AttributeRow export_row(std::string_view var, std::string_view name, std::string_view of) {
    return {var, name, T::text, From::of_export, of};
}
constexpr AttributeRow from_row(std::string_view var, std::string_view name, Type type, From from) {
    return {var, name, type, from};
}

constexpr AttributeRow waves_attribute_rows[] = {
    from_row(G, "long_name", T::text, From::grid_long_name),
    from_row(G, "units", T::text, From::grid_units),
    text_row(G, "VAR_TYPE", "data"),
    text_row(G, "DEPEND_0", "Epoch"),
    text_row(G, "DEPEND_1", "frequency"),
    from_row(G, "FIELDNAM", T::text, From::grid_fieldnam),
    from_row(G, "LABLAXIS", T::text, From::grid_fieldnam),
    from_row(G, "UNITS", T::text, From::grid_units),
    from_row(G, "CATDESC", T::text, From::grid_catdesc),
    text_row(G, "DISPLAY_TYPE", "spectrogram"),
    text_row(G, "FORMAT", "E12.4"),
    from_row(G, "SCALETYP", T::text, From::grid_scaletyp),
    number_row(G, "FILLVAL", T::float32, fill_value),
    from_row(G, "VALIDMIN", T::float32, From::grid_valid_min),
    from_row(G, "VALIDMAX", T::float32, From::grid_valid_max),
    // The extremes of the values (the valid range where there is none).
    from_row(G, "SCALEMIN", T::float32, From::data_min),
    from_row(G, "SCALEMAX", T::float32, From::data_max),

    text_row("reference_direction", "long_name", "unit reference direction of the angles and of the sense of rotation"),
    text_row("reference_direction", "units", "1"),
    text_row("reference_direction", "VAR_TYPE", "support_data"),
    text_row("reference_direction", "DEPEND_0", "Epoch"),
    text_row("reference_direction", "LABL_PTR_1", "component"),
    text_row("reference_direction", "FIELDNAM", "reference"),
    text_row("reference_direction", "UNITS", "1"),
    text_row("reference_direction", "FORMAT", "F9.6"),
    number_row("reference_direction", "FILLVAL", T::float32, fill_value),
    number_row("reference_direction", "VALIDMIN", T::float32, -1.0),
    number_row("reference_direction", "VALIDMAX", T::float32, 1.0),
    analysis_row("reference_direction", "CATDESC", T::text, "Reference direction in the {frame} frame: {reference}."),

    // Why the chain cannot be trusted at a frequency bin: the codes of the analysis' unreliable_bins.
    text_row("unreliable", "long_name", "why the chain cannot be trusted at the frequency (0: it can)"),
    text_row("unreliable", "units", "1"),
    text_row("unreliable", "VAR_TYPE", "support_data"),
    text_row("unreliable", "FIELDNAM", "unreliable"),
    text_row("unreliable", "LABLAXIS", "unreliable"),
    text_row("unreliable", "UNITS", " "),
    text_row("unreliable", "CATDESC", "Why the chain cannot be trusted at the frequency bin (0: it can; flag_meanings)."),
    text_row("unreliable", "FORMAT", "I1"),
    number_row("unreliable", "FILLVAL", T::int8, -128.0),
    number_row("unreliable", "VALIDMIN", T::int8, 0.0),
    number_row("unreliable", "VALIDMAX", T::int8, 4.0),
    {"unreliable", "flag_values", T::int8, From::numbers, "0 1 2 3 4"},
    text_row("unreliable", "flag_meanings",
             "trusted right_handed_below_cutoff_plus_spin right_handed_at_twice_spin below_cutoff at_spin"),
    // {masking}: waves_masked or waves_unmasked.
    analysis_row("unreliable", "comment", T::text,
                 "The spinning sensors see a right-handed (co-rotating) wave of the despun frame at f - fspin: "
                 "below the calibration's cut-off fc + fspin (1) and at 2 fspin (2, the spin sine removed) its part "
                 "is lost, and what is left is not that wave. In the spinning frames: below the cut-off (3) and at "
                 "fspin (4). {masking}"),

    // The ISTP epoch: the values of time; DEPEND_0 of everything along time.
    text_row("Epoch", "VAR_TYPE", "support_data"),
    text_row("Epoch", "FIELDNAM", "Epoch"),
    text_row("Epoch", "CATDESC", "Middle of the segments averaged, under the ISTP name of the epoch."),
    text_row("Epoch", "LABLAXIS", "Epoch"),
    export_row("Epoch", "UNITS", "time"),
    export_row("Epoch", "FORMAT", "time"),
    export_row("Epoch", "FILLVAL", "time"),
    export_row("Epoch", "VALIDMIN", "time"),
    export_row("Epoch", "VALIDMAX", "time"),
    text_row("Epoch", "long_name", "middle of the averaged segments (ISTP epoch)"),
    text_row("Epoch", "comment", waves_middle_comment),

    text_row("time", "VAR_TYPE", "support_data"),
    text_row("time", "FIELDNAM", "time"),
    text_row("time", "CATDESC", "Middle of the segments averaged."),
    text_row("time", "LABLAXIS", "time"),
    export_row("time", "UNITS", "time"),
    export_row("time", "FORMAT", "time"),
    export_row("time", "FILLVAL", "time"),
    export_row("time", "VALIDMIN", "time"),
    export_row("time", "VALIDMAX", "time"),
    text_row("time", "DEPEND_0", "Epoch"),
    text_row("time", "long_name", "middle of the averaged segments"),
    text_row("time", "comment", waves_middle_comment),

    text_row("frequency", "long_name", "frequency"),
    text_row("frequency", "units", "Hz"),
    text_row("frequency", "VAR_TYPE", "support_data"),
    text_row("frequency", "FIELDNAM", "f"),
    text_row("frequency", "LABLAXIS", "f"),
    text_row("frequency", "UNITS", "Hz"),
    text_row("frequency", "FORMAT", "F12.5"),
    number_row("frequency", "FILLVAL", T::float64, -1.0e31),
    number_row("frequency", "VALIDMIN", T::float64, 0.0),
    analysis_row("frequency", "VALIDMAX", T::float64, "{nyquist}"),
    text_row("frequency", "SCALETYP", "log"),
    text_row("frequency", "CATDESC", "Centre of the frequency bin, k * fs / nfft."),

    export_row("component", "long_name", "component"),
    export_row("component", "VAR_TYPE", "component"),
    export_row("component", "FIELDNAM", "component"),
    export_row("component", "CATDESC", "component"),
    export_row("component", "FORMAT", "component"),

    text_row("segment_start", "VAR_TYPE", "support_data"),
    text_row("segment_start", "FIELDNAM", "segment start"),
    text_row("segment_start", "CATDESC", "First sample of the averaged segments."),
    text_row("segment_start", "LABLAXIS", "segment start"),
    export_row("segment_start", "UNITS", "time"),
    export_row("segment_start", "FORMAT", "time"),
    export_row("segment_start", "FILLVAL", "time"),
    export_row("segment_start", "VALIDMIN", "time"),
    export_row("segment_start", "VALIDMAX", "time"),
    text_row("segment_start", "DEPEND_0", "Epoch"),
    text_row("segment_start", "long_name", "first sample of the averaged segments"),

    text_row("segment_end", "VAR_TYPE", "support_data"),
    text_row("segment_end", "FIELDNAM", "segment end"),
    text_row("segment_end", "CATDESC", "End of the last sample of the averaged segments."),
    text_row("segment_end", "LABLAXIS", "segment end"),
    export_row("segment_end", "UNITS", "time"),
    export_row("segment_end", "FORMAT", "time"),
    export_row("segment_end", "FILLVAL", "time"),
    export_row("segment_end", "VALIDMIN", "time"),
    export_row("segment_end", "VALIDMAX", "time"),
    text_row("segment_end", "DEPEND_0", "Epoch"),
    text_row("segment_end", "long_name", "end of the last sample of the averaged segments"),
    text_row("segment_end", "comment",
             "Time of the last sample plus 1 / sampling_frequency, rounded to the nearest microsecond, halves up; "
             "leap seconds are not counted."),

    text_row("segment_count", "long_name", "segments averaged"),
    text_row("segment_count", "VAR_TYPE", "support_data"),
    text_row("segment_count", "FIELDNAM", "segments"),
    text_row("segment_count", "LABLAXIS", "segments"),
    text_row("segment_count", "CATDESC", "Number of segments averaged at the time."),
    text_row("segment_count", "UNITS", " "),
    text_row("segment_count", "FORMAT", "I11"),
    number_row("segment_count", "FILLVAL", T::int32, -2147483648.0),
    number_row("segment_count", "VALIDMIN", T::int32, 0.0),
    number_row("segment_count", "VALIDMAX", T::int32, 2147483647.0),
    text_row("segment_count", "DEPEND_0", "Epoch"),
};

constexpr WavesText waves_text_rows[] = {
    {"masked", "Every output is NaN at these bins."},
    {"unmasked", "The outputs were left unmasked at these bins (keep_unreliable)."},
    // The source of a dataset that names none.
    {"source", "velmor dataset, variable {var}"},
};

constexpr WavesGlobalRow waves_global_rows[] = {
    {"Conventions", T::text, From::fixed, "CF-1.8"},
    {"title", T::text, From::analysis, "wave analysis of {fieldnam}: spectral matrix and polarisation"},
    {"source", T::text, From::analysis, "{source}"},
    {waves_istp_globals, T::text, From::fixed},
    {"Data_type", T::text, From::fixed, "L3>Level 3 wave analysis"},
    {"Logical_source", T::text, From::analysis, "{logical_source}"},
    {"Logical_source_description", T::text, From::fixed, "search-coil magnetometer wave analysis"},
    {"Generated_by", T::text, From::analysis, "velmor_ORXscmwf {version}, velmor.waves"},
    {"Parents", T::text, From::analysis, "{parents}"},
    {"Generation_date", T::text, From::analysis, "{generation_date}"},
    {"Logical_file_id", T::text, From::analysis, "{product_name}"},
    {"TEXT", T::text, From::fixed,
     "Spectral matrices of the three components (Hann taper, one-sided, unit^2/Hz) and the polarisation "
     "parameters derived from them, per segment time and frequency."},
    {"source_variable", T::text, From::analysis, "{var}"},
    {"nfft", T::int32, From::analysis, "{nfft}"},
    {"overlap", T::float64, From::analysis, "{overlap}"},
    {"detrend", T::text, From::analysis, "{detrend}"},
    {"nav", T::int32, From::analysis, "{nav}"},
    {"nseg", T::int32, From::analysis, "{nseg}"},
    {"window", T::text, From::fixed, "hann"},
    {"sampling_frequency", T::float64, From::analysis, "{sampling_frequency}"},
    {"frame", T::text, From::analysis, "{frame}"},
    {"reference", T::text, From::analysis, "{reference}"},
    {"unreliable_masked", T::text, From::analysis, "{masked}"},
    {"undefined_cells", T::text, From::analysis, "{undefined}"},
    {"spin_frequency", T::float32, From::of_source, "resu_spin_frequency"},
    {"cutoff_frequency", T::float32, From::of_source, "resu_cutoff_frequency"},
    {"detrend_frequency", T::float32, From::of_source, "resu_detrend_frequency"},
    // What the quicklooks title the source with: spacecraft, date, level and frame.
    {"source_title", T::text, From::analysis, "{source_title}"},
    {"history", T::text, From::left_out},
    {"time_goes_back", T::text, From::left_out},
};

}  // namespace

std::span<const DimensionRow> dimensions() { return dimension_rows; }
std::span<const VariableRow> variables() { return variable_rows; }
std::span<const AttributeRow> attributes() { return attribute_rows; }
std::span<const WavesVariableRow> waves_variables() { return waves_variable_rows; }
std::span<const WavesGridRow> waves_grid_rows() { return waves_grid_table; }
std::span<const AttributeRow> waves_attributes() { return waves_attribute_rows; }
std::span<const WavesText> waves_texts() { return waves_text_rows; }
std::span<const WavesGlobalRow> waves_globals() { return waves_global_rows; }
std::span<const StepRow> steps() { return step_rows; }
std::span<const GlobalRow> globals() { return global_rows; }
std::span<const HeaderRow> header_attributes() { return header_rows; }
std::span<const UnitRange> unit_ranges() { return unit_range_rows; }

const UnitRange* unit_range(std::string_view units) {
    for (const UnitRange& r : unit_range_rows)
        if (r.units == units) return &r;
    return nullptr;
}

std::int64_t sample_offset_us(std::int64_t i, float fe) {
    // fe = m * 2^e exactly (m an integer below 2^24): i * 10^6 / fe is the
    // fraction n / d with n = i * 10^6 * 2^-e (or d = m * 2^e), rounded as
    // floor((2n + d) / 2d) in 128-bit integers. An offset beyond int64 (a
    // rate of next to nothing, read without the strict rules) holds the
    // largest int64.
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    if (!(fe > 0.0f) || i <= 0) return 0;
    // An infinite rate (a subnormal time step read without the strict
    // rules): every sample at the window's start.
    if (std::isinf(fe)) return 0;
    const long double approx = static_cast<long double>(i) * 1.0e6L / static_cast<long double>(fe);
    if (!(approx < 9.0e18L)) return most;
    int e = 0;
    const double frac = std::frexp(static_cast<double>(fe), &e);    // fe = frac * 2^e, 0.5 <= frac < 1
    const auto m = static_cast<std::int64_t>(std::ldexp(frac, 24));
    e -= 24;
    // n = i * 10^6 * 2^-e must fit: i below 2^43 (the offset fits int64), 10^6 below 2^20.
    if (e < -60 || e > 60) return static_cast<std::int64_t>(std::floor(approx + 0.5L));
    using wide = __int128;
    wide n = static_cast<wide>(i) * 1000000, d = m;
    if (e < 0) n <<= -e;
    else d <<= e;
    return static_cast<std::int64_t>((2 * n + d) / (2 * d));
}

std::int64_t sample_time_us(std::int64_t start, std::int64_t i, float fe) {
    const std::int64_t off = sample_offset_us(i, fe);
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    return start > 0 && off > most - start ? most : start + off;
}

void sample_times_us(std::int64_t start, std::int64_t i0, float fe, std::span<std::int64_t> out) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    if (out.empty()) return;
    if (i0 == 0) {
        out[0] = sample_time_us(start, 0, fe);
        out = out.subspan(1);
        i0 = 1;
    }
    const std::size_t n = out.size();
    if (n == 0) return;
    // The carried form holds where every offset takes sample_offset_us's
    // exact 128-bit path: a positive finite rate, i0 >= 1 and the last
    // offset below 9e18 (the estimate grows with i), fe's exponent in range.
    bool carried = i0 >= 1 && fe > 0.0f && !std::isinf(fe) && i0 < most - static_cast<std::int64_t>(n);
    int e = 0;
    std::int64_t m = 0;
    if (carried) {
        const long double last = static_cast<long double>(i0 + static_cast<std::int64_t>(n) - 1) * 1.0e6L /
                                 static_cast<long double>(fe);
        const double frac = std::frexp(static_cast<double>(fe), &e);
        m = static_cast<std::int64_t>(std::ldexp(frac, 24));
        e -= 24;
        carried = last < 9.0e18L && e >= -60 && e <= 60;
    }
    if (!carried) {
        for (std::size_t k = 0; k < n; ++k) out[k] = sample_time_us(start, i0 + static_cast<std::int64_t>(k), fe);
        return;
    }
    // offset(i) = floor((2 i K + d) / 2d), K = 10^6 (times 2^-e), d = m (times 2^e):
    // its quotient and remainder move by those of 2K from one i to the next.
    using wide = __int128;
    wide k6 = 1000000, d = m;
    if (e < 0) k6 <<= -e;
    else d <<= e;
    const wide dd = 2 * d;
    const wide num = 2 * static_cast<wide>(i0) * k6 + d;
    wide q = num / dd, r = num % dd;
    const wide sq = 2 * k6 / dd, sr = 2 * k6 % dd;
    for (std::size_t k = 0; k < n; ++k) {
        const auto off = static_cast<std::int64_t>(q);
        out[k] = start > 0 && off > most - start ? most : start + off;
        q += sq;
        r += sr;
        if (r >= dd) {
            r -= dd;
            ++q;
        }
    }
}

const StepRow* step(int number) {
    for (const StepRow& r : step_rows)
        if (r.step == number) return &r;
    return nullptr;
}

std::string start_asked_text(const rwvelmorlib::ResuHeader& h) {
    char start[96];
    std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", h.iyear, h.imonth, h.iday, h.ih, h.im, h.is);
    return start;
}

std::string_view type_word(Type t) {
    switch (t) {
    case Type::int32: return "int";
    case Type::int64: return "int64";
    case Type::float32: return "float";
    case Type::float64: return "double";
    case Type::text: return "string";
    case Type::int8: return "byte";
    }
    return "?";
}

}  // namespace datasetlib::layout
