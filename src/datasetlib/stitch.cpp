// Two result files of one L1 file whose windows are offset by half a window,
// stitched into one series: every sample comes from the window in whose
// central half it lies, so that no sample comes from a window's apodised or
// transient part. Both files are read window by window, each by threads of
// its own some windows ahead (WindowFeed); only the windows that may still
// give samples are held.
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "builder.hpp"
#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"

namespace datasetlib {

using rwvelmorlib::ResuHeader;
using rwvelmorlib::ResuPanel;
using rwvelmorlib::ResuWindow;

namespace {

// Two window starts are on one sample grid when they differ by a whole
// number of samples to within this fraction of a sample (the time stamps
// have microsecond resolution and the program's rate check allows 20 us per
// step, far below it).
constexpr double grid_tolerance = 0.05;

// Largest grid index of a stitched series (2^53).
constexpr double max_grid_index = 9007199254740992.0;

std::string num(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// The windows of one run read on a thread of its own, at most `capacity`
// windows ahead of the stitch, and their data lines decoded by `decoders` threads
// more: decoding the numbers is most of a stitch's time, and one thread
// finding the lines of a file is quicker than one decoding them. next()
// gives the windows, the end and the reader's error in file order; a
// window's error is the first in the file (a bad data line before a fault
// the reader met later in the window).
class WindowFeed {
public:
    explicit WindowFeed(rwvelmorlib::ResuReader& reader) : reader_(reader) {
        for (std::size_t k = 0; k < capacity; ++k) spare_.push_back(std::make_unique<Item>());
        // Started once the rest is made; stopped by the destructor.
        try {
            threads_.emplace_back([this] { produce(); });
            for (int k = 0; k < decoders; ++k) threads_.emplace_back([this] { decode(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    WindowFeed(const WindowFeed&) = delete;
    WindowFeed& operator=(const WindowFeed&) = delete;
    ~WindowFeed() { stop(); }

    // As ResuReader::read_window: false at the end of the file; the reader's
    // error is thrown here. Not called again after the end or an error.
    bool next(ResuWindow& w) {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return !queue_.empty() && queue_.front()->decoded; });
        std::unique_ptr<Item> item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (item->error) std::rethrow_exception(item->error);
        if (item->end) return false;
        w = std::move(item->window);
        // Its text buffer serves a later window.
        item->decoded = false;
        lock.lock();
        spare_.push_back(std::move(item));
        lock.unlock();
        space_.notify_one();
        return true;
    }

private:
    struct Item {
        ResuWindow window;
        rwvelmorlib::ResuDataLines lines;   // the window's data lines, until decoded
        std::exception_ptr error;           // the window's first fault
        bool end = false;                   // no window: the end of the file
        bool decoded = false;               // ready for next()
    };
    // Enough windows ahead that a thread of the feed held off a busy machine's
    // processors for a while does not stop the others (some 7 MB of windows
    // of 2048 points with their text).
    static constexpr std::size_t capacity = 64;
    static constexpr int decoders = 2;

    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        space_.notify_all();
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    void produce() {
        for (bool last = false; !last;) {
            std::unique_ptr<Item> item;
            {
                std::unique_lock<std::mutex> lock(m_);
                space_.wait(lock, [this] { return stop_ || !spare_.empty(); });
                if (stop_) return;
                item = std::move(spare_.back());
                spare_.pop_back();
            }
            try {
                if (!reader_.read_window_lines(item->window, item->lines)) item->end = true;
            } catch (...) {
                item->error = std::current_exception();
            }
            last = item->end || item->error;
            // Nothing to decode (the end, the program's rules, no panel): ready as it is.
            const bool ready = item->lines.panels.empty();
            Item* p = item.get();
            {
                std::lock_guard<std::mutex> lock(m_);
                queue_.push_back(std::move(item));
                if (ready) p->decoded = true;
                else pending_.push_back(p);
            }
            if (ready) ready_.notify_one();
            else work_.notify_one();
        }
    }

    void decode() {
        std::unique_lock<std::mutex> lock(m_);
        while (true) {
            work_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            if (stop_) return;
            Item* item = pending_.front();
            pending_.pop_front();
            lock.unlock();
            try {
                // After a fault only the lines before it are checked: a bad one comes first.
                rwvelmorlib::decode_data_lines(item->lines, item->error ? nullptr : &item->window.panels);
            } catch (...) {
                item->error = std::current_exception();
            }
            item->lines.clear();
            lock.lock();
            item->decoded = true;
            // Only the first window in the queue is waited for.
            if (item == queue_.front().get()) ready_.notify_one();
        }
    }

    rwvelmorlib::ResuReader& reader_;
    std::mutex m_;
    std::condition_variable ready_;   // the first window read is decoded
    std::condition_variable space_;   // an item is free
    std::condition_variable work_;    // a window waits for its decoding
    std::deque<std::unique_ptr<Item>> queue_;   // read, in file order
    std::deque<Item*> pending_;                 // those of them not yet decoded, in file order
    std::vector<std::unique_ptr<Item>> spare_;  // free for the next window (capacity in all)
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class Stitcher {
public:
    Stitcher(const std::string& path_a, const std::string& path_b, const Options& opt);
    Dataset run(const Provenance& prov, Sink* sink, std::size_t block_samples);

private:
    struct Placed {
        ResuWindow w;
        detail::PlacedWindow place;   // number, gap, missing and start in its run's file
        int run = 0;
        long long index = 0;          // place of the window's first sample on the common sample grid
        std::int64_t start_us = 0;
    };
    using PlacedPtr = std::shared_ptr<const Placed>;

    struct Input {
        std::unique_ptr<rwvelmorlib::ResuReader> reader;
        std::unique_ptr<WindowFeed> feed;   // after the reader: stopped before it goes
        ResuHeader header;
        int number = 0;
        int last_missing = 0;
        std::optional<Placed> ahead;   // the next window, read ahead
        std::int64_t last_start_us = 0;
        bool started = false;
    };

    bool read_next(int run);
    void place(Placed&& p);
    void emit_until(long long end);
    void flush();
    std::string where(const Placed& p) const;
    [[noreturn]] void mismatch(const std::string& what) const;

    std::array<std::string, 2> paths_;
    std::array<Input, 2> in_;

    int nbp_ = 0;
    double dt_ = 0.0;
    float dt_float_ = 0.0f;
    float rate_ = 0.0f;                 // the rate the sample times are counted with (detail::sample_rate)
    std::vector<int> steps_;            // the processing steps of the panels, as in the first window
    std::deque<PlacedPtr> buffer_;      // windows that may still give samples, by start
    PlacedPtr last_;                    // the latest window placed
    bool overlapped_ = false;           // some window of A overlaps one of B
    long long next_j_ = 0;              // next grid index to emit
    bool any_emitted_ = false;
    bool frames_ = true;                // Options::frames

    // The stretch being gathered: samples from one window (src) or fill values (src null).
    PlacedPtr stretch_src_;
    bool stretch_open_ = false;
    long long stretch_offset_ = 0;
    long long stretch_next_ = 0;        // grid index that would continue the stretch
    std::vector<std::int64_t> stretch_times_;   // of the samples (fill: as they come)
    long long stretch_count_ = 0;               // samples of a window's stretch

    std::optional<detail::Builder> out_;
    Counts sum_;
};

void Stitcher::mismatch(const std::string& what) const {
    throw MismatchError(paths_[0] + " and " + paths_[1] + " do not fit together: " + what);
}

std::string Stitcher::where(const Placed& p) const {
    return "window " + std::to_string(p.place.number) + " of " + paths_[static_cast<std::size_t>(p.run)];
}

Stitcher::Stitcher(const std::string& path_a, const std::string& path_b, const Options& opt)
    : paths_{path_a, path_b}, frames_(opt.frames) {
    for (std::size_t i = 0; i < 2; ++i) {
        in_[i].reader = std::make_unique<rwvelmorlib::ResuReader>(paths_[i], rwvelmorlib::ReadRules{.strict = opt.strict});
        if (!in_[i].reader->read_header(in_[i].header))
            throw MismatchError(paths_[i] + ": no header and no window in the file: nothing to stitch");
    }
    const ResuHeader& a = in_[0].header;
    const ResuHeader& b = in_[1].header;
    // The answers and the file they were given on, except the start and the duration.
    struct Field {
        const char* what;
        std::string va, vb;
    };
    auto band = [](const ResuHeader& h) { return num(h.fmin) + " " + num(h.fmax); };
    auto level = [](const ResuHeader& h) {
        for (int k = 0; k < 7; ++k)
            if (h.iselpa[static_cast<std::size_t>(k)] == 1) return std::to_string(k + 1);
        return std::string("none");
    };
    const Field fields[] = {
        {"the L1 file (answer 1)", a.pathn1.str(), b.pathn1.str()},
        {"the calibration directory (answer 2)", a.pathcal.str(), b.pathcal.str()},
        {"the window length (answer 6)", std::to_string(a.nbp), std::to_string(b.nbp)},
        {"the detrend frequency (answer 7)", num(a.fdet), num(b.fdet)},
        {"the detrend points", std::to_string(a.nlis), std::to_string(b.nlis)},
        {"the cut-off frequency (answer 8)", num(a.fc), num(b.fc)},
        {"the filter band (answer 9)", band(a), band(b)},
        {"the level (answer 10)", level(a), level(b)},
        {"the sampling frequency", num(a.fe), num(b.fe)},
        {"the spacecraft", a.scid.str() + " " + std::to_string(a.scnum), b.scid.str() + " " + std::to_string(b.scnum)},
        {"the experiment", a.experiment.str(), b.experiment.str()},
    };
    for (const Field& f : fields)
        if (f.va != f.vb) mismatch(std::string(f.what) + " differs: " + f.va + " in A, " + f.vb + " in B");
    // A window length held as asterisks is no length to stitch with.
    if (a.asterisks & ResuHeader::field_nbp) mismatch("the window length is not representable in the headers");
    nbp_ = a.nbp;
    // The central halves tile the series only when a quarter window is a whole number of samples.
    if (nbp_ < 16 || nbp_ % 4 != 0)
        mismatch("the window length " + std::to_string(nbp_) + " is not a multiple of 4 of at least 16");
}

bool Stitcher::read_next(int run) {
    Input& in = in_[static_cast<std::size_t>(run)];
    Placed p;
    if (!in.feed->next(p.w)) {
        in.ahead.reset();
        return false;
    }
    p.run = run;
    p.place.number = ++in.number;
    detail::check_steps(p.w, p.place.number, paths_[static_cast<std::size_t>(run)]);
    p.place.missing = p.w.igap;
    p.place.gap = p.place.number == 1 ? 0 : p.w.igap - in.last_missing;
    in.last_missing = p.w.igap;
    p.start_us = detail::window_us(p.w);
    p.place.start = p.start_us;
    if (in.started && p.start_us <= in.last_start_us)
        mismatch("window " + std::to_string(p.place.number) + " of " + paths_[static_cast<std::size_t>(run)] +
                 " does not start after the window before it (time goes back)");
    in.started = true;
    in.last_start_us = p.start_us;
    in.ahead = std::move(p);
    return true;
}

void Stitcher::place(Placed&& placed) {
    auto p = std::make_shared<Placed>(std::move(placed));
    p->place.w = &p->w;
    const ResuWindow& win = p->w;

    if (win.panels.empty()) mismatch(where(*p) + " has no panel: the run's level writes no samples to stitch");
    const ResuPanel& first = win.panels.front();
    if (first.npts != nbp_)
        mismatch(where(*p) + " has " + std::to_string(first.npts) + " samples, not the window length " +
                 std::to_string(nbp_));
    std::vector<int> steps;
    for (const ResuPanel& q : win.panels) steps.push_back(q.istep);
    if (steps_.empty()) {
        steps_ = steps;
        dt_float_ = first.dtres;
        dt_ = static_cast<double>(first.dtres);
        rate_ = detail::sample_rate(in_[0].header.fe, first.dtres);
    } else {
        if (steps != steps_) mismatch(where(*p) + " holds other processing steps than the first window");
        if (first.dtres != dt_float_)
            mismatch(where(*p) + " has the time resolution " + num(first.dtres) + " s, the first window " +
                     num(dt_float_) + " s");
    }

    const long long n = nbp_;
    if (!last_) {
        p->index = 0;
    } else {
        const double r = static_cast<double>(p->start_us - last_->start_us) / 1e6 / dt_;
        // Grid indices are counted exactly in a double's integers (a tiny
        // time step puts the next window further than an index can count).
        if (!(std::fabs(static_cast<double>(last_->index) + r) < max_grid_index))
            mismatch(where(*p) + " starts " + num(r) + " samples after " + where(*last_) +
                     ": more than the sample grid can count");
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
                if (static_cast<double>(p->start_us - q->start_us) / 1e6 <
                    static_cast<double>(n) * dt_ - grid_tolerance * dt_)
                    mismatch(where(*p) + " starts " + num(r - k) + " samples off the sample grid of " + where(*q) +
                             ": the time bases differ");
            p->index = std::max(last_->index + static_cast<long long>(std::ceil(r)), end);
        }
        for (const PlacedPtr& q : buffer_) {
            if (q->index + n <= p->index) continue;
            if (q->run == p->run) mismatch(where(*p) + " overlaps " + where(*q) + " of the same run");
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
    const int run = stretch_src_ ? stretch_src_->run : -1;
    if (stretch_src_) {
        stretch_times_.resize(static_cast<std::size_t>(stretch_count_));
        layout::sample_times_us(stretch_src_->start_us, stretch_offset_, rate_, stretch_times_);
    }
    out_->add_stretch(stretch_src_ ? stretch_src_->place : detail::PlacedWindow{}, run, stretch_offset_,
                      stretch_times_);
    const long long n = static_cast<long long>(stretch_times_.size());
    if (stretch_src_) {
        sum_.run_samples_taken[static_cast<std::size_t>(run)] += n;
    } else {
        sum_.fill_samples += n;
        ++sum_.fill_stretches;
    }
    stretch_open_ = false;
    stretch_src_.reset();
    stretch_times_.clear();
    stretch_count_ = 0;
}

void Stitcher::emit_until(long long end) {
    const long long n = nbp_, quarter = n / 4, ramp = n / 16;
    for (long long j = next_j_; j < end; ++j) {
        // The window whose central half holds j; else one whose part outside
        // the apodisation ramps holds it; else fill, if any window holds j.
        // Pointers into the buffer, which the loop leaves as it is: no
        // reference count is touched a sample.
        const PlacedPtr *central = nullptr, *clean = nullptr, *covering = nullptr;
        for (const PlacedPtr& q : buffer_) {
            const long long i = j - q->index;
            if (i < 0 || i >= n) continue;
            if (i >= quarter && i < n - quarter) central = &q;
            if (i >= ramp && i < n - ramp) clean = &q;
            if (!covering) covering = &q;
        }
        const PlacedPtr* srcp = central ? central : clean;
        const Placed* src = srcp ? srcp->get() : nullptr;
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
        if (!stretch_open_ || stretch_src_.get() != src || stretch_next_ != j) {
            flush();
            stretch_open_ = true;
            stretch_src_ = srcp ? *srcp : PlacedPtr();
            stretch_offset_ = src ? j - src->index : 0;
        }
        // The choice holds up to the next place where a window held starts,
        // ends or crosses a ramp or a quarter: those samples go at once.
        long long stop = end;
        for (const PlacedPtr& q : buffer_)
            for (const long long b : {q->index, q->index + ramp, q->index + quarter, q->index + n - quarter,
                                      q->index + n - ramp, q->index + n})
                if (b > j && b < stop) stop = b;
        // A window's samples are timed at once when the stretch is complete.
        if (src) {
            stretch_count_ += stop - j;
        } else {
            const std::size_t at = stretch_times_.size();
            stretch_times_.resize(at + static_cast<std::size_t>(stop - j));
            layout::sample_times_us((*covering)->start_us, j - (*covering)->index, rate_,
                                    std::span<std::int64_t>(stretch_times_).subspan(at));
        }
        stretch_next_ = stop;
        any_emitted_ = true;
        j = stop - 1;
    }
    if (end > next_j_) next_j_ = end;
    // Windows wholly before the emitted part give nothing more (the open
    // stretch keeps its own window alive).
    while (!buffer_.empty() && buffer_.front()->index + n <= next_j_) buffer_.pop_front();
}

Dataset Stitcher::run(const Provenance& prov, Sink* sink, std::size_t block_samples) {
    // The stitched series holds about the samples of one of the files.
    out_.emplace(true,
                 std::max(detail::samples_bound(detail::file_bytes(paths_[0])),
                          detail::samples_bound(detail::file_bytes(paths_[1]))),
                 in_[0].header.fe, sink, block_samples);
    for (Input& in : in_) in.feed = std::make_unique<WindowFeed>(*in.reader);
    // The spin axis of run A (the two runs are of one file).
    if (frames_ && in_[0].header.scnum < 5) out_->set_spin_axis(in_[0].header.ang1, in_[0].header.ang2);
    read_next(0);
    read_next(1);
    while (in_[0].ahead || in_[1].ahead) {
        int r = 0;
        if (!in_[0].ahead) r = 1;
        else if (in_[1].ahead && in_[1].ahead->start_us < in_[0].ahead->start_us) r = 1;
        const std::size_t i = static_cast<std::size_t>(r);
        ++sum_.run_windows[i];
        Placed p = std::move(*in_[i].ahead);
        in_[i].ahead.reset();
        place(std::move(p));
        read_next(r);
    }
    for (std::size_t r = 0; r < 2; ++r)
        if (sum_.run_windows[r] == 0) mismatch(paths_[r] + " holds no window: nothing to stitch");
    if (!overlapped_) mismatch("no window of one overlaps a window of the other: the runs cannot be stitched");
    long long end = next_j_;
    for (const PlacedPtr& q : buffer_) end = std::max(end, q->index + nbp_);
    emit_until(end);
    flush();

    const detail::Builder::Run runs[2] = {
        {paths_[0], &in_[0].header, sum_.run_windows[0], sum_.run_samples_taken[0]},
        {paths_[1], &in_[1].header, sum_.run_windows[1], sum_.run_samples_taken[1]},
    };
    for (Input& in : in_) in.feed.reset();   // both at their end: the readers are ours again
    Dataset ds = out_->finish(&in_[0].header, paths_, runs, prov);
    const Counts c = ds.counts;
    ds.counts = sum_;
    ds.counts.has_header = c.has_header;
    ds.counts.windows = c.windows;
    ds.counts.samples = c.samples;
    for (std::size_t i = 0; i < 2; ++i)
        for (const std::string& w : in_[i].reader->warnings()) ds.warnings.push_back(paths_[i] + ": " + w);
    if (!out_->spin_axis_warning().empty()) ds.warnings.push_back(out_->spin_axis_warning());
    if (out_->dipole_outside()) ds.warnings.push_back(detail::dipole_warning);
    return ds;
}

}  // namespace

Dataset build_continuous(const std::string& path_a, const std::string& path_b, const Provenance& prov,
                         const Options& opt) {
    Stitcher st(path_a, path_b, opt);
    return st.run(prov, nullptr, 0);
}

Dataset build_continuous(const std::string& path_a, const std::string& path_b, const Provenance& prov,
                         const Options& opt, Sink& sink) {
    Stitcher st(path_a, path_b, opt);
    return st.run(prov, &sink, opt.block_samples);
}

}  // namespace datasetlib
