// The engine: one run of the calibration on a request, handed to sinks, its
// end returned as an outcome. The run's state, its console writers and its
// calibration tables are the call's own; the routines that reach for the
// console, the calibration or the end of the run (out(), gainant, stop,
// fatal) find them through scopes the call opens on its thread.
#include "velmor_ORXscmwf/engine.hpp"

#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "gainantlib/gainantlib.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using textfields::RunEnd;
using textfields::TextWriter;

int Outcome::exit_status() const { return kind == Kind::fatal ? textfields::fatal_status : 0; }

// ---------------------------------------------------------- result file ---

ResuFileSink::ResuFileSink(std::string path) : w_(&own_), path_(std::move(path)) {}

ResuFileSink::ResuFileSink(TextWriter& w, std::string path) : w_(&w), path_(std::move(path)) {}

void ResuFileSink::begin() {
    counter_ = {};
    w_->create_or_fatal(path_);
}

void ResuFileSink::window(const WindowResult& r) {
    if (r.header) rwvelmorlib::wheavelmor(*w_, *r.header);
    rwvelmorlib::wshevelmor(*w_, r.iseq, r.njul00, r.iday, r.imonth, r.iyear, r.iano, r.ih, r.im, r.is, r.ims,
                            r.imicro, r.datim);
    if (r.has_panel)
        rwvelmorlib::wspavelmor(*w_, r.iselpa, r.iseq, r.step, r.title, r.dt, r.ncurv, r.n, r.x, r.y, r.z, counter_);
}

void ResuFileSink::end() {
    rwvelmorlib::weofvelmor(*w_);
    w_->close();
}

void ResuFileSink::abort(const Outcome& o) {
    if (!w_->is_open()) return;
    // A stop must not hide lost data: its flush failing is a write failure.
    if (o.kind == Outcome::Kind::stop) w_->flush();
    else w_->try_flush();
}

void ResuFileSink::abandon() {
    if (!w_->is_open()) return;
    // Closed without a word, then removed: a run left half-way leaves no file.
    try {
        textfields::RunScope quiet;
        w_->close();
    } catch (const RunEnd&) {
    }
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

// --------------------------------------------------------- handing over ---

void hand_console(RunState& rs) {
    if (rs.console_out && !rs.console_out->memory_empty()) {
        const std::string t = rs.console_out->take_memory();
        for (Sink* s : rs.outlets()) s->console(t);
    }
    if (rs.console_err && !rs.console_err->memory_empty()) {
        const std::string t = rs.console_err->take_memory();
        for (Sink* s : rs.outlets()) s->console_error(t);
    }
}

void hand_window(RunState& rs) {
    if (rs.pending.iseq == 0) return;
    hand_console(rs);
    for (Sink* s : rs.outlets()) s->window(rs.pending);
    rs.pending.iseq = 0;
}

// --------------------------------------------------------------- engine ---

namespace {

Outcome outcome_of(const RunEnd& e) {
    Outcome o;
    o.kind = e.kind == RunEnd::Kind::stop ? Outcome::Kind::stop : Outcome::Kind::fatal;
    o.text = e.text;
    o.condition = e.condition;
    o.file = e.file;
    o.line = e.line;
    return o;
}

Outcome out_of_memory() {
    Outcome o;
    o.kind = Outcome::Kind::fatal;
    o.condition = "out of memory";
    o.text = "velmor: fatal: out of memory";
    return o;
}

// The end of a run that did not reach its status line: what it wrote is
// handed over (the console, the headers of the window it was on), then each
// sink flushes. A failure on the way (a write of those headers, a stop's
// flush) becomes the outcome, as it would end the program.
Outcome close_early(RunState& rs, Outcome o) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            hand_console(rs);
            hand_window(rs);
            for (Sink* s : rs.outlets()) s->abort(o);
            hand_console(rs);
            return o;
        } catch (const RunEnd& e) {
            rs.pending.iseq = 0;
            o = outcome_of(e);
        } catch (const std::bad_alloc&) {
            rs.pending.iseq = 0;
            o = out_of_memory();
        }
    }
    return o;
}

Outcome run(RunState& rs, const Request& rq) {
    try {
        Outcome o;
        if (start_up(rs, rq) && set_up(rs)) window_loop(rs);
        o.text = std::string(end_of_run(rs));
        o.ierr = rs.ierr;
        hand_console(rs);
        return o;
    } catch (const RunEnd& e) {
        return close_early(rs, outcome_of(e));
    } catch (const std::bad_alloc&) {
        return close_early(rs, out_of_memory());
    } catch (const std::length_error&) {
        return close_early(rs, out_of_memory());
    }
}

}  // namespace

Outcome calibrate(const Request& rq, std::span<Sink* const> sinks) {
    std::unique_ptr<RunState> rs;
    std::unique_ptr<gainantlib::Calibration> cal;
    try {
        rs = std::make_unique<RunState>();
        cal = std::make_unique<gainantlib::Calibration>();
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
    rs->sinks.assign(sinks.begin(), sinks.end());
    rs->workers = rq.workers;
    rs->writes_text = rq.writes_text;
    TextWriter console_out, console_err;
    console_out.open_memory("standard output");
    console_err.open_memory("standard error");
    rs->console_out = &console_out;
    rs->console_err = &console_err;

    textfields::RunScope scope;
    textfields::ConsoleScope console(console_out, console_err);
    gainantlib::CalibrationScope calibration(*cal);
    try {
        return run(*rs, rq);
    } catch (...) {
        for (Sink* s : sinks) s->abandon();
        throw;
    }
}

}  // namespace velmor
