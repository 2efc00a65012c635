#include "continuous.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmor_export {

namespace {

// Two window starts are on one sample grid when they differ by a whole
// number of samples to within this fraction of a sample (the time stamps
// have microsecond resolution and the program's rate check allows 20 us per
// step, far below it).
constexpr double grid_tolerance = 0.05;

std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

std::int64_t window_us(const Window& w) {
    return epoch_microseconds(w.year, w.month, w.day, w.hour, w.minute, w.second, w.millisecond, w.microsecond);
}

}  // namespace

void Stitcher::mismatch(const std::string& what) const {
    throw MismatchError(paths_[0] + " and " + paths_[1] + " do not fit together: " + what);
}

std::string Stitcher::where(const Placed& p) const {
    return "window " + std::to_string(p.w.number) + " of " + paths_[static_cast<std::size_t>(p.run)];
}

Stitcher::Stitcher(const std::string& path_a, const std::string& path_b) : paths_{path_a, path_b} {
    for (int r = 0; r < 2; ++r) {
        const std::size_t i = static_cast<std::size_t>(r);
        try {
            inputs_[i] = std::make_unique<ResuInput>(paths_[i]);
        } catch (const InputError& e) {
            throw StitchInputError(e, paths_[i]);
        }
        bool has_header = false;
        try {
            has_header = inputs_[i]->read_header(headers_[i]);
        } catch (const InputError& e) {
            throw StitchInputError(e, paths_[i]);
        }
        if (!has_header) throw MismatchError(paths_[i] + ": no header and no window in the file: nothing to stitch");
    }
    const Header& a = headers_[0];
    const Header& b = headers_[1];
    // The answers and the file they were given on, except the start and the duration.
    struct Field {
        const char* what;
        std::string va, vb;
    };
    auto band = [](const Header& h) { return num(h.fmin) + " " + num(h.fmax); };
    auto level = [](const Header& h) {
        for (int k = 0; k < 7; ++k)
            if (h.panels_asked[static_cast<std::size_t>(k)] == 1) return std::to_string(k + 1);
        return std::string("none");
    };
    const Field fields[] = {
        {"the L1 file (answer 1)", a.input_file, b.input_file},
        {"the calibration directory (answer 2)", a.calibration_directory, b.calibration_directory},
        {"the window length (answer 6)", std::to_string(a.window_points), std::to_string(b.window_points)},
        {"the detrend frequency (answer 7)", num(a.detrend_frequency), num(b.detrend_frequency)},
        {"the detrend points", std::to_string(a.detrend_points), std::to_string(b.detrend_points)},
        {"the cut-off frequency (answer 8)", num(a.cutoff_frequency), num(b.cutoff_frequency)},
        {"the filter band (answer 9)", band(a), band(b)},
        {"the level (answer 10)", level(a), level(b)},
        {"the sampling frequency", num(a.sampling_frequency), num(b.sampling_frequency)},
        {"the spacecraft", a.spacecraft_id + " " + std::to_string(a.spacecraft_number),
         b.spacecraft_id + " " + std::to_string(b.spacecraft_number)},
        {"the experiment", a.experiment, b.experiment},
    };
    for (const Field& f : fields)
        if (f.va != f.vb) mismatch(std::string(f.what) + " differs: " + f.va + " in A, " + f.vb + " in B");
    nbp_ = a.window_points;
    // The central halves tile the series only when a quarter window is a whole number of samples.
    if (nbp_ < 16 || nbp_ % 4 != 0)
        mismatch("the window length " + std::to_string(nbp_) + " is not a multiple of 4 of at least 16");
}

bool Stitcher::read_next(int run) {
    const std::size_t i = static_cast<std::size_t>(run);
    Window w;
    bool got = false;
    try {
        got = inputs_[i]->next_window(w);
    } catch (const InputError& e) {
        throw StitchInputError(e, paths_[i]);
    }
    if (!got) {
        ahead_[i].reset();
        return false;
    }
    const std::int64_t us = window_us(w);
    if (started_[i] && us <= last_start_us_[i])
        mismatch("window " + std::to_string(w.number) + " of " + paths_[i] +
                 " does not start after the window before it (time goes back)");
    started_[i] = true;
    last_start_us_[i] = us;
    ahead_[i] = std::move(w);
    return true;
}

double Stitcher::sample_time(const Placed& p, long long j) const {
    // As the export of a single file computes it: start + i * dt, in double.
    return p.start + static_cast<double>(j - p.index) * dt_;
}

