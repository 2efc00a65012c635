#include "window_pool.hpp"

#include <algorithm>
#include <new>
#include <system_error>

#include "gainantlib/gainantlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "machine.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor::detail {

namespace {

// Threads chosen for a run when the request leaves it to the machine: a few,
// past which the run waits for its reading and its writing, not its chain
// (six hours at level 4: four take about 0.1 s each).
constexpr int max_auto_workers = 4;
// Without a text to write (Request::writes_text), on a machine of many cores:
// six, the decoding then six threads too (record_feed.cpp). Six hours at
// level 4 then take 0.10 s in velmor.calibrate, 0.12 s with four.
constexpr int max_auto_workers_untexted = 6;
constexpr int many_cpus = 12;
// Threads a request may ask for, at most.
constexpr int max_workers = 64;
// A run of fewer windows asked is not worth the threads.
constexpr int min_auto_windows = 8;
// The windows in flight (twice the workers) within this many bytes (windows
// of 2048 take 2 MB with four workers; of 65536, two workers).
constexpr long long flight_budget = 32LL << 20;
// Bytes of one sample over a window's arrays (its time stamp, six reals, the
// spin phase, the work spectrum), as acquire_window_arrays holds them.
constexpr long long sample_bytes = 128;

}  // namespace

// One window in flight: its arrays, its copy of the band, what its
// preparation left, what the chain made, its console, and the loop's console
// text before it.
struct WindowPool::Slot {
    WindowArrays w;
    ChainBand band;
    rwvelmorlib::ResuHeader header;   // the chain's argument; only window 1 fills it (never here)
    int iseq = 0, iano = 0;
    DateFields d;
    WindowStart start;
    WindowResult r;
    textfields::TextWriter out, err;
    std::string loop_out, loop_err;
    std::exception_ptr fault;
    bool done = false;
};

int WindowPool::workers_for(const RunState& rs) {
    if (!rs.console_out || !rs.console_err) return 1;
    const int nbp = rs.answers.nbp;
    if (nbp < 1) return 1;
    int n = std::min(rs.workers, max_workers);
    if (n <= 0) {
        if (rs.consts.nbseq < min_auto_windows) return 1;
        const int cpus = available_cpus();
        n = std::min(cpus, !rs.writes_text && cpus >= many_cpus ? max_auto_workers_untexted : max_auto_workers);
    }
    const long long window = sample_bytes * nbp;
    while (n > 1 && 2LL * n * window > flight_budget) --n;
    return n;
}

WindowPool::WindowPool(RunState& rs, int workers) : rs_(rs) {
    const std::size_t nbp = static_cast<std::size_t>(rs.answers.nbp);
    const int nslots = 2 * workers;
    for (int k = 0; k < nslots; ++k) {
        auto s = std::make_unique<Slot>();
        WindowArrays& w = s->w;
        w.datim.assign(nbp, FixedText(29));
        w.xfo.assign(nbp, 0.0f);
        w.yfo.assign(nbp, 0.0f);
        w.zfo.assign(nbp, 0.0f);
        w.xtr.assign(nbp, 0.0f);
        w.ytr.assign(nbp, 0.0f);
        w.ztr.assign(nbp, 0.0f);
        w.sph.assign(nbp, 0.0);
        w.spe.assign(nbp, std::complex<float>(0.0f, 0.0f));
        w.held.fill(true);
        s->band = rs.win.band;
        s->out.open_memory("standard output");
        s->err.open_memory("standard error");
        free_.push_back(s.get());
        slots_.push_back(std::move(s));
    }
    try {
        for (int k = 0; k < workers; ++k) threads_.emplace_back([this] { work(); });
    } catch (...) {
        stop_threads();
        throw;
    }
}

WindowPool::~WindowPool() { stop_threads(); }

void WindowPool::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
        jobs_.clear();
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WindowPool::work() {
    // A stop or fatal condition of a window's chain is caught here and ends
    // the run when the window's turn comes.
    textfields::RunScope scope;
    // The first window asked the calibration look-up for the gains, which each
    // window's band holds: the look-up is not asked again. Were it asked, its
    // tables here are this thread's, not the run's.
    gainantlib::Calibration cal;
    gainantlib::CalibrationScope calibration(cal);
    for (;;) {
        Slot* s = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            work_ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            s = jobs_.front();
            jobs_.pop_front();
        }
        {
            textfields::ConsoleScope console(s->out, s->err);
            try {
                chain_window(rs_.answers, rs_.kff, rs_.consts, s->iseq, s->iano, s->band, s->d, s->start, s->w,
                             s->header, s->r);
            } catch (...) {
                s->fault = std::current_exception();
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            s->done = true;
        }
        done_.notify_all();
    }
}

