// Set-up of a run (L1 header, constant data, positioning, frequencies,
// calibration, result file, number of windows) and the window loop.
#include <cmath>
#include <string>

#include "gainantlib/gainantlib.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;

namespace {

const std::string sep72(72, '-');

// Stop text of the program: name, "*** ABORTED ! ", the reason in 27 columns, "***".
[[noreturn]] void abort_run(std::string_view reason) {
    FixedText r(27, reason);
    stop(std::string("velmor_ORXscmwf*** ABORTED ! ") + std::string(r.view()) + "***");
}

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// A header name that would lead the calibration path out of its directory:
// a "/" (or a NUL, which would cut the path) anywhere, or a name that is "."
// or "..". Leading blanks are part of the name.
bool unsafe_name(std::string_view v) {
    if (v.find('/') != std::string_view::npos || v.find('\0') != std::string_view::npos) return true;
    return v == "." || v == "..";
}

// The sampling-frequency report of the first window.
void report_rate(double fecal, double sigma) {
    out().line("");
    out().free("sample rate computed=", fecal, " Hz,   sigma=", sigma, " Hz");
    if (sigma / fecal >= 1.0e-6) out().free("sigma > 1.e-6, bad estimate ", "value not reliable");
    else out().free("sigma < 1.e-6, good estimate");
    out().line("");
}

}  // namespace

int trunc_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

void check_parameters(int nbp, int level) {
    // The rate estimate needs two groups of five intervals.
    if (nbp < 6) abort_run("NBP < 6");
    // iselpa has seven entries; levels 0 and below run the whole chain.
    if (level > 7) abort_run("LEVEL > 7");
    // Levels from 3 up (and 0 and below) run the FFT-based deconvolution.
    const bool fft = level >= 3 || level <= 0;
    if (fft && !is_power_of_two(nbp)) abort_run("NBP NOT A POWER OF 2");
}

void build_pathfil(const FixedText& pathcal, const FixedText& mission, const FixedText& expename, int satnum,
                   FixedText& buff_int, FixedText& pathfil) {
    static const Layout i12 = Layout::parse("(I12)");
    // The names come from the data file: they must not name a file outside the
    // calibration directory.
    if (unsafe_name(mission.trimmed()) || unsafe_name(expename.trimmed())) abort_run("BAD NAME FOR CALIFILE");
    write_text(buff_int, i12, satnum);
    std::string_view num = buff_int.trimmed();
    while (!num.empty() && num.front() == ' ') num.remove_prefix(1);
    std::string p;
    p.reserve(300);
    p.append(pathcal.trimmed()).append("/").append(mission.trimmed()).append("_").append(expename.trimmed());
    p.append(num).append(".cal");
    pathfil = p;  // cut at the field's 255 characters
}

