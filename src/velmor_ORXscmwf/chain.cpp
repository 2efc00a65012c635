// The processing chain of one accepted window: preparation, result-file
// headers, then steps 1 to 6 up to the processing level, each closed by its
// panel.
#include <cmath>
#include <string>

#include "deconvolib/deconvolib.hpp"
#include "gainantlib/gainantlib.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;

namespace {

const std::string sep72(72, '-');

constexpr std::string_view title1 = "step 1: TM data in spinning system [Volt]";
constexpr std::string_view title2 = "step 2: TM data in spinning system [Volt] without DC";
constexpr std::string_view title3 = "step 3: Calibrated data in sensor spinning system [nT] without DC";
constexpr std::string_view title4 = "step 4: Calibrated data in SSL spinning system [nT] without DC";
constexpr std::string_view title5 = "step 5: Calibrated data in SR2 system [nT] without DC";
constexpr std::string_view title6 = "step 6: Calibrated data in SR2 system [nT] with DC";

void indented(std::string_view text) {
    static const Layout f = Layout::parse("(9X,A)");
    out().write(f, text);
}

void panel(RunState& rs, int step) {
    WindowArrays& w = rs.w;
    rwvelmorlib::wspavelmor(rs.resu, rs.iselpa, rs.iseq, step, rs.com.trimmed(), rs.dt, 3, rs.nbp, w.xfo, w.yfo,
                            w.zfo);
}

void step_title(RunState& rs, std::string_view title) {
    rs.com = title;
    out().free(sep72);
    out().free(rs.com.trimmed());
}

// Step title followed by the filter band.
void band_title(RunState& rs, std::string_view title) {
    static const Layout f = Layout::parse("(A,'  (',F6.2,'-',F7.2,' Hz)')");
    rs.com.blank();
    write_text(rs.com, f, title, rs.fmin, rs.fmax);
    out().free(sep72);
    out().free(rs.com.trimmed());
}

// Spin-phase repair: a phase above 361 degrees is replaced by the previous
// phase advanced by one sampling interval of spin (in double precision, as
// the phases are).
void repair_spin_phase(RunState& rs) {
    static const Layout fa = Layout::parse("(A,F10.6)");
    static const Layout fr = Layout::parse("(A,F10.6,A,I6,A,F10.6)");
    std::vector<double>& sph = rs.w.sph;
    bool first = true;
    for (int n = 2; n <= rs.nbp; ++n) {
        if (!(sph[n - 1] > 361.0)) continue;
        if (first) {
            first = false;
            out().free(sep72);
            out().write(fa, "spin phase 1er pnt=", sph[0]);
            sph[0] = std::fmod(sph[0], 360.0);
            out().write(fa, "Modulo 2 pi, soit =", sph[0]);
            out().write(fa, "nb de tours en une sequence=",
                        static_cast<double>(rs.nbp) * static_cast<double>(rs.fspin) / static_cast<double>(rs.fe));
            out().line("");
        }
        const double old = sph[n - 1];
        sph[n - 1] = std::fmod(sph[n - 2] + 360.0 * static_cast<double>(rs.fspin) / static_cast<double>(rs.fe), 360.0);
        out().write(fr, "spin phase anormal=", old, " a n=", n, " corrige a :", sph[n - 1]);
    }
}

// Corrections of the frequency parameters against the sampling frequency.
void correct_parameters(RunState& rs, float fnyq) {
    if (rs.fc < 0.001f) {
        rs.fc = 0.001f;
        out().free("fc < 0.001, mis a ", rs.fc);
    }
    if (rs.fmin < 0.0f) {
        rs.fmin = 0.0f;
        out().free("f1 < 0, mis a ", rs.fmin);
    }
    if (rs.fmin >= rs.fmax) {
        rs.fmax = fnyq;
        out().free("f2 < f1, mis a fmax= ", rs.fmax);
    }
    // In double precision, as the detrending computes the length it uses.
    rs.nlis = rs.fdet >= 1.0e-30f ? trunc_int(static_cast<double>(rs.fe) / static_cast<double>(rs.fdet) + 0.5) : 0;
}

}  // namespace