WindowArrays& WindowPool::arrays() {
    if (!current_) {
        while (free_.empty()) hand_oldest(true);
        current_ = free_.back();
        free_.pop_back();
    }
    return current_->w;
}

void WindowPool::submit() {
    Slot& s = *current_;
    const WindowState& win = rs_.win;
    s.iseq = win.iseq;
    s.iano = win.iano;
    s.d = win.dtf;
    s.start = win.start;
    s.r = WindowResult{};
    s.fault = nullptr;
    s.done = false;
    s.loop_out = rs_.console_out->take_memory();
    s.loop_err = rs_.console_err->take_memory();
    flight_.push_back(&s);
    current_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.push_back(&s);
    }
    work_ready_.notify_one();
}

void WindowPool::hand_ready() {
    while (hand_oldest(false)) {
    }
}

void WindowPool::hand_all() {
    while (hand_oldest(true)) {
    }
}

bool WindowPool::hand_oldest(bool wait) {
    if (flight_.empty()) return false;
    Slot& s = *flight_.front();
    {
        std::unique_lock<std::mutex> lock(m_);
        if (!s.done) {
            if (!wait) return false;
            done_.wait(lock, [&s] { return s.done; });
        }
    }
    flight_.pop_front();
    hand(s);
    free_.push_back(&s);
    return true;
}

void WindowPool::hand(Slot& s) {
    std::string out = std::move(s.loop_out);
    out += s.out.take_memory();
    std::string err = std::move(s.loop_err);
    err += s.err.take_memory();
    if (s.fault) {
        // The run ends in this window: its console as far as the chain wrote
        // it goes back to the engine's console, for the end of the run to hand
        // over with the window's headers.
        adopt(s);
        drop_loop_text();
        rs_.console_out->raw(out);
        rs_.console_err->raw(err);
        std::rethrow_exception(s.fault);
    }
    try {
        if (!out.empty())
            for (Sink* k : rs_.outlets()) k->console(out);
        if (!err.empty())
            for (Sink* k : rs_.outlets()) k->console_error(err);
        for (Sink* k : rs_.outlets()) k->window(s.r);
    } catch (...) {
        adopt(s);
        drop_loop_text();
        throw;
    }
}

void WindowPool::adopt(Slot& s) {
    WindowState& win = rs_.win;
    win.iseq = s.iseq;
    win.iano = s.iano;
    win.dtf = s.d;
    win.start = s.start;
    rs_.pending = WindowResult{};
    if (s.r.iseq == 0) return;
    // The window's texts and values into the run's own arrays, which outlive
    // the pool.
    WindowArrays& w = rs_.w;
    rs_.pending = s.r;
    w.datim[0] = s.w.datim[0];
    rs_.pending.datim = w.datim[0].view();
    if (s.r.has_panel) {
        std::copy(s.w.xfo.begin(), s.w.xfo.end(), w.xfo.begin());
        std::copy(s.w.yfo.begin(), s.w.yfo.end(), w.yfo.begin());
        std::copy(s.w.zfo.begin(), s.w.zfo.end(), w.zfo.begin());
        rs_.pending.x = w.xfo;
        rs_.pending.y = w.yfo;
        rs_.pending.z = w.zfo;
    }
}

void WindowPool::drop_loop_text() {
    // What the loop read past the window that ends the run never happened.
    rs_.console_out->take_memory();
    rs_.console_err->take_memory();
}

void WindowPool::settle(std::exception_ptr e) {
    std::string out = rs_.console_out->take_memory();
    std::string err = rs_.console_err->take_memory();
    if (current_) {
        free_.push_back(current_);
        current_ = nullptr;
    }
    hand_all();
    rs_.console_out->raw(out);
    rs_.console_err->raw(err);
    std::rethrow_exception(e);
}

}  // namespace velmor::detail