void run_setup_and_loop(RunState& rs) {
    TextWriter& o = out();
    check_parameters(rs.nbp, rs.level);

    // 6-7: open the L1 file and read its header. The header's file identifier
    // is kept apart: the typed path stays in pathn1, and it is what the result
    // file shows as "Input data file:".
    rs.l1.open_or_fatal(rs.pathn1.trimmed());
    rw_kfflib::rkff_header(rs.l1, rs.fileid, rs.credate, rs.mission, rs.satname, rs.satnum, rs.expename, rs.expemode,
                           rs.mea_type, rs.datalabel, rs.dataunits, rs.datacoord, rs.hdr_int17, rs.hdr_int34,
                           rs.dataformat, rs.subtitle);

    // 8: the window arrays, once for the run.
    std::array<int, n_window_arrays> erralloc{};
    if (!acquire_window_arrays(rs.w, rs.nbp, erralloc)) {
        if (!release_window_arrays(rs.w)) err().line("velmor_ORXscmwf: *** ABORTED ! DEALLOCATION FAILURE     ***");
        stop("velmor_ORXscmwf: *** ABORTED ! ALLOCATION FAILURE       ***");
    }

    // 9-11: constant data and positioning.
    rw_kfflib::read_kff_con_data(rs.l1, rs.nbcon, rs.timecon, rs.spinper, rs.spinra, rs.spinde);
    o.free(sep72);
    rw_kfflib::read_kff_posit(rs.l1, rs.donpos.year, rs.donpos.month, rs.donpos.day, rs.donpos.hour,
                              rs.donpos.minute, rs.donposd, rs.secpo, rs.datimpo, rs.fepo, rs.sphpo,
                              rs.dataformat.trimmed());

    // 12: the record found must lie in the asked period (seconds of the day).
    rs.secd1 = rs.donpos.hour * 3600.0 + rs.donpos.minute * 60.0 + rs.donposd;
    rs.secd2 = rs.secd1 + static_cast<double>(rs.dur) * 60.0;
    if (rs.secd1 > rs.secpo || rs.secpo > rs.secd2) {
        o.free(rs.secd1 > rs.secpo ? "positionnement avant la periode demandee"
                                   : "positionnement apres la periode demandee");
        o.free("pas de production de fichier resultat");
        o.free("secd1,secd2,secpo=", rs.secd1, rs.secd2, rs.secpo);
        rs.ierr = rs.secd1 > rs.secpo ? 2 : 3;
        return;
    }

    // 13: spin and sampling frequencies.
    rs.tspin = rs.spinper[0];
    if (std::fabs(rs.tspin) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! TSPIN = 0                  ***");
    rs.fspin = static_cast<float>(1.0 / rs.tspin);
    o.free(sep72);
    o.free("Spin period at ", rs.timecon[0], ":", static_cast<float>(rs.tspin), " s. or ", rs.fspin, " Hz");
    if (std::fabs(rs.fspin) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! FSPIN = 0                  ***");
    o.free("fepo=", rs.fepo);
    if (std::fabs(rs.fepo) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! FePos = 0                  ***");
    rs.fe = rs.fepo;
    rs.dt = 1.0f / rs.fe;
    o.free("Sample rate at ", rs.datimpo, ":", rs.fe, " Hz or ", rs.dt, " s.");

    // 14-15: calibration and the gains at the spin frequency.
    gainantlib::initcal(7, rs.pathcal);
    build_pathfil(rs.pathcal, rs.mission, rs.expename, rs.satnum, rs.buff_int, rs.pathfil);
    gainantlib::modpha(gainantlib::gainant(rs.fspin, 1, rs.pathfil, rs.fe), rs.rfsx, rs.phafsx);
    gainantlib::modpha(gainantlib::gainant(rs.fspin, 2, rs.pathfil, rs.fe), rs.rfsy, rs.phafsy);
    gainantlib::modpha(gainantlib::gainant(rs.fspin, 3, rs.pathfil, rs.fe), rs.rfsz, rs.phafsz);
    o.line("");
    o.free("gain d'antenne a fs:");
    o.free("rfsx (V/nT),phafsx (d.) =", rs.rfsx, rs.phafsx);
    o.free("rfsy (V/nT),phafsy (d.) =", rs.rfsy, rs.phafsy);
    o.free("rfsz (V/nT),phafsz (d.) =", rs.rfsz, rs.phafsz);

    // 16: the result file.
    rs.resu.create_or_fatal("velmor.resu");

    // 17: number of windows.
    const float dursec = rs.dur * 60.0f;
    o.free(sep72);
    o.free("duree demandee: ", rs.dur, " mn ou ", dursec, " sec.");
    o.line("");
    rs.nbseq = trunc_int(dursec / (static_cast<float>(rs.nbp) / rs.fe) + 0.5f);
    if (rs.nbseq == 0) rs.nbseq = 1;
    o.free("Nbp of the window=", rs.nbp, " so ", static_cast<float>(rs.nbp) / rs.fe, " sec.");
    o.free("Duration asked=", rs.dur, " mn, or ", dursec, " sec.");
    o.free("corresponding to Nbtot=", trunc_int(dursec * rs.fe + 0.5f));
    o.free("So Nb of windows to read=", rs.nbseq);
    o.free("corresponding to Nbtot=", trunc_int(static_cast<double>(rs.nbp) * rs.nbseq));

    // Window loop. A rejected window gives its number back to the next one.
    static const Layout anom = Layout::parse("(' anom. ',I3,' : ',A)");
    WindowArrays& w = rs.w;
    for (;;) {
        if (rs.iseq + 1 > rs.nbseq) {
            rs.nmiss = rs.nbseq - rs.iseq;
            break;
        }
        ++rs.iseq;
        o.free(sep72);
        o.free("sequence ", rs.iseq, " / ", rs.nbseq);

        r_window(rs.l1, w.datim, w.sph, w.xfo, w.yfo, w.zfo, rs.nbp, rs.dataformat, rs.iseq, rs.iano, rs.cano,
                 rs.fecal, rs.sigma, rs.feread, rs.wr, rs.dtf);
        const int iano = rs.iano;
        const bool first = rs.iseq == 1;

        if (iano == 21) {
            o.line("");
            o.write(anom, iano, rs.cano[20]);
            o.free("arret de l'acquisition de sequences");
            --rs.iseq;
            rs.nmiss = rs.nbseq - rs.iseq;
            break;
        }
        if ((iano >= 15 && iano <= 20) || iano == 22 || iano == 23) {
            if (first && iano >= 22) report_rate(rs.fecal, rs.sigma);
            o.write(anom, iano, rs.cano[static_cast<std::size_t>(iano - 1)]);
            o.line(" sequence rejetee");
            --rs.iseq;
            continue;
        }
        if (iano >= 1 && iano <= 14) {
            o.write(anom, iano, rs.cano[static_cast<std::size_t>(iano - 1)]);
            if (first) report_rate(rs.fecal, rs.sigma);
        } else if (first) {
            report_rate(rs.fecal, rs.sigma);
        }
        if (!process_window(rs)) {
            rs.nmiss = rs.nbseq - rs.iseq;
            break;
        }
    }

    if (rs.nmiss != 0) o.free(rs.nmiss, " sequences manquantes/demandees");
    rwvelmorlib::weofvelmor(rs.resu);
    rs.l1.close();
    rs.resu.close();
    rs.ierr = 0;
}

}  // namespace velmor