bool process_window(RunState& rs) {
    WindowArrays& w = rs.w;
    DateFields& d = rs.dtf;
    const int n = rs.nbp;

    // Window preparation.
    d.frac = 0.0;
    utilitylib::decode_datisos(w.datim[0], d.iyear, d.imonth, d.iday, d.ih, d.im, d.is, d.frac);
    utilitylib::cojd00(d.iyear, d.imonth, d.iday, rs.nJul00);
    rs.ims = trunc_int(d.frac * 1000.0);
    rs.imicro = trunc_int(d.frac * 1000000.0) - 1000 * rs.ims;

    if (d.seconds_of_day() > rs.secd2) {
        out().free("window time > end asked period");
        out().free("arret de l'acquisition de sequences");
        --rs.iseq;
        return false;
    }
    if (n >= 2) repair_spin_phase(rs);

    const float fnyq = 0.5f * rs.fe;
    correct_parameters(rs, fnyq);

    if (rs.iseq == 1) {
        rwvelmorlib::wheavelmor(rs.resu, 0, rs.subtitle, rs.mission, rs.expename, rs.satname, rs.satnum, rs.mea_type,
                                rs.pathn1, rs.pathcal, rs.donpos.day, rs.donpos.month, rs.donpos.year,
                                rs.donpos.hour, rs.donpos.minute, trunc_int(rs.donposd), rs.dur, rs.nbp,
                                rs.fdet, rs.nlis, rs.fc, rs.fmin, rs.fmax, rs.iselpa, rs.nbpan, rs.nbseq,
                                rs.expemode, rs.fe, rs.fspin, rs.spinra[0], rs.spinde[0]);
    }
    rwvelmorlib::wshevelmor(rs.resu, rs.iseq, rs.nJul00, d.iday, d.imonth, d.iyear, rs.iano, d.ih, d.im, d.is,
                            rs.ims, rs.imicro, w.datim[0]);

    const int level = rs.level;

    // Step 1: the data as read.
    step_title(rs, title1);
    panel(rs, 1);
    if (level == 1) return true;

    // Step 2: spin sine, trend and mean removed.
    step_title(rs, title2);
    indented("Classic despin, with constant sine");
    float phix = 0, phiy = 0, phiz = 0, bpx = 0, bpy = 0, bpz = 0;
    deconvolib::despin_classic(w.xfo, w.yfo, w.zfo, n, rs.fe, rs.fspin, rs.rfsx, rs.rfsy, rs.rfsz, phix, phiy, phiz,
                               bpx, bpy, bpz);
    int nlis2 = 0;
    deconvolib::detrend(w.xfo, w.yfo, w.zfo, n, rs.fe, rs.fdet, w.xtr, w.ytr, w.ztr, nlis2);
    if (nlis2 != rs.nlis) {
        out().free("*** nlis a ete modifie !");
        out().free("nlis =", rs.nlis);
        out().free("nlis2=", nlis2);
    }
    indented("Centrage des formes d'onde despinees");
    float xm = 0, ym = 0, zm = 0;
    deconvolib::centrar(w.xfo, n, xm);
    deconvolib::centrar(w.yfo, n, ym);
    deconvolib::centrar(w.zfo, n, zm);
    out().free("val moy xyz=", xm, ym, zm);
    panel(rs, 2);
    if (level == 2) return true;

    // Step 3: deconvolution into nT, sensor frame.
    step_title(rs, title3);
    indented("Deconvolution-calibration ...");
    deconvolib::deconvo(w.xfo, w.spe, n, rs.fc, fnyq, rs.fe, gainantlib::gainant, 1, rs.pathfil, 0.0f);
    deconvolib::deconvo(w.yfo, w.spe, n, rs.fc, fnyq, rs.fe, gainantlib::gainant, 2, rs.pathfil, 0.0f);
    deconvolib::deconvo(w.zfo, w.spe, n, rs.fc, fnyq, rs.fe, gainantlib::gainant, 3, rs.pathfil, 0.0f);
    indented("Residu a fs en nT repere tournant:");
    float amp = 0, pha = 0;
    deconvolib::casinus(w.xfo, n, rs.fe, rs.fspin, amp, pha, "spin de X-sin nT");
    deconvolib::casinus(w.yfo, n, rs.fe, rs.fspin, amp, pha, "spin de Y-sin nT");
    deconvolib::casinus(w.zfo, n, rs.fe, rs.fspin, amp, pha, "spin de Z-sin nT");
    if (rs.mission == "SORBAND") permut(w.xfo, w.yfo, w.zfo, n);
    panel(rs, 3);
    if (level == 3) return true;

    // Step 4: sensor frame to SSL.
    step_title(rs, title4);
    indented("Change sensors coordinates to SSL coordinates");
    orx_sensor_to_ssl(w.xfo, w.yfo, w.zfo, n);
    panel(rs, 4);
    if (level == 4) return true;
    out().line("");
    out().free("*** No more that step 4 at this time !!! sorry ***");
    if (level > 4) return true;

    // Step 5: despin into SR2 and band filtering (levels 0 and below only).
    band_title(rs, title5);
    out().line("");
    out().free("passage au repere fixe (Z=axe de spin)");
    out().free("spin phase du 1er point deduit de aconde: ", w.sph[0]);
    out().free("fs du debut de fichier:", rs.fspin);
    rot_to_fix(w.xfo, w.yfo, w.sph, n, 0.0f);
    out().free("filtrage entre ", rs.fmin, " et ", rs.fmax);
    if (std::fabs(rs.fmin) <= 1.0e-6f && std::fabs(rs.fmax - fnyq) <= 1.0e-6f) {
        out().free("filtrage inutile");
    } else {
        deconvolib::filtond(w.xfo, w.spe, n, rs.fmin, rs.fmax, rs.dt, 0);
        deconvolib::filtond(w.yfo, w.spe, n, rs.fmin, rs.fmax, rs.dt, 0);
        deconvolib::filtond(w.zfo, w.spe, n, rs.fmin, rs.fmax, rs.dt, 0);
    }
    panel(rs, 5);
    if (level == 5) return true;

    // Step 6: the perpendicular DC field added back.
    band_title(rs, title6);
    const float pi = 3.1415925f;
    const float bdcx = std::sin((phiy - rs.phafsy) * pi / 180.0f) * bpy;
    const float bdcy = std::sin((phiz - rs.phafsz) * pi / 180.0f) * bpz;
    out().free("rajou des constantes dans le repere fixe (Z=spin) :");
    out().free("B DC rajoute sur x     (nT):", bdcx);
    out().free("B DC rajoute sur y     (nT):", bdcy);
    deconvolib::arrlin(w.xfo, n, 1.0f, bdcx, w.xfo);
    deconvolib::arrlin(w.yfo, n, 1.0f, bdcy, w.yfo);
    panel(rs, 6);
    return true;
}

}  // namespace velmor
