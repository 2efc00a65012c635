// The dataset of a result file, built in memory from the one layout table
// (datasetlib/layout.hpp): dimensions, variables as contiguous columns with
// their attributes, global attributes. The faces only write or wrap what
// build() returns: velmor_export writes it as netCDF-4, the Python module
// hands the columns to numpy without copying them.
//
//   datasetlib::Provenance prov{"velmor_export velmor.resu", time_now};
//   datasetlib::Dataset ds = datasetlib::build("velmor.resu", prov);          // one file
//   datasetlib::Dataset cs = datasetlib::build_continuous("a.resu", "b.resu", prov);  // two runs stitched
//   for (const datasetlib::Variable& v : ds.variables)
//       if (v.type == datasetlib::Type::float32) use(v.name, v.dims, v.f32.data(), v.attributes);
//   for (const std::string& w : ds.warnings) print(w);
//
// A bad file throws rwvelmorlib::ResuError (condition, file, line); two files
// that cannot be stitched throw datasetlib::MismatchError. Nothing ends the
// process and nothing is printed.
//
// Columns: a variable of dims (time, component) holds time * 3 values,
// sample-major (value (i, c) at [3 * i + c]); every other variable holds one
// value per entry of its one dimension. Only the vector of the variable's
// type is filled; the others stay empty.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rwvelmorlib/resu_error.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"

namespace datasetlib {

using rwvelmorlib::ResuCondition;
using rwvelmorlib::ResuError;

// Two result files that do not fit together (answers, level, window length,
// time bases): the text says why and names both files.
struct MismatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// int8: flags of the Python package's datasets (the builder makes none).
enum class Type : unsigned char { int32, int64, float32, float64, text, int8 };

struct Dimension {
    std::string name;          // "time", "component", "window", "run"
    std::size_t length = 0;
    bool unlimited = false;    // time and window: their length is what was written
};

// An attribute: a text (type text) or one or more numbers of type int32 or
// float32 (or int8), held exactly in double.
struct Attribute {
    std::string name;
    Type type = Type::text;
    std::string text;
    std::vector<double> numbers;
};

// How the netCDF face stores a variable (other faces ignore it).
struct Storage {
    std::size_t chunk = 0;     // chunk length along the first dimension; 0: not chunked
    bool compressed = false;   // deflate (at the export's level) with shuffle
    bool fill = false;         // the variable has a _FillValue (else written without fill)
    int deflate = 0;           // deflate level with shuffle whatever the export's level (0: none)
};

struct Variable {
    std::string name;
    Type type = Type::float32;
    std::vector<std::string> dims;
    std::vector<Attribute> attributes;   // in the order they are written
    Storage storage;
    bool data = false;                   // a data variable of a processing step
    int step = 0;                        // its processing step (data variables)
    std::vector<float> f32;
    std::vector<double> f64;
    std::vector<std::int32_t> i32;
    std::vector<std::int64_t> i64;
    std::vector<std::int8_t> i8;
    std::vector<std::string> text;
    // Not empty: the values are those of the variable of this name, held
    // once (its own vectors stay empty); the faces write or hand out that
    // column under both names (the ISTP epoch `Epoch` of `time`).
    std::string same_as;

    // Number of values held (of the vector of its type).
    std::size_t size() const;
    const Attribute* attribute(std::string_view name) const;
    // The variable without its values: what a block of it is filled into.
    Variable described() const;
};

// Counts for the faces' summary lines and notes.
struct Counts {
    bool has_header = false;                // false: the file holds only "END OF FILE"
    long long windows = 0;                  // entries of the window table
    long long samples = 0;                  // length of time
    long long windows_without_panel = 0;
    long long windows_after_gap = 0;        // window_gap not 0
    std::vector<int> windows_back;          // numbers of the windows whose window_time_back is 1
    // Continuous datasets.
    std::array<long long, 2> run_windows{};        // windows of each run's file
    std::array<long long, 2> run_samples_taken{};  // samples taken from each run
    long long fill_samples = 0;
    long long fill_stretches = 0;
    long long holes = 0;                    // stretches of time no window of either run holds
};

struct Dataset {
    std::vector<Dimension> dimensions;
    std::vector<Variable> variables;       // in the order they are written
    std::vector<Attribute> attributes;     // global
    // One line each (no line end): header fields that the file holds as
    // asterisks and that are left out or NaN in the dataset. Without the file
    // name; in a continuous dataset each starts with "<file>: ".
    std::vector<std::string> warnings;
    Counts counts;
    bool continuous = false;

