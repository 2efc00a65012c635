// The dataset under construction (not installed): the variables of the
// layout table, grown window by window or stretch by stretch.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"

namespace datasetlib::detail {

// A window as the builder takes it: the reader's window and what follows from
// its place in the file.
struct PlacedWindow {
    const rwvelmorlib::ResuWindow* w = nullptr;
    int number = 0;      // 1, 2, ... in file order
    int missing = 0;     // windows missing before it since window 1 (the reader's count)
    int gap = 0;         // windows missing just before it: the change of `missing`
    std::int64_t start = 0;  // window start as encoded (microseconds since 1970)
};

// Microseconds since 1970 of a window's start, as the dataset encodes it.
std::int64_t window_us(const rwvelmorlib::ResuWindow& w);

// The rate the sample times are counted with: the header's sampling
// frequency, or 1 / dt (the panel's resolution, five digits in the file) when
// the header's is no positive number or disagrees with dt by more than 0.1 %.
float sample_rate(float fe, float dt);

// "5, 7-9": the numbers, runs of consecutive ones as first-last.
std::string number_list(const std::vector<int>& numbers);

// ResuError naming the panel when a panel's processing step has no variable.
void check_steps(const rwvelmorlib::ResuWindow& w, int number, const std::string& path);
std::size_t samples_bound(long long bytes);
long long file_bytes(const std::string& path);

// Warning of a dataset with a frame row outside the dipole table.
inline constexpr const char* dipole_warning =
    "b_gsm: a date outside 1950.0-2030.0, the years of the dipole table: the dipole of its nearer end is used";

// The extremes of values: `any` once a value counted.
struct Extremes {
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
};

// Folds into e the values that are neither the fill value nor NaN nor
// infinite, giving what a fold in their order gives (of equal values the
// first, which tells the sign of a zero).
void fold_extremes(Extremes& e, std::span<const float> values);

class Builder {
public:
    // expected_samples: a bound of the samples to come (room is reserved once).
    // fe: the header's sampling frequency (the sample times, sample_rate).
    // sink: takes the samples block by block (block_samples each), which the
    // builder then holds no longer; null: the dataset holds them all.
    Builder(bool continuous, std::size_t expected_samples, float fe, Sink* sink = nullptr,
            std::size_t block_samples = 0);

    // One window of a single file: its samples and its window-table entry.
    void add_window(const PlacedWindow& p);
    // Continuous: a stretch of samples of window p of `run` from its sample
    // `offset` on, at the given times; p.w null: a stretch of fill values.
    void add_stretch(const PlacedWindow& p, int run, long long offset, std::span<const std::int64_t> times);

    // The run table of a continuous dataset.
    struct Run {
        std::string path;
        const rwvelmorlib::ResuHeader* header;
        long long windows;
        long long samples;
    };
    // Global attributes (the header ones when there is a header), the run
    // table; gives the dataset.
    Dataset finish(const rwvelmorlib::ResuHeader* header, std::span<const std::string> inputs,
                   std::span<const Run> runs, const Provenance& prov);

    long long samples() const { return samples_; }
    long long windows() const { return windows_; }

    // The spin axis of the header (right ascension and declination in GEI of
    // date, degrees): the windows that hold step 5 or 6 then get their field
    // in GSE and GSM and their rows of rotations.
    void set_spin_axis(double ra_deg, double dec_deg);
    // Some row's date lies outside the dipole table (its nearer end was used).
    bool dipole_outside() const { return dipole_outside_; }
    // The warning of a header spin axis that names no direction (the frames
    // are left out); "" when there is none.
    const std::string& spin_axis_warning() const { return spin_axis_warning_; }

private:
    Variable& column(layout::Column c);
    Variable& step_variable(const rwvelmorlib::ResuPanel& p);
    void append_values(const rwvelmorlib::ResuPanel* p, long long offset, std::size_t n, Variable& v);
    void add_entry(const PlacedWindow& p, long long first, int count, int run, int offset, bool back);
    // b_gse, b_gsm and the rows of rotations of the samples [first, first + n)
    // of window w (null: fill values).
    void add_frames(const rwvelmorlib::ResuWindow* w, long long first, std::size_t n);
    void make_frame_variables(long long samples_before);
    // Hands the samples held to the sink in whole blocks (all of them: `all`).
    void flush(bool all);
    // The extremes of the values of variable k that are no fill value, taken
    // in the order of the samples (SCALEMIN, SCALEMAX).
    void fold_extremes(std::size_t k, std::span<const float> values);
    // The extremes of the values along time appended since the last call,
    // taken as the windows come (on the thread that builds, while the run
    // goes on) rather than all at the end.
    void fold_held();

    Dataset ds_;
    std::array<int, static_cast<std::size_t>(layout::Column::count_)> column_{};     // index in ds_.variables of each column kind; -1: none
    std::vector<int> step_index_;      // index in ds_.variables of each step's variable, by step; -1: none
    std::size_t reserve_ = 0;
    long long samples_ = 0;
    long long windows_ = 0;
    int max_step_ = 0;
    bool spin_axis_ = false;
    double ra_ = 0.0, dec_ = 0.0;
    bool frames_ = false;              // the frame variables exist
    bool dipole_outside_ = false;
    std::string spin_axis_warning_;
    std::size_t frame_rows_ = 0;
    float fe_ = 0.0f;
    // The latest time of the windows so far (start or last sample): a window
    // starting at or before it goes back in time.
    std::int64_t latest_ = 0;
    std::vector<int> back_;            // numbers of the windows that go back
    Sink* sink_ = nullptr;
    std::size_t block_ = 0;
    // Samples handed to the sink: the variables along time hold the samples
    // from this one on.
    std::size_t flushed_ = 0;
    std::vector<Extremes> extremes_;   // by index in ds_.variables
    std::vector<std::size_t> folded_;  // by index in ds_.variables: the values held whose extremes are taken
};

}  // namespace datasetlib::detail
