// The window loop: reads each window, acts on its anomaly code, and hands
// the accepted ones to the chain.
#include "console.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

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

}  // namespace

void window_loop(RunState& rs) {
    static const Layout anom = Layout::parse("(' anom. ',I3,' : ',A)");
    TextWriter& o = out();
    WindowState& win = rs.win;
    WindowArrays& w = rs.w;
    const int nbseq = rs.consts.nbseq;

    // A rejected window gives its number back to the next one.
    for (;;) {
        if (win.iseq + 1 > nbseq) break;
        ++win.iseq;
        o.free(sep72);
        o.free("sequence ", win.iseq, " / ", nbseq);

        r_window(rs.l1, w, rs.answers.nbp, rs.kff.hdr.dataformat, win, &rs.feed);
        const int iano = win.iano;
        const Anomaly a = static_cast<Anomaly>(iano);
        const bool first = win.iseq == 1;

        if (a == Anomaly::end_of_file) {
            o.line("");
            o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
            o.free("arret de l'acquisition de sequences");
            --win.iseq;
            break;
        }
        if (is_rejected(a)) {
            if (first && (a == Anomaly::rate_changed || a == Anomaly::rate_not_conform))
                report_rate(win.fecal, win.sigma);
            o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
            o.line(" sequence rejetee");
            --win.iseq;
            continue;
        }
        if (is_flagged(a)) {
            o.write(anom, iano, win.cano[static_cast<std::size_t>(iano - 1)]);
            if (first) report_rate(win.fecal, win.sigma);
        } else if (first) {
            report_rate(win.fecal, win.sigma);
        }
        if (process_window(rs) == WindowOutcome::past_end) {
            --win.iseq;
            break;
        }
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
