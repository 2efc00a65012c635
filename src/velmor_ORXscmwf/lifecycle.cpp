// Entry of a run, its state, and the end of run with the status line.
#include <new>
#include <stdexcept>
#include <string>

#include "console.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/strings.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;
using detail::sep72;

namespace {

// Beginning of the release-failure text, cut to its 49-character field.
std::string_view eral() {
    static const FixedText e(49, "VELMOR_RTS  Attempt to deallocate a non allocated pointer");
    return e.view();
}
}  // namespace

L1Values::L1Values() {
    for (auto& t : timecon) t = FixedText(29);
}

WindowState::WindowState() {
    for (auto& t : cano) t = FixedText(64);
}

std::string_view status_text(int ierr) {
    switch (ierr) {
        case 0: return "velmor_ORXscmwf    NORMAL TERMINATION                      ";
        case 1: return "velmor_ORXscmwf*** ABORTED !  NO N1 FILE                ***";
        case 2: return "velmor_ORXscmwf*** ABORTED ! POSITION BEFORE EPOCH      ***";
        case 3: return "velmor_ORXscmwf*** ABORTED ! POSITION AFTER EPOCH       ***";
        default: return "velmor_ORXscmwf    UNEXPECTED TERMINATION                  ";
    }
}

bool release_window_arrays(WindowArrays& w) {
    // Release order differs from acquisition order: spe comes before sph.
    struct Entry {
        const char* name;
        int k;  // index in acquisition order
    };
    static constexpr Entry order[n_window_arrays] = {{"datim", 0}, {"xfo", 1}, {"yfo", 2}, {"zfo", 3}, {"xtr", 4},
                                                     {"ytr", 5},   {"ztr", 6}, {"spe", 8}, {"sph", 7}};
    bool ok = true;
    for (const Entry& e : order) {
        if (!w.held[e.k]) {
            out().free(eral(), e.name);
            continue;
        }
        switch (e.k) {
            case 0: std::vector<FixedText>().swap(w.datim); break;
            case 1: std::vector<float>().swap(w.xfo); break;
            case 2: std::vector<float>().swap(w.yfo); break;
            case 3: std::vector<float>().swap(w.zfo); break;
            case 4: std::vector<float>().swap(w.xtr); break;
            case 5: std::vector<float>().swap(w.ytr); break;
            case 6: std::vector<float>().swap(w.ztr); break;
            case 7: std::vector<double>().swap(w.sph); break;
            case 8: std::vector<std::complex<float>>().swap(w.spe); break;
        }
        w.held[e.k] = false;  // releasing memory cannot fail here
    }
    return ok;
}

bool acquire_window_arrays(WindowArrays& w, long long nbp, std::array<int, n_window_arrays>& erralloc) {
    static const Layout stat_line = Layout::parse("(A,I3)");
    const std::size_t n = nbp > 0 ? static_cast<std::size_t>(nbp) : 0;
    bool all = true;
    for (int k = 0; k < n_window_arrays; ++k) {
        erralloc[k] = 0;
        int stat = 0;
        if (nbp > max_window_points || nbp < 0) {
            stat = 1;  // beyond what the program accepts to hold
        } else {
            try {
                switch (k) {
                    case 0: w.datim.assign(n, FixedText(29)); break;
                    case 1: w.xfo.assign(n, 0.0f); break;
                    case 2: w.yfo.assign(n, 0.0f); break;
                    case 3: w.zfo.assign(n, 0.0f); break;
                    case 4: w.xtr.assign(n, 0.0f); break;
                    case 5: w.ytr.assign(n, 0.0f); break;
                    case 6: w.ztr.assign(n, 0.0f); break;
                    case 7: w.sph.assign(n, 0.0); break;
                    case 8: w.spe.assign(n, std::complex<float>(0.0f, 0.0f)); break;
                }
            } catch (const std::bad_alloc&) {
                stat = 2;
            } catch (const std::length_error&) {
                stat = 2;
            }
        }
        if (stat != 0) {
            out().line("ERROR ! VELMOR_ORXSCMWF ! ALLOCATION FAILURE");
            out().write(stat_line, "VELMOR_ORXSCMWF, allocate stat : ", stat);
            erralloc[k] = 2;
            all = false;
        } else {
            w.held[k] = true;
        }
    }
    return all;
}

void banner() {
    out().free(sep72);
    out().free("Calibration des formes d'onde d'un fichier L1 en KFF");
    out().free(sep72);
}

bool start_up(RunState& rs) {
    banner();
    Answers& a = rs.answers;
    r_inpara_rts(a.indata, a.pathn1, a.pathcal, a.fdet, a.fc, a.fmin, a.fmax, a.nbp, a.dur, a.level, a.donpos,
                 a.donposd);
    return after_dialogue(rs);
}

bool start_up(RunState& rs, const Request& rq) {
    if (rq.dialogue) {
        banner();
        echo_dialogue(rq, rs.answers);
    } else {
        // The caller printed the dialogue: the answers are taken without it.
        TextWriter discard;
        discard.open_memory("standard output");
        ConsoleScope quiet(discard, err());
        echo_dialogue(rq, rs.answers);
    }
    return after_dialogue(rs);
}

bool after_dialogue(RunState& rs) {
    const Answers& a = rs.answers;

    // Panel selection. A level of 0 or below runs the whole chain (steps 1 to
    // 6) and keeps the panel of its last step; levels above 6 name no step
    // and are refused at the set-up (check_parameters), before any file is
    // read.
    std::array<int, 7>& iselpa = rs.consts.iselpa;
    if (a.level >= 1 && a.level <= rwvelmorlib::max_level) {
        iselpa[static_cast<std::size_t>(a.level - 1)] = 1;
    } else if (a.level < 1) {
        iselpa[5] = 1;
    }

    out().line("");
    out().free("readind waveform level 1 file");
    out().free("-----------------------------");
    out().line("");

    int status = 0;
    utilitylib::veriexi(a.pathn1, "velmor: fin prematuree", status);
    if (status != 0) {
        rs.ierr = 1;
        return false;
    }
    return true;
}

std::string_view end_of_run(RunState& rs) {
    const bool released = release_window_arrays(rs.w);
    if (!released) err().line("velmor_ORXscmwf  *** ABORTED ! DEALLOCATION FAILURE     ***");

    out().line("");
    out().free(sep72);
    out().free("Termine");
    out().free(sep72);
    utilitylib::ringbel();
    utilitylib::ringbel();

    const WindowState& win = rs.win;
    if (win.iano > 0 || win.nmiss != 0) {
        static const Layout warn =
            Layout::parse("(A,I12,2(A,I5),2X,I4.4,1X,2('-',I2.2),1X,2(I2.2,':'),I2.2,'.',2I3.3)");
        const DateFields& d = win.dtf;
        err().write(warn, "WARN: velmor: iano=", win.iano, " iseq/nbseq=", win.iseq, "/", rs.consts.nbseq, d.iyear,
                    d.imonth, d.iday, d.ih, d.im, d.is, win.start.ims, win.start.imicro);
    }
    return status_text(rs.ierr);
}

}  // namespace velmor
