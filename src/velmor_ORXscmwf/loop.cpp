// The window loop: reads each window, acts on its anomaly code, and hands
// the accepted ones to the chain, after the first on a pool of threads when
// the run takes one (window_pool.hpp).
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "console.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/velmor.hpp"
#include "window_pool.hpp"

namespace velmor {

using namespace textfields;
using detail::sep72;
using rwvelmorlib::Anomaly;

namespace {

// The sampling-frequency report of the first window.
void report_rate(double fecal, double sigma) {
    out().line("");
    out().free("sample rate computed=", fecal, " Hz,   sigma=", sigma, " Hz");
    if (sigma / fecal >= 1.0e-6) out().free("sigma > 1.e-6, bad estimate ", "value not reliable");
    else out().free("sigma < 1.e-6, good estimate");
    out().line("");
}

// What became of a window read.
enum class Read {
    end,        // the file ended: the loop ends
    rejected,   // it gives its number back to the next one
    accepted,   // it goes to the chain
};

// Reads the next window into w, with the loop's lines on its number and its
// anomaly code.
Read read_next(RunState& rs, WindowArrays& w) {
    static const Layout anom = Layout::parse("(' anom. ',I3,' : ',A)");
    TextWriter& o = out();
    WindowState& win = rs.win;
    ++win.iseq;
    o.free(sep72);
    o.free("sequence ", win.iseq, " / ", rs.consts.nbseq);

    r_window(rs.l1, w, rs.answers.nbp, rs.kff.hdr.dataformat, win, &rs.feed);
    const int iano = win.iano;
    const Anomaly a = static_cast<Anomaly>(iano);
    const bool first = win.iseq == 1;

    if (a == Anomaly::end_of_file) {
        o.line("");
        o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
        o.free("arret de l'acquisition de sequences");
        --win.iseq;
        return Read::end;
    }
    if (is_rejected(a)) {
        if (first && (a == Anomaly::rate_changed || a == Anomaly::rate_not_conform))
            report_rate(win.fecal, win.sigma);
        o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
        o.line(" sequence rejetee");
        --win.iseq;
        return Read::rejected;
    }
    if (is_flagged(a)) {
        o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
        if (first) report_rate(win.fecal, win.sigma);
    } else if (first) {
        report_rate(win.fecal, win.sigma);
    }
    return Read::accepted;
}

// The pool of the windows after the first (window_pool.hpp), when the run
// takes one and it can be made; else the loop goes on alone.
void start_pool(std::optional<detail::WindowPool>& pool, RunState& rs, int workers) {
    try {
        pool.emplace(rs, workers);
    } catch (const std::bad_alloc&) {
        pool.reset();
    } catch (const std::length_error&) {
        pool.reset();
    } catch (const std::system_error&) {
        pool.reset();
    }
}

}  // namespace

void window_loop(RunState& rs) {
    TextWriter& o = out();
    WindowState& win = rs.win;
    const int nbseq = rs.consts.nbseq;
    const int workers = detail::WindowPool::workers_for(rs);
    win.wr.chain_threads = workers;
    bool pool_tried = false;
    std::optional<detail::WindowPool> pool;

    // A rejected window gives its number back to the next one.
    for (;;) {
        if (win.iseq + 1 > nbseq) break;
        // Once the first window is processed, the next ones may go side by side.
        if (!pool_tried && win.iseq >= 1 && workers > 1) {
            pool_tried = true;
            start_pool(pool, rs, workers);
        }
        if (pool) {
            WindowArrays& w = pool->arrays();
            Read r = Read::end;
            try {
                r = read_next(rs, w);
                if (r == Read::accepted &&
                    prepare_window(rs.consts, w.datim, win.dtf, win.start) == WindowOutcome::past_end) {
                    --win.iseq;
                    r = Read::end;
                }
            } catch (...) {
                pool->settle(std::current_exception());
            }
            if (r == Read::end) break;
            if (r == Read::rejected) continue;
            pool->submit();
            pool->hand_ready();
            continue;
        }
        const Read r = read_next(rs, rs.w);
        if (r == Read::end) break;
        if (r == Read::rejected) continue;
        if (process_window(rs) == WindowOutcome::past_end) {
            --win.iseq;
            break;
        }
    }
    if (pool) {
        pool->hand_all();
        pool.reset();
    }
    // Every way out of the loop counts the windows not written.
    win.nmiss = nbseq - win.iseq;

    if (win.nmiss != 0) o.free(win.nmiss, " sequences manquantes/demandees");
    rs.feed.reset();   // the reading ahead stops before the file is closed
    rs.l1.close();
    hand_console(rs);
    for (Sink* s : rs.outlets()) s->end();
    rs.ierr = 0;
}

}  // namespace velmor