    const Variable* variable(std::string_view name) const;
    const Dimension* dimension(std::string_view name) const;
    const Attribute* attribute(std::string_view name) const;
    // The variable whose vectors hold v's values: v itself, or the one it is
    // the same as.
    const Variable& values_of(const Variable& v) const;
    // Names of the data variables, in order of step.
    std::vector<std::string> data_variables() const;
};

// What the user tells of the dataset (PI_name, PI_affiliation,
// Mission_group, Acknowledgement, Rules_of_use): key and value, in the order
// of the metadata file.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// A metadata file that cannot be used: "<file>:<line>: <what>".
struct MetadataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The metadata file: "KEY = value" lines, blank lines and lines starting
// with "#" ignored; the keys are the user rows of the global attributes and
// Data_version (a whole number from 1 to 99), each at most once, each with a
// value. A regular file of at most 64 KiB of
// UTF-8, lines ended by LF or CR LF, no control character but the tab
// between words (none in a value); else a MetadataError "<file>:<line>: why"
// ("<file>: why" for the file as a whole).
Metadata read_metadata(const std::string& path);

// The time a dataset is dated by, in seconds since 1970: SOURCE_DATE_EPOCH
// when set (reproducible files), else now. A value that is not a whole
// number of seconds up to the end of 9999 is a MetadataError naming it.
std::int64_t generation_time();

// The data's version: `option` (the command line's, 0: not given), else the
// metadata's Data_version, else 1. MetadataError when both are given and
// differ, or the option is outside 1 to 99.
int data_version(const Metadata& meta, int option);

// Logical_source: the parts before ">" of Source_name, Data_type and
// Descriptor, lower case, joined by "_" (inside each, characters other than
// letters, digits and "-" become "-").
std::string logical_source(std::string_view source_name, std::string_view data_type,
                           std::string_view descriptor);

// The product name as an archive names its files:
// "<logical_source>_<yyyymmdd>_v<NN>" of the UTC date of start_us
// (microseconds since 1970) and the data's version (two digits); with
// time_of_day, the time follows the date: "<yyyymmddhhmmss>" (files of less
// than a day that would share a name).
std::string product_name(std::string_view logical_source, std::int64_t start_us, int version, bool time_of_day);
// Of a built dataset: its Logical_source and Data_version, the time of its
// first sample (else of its first window, else the header's asked start);
// empty when it holds no time at all (a file of only "END OF FILE").
std::string product_name(const Dataset& ds, bool time_of_day);

// What the global attributes history, Generation_date, Logical_file_id and
// the user's attributes say.
struct Provenance {
    std::string command;       // history: "<UTC date-time of now>: <command>"
    std::int64_t now = 0;      // seconds since 1970 (UTC)
    std::string logical_file_id = {};   // the output's name without extension; empty: the input's
    Metadata meta = {};
    int data_version = 1;      // Data_version (data_version(meta, option))
};

struct Options {
    // Refuse data lines the program's writer cannot have written (empty or
    // short lines, blank or cut fields, NaN, infinities) and absurd counts and
    // time steps, with the file and line. Off: the program's own rules.
    bool strict = true;
    // The field in GSE and GSM and the frame table of the windows that hold
    // step 5 or 6; off: left out (a reading that needs only the steps' variables).
    bool frames = true;
    // With a sink: the samples of each block handed to it (a multiple of the
    // time chunk, 4096, so that the export writes whole chunks).
    std::size_t block_samples = std::size_t{1} << 16;
};

// A face that takes the dataset as it is built, block by block of samples
// (the export writes each block as it comes, so that memory stays flat in the
// file's length). A block is the dataset so far: its dimensions and its
// variables in the order they are written, the variables along time holding
// the samples [first, first + count) only, the others no values. A variable
// met first in this block has the fill value at the samples before `first`
// (not given). Blocks come in the order of time, each of
// Options::block_samples samples but the last. What the sink throws ends the
// build and comes out of it.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void block(Dataset&& part, std::size_t first, std::size_t count) = 0;
};