void Stitcher::place(Window&& w, int run) {
    auto p = std::make_shared<Placed>();
    p->run = run;
    p->start_us = window_us(w);
    p->start = static_cast<double>(p->start_us) / 1e6;
    p->w = std::move(w);
    const Window& win = p->w;

    if (win.panels.empty())
        mismatch(where(*p) + " has no panel: the run's level writes no samples to stitch");
    const Panel& first = win.panels.front();
    if (first.points != nbp_)
        mismatch(where(*p) + " has " + std::to_string(first.points) + " samples, not the window length " +
                 std::to_string(nbp_));
    std::vector<int> steps;
    for (const Panel& q : win.panels) steps.push_back(q.step);
    if (steps_.empty()) {
        steps_ = steps;
        dt_float_ = first.dt;
        dt_ = static_cast<double>(first.dt);
    } else {
        if (steps != steps_) mismatch(where(*p) + " holds other processing steps than the first window");
        if (first.dt != dt_float_)
            mismatch(where(*p) + " has the time resolution " + num(first.dt) + " s, the first window " +
                     num(dt_float_) + " s");
    }

    const long long n = nbp_;
    if (!last_) {
        p->index = 0;
    } else {
        const double r = static_cast<double>(p->start_us - last_->start_us) / 1e6 / dt_;
        const double k = std::nearbyint(r);
        const bool on_grid = std::fabs(r - k) <= grid_tolerance;
        long long end = 0;   // end of the windows still held, on the grid
        for (const PlacedPtr& q : buffer_) end = std::max(end, q->index + n);
        if (on_grid) {
            p->index = last_->index + static_cast<long long>(k);
        } else {
            // Off the grid of the windows before: allowed only after a hole in
            // both runs, where the series starts a new grid.
            for (const PlacedPtr& q : buffer_)
                if (p->start < q->start + static_cast<double>(n) * dt_ - grid_tolerance * dt_)
                    mismatch(where(*p) + " starts " + num(r - k) + " samples off the sample grid of " +
                             where(*q) + ": the time bases differ");
            p->index = std::max(last_->index + static_cast<long long>(std::ceil(r)), end);
        }
        for (const PlacedPtr& q : buffer_) {
            if (q->index + n <= p->index) continue;
            if (q->run == run)
                mismatch(where(*p) + " overlaps " + where(*q) + " of the same run");
            const long long d = p->index - q->index;
            if (d != n / 2)
                mismatch(where(*p) + " starts " + std::to_string(d) + " samples after " + where(*q) +
                         ": half a window (" + std::to_string(n / 2) + ") expected");
            overlapped_ = true;
        }
    }
    // Every window after this one starts at or after it: what lies before is final.
    emit_until(p->index);
    last_ = p;
    buffer_.push_back(std::move(p));
}

void Stitcher::flush() {
    if (!stretch_open_) return;
    const Window* w = stretch_src_ ? &stretch_src_->w : nullptr;
    const int run = stretch_src_ ? stretch_src_->run : -1;
    ds_->add_stretch(w, run, stretch_offset_, stretch_times_);
    const long long n = static_cast<long long>(stretch_times_.size());
    sum_.samples += n;
    if (stretch_src_) {
        sum_.samples_taken[static_cast<std::size_t>(run)] += n;
    } else {
        sum_.fill_samples += n;
        ++sum_.fill_stretches;
    }
    stretch_open_ = false;
    stretch_src_.reset();
    stretch_times_.clear();
}

void Stitcher::emit_until(long long end) {
    const long long n = nbp_, quarter = n / 4, ramp = n / 16;
    for (long long j = next_j_; j < end; ++j) {
        // The window whose central half holds j; else one whose part outside
        // the apodisation ramps holds it; else fill, if any window holds j.
        PlacedPtr central, clean, covering;
        for (const PlacedPtr& q : buffer_) {
            const long long i = j - q->index;
            if (i < 0 || i >= n) continue;
            if (i >= quarter && i < n - quarter) central = q;
            if (i >= ramp && i < n - ramp) clean = q;
            if (!covering) covering = q;
        }
        const PlacedPtr src = central ? central : clean;
        if (!covering) {
            // A hole in both runs: no sample at all.
            if (stretch_open_ || any_emitted_) {
                flush();
                if (any_emitted_) ++sum_.holes;
                any_emitted_ = false;
            }
            long long next = end;
            for (const PlacedPtr& q : buffer_)
                if (q->index > j) next = std::min(next, q->index);
            j = next - 1;
            continue;
        }
        if (!stretch_open_ || stretch_src_ != src || stretch_next_ != j) {
            flush();
            stretch_open_ = true;
            stretch_src_ = src;
            stretch_offset_ = src ? j - src->index : 0;
        }
        stretch_times_.push_back(sample_time(src ? *src : *covering, j));
        stretch_next_ = j + 1;
        any_emitted_ = true;
    }
    if (end > next_j_) next_j_ = end;
    // Windows wholly before the emitted part give nothing more (the open
    // stretch keeps its own window alive).
    while (!buffer_.empty() && buffer_.front()->index + n <= next_j_) buffer_.pop_front();
}

StitchSummary Stitcher::run(Dataset& ds) {
    ds_ = &ds;
    read_next(0);
    read_next(1);
    while (ahead_[0] || ahead_[1]) {
        int r = 0;
        if (!ahead_[0])
            r = 1;
        else if (ahead_[1] && window_us(*ahead_[1]) < window_us(*ahead_[0]))
            r = 1;
        const std::size_t i = static_cast<std::size_t>(r);
        ++sum_.windows[i];
        Window w = std::move(*ahead_[i]);
        ahead_[i].reset();
        place(std::move(w), r);
        read_next(r);
    }
    for (int r = 0; r < 2; ++r)
        if (sum_.windows[static_cast<std::size_t>(r)] == 0)
            mismatch(paths_[static_cast<std::size_t>(r)] + " holds no window: nothing to stitch");
    if (!overlapped_) mismatch("no window of one overlaps a window of the other: the runs cannot be stitched");
    long long end = next_j_;
    for (const PlacedPtr& q : buffer_) end = std::max(end, q->index + nbp_);
    emit_until(end);
    flush();
    return sum_;
}

}  // namespace velmor_export
