// The rows of the dataset layout.
#include "datasetlib/layout.hpp"

#include <array>
#include <cstdio>

namespace datasetlib::layout {

namespace {

constexpr std::size_t time_chunk = 4096;
constexpr std::size_t window_chunk = 1024;
// Variables along time other than the data (time itself, and in continuous
// mode where each sample came from) hold regular values: shuffled and
// deflated at level 1 they shrink some sixty-fold for next to no time,
// whatever the export's level of the data says.
constexpr int along_time_deflate = 1;

constexpr std::string_view time_units = "seconds since 1970-01-01T00:00:00Z";
constexpr std::string_view leap_comment = "leap seconds are not counted: every day has 86400 s, as in POSIX time";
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
    {"time", C::time, T::float64, "time", S::all, along_time,
     "time of each sample, seconds since 1970-01-01T00:00:00Z"},
    {"component", C::component, T::text, "component", S::all, plain, "\"x\", \"y\", \"z\""},
    {"window_number", C::window_number, T::int32, "window", S::all, along_window,
     "the window number (1, 2, ... in file order; rejected windows use up no number)"},
    {"window_start", C::window_start, T::float64, "window", S::all, along_window,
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
    {"frame_time", C::frame_time, T::float64, "frame", S::all, along_window,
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

constexpr std::string_view D = data_variables;

// Per variable, in the order they are written.
constexpr AttributeRow attribute_rows[] = {
    text_row("time", "standard_name", "time"),
    text_row("time", "long_name", "time of the sample"),
    text_row("time", "units", time_units),
    text_row("time", "calendar", "standard"),
    text_row("time", "axis", "T"),
    text_row("time", "comment", leap_comment),
    text_row("time", "VAR_TYPE", "support_data"),
    text_row("time", "FIELDNAM", "time"),
    text_row("time", "UNITS", "s"),
    text_row("time", "CATDESC", "Time of each sample of every window, in file order."),

    text_row("component", "long_name", "component label"),
    text_row("component", "VAR_TYPE", "metadata"),
    text_row("component", "FIELDNAM", "component"),
    text_row("component", "CATDESC", "Label of the three components of every data variable."),

    text_row("window_number", "long_name", "window number"),
    text_row("window_number", "VAR_TYPE", "support_data"),
    text_row("window_number", "FIELDNAM", "window"),
    text_row("window_number", "CATDESC", "Number of the window in the result file."),

    text_row("window_start", "long_name", "start of the window"),
    text_row("window_start", "VAR_TYPE", "support_data"),
    text_row("window_start", "FIELDNAM", "window start"),
    text_row("window_start", "CATDESC", "Time of the window's first sample."),
    text_row("window_start", "units", time_units),
    text_row("window_start", "calendar", "standard"),
    text_row("window_start", "comment", leap_comment),

    text_row("window_first_sample", "long_name", "index of the window's first sample in time"),
    text_row("window_first_sample", "VAR_TYPE", "support_data"),
    text_row("window_first_sample", "FIELDNAM", "first sample"),
    text_row("window_first_sample", "CATDESC", "Index (from 0) along time of the window's first sample."),

    text_row("window_sample_count", "long_name", "number of samples of the window"),
    text_row("window_sample_count", "VAR_TYPE", "support_data"),
    text_row("window_sample_count", "FIELDNAM", "sample count"),
    text_row("window_sample_count", "CATDESC",
             "Number of samples of the window along time (0 for a window without panel)."),

    text_row("window_anomaly", "long_name", "wave form anomaly code of the window"),
    text_row("window_anomaly", "VAR_TYPE", "support_data"),
    text_row("window_anomaly", "FIELDNAM", "anomaly"),
    text_row("window_anomaly", "CATDESC",
             "Anomaly code of the window: 0 none, 1 to 14 saturation or nullity of components."),

    text_row("window_gap", "long_name", "windows missing just before the window"),
    text_row("window_gap", "VAR_TYPE", "support_data"),
    text_row("window_gap", "FIELDNAM", "gap"),
    text_row("window_gap", "CATDESC",
             "Number of windows missing just before this one (negative: time goes backwards)."),

    text_row("window_missing", "long_name", "windows missing before the window since the first one"),
    text_row("window_missing", "VAR_TYPE", "support_data"),
    text_row("window_missing", "FIELDNAM", "missing"),
    text_row("window_missing", "CATDESC",
             "Number of windows missing before this one since the first window: the window's place in a "
             "gap-free series is window_number + window_missing."),

    text_row("sample_run", "long_name", "run each sample came from"),
    text_row("sample_run", "VAR_TYPE", "support_data"),
    text_row("sample_run", "FIELDNAM", "sample run"),
    text_row("sample_run", "CATDESC",
             "Index along run of the result file the sample was taken from (-1: fill value)."),

    text_row("sample_window", "long_name", "window-table entry each sample belongs to"),
    text_row("sample_window", "VAR_TYPE", "support_data"),
    text_row("sample_window", "FIELDNAM", "sample window"),
    text_row("sample_window", "CATDESC",
             "Index along window of the stretch the sample belongs to (a window of a run, or fill values)."),

    text_row("window_run", "long_name", "run of the window"),
    text_row("window_run", "VAR_TYPE", "support_data"),
    text_row("window_run", "FIELDNAM", "window run"),
    text_row("window_run", "CATDESC",
             "Index along run of the result file the window belongs to; -1: a stretch of fill values."),

    text_row("window_sample_offset", "long_name", "index within the window of its first sample taken"),
    text_row("window_sample_offset", "VAR_TYPE", "support_data"),
    text_row("window_sample_offset", "FIELDNAM", "sample offset"),
    text_row("window_sample_offset", "CATDESC",
             "Index (from 0) within the window of the sample at window_first_sample; -1 for fill values."),

    {D, "_FillValue", T::float32, From::fixed, {}, fill_value, "-1.0e31 (float)"},
    {D, "long_name", T::text, From::panel_title, {}, 0.0, "the panel title (of the first panel of that step)"},
    {D, "units", T::text, From::step_units, {}, 0.0, "\"V\" or \"nT\" (table above)"},
    {D, "VAR_TYPE", T::text, From::fixed, "data", 0.0, "\"data\""},
    {D, "DEPEND_0", T::text, From::fixed, "time", 0.0, "\"time\""},
    {D, "DEPEND_1", T::text, From::fixed, "component", 0.0, "\"component\""},
    {D, "LABL_PTR_1", T::text, From::fixed, "component", 0.0, "\"component\""},
    {D, "FIELDNAM", T::text, From::step_fieldnam, {}, 0.0, "a short label (for plots), for example \"B SSL\""},
    {D, "UNITS", T::text, From::step_units, {}, 0.0, "same as `units`"},
    {D, "CATDESC", T::text, From::step_catdesc, {}, 0.0, "one sentence: what the variable holds, in which frame"},
    {D, "DISPLAY_TYPE", T::text, From::fixed, "time_series", 0.0, "\"time_series\""},
    {D, "FILLVAL", T::float32, From::fixed, {}, fill_value, "-1.0e31 (float)"},
    {D, "VALIDMIN", T::float32, From::fixed, {}, valid_min, "-1.0e30 (float)"},
    {D, "VALIDMAX", T::float32, From::fixed, {}, valid_max, "1.0e30 (float)"},
    {D, "processing_step", T::int32, From::step_number, {}, 0.0, "the step number (int)"},

    text_row("b_gse", "long_name", "field in GSE"),
    text_row("b_gse", "units", "nT"),
    {"b_gse", "_FillValue", T::float32, From::fixed, {}, fill_value},
    text_row("b_gse", "VAR_TYPE", "data"),
    text_row("b_gse", "DEPEND_0", "time"),
    text_row("b_gse", "DEPEND_1", "component"),
    text_row("b_gse", "LABL_PTR_1", "component"),
    text_row("b_gse", "FIELDNAM", "B GSE"),
    text_row("b_gse", "UNITS", "nT"),
    text_row("b_gse", "CATDESC", "Calibrated field of the SR2 variable in the GSE frame (X towards the Sun, Z the ecliptic pole), nT."),
    text_row("b_gse", "DISPLAY_TYPE", "time_series"),
    {"b_gse", "FILLVAL", T::float32, From::fixed, {}, fill_value},
    {"b_gse", "VALIDMIN", T::float32, From::fixed, {}, valid_min},
    {"b_gse", "VALIDMAX", T::float32, From::fixed, {}, valid_max},
    text_row("b_gse", "comment", frame_comment),
    text_row("b_gsm", "long_name", "field in GSM"),
    text_row("b_gsm", "units", "nT"),
    {"b_gsm", "_FillValue", T::float32, From::fixed, {}, fill_value},
    text_row("b_gsm", "VAR_TYPE", "data"),
    text_row("b_gsm", "DEPEND_0", "time"),
    text_row("b_gsm", "DEPEND_1", "component"),
    text_row("b_gsm", "LABL_PTR_1", "component"),
    text_row("b_gsm", "FIELDNAM", "B GSM"),
    text_row("b_gsm", "UNITS", "nT"),
    text_row("b_gsm", "CATDESC", "Calibrated field of the SR2 variable in the GSM frame (X towards the Sun, Z in the plane of X and the dipole axis), nT."),
    text_row("b_gsm", "DISPLAY_TYPE", "time_series"),
    {"b_gsm", "FILLVAL", T::float32, From::fixed, {}, fill_value},
    {"b_gsm", "VALIDMIN", T::float32, From::fixed, {}, valid_min},
    {"b_gsm", "VALIDMAX", T::float32, From::fixed, {}, valid_max},
    text_row("b_gsm", "comment", frame_comment),
    text_row("frame_time", "long_name", "time the frame rotations were computed at"),
    text_row("frame_time", "VAR_TYPE", "support_data"),
    text_row("frame_time", "FIELDNAM", "frame time"),
    text_row("frame_time", "CATDESC", "Time of the row of rotations (a window's first or last sample)."),
    text_row("frame_time", "units", time_units),
    text_row("frame_time", "calendar", "standard"),
    text_row("frame_time", "comment", leap_comment),
    text_row("frame_window", "long_name", "window of the frame row"),
    text_row("frame_window", "VAR_TYPE", "support_data"),
    text_row("frame_window", "FIELDNAM", "frame window"),
    text_row("frame_window", "CATDESC", "Index along window of the window the row of rotations belongs to."),
    text_row("gse_from_sr2", "long_name", "rotation from SR2 to GSE"),
    text_row("gse_from_sr2", "VAR_TYPE", "support_data"),
    text_row("gse_from_sr2", "FIELDNAM", "GSE from SR2"),
    text_row("gse_from_sr2", "CATDESC", "Rotation matrix from SR2 to GSE, row by row, at frame_time."),
    text_row("gse_from_sr2", "comment", frame_comment),
    text_row("gsm_from_sr2", "long_name", "rotation from SR2 to GSM"),
    text_row("gsm_from_sr2", "VAR_TYPE", "support_data"),
    text_row("gsm_from_sr2", "FIELDNAM", "GSM from SR2"),
    text_row("gsm_from_sr2", "CATDESC", "Rotation matrix from SR2 to GSM, row by row, at frame_time."),
    text_row("gsm_from_sr2", "comment", frame_comment),
    text_row("dipole_tilt", "long_name", "dipole tilt angle"),
    text_row("dipole_tilt", "VAR_TYPE", "support_data"),
    text_row("dipole_tilt", "FIELDNAM", "dipole tilt"),
    text_row("dipole_tilt", "CATDESC", "Angle of the dipole axis from GSM Z, positive towards the Sun."),
    text_row("dipole_tilt", "units", "degrees"),

    text_row("run_file", "long_name", "result file of the run"),
    text_row("run_file", "VAR_TYPE", "support_data"),
    text_row("run_file", "FIELDNAM", "run file"),
    text_row("run_file", "CATDESC", "Result file of the run, as given."),

    text_row("run_start_asked", "long_name", "asked start date and time of the run"),
    text_row("run_start_asked", "VAR_TYPE", "support_data"),
    text_row("run_start_asked", "FIELDNAM", "start asked"),
    text_row("run_start_asked", "CATDESC", "Start date and time asked of the run, YYYY-MM-DDThh:mm:ss (answers 3 and 4)."),

    text_row("run_duration_asked", "long_name", "asked duration of the run"),
    text_row("run_duration_asked", "VAR_TYPE", "support_data"),
    text_row("run_duration_asked", "FIELDNAM", "duration asked"),
    text_row("run_duration_asked", "CATDESC", "Duration asked of the run, minutes (answer 5)."),
    text_row("run_duration_asked", "units", "min"),

    text_row("run_window_count", "long_name", "number of windows of the run's header"),
    text_row("run_window_count", "VAR_TYPE", "support_data"),
    text_row("run_window_count", "FIELDNAM", "window count"),
    text_row("run_window_count", "CATDESC",
             "Number of windows of the header of the run's result file (asked, not necessarily written)."),

    text_row("run_windows", "long_name", "number of windows in the run's result file"),
    text_row("run_windows", "VAR_TYPE", "support_data"),
    text_row("run_windows", "FIELDNAM", "windows"),
    text_row("run_windows", "CATDESC", "Number of windows written in the run's result file."),

    text_row("run_samples_taken", "long_name", "number of samples taken from the run"),
    text_row("run_samples_taken", "VAR_TYPE", "support_data"),
    text_row("run_samples_taken", "FIELDNAM", "samples taken"),
    text_row("run_samples_taken", "CATDESC", "Number of samples of the series taken from the run's windows."),
};

constexpr StepRow step_rows[] = {
    {1, "volts_sensor", "V", "TM volts sensor",
     "Telemetry volts of the three sensors in the spinning sensor frame, as read.",
     "telemetry volts in the spinning sensor frame, as read"},
    {2, "volts_sensor_detrended", "V", "TM volts detrended",
     "Telemetry volts in the spinning sensor frame without the spin-frequency sine, the trend and the mean.",
     "the same without the spin sine, the trend and the mean"},
    {3, "b_sensor", "nT", "B sensor", "Calibrated field in the spinning sensor frame, without DC.",
     "calibrated field in the spinning sensor frame, without DC"},
    {4, "b_ssl", "nT", "B SSL", "Calibrated field in the spinning SSL frame, without DC.",
     "calibrated field in the spinning SSL frame, without DC"},
    {5, "b_sr2", "nT", "B SR2",
     "Calibrated field in the despun SR2 frame (Z along the spin axis), band-filtered, without DC.",
     "calibrated field in the despun SR2 frame, band-filtered, without DC"},
    {6, "b_sr2_dc", "nT", "B SR2 with DC",
     "Calibrated field in the despun SR2 frame, band-filtered, with a DC field added to X and Y, rebuilt from the "
     "spin sines of sensors Y and Z: the perpendicular DC field in magnitude only when sensor X is the spin axis "
     "(its direction then in sensor axes at the window's first sample), not for sensors whose Z is the spin axis.",
     "the same with a DC field added to X and Y, rebuilt from the spin sines of sensors Y and Z: the "
     "perpendicular DC field in magnitude only when sensor X is the spin axis (its direction then in sensor axes "
     "at the window's first sample), not for sensors whose Z is the spin axis (README of the repository)"},
};

constexpr GlobalRow global_rows[] = {
    {"Conventions", "\"CF-1.8\"", "CF-1.8"},
    {"title", "the full title of the header"},
    {"history", "\"<UTC date-time>: velmor_export <arguments as given>\" (names the input file)"},
    {"source", "\"velmor_ORXscmwf result file <input file name>\""},
    {"Project", "the header's project (\"unknown\" when empty, as for the next two)"},
    {"Source_name", "the header's spacecraft identifier"},
    {"Discipline", "\"Space Physics>Magnetospheric Science\"", "Space Physics>Magnetospheric Science"},
    {"Data_type",
     "\"L2>Level 2 calibrated waveforms\" when the highest step present is 3 to 6, else (steps 1 and 2 only, or "
     "no panel) \"L1>Level 1 waveforms\""},
    {"Descriptor", "the header's experiment"},
    {"Logical_source",
     "Source_name, the part of Data_type before \">\" and Descriptor, lower case, joined by \"_\" (characters "
     "other than letters, digits and \"-\" become \"-\")"},
    {"Logical_source_description", "\"search-coil magnetometer waveforms\"", "search-coil magnetometer waveforms"},
    {"TEXT", "one paragraph: what the dataset is and how the window table relates to `time`"},
    {"Generation_date", "UTC date of the export, \"YYYYMMDD\""},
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

}  // namespace

std::span<const DimensionRow> dimensions() { return dimension_rows; }
std::span<const VariableRow> variables() { return variable_rows; }
std::span<const AttributeRow> attributes() { return attribute_rows; }
std::span<const StepRow> steps() { return step_rows; }
std::span<const GlobalRow> globals() { return global_rows; }
std::span<const HeaderRow> header_attributes() { return header_rows; }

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
    }
    return "?";
}

}  // namespace datasetlib::layout
