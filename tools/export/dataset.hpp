// The netCDF-4 dataset of a result file, written window by window (the
// layout is described in tools/export/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "resu_input.hpp"

namespace velmor_export {

// A netCDF library failure, with the library's text.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a processing step's variable is called and what it holds.
struct StepInfo {
    const char* name;
    const char* units;
    const char* fieldnam;
    const char* catdesc;
};
// Step 1 to 6; nullptr for any other number.
const StepInfo* step_info(int step);

// Microseconds since 1970-01-01T00:00:00 (proleptic Gregorian, no leap seconds).
std::int64_t epoch_microseconds(int year, int month, int day, int hour, int minute, int second, int millisecond,
                                int microsecond);

// One run of a continuous dataset: a line of its run table.
struct RunRow {
    std::string path;          // the result file, as given
    Header header;
    long long windows = 0;     // windows in the file
    long long samples = 0;     // samples taken from it
};

struct Provenance {
    std::string input_path;   // as given on the command line
    std::string command;      // the command line, for history
    std::int64_t now = 0;     // export time, seconds since 1970 (UTC)
};

class Dataset {
public:
    // Creates the file (replacing what is at path: a temporary name of the caller).
    // A continuous dataset also has the run table and the sample and window
    // sources (sample_run, sample_window, window_run, window_sample_offset).
    Dataset(const std::string& path, int deflate, bool continuous = false);
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    void add_window(const Window& w);
    // Continuous dataset: one stretch of samples taken from window w of run
    // `run` (0 or 1) from its sample `offset` on, at the given times; w null:
    // a stretch of fill values.
    void add_stretch(const Window* w, int run, long long offset, std::span<const double> times);
    // Continuous dataset: the run table, written by finish.
    void set_runs(std::vector<RunRow> runs) { runs_ = std::move(runs); }
    // Global attributes (the header ones only when there is a header), then closes the file.
    void finish(const std::optional<Header>& header, const Provenance& prov);
    // Closes the file without completing it (the caller removes it).
    void abandon();

    long long samples() const { return nsamples_; }
    long long windows() const { return nwindows_; }
    // Names of the data variables, in order of creation.
    std::vector<std::string> variables() const;

private:
    int data_var(const Panel& p);
    int ncid_ = -1;
    int deflate_;
    int dim_time_ = -1, dim_comp_ = -1, dim_win_ = -1;
    int var_time_ = -1;
    void define_continuous();
    void finish_runs();
    bool continuous_ = false;
    int dim_run_ = -1;
    int var_srun_ = -1, var_swin_ = -1, var_wrun_ = -1, var_woff_ = -1;
    std::vector<RunRow> runs_;
    std::vector<int> ibuf_;
    int var_wnum_ = -1, var_wstart_ = -1, var_wfirst_ = -1, var_wcount_ = -1, var_wano_ = -1, var_wgap_ = -1,
        var_wmiss_ = -1;
    struct DataVar {
        int step;
        int varid;
        std::string name;
    };
    std::vector<DataVar> data_;
    long long nsamples_ = 0;
    long long nwindows_ = 0;
    int max_step_ = 0;
    std::vector<double> tbuf_;
    std::vector<float> vbuf_;
};

}  // namespace velmor_export
