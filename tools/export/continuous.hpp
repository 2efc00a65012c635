// Two result files of one L1 file whose windows are offset by half a window,
// stitched into one series: every sample comes from the window in whose
// central half it lies, so that no sample comes from a window's apodised or
// transient part (layout and rules: tools/export/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "resu_input.hpp"

namespace velmor_export {

// Two files that do not fit together (answers, level, window length, time bases).
struct MismatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A reading failure in one of the two files: which one.
struct StitchInputError : InputError {
    StitchInputError(const InputError& e, std::string path_) : InputError(e), path(std::move(path_)) {}
    std::string path;
};

// Counts of the stitched series, for the summary line and the notes.
struct StitchSummary {
    long long samples = 0;
    long long fill_samples = 0;
    long long fill_stretches = 0;
    std::array<long long, 2> windows{};        // windows of each run in the file
    std::array<long long, 2> samples_taken{};  // samples taken from each run
    long long holes = 0;                       // stretches of time that no window of either run holds
};

class Stitcher {
public:
    // Reads both headers and checks that the runs fit together.
    Stitcher(const std::string& path_a, const std::string& path_b);

    // Reads both files window by window and writes the stitched series.
    StitchSummary run(Dataset& ds);

    const Header& header(int run) const { return headers_[static_cast<std::size_t>(run)]; }

private:
    struct Placed {
        Window w;
        int run = 0;
        long long index = 0;   // place of the window's first sample on the common sample grid
        std::int64_t start_us = 0;
        double start = 0.0;    // the window start as the dataset encodes it
    };
    using PlacedPtr = std::shared_ptr<const Placed>;

    bool read_next(int run);
    void place(Window&& w, int run);
    void emit_until(long long end);
    void flush();
    double sample_time(const Placed& p, long long j) const;
    std::string where(const Placed& p) const;
    [[noreturn]] void mismatch(const std::string& what) const;

    std::array<std::string, 2> paths_;
    std::array<std::unique_ptr<ResuInput>, 2> inputs_;
    std::array<Header, 2> headers_;
    std::array<std::optional<Window>, 2> ahead_;   // the next window of each run, read ahead
    std::array<std::int64_t, 2> last_start_us_{};
    std::array<bool, 2> started_{};

    int nbp_ = 0;
    double dt_ = 0.0;
    float dt_float_ = 0.0f;
    std::vector<int> steps_;            // the processing steps of the panels, as in the first window
    std::deque<PlacedPtr> buffer_;      // windows that may still give samples, by start
    PlacedPtr last_;                    // the latest window placed
    bool overlapped_ = false;           // some window of A overlaps one of B
    long long next_j_ = 0;              // next grid index to emit
    bool any_emitted_ = false;

    // The stretch being gathered: samples from one window (src) or fill values (src null).
    PlacedPtr stretch_src_;
    bool stretch_open_ = false;
    long long stretch_offset_ = 0;
    long long stretch_next_ = 0;        // grid index that would continue the stretch
    std::vector<double> stretch_times_;

    Dataset* ds_ = nullptr;
    StitchSummary sum_;
};

}  // namespace velmor_export