// The dataset of one result file.
Dataset build(const std::string& path, const Provenance& prov, const Options& opt = {});
// The same, its samples handed to `sink` block by block: the dataset returned
// holds what is not along time (the window, frame and run tables, the
// attributes with the data's extremes, the dimensions with their lengths);
// its variables along time are empty.
Dataset build(const std::string& path, const Provenance& prov, const Options& opt, Sink& sink);

// Two runs of one L1 file whose windows are offset by half a window,
// stitched into one series (every sample from the window in whose central
// half it lies), with the run table and each sample's source. Both files
// are read at the same time, each by three threads of its own (one finding
// the lines, two decoding the numbers); a bad file is still the error a
// window-by-window reading of the two in time order meets first.
Dataset build_continuous(const std::string& path_a, const std::string& path_b, const Provenance& prov,
                         const Options& opt = {});
// The same, its samples handed to `sink` block by block (as build above).
Dataset build_continuous(const std::string& path_a, const std::string& path_b, const Provenance& prov,
                         const Options& opt, Sink& sink);

// One window of a run as the chain leaves it: its header values and the
// panel of its level (none when its level writes none).
struct RunWindow {
    int iseq = 0;
    int njul00 = 0;                  // days since 1 January 2000
    int iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    int iano = 0;
    bool has_panel = false;
    int step = 0;
    std::string_view title;
    float dt = 0.0f;
    int ncurv = 3;
    std::span<const float> x, y, z;  // the panel's points
};

// The dataset of a run made window by window as the run goes, without its
// result file: the variables, attributes and times of build() of the file
// the run writes (the header and the time resolution as a reader takes them
// back, the gaps as it counts them), the samples in the chain's own single
// precision instead of the file's five digits (the global attribute
// values_precision says so).
// How a run's dataset is made: the samples in the chain's single precision,
// or as_written, as the run's result file holds them (each sample through
// the file's E14.5 editing and read back: the dataset is then build() of the
// file, value for value, without values_precision); sink: takes the samples
// block by block (block_samples each), as build() with a sink.
struct RunOptions {
    bool as_written = false;
    Sink* sink = nullptr;
    std::size_t block_samples = Options{}.block_samples;
};

class RunBuilder {
public:
    RunBuilder();
    explicit RunBuilder(const RunOptions& opt);
    ~RunBuilder();
    RunBuilder(const RunBuilder&) = delete;
    RunBuilder& operator=(const RunBuilder&) = delete;

    // The file header as the run writes it, before window 1.
    void header(const rwvelmorlib::ResuHeader& h);
    // The next window; its values are copied.
    void window(const RunWindow& w);
    // The dataset; `name` stands for the result file where a dataset of the
    // file names it (source, Logical_file_id, Parents). Empty: the run wrote
    // no file, and those name the L1 file.
    Dataset finish(const std::string& name, const Provenance& prov);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The text of the global attribute values_precision of a run's dataset.
inline constexpr const char* run_values_precision =
    "single precision of the calibration chain, as computed (a result file holds them to five significant digits)";

// Microseconds since 1970-01-01T00:00:00 of a date and time (proleptic
// Gregorian, no leap seconds), as the window starts are encoded (`time` and
// `window_start` are int64 microseconds since 1970).
std::int64_t epoch_microseconds(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                int microsecond);

}  // namespace datasetlib
