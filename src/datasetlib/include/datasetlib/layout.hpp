// The one table of the dataset layout: dimensions, variables, their
// attributes, the processing steps' data variables, the global attributes
// and the header attributes. The builder (datasetlib/dataset.hpp) makes every
// dataset from these rows, the export writes what it makes, and the README of
// the export is checked against them by a test. A variable or an attribute is
// added by adding a row here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "datasetlib/dataset.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"

namespace datasetlib::layout {

// Which datasets hold a row.
enum class Scope : unsigned char { all, single, continuous };

// Where a variable's values come from (the builder fills each kind).
enum class Column : unsigned char {
    time, component,                                              // coordinates
    epoch,                                                        // the ISTP epoch of time: time's column
    window_time,                                                  // the window table's coordinate
    window_number, window_start, window_first_sample, window_sample_count, window_anomaly, window_gap,
    window_missing, window_time_back,                             // window table
    window_run, window_sample_offset, sample_run, sample_window,  // continuous: sources
    run_file, run_start_asked, run_duration_asked, run_window_count, run_windows, run_samples_taken,  // run table
    step_data,                                                    // one processing step's samples
    // The field of the SR2 variable in GSE and GSM and the rotations it was
    // turned with: only in datasets that hold step 5 or 6.
    b_gse, b_gsm, frame_time, frame_window, frame_gse_from_sr2, frame_gsm_from_sr2, frame_dipole_tilt,
    frame_matrix_element, frame_coordinate,
    count_,                                                       // the number of kinds
};

// Columns that exist only once a window holds step 5 or 6 (made by the builder then).
constexpr bool frame_column(Column c) { return c >= Column::b_gse && c < Column::count_; }
// Dimensions of those columns' frame table.
constexpr bool frame_dimension(std::string_view name) { return name == "frame" || name == "matrix_element"; }

struct DimensionRow {
    std::string_view name;
    Scope scope;
    bool unlimited;
    std::string_view length_doc;   // README: what its length is
    std::string_view doc;          // README: what it indexes
};

struct VariableRow {
    std::string_view name;         // for step_data: empty (the step row names it)
    Column column;
    Type type;
    std::string_view dims;         // "time", "time,component", ...
    Scope scope;
    Storage storage;
    std::string_view doc;          // README: what it holds
};

// Where an attribute's value comes from.
enum class From : unsigned char {
    fixed,          // text or number of the row
    numbers,        // the numbers of the row's text, separated by blanks ("-1 0 1")
    step_units,     // the processing step's units
    step_fieldnam,  // ... its short label
    step_catdesc,   // ... its description
    step_long_name, // ... its plain description
    step_number,    // ... its number (int32)
    panel_title,    // the title of the first panel of that step
    unit_valid_min, // the physical range of the step's units (unit_ranges)
    unit_valid_max,
    data_min,       // the smallest value of the variable that is no fill value (else unit_valid_min)
    data_max,       // ... the largest (else unit_valid_max)
    anomaly_codes,  // the anomaly codes a result file can hold (0 to 14)
    anomaly_names,  // their names, separated by blanks
    // The wave analysis' rows (waves_attributes):
    grid_long_name, // the grid's row: its plain description
    grid_units,     // ... its units (none: the power's, the analysis' {power_units})
    grid_fieldnam,  // ... its short label
    grid_catdesc,   // ... its description
    grid_scaletyp,  // ... its scale (linear, log)
    grid_valid_min, // ... its valid range
    grid_valid_max,
    analysis,       // the row's text with its {fields} filled in by the analysis (a number: one {field});
                    // a global whose fields the analysis leaves empty is left out
    of_export,      // the attribute of the same name of the export's variable named by the row's text
    of_source,      // the global attribute named by the row's text of the dataset analysed, if it has one
    left_out,       // a global of the dataset analysed that the analysis does not carry
};

// An attribute of a variable: var names the variable, or is data_variables
// for every processing step's variable.
struct AttributeRow {
    std::string_view var;
    std::string_view name;
    Type type;                     // text, int32 or float32
    From from = From::fixed;
    std::string_view text = {};
    double number = 0.0;
    std::string_view doc = {};     // README: its value, where the README has a row for it
};
inline constexpr std::string_view data_variables = "<step>";

// A processing step and its data variable.
struct StepRow {
    int step;
    std::string_view name;
    std::string_view units;
    std::string_view fieldnam;
    std::string_view catdesc;
    std::string_view doc;          // README: what it holds
    std::string_view long_name = {};   // plain description (xarray's axis label); empty: fieldnam
};

inline constexpr float fill_value = -1.0e31f;

// The physical range of the data in each unit (VALIDMIN, VALIDMAX).
struct UnitRange {
    std::string_view units;
    float min, max;
    std::string_view doc;          // README: why this range
};
std::span<const UnitRange> unit_ranges();
const UnitRange* unit_range(std::string_view units);

// Microseconds of sample i (>= 0) after its window's start at the sampling
// frequency fe (a float as read): i * 10^6 / fe rounded to the nearest
// microsecond, halves up, computed exactly from fe's binary value.
std::int64_t sample_offset_us(std::int64_t i, float fe);
// The time of that sample after a window start of `start` microseconds (the
// largest int64 for a time beyond it).
std::int64_t sample_time_us(std::int64_t start, std::int64_t i, float fe);
// The times of samples i0, i0 + 1, ... (i0 >= 0), one per element of `out`:
// each sample_time_us(start, i, fe), carried from one sample to the next.
void sample_times_us(std::int64_t start, std::int64_t i0, float fe, std::span<std::int64_t> out);

std::span<const DimensionRow> dimensions();
std::span<const VariableRow> variables();
std::span<const AttributeRow> attributes();
std::span<const StepRow> steps();
// The step row of a processing step; nullptr for a step without a variable.
const StepRow* step(int number);

// Global attributes: their names and README text, in the order written.
struct GlobalRow {
    std::string_view name;
    std::string_view doc;
    // A fixed text; empty: the builder makes it from the header, the
    // provenance and the data (title, history, source, Project, ...).
    std::string_view value = {};
    // A value only the user knows, from the metadata file (--meta); this
    // placeholder when it is not given.
    bool user = false;
};
inline constexpr std::string_view user_placeholder = "not given (velmor_export --meta FILE)";
// The metadata file's key of the data's version (the global Data_version).
inline constexpr std::string_view data_version_key = "Data_version";
// The metadata file's key of a Logical_source of the user's, in place of the one made from the header.
inline constexpr std::string_view logical_source_key = "Logical_source";
std::span<const GlobalRow> globals();

// Header attributes ("resu_*"), in the order written.
struct HeaderRow {
    std::string_view name;
    Type type;
    int count;                     // values (1, or 2 / 7 for the pairs and flags)
    std::string_view doc;
    // Sets the attribute's text or numbers from the header; false when the
    // header gives none (a value held as asterisks, the other label of the
    // angles): the attribute is left out.
    bool (*value)(const rwvelmorlib::ResuHeader& h, Attribute& a) = nullptr;
};
std::span<const HeaderRow> header_attributes();

// The wave analysis of the Python package (velmor.waves, its waves.nc), described here as the
// export is: its variables in the order written, its grids of (time, frequency) and the attributes
// of each (rows of var waves_grids: those of every grid, of the grid's row), in the order written.
// The analysis computes the values, the display range of the grids (data_min, data_max) and the
// fields of the rows From::analysis; the rest is these rows'.
struct WavesVariableRow {
    std::string_view name;
    Type type;
    std::string_view dims;
    bool coordinate;               // a coordinate of the dataset, else a data variable
};
struct WavesGridRow {
    std::string_view name;
    std::string_view fieldnam;
    std::string_view long_name;
    std::string_view units;        // empty: the power's, the units of the variable analysed ^2/Hz
    float valid_min, valid_max;
    std::string_view scaletyp;
    std::string_view catdesc;
};
// A text the analysis chooses for a {field} (the comment on the unreliable bins, masked or not).
struct WavesText {
    std::string_view name;
    std::string_view text;
};
inline constexpr std::string_view waves_grids = "<grid>";
// Its global attributes, in the order written: at the row named waves_istp_globals the ISTP globals
// of the export (globals()) as the dataset analysed holds them (else unknown, or the user's
// placeholder), but those that are rows of their own here.
struct WavesGlobalRow {
    std::string_view name;
    Type type;
    From from;                     // fixed, analysis, of_source or left_out
    std::string_view text = {};
};
inline constexpr std::string_view waves_istp_globals = "<istp>";
std::span<const WavesGlobalRow> waves_globals();
std::span<const WavesVariableRow> waves_variables();
std::span<const WavesGridRow> waves_grid_rows();
std::span<const AttributeRow> waves_attributes();
std::span<const WavesText> waves_texts();

// "YYYY-MM-DDThh:mm:ss" of the header's asked start.
std::string start_asked_text(const rwvelmorlib::ResuHeader& h);

// The README type word of a type ("int", "int64", "float", "double", "string").
std::string_view type_word(Type t);

}  // namespace datasetlib::layout
