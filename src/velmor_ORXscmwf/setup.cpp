// Set-up of a run: L1 header, constant data, positioning, frequencies,
// calibration, result file, number of windows.
#include <cmath>
#include <string>

#include "console.hpp"
#include "gainantlib/gainantlib.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "rw_kfflib/scan.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;
using detail::sep72;

namespace {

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

}  // namespace

void check_parameters(int nbp, int level) {
    // The rate estimate needs two groups of five intervals.
    if (nbp < 6) abort_run("NBP < 6");
    // The chain has six steps; levels 0 and below run the whole chain.
    if (level > rwvelmorlib::max_level) abort_run("LEVEL > 6");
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
    std::string p;
    p.reserve(300);
    p.append(pathcal.trimmed()).append("/").append(rw_kfflib::calibration_name(mission.trimmed(), expename.trimmed(), satnum));
    pathfil = p;  // cut at the field's 255 characters
}

bool set_up(RunState& rs) {
    TextWriter& o = out();
    const Answers& a = rs.answers;
    L1Values& kff = rs.kff;
    RunConstants& k = rs.consts;
    check_parameters(a.nbp, a.level);

    // 6-7: open the L1 file and read its header. The header's file identifier
    // is kept apart: the typed path stays in pathn1, and it is what the result
    // file shows as "Input data file:".
    rs.l1.open_or_fatal(a.pathn1.trimmed());
    rw_kfflib::rkff_header(rs.l1, kff.hdr);

    // 8: the window arrays, once for the run.
    std::array<int, n_window_arrays> erralloc{};
    if (!acquire_window_arrays(rs.w, a.nbp, erralloc)) {
        if (!release_window_arrays(rs.w)) err().line("velmor_ORXscmwf: *** ABORTED ! DEALLOCATION FAILURE     ***");
        stop("velmor_ORXscmwf: *** ABORTED ! ALLOCATION FAILURE       ***");
    }

    // 9-11: constant data and positioning.
    rw_kfflib::read_kff_con_data(rs.l1, kff.nbcon, kff.timecon, kff.spinper, kff.spinra, kff.spinde);
    o.free(sep72);
    rw_kfflib::read_kff_posit(rs.l1, a.donpos.year, a.donpos.month, a.donpos.day, a.donpos.hour, a.donpos.minute,
                              a.donposd, kff.secpo, kff.datimpo, kff.fepo, kff.sphpo, kff.hdr.dataformat.trimmed());

    // 12: the record found must lie in the asked period (seconds of the day).
    k.secd1 = a.donpos.hour * 3600.0 + a.donpos.minute * 60.0 + a.donposd;
    k.secd2 = k.secd1 + static_cast<double>(a.dur) * 60.0;
    if (k.secd1 > kff.secpo || kff.secpo > k.secd2) {
        o.free(k.secd1 > kff.secpo ? "positionnement avant la periode demandee"
                                   : "positionnement apres la periode demandee");
        o.free("pas de production de fichier resultat");
        o.free("secd1,secd2,secpo=", k.secd1, k.secd2, kff.secpo);
        rs.ierr = k.secd1 > kff.secpo ? 2 : 3;
        return false;
    }

    // 13: spin and sampling frequencies.
    k.tspin = kff.spinper[0];
    if (std::fabs(k.tspin) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! TSPIN = 0                  ***");
    k.fspin = static_cast<float>(1.0 / k.tspin);
    o.free(sep72);
    o.free("Spin period at ", kff.timecon[0], ":", static_cast<float>(k.tspin), " s. or ", k.fspin, " Hz");
    if (std::fabs(k.fspin) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! FSPIN = 0                  ***");
    o.free("fepo=", kff.fepo);
    if (std::fabs(kff.fepo) < 1.0e-4f) stop("velmor_ORXscmwf*** ABORTED ! FePos = 0                  ***");
    k.fe = kff.fepo;
    k.dt = 1.0f / k.fe;
    o.free("Sample rate at ", kff.datimpo, ":", k.fe, " Hz or ", k.dt, " s.");

    // 14-15: calibration and the gains at the spin frequency.
    gainantlib::initcal(7, a.pathcal);
    build_pathfil(a.pathcal, kff.hdr.mission, kff.hdr.expename, kff.hdr.satnum, k.buff_int, k.pathfil);
    gainantlib::modpha(gainantlib::gainant(k.fspin, 1, k.pathfil, k.fe), k.rfsx, k.phafsx);
    gainantlib::modpha(gainantlib::gainant(k.fspin, 2, k.pathfil, k.fe), k.rfsy, k.phafsy);
    gainantlib::modpha(gainantlib::gainant(k.fspin, 3, k.pathfil, k.fe), k.rfsz, k.phafsz);
    o.line("");
    o.free("gain d'antenne a fs:");
    o.free("rfsx (V/nT),phafsx (d.) =", k.rfsx, k.phafsx);
    o.free("rfsy (V/nT),phafsy (d.) =", k.rfsy, k.phafsy);
    o.free("rfsz (V/nT),phafsz (d.) =", k.rfsz, k.phafsz);

    // 16: the result file.
    for (Sink* s : rs.outlets()) s->begin();

    // 17: number of windows.
    const float dursec = a.dur * 60.0f;
    o.free(sep72);
    o.free("duree demandee: ", a.dur, " mn ou ", dursec, " sec.");
    o.line("");
    k.nbseq = trunc_int(dursec / (static_cast<float>(a.nbp) / k.fe) + 0.5f);
    if (k.nbseq == 0) k.nbseq = 1;
    o.free("Nbp of the window=", a.nbp, " so ", static_cast<float>(a.nbp) / k.fe, " sec.");
    o.free("Duration asked=", a.dur, " mn, or ", dursec, " sec.");
    o.free("corresponding to Nbtot=", trunc_int(dursec * k.fe + 0.5f));
    o.free("So Nb of windows to read=", k.nbseq);
    o.free("corresponding to Nbtot=", trunc_int(static_cast<double>(a.nbp) * k.nbseq));

    // The chain starts from the answered band; the first window corrects it.
    rs.win.band = ChainBand{a.fc, a.fmin, a.fmax, 0, {}};
    return true;
}

}  // namespace velmor
