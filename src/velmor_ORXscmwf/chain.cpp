// The processing chain of one accepted window: preparation, result-file
// headers, then steps 1 to 6 up to the processing level, each closed by its
// panel.
#include <cmath>
#include <string>

#include "console.hpp"
#include "deconvolib/deconvolib.hpp"
#include "gainantlib/gainantlib.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;
using detail::sep72;

namespace {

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

// What every step of one window uses: its inputs, the step title text and
// the files and arrays it writes.
struct Chain {
    const RunConstants& k;
    const int iseq;
    const int nbp;
    WindowArrays& w;
    WindowResult& r;
    FixedText com{255};  // title of the current step

    // The panel of a selected step. The level selects one step, the last the
    // chain runs, so the arrays still hold it when the window is handed over.
    void panel(int step) {
        if (k.iselpa[static_cast<std::size_t>(step - 1)] == 0) return;
        r.has_panel = true;
        r.step = step;
        r.title.assign(com.trimmed());
        r.dt = k.dt;
        r.ncurv = 3;
        r.n = nbp;
        r.x = w.xfo;
        r.y = w.yfo;
        r.z = w.zfo;
        r.iselpa = k.iselpa;
    }

    void step_title(std::string_view title) {
        com = title;
        out().free(sep72);
        out().free(com.trimmed());
    }

    // Step title followed by the filter band.
    void band_title(std::string_view title, const ChainBand& band) {
        static const Layout f = Layout::parse("(A,'  (',F6.2,'-',F7.2,' Hz)')");
        com.blank();
        write_text(com, f, title, band.fmin, band.fmax);
        out().free(sep72);
        out().free(com.trimmed());
    }
};

// Spin-phase repair: a phase above 361 degrees is replaced by the previous
// phase advanced by one sampling interval of spin (in double precision, as
// the phases are).
void repair_spin_phase(std::vector<double>& sph, int nbp, const RunConstants& k) {
    static const Layout fa = Layout::parse("(A,F10.6)");
    static const Layout fr = Layout::parse("(A,F10.6,A,I6,A,F10.6)");
    bool first = true;
    for (int n = 2; n <= nbp; ++n) {
        if (!(sph[n - 1] > 361.0)) continue;
        if (first) {
            first = false;
            out().free(sep72);
            out().write(fa, "spin phase 1er pnt=", sph[0]);
            sph[0] = std::fmod(sph[0], 360.0);
            out().write(fa, "Modulo 2 pi, soit =", sph[0]);
            out().write(fa, "nb de tours en une sequence=",
                        static_cast<double>(nbp) * static_cast<double>(k.fspin) / static_cast<double>(k.fe));
            out().line("");
        }
        const double old = sph[n - 1];
        sph[n - 1] = std::fmod(sph[n - 2] + 360.0 * static_cast<double>(k.fspin) / static_cast<double>(k.fe), 360.0);
        out().write(fr, "spin phase anormal=", old, " a n=", n, " corrige a :", sph[n - 1]);
    }
}

// Corrections of the frequency parameters against the sampling frequency.
void correct_parameters(ChainBand& b, float fdet, float fe, float fnyq) {
    if (b.fc < 0.001f) {
        b.fc = 0.001f;
        out().free("fc < 0.001, mis a ", b.fc);
    }
    if (b.fmin < 0.0f) {
        b.fmin = 0.0f;
        out().free("f1 < 0, mis a ", b.fmin);
    }
    if (b.fmin >= b.fmax) {
        b.fmax = fnyq;
        out().free("f2 < f1, mis a fmax= ", b.fmax);
    }
    // In double precision, as the detrending computes the length it uses.
    b.nlis = fdet >= 1.0e-30f ? trunc_int(static_cast<double>(fe) / static_cast<double>(fdet) + 0.5) : 0;
}

// The result-file header of the run, from the answers, the L1 header and the
// corrected band.
rwvelmorlib::ResuHeader resu_header(const Answers& a, const L1Values& kff, const RunConstants& k,
                                    const ChainBand& band) {
    rwvelmorlib::ResuHeader h;
    h.ikds = 0;
    h.title = kff.hdr.subtitle;
    h.project = kff.hdr.mission;
    h.experiment = kff.hdr.expename;
    h.scid = kff.hdr.satname;
    h.scnum = kff.hdr.satnum;
    h.fieldnat = kff.hdr.mea_type;
    h.pathn1 = a.pathn1;
    h.pathcal = a.pathcal;
    h.iday = a.donpos.day;
    h.imonth = a.donpos.month;
    h.iyear = a.donpos.year;
    h.ih = a.donpos.hour;
    h.im = a.donpos.minute;
    h.is = trunc_int(a.donposd);
    h.dur = a.dur;
    h.nbp = a.nbp;
    h.fdet = a.fdet;
    h.nlis = band.nlis;
    h.fc = band.fc;
    h.fmin = band.fmin;
    h.fmax = band.fmax;
    h.iselpa = k.iselpa;
    h.nbpan = k.nbpan;
    h.nbseq = k.nbseq;
    h.bitrate = kff.hdr.expemode;
    h.fe = k.fe;
    h.fspin = k.fspin;
    h.ang1 = kff.spinra[0];
    h.ang2 = kff.spinde[0];
    return h;
}

}  // namespace

WindowOutcome process_window(RunState& rs) {
    WindowState& win = rs.win;
    rs.pending = WindowResult{};
    const WindowOutcome o = process_window(rs.answers, rs.kff, rs.consts, win.iseq, win.iano, win.band, win.dtf,
                                           win.start, rs.w, rs.header, rs.pending);
    if (o == WindowOutcome::processed) hand_window(rs);
    return o;
}

WindowOutcome process_window(const Answers& a, const L1Values& kff, const RunConstants& k, int iseq, int iano,
                             ChainBand& band, DateFields& d, WindowStart& start, WindowArrays& w,
                             rwvelmorlib::ResuHeader& header, WindowResult& r) {
    if (prepare_window(k, w.datim, d, start) == WindowOutcome::past_end) return WindowOutcome::past_end;
    chain_window(a, kff, k, iseq, iano, band, d, start, w, header, r);
    return WindowOutcome::processed;
}

WindowOutcome prepare_window(const RunConstants& k, std::span<const FixedText> datim, DateFields& d,
                             WindowStart& start) {
    d.frac = 0.0;
    utilitylib::decode_datisos(datim[0], d.iyear, d.imonth, d.iday, d.ih, d.im, d.is, d.frac);
    utilitylib::cojd00(d.iyear, d.imonth, d.iday, start.nJul00);
    start.ims = trunc_int(d.frac * 1000.0);
    start.imicro = trunc_int(d.frac * 1000000.0) - 1000 * start.ims;

    if (d.seconds_of_day() > k.secd2) {
        out().free("window time > end asked period");
        out().free("arret de l'acquisition de sequences");
        return WindowOutcome::past_end;
    }
    return WindowOutcome::processed;
}

void chain_window(const Answers& a, const L1Values& kff, const RunConstants& k, int iseq, int iano, ChainBand& band,
                  const DateFields& d, const WindowStart& start, WindowArrays& w, rwvelmorlib::ResuHeader& header,
                  WindowResult& r) {
    const int n = a.nbp;
    if (n >= 2) repair_spin_phase(w.sph, n, k);

    const float fnyq = 0.5f * k.fe;
    correct_parameters(band, a.fdet, k.fe, fnyq);

    if (iseq == 1) {
        header = resu_header(a, kff, k, band);
        r.header = &header;
    }
    r.njul00 = start.nJul00;
    r.iday = d.iday, r.imonth = d.imonth, r.iyear = d.iyear;
    r.iano = iano;
    r.ih = d.ih, r.im = d.im, r.is = d.is, r.ims = start.ims, r.imicro = start.imicro;
    r.datim = w.datim[0].view();
    r.iselpa = k.iselpa;
    r.iseq = iseq;  // the headers are made

    const int level = a.level;
    Chain c{k, iseq, n, w, r};

    // Step 1: the data as read.
    c.step_title(title1);
    c.panel(1);
    if (level == 1) return;

    // Step 2: spin sine, trend and mean removed.
    c.step_title(title2);
    indented("Classic despin, with constant sine");
    float phix = 0, phiy = 0, phiz = 0, bpx = 0, bpy = 0, bpz = 0;
    deconvolib::despin_classic(w.xfo, w.yfo, w.zfo, n, k.fe, k.fspin, k.rfsx, k.rfsy, k.rfsz, phix, phiy, phiz, bpx,
                               bpy, bpz);
    int nlis2 = 0;
    deconvolib::detrend(w.xfo, w.yfo, w.zfo, n, k.fe, a.fdet, w.xtr, w.ytr, w.ztr, nlis2);
    if (nlis2 != band.nlis) {
        out().free("*** nlis a ete modifie !");
        out().free("nlis =", band.nlis);
        out().free("nlis2=", nlis2);
    }
    indented("Centrage des formes d'onde despinees");
    float xm = 0, ym = 0, zm = 0;
    deconvolib::centrar(w.xfo, n, xm);
    deconvolib::centrar(w.yfo, n, ym);
    deconvolib::centrar(w.zfo, n, zm);
    out().free("val moy xyz=", xm, ym, zm);
    c.panel(2);
    if (level == 2) return;

    // Step 3: deconvolution into nT, sensor frame.
    c.step_title(title3);
    indented("Deconvolution-calibration ...");
    deconvolib::deconvo(w.xfo, w.spe, n, band.fc, fnyq, k.fe, gainantlib::gainant, 1, k.pathfil, 0.0f,
                        band.gains[0]);
    deconvolib::deconvo(w.yfo, w.spe, n, band.fc, fnyq, k.fe, gainantlib::gainant, 2, k.pathfil, 0.0f,
                        band.gains[1]);
    deconvolib::deconvo(w.zfo, w.spe, n, band.fc, fnyq, k.fe, gainantlib::gainant, 3, k.pathfil, 0.0f,
                        band.gains[2]);
    indented("Residu a fs en nT repere tournant:");
    float amp = 0, pha = 0;
    deconvolib::casinus(w.xfo, n, k.fe, k.fspin, amp, pha, "spin de X-sin nT");
    deconvolib::casinus(w.yfo, n, k.fe, k.fspin, amp, pha, "spin de Y-sin nT");
    deconvolib::casinus(w.zfo, n, k.fe, k.fspin, amp, pha, "spin de Z-sin nT");
    if (kff.hdr.mission == "SORBAND") permut(w.xfo, w.yfo, w.zfo, n);
    c.panel(3);
    if (level == 3) return;

    // Step 4: sensor frame to SSL.
    c.step_title(title4);
    indented("Change sensors coordinates to SSL coordinates");
    orx_sensor_to_ssl(w.xfo, w.yfo, w.zfo, n);
    c.panel(4);
    if (level == 4) return;
    if (level < 1) {
        // The whole chain keeps the console of its first versions, which
        // stopped here for every level above 4.
        out().line("");
        out().free("*** No more that step 4 at this time !!! sorry ***");
    }

    // Step 5: despin into SR2 and band filtering.
    c.band_title(title5, band);
    out().line("");
    out().free("passage au repere fixe (Z=axe de spin)");
    out().free("spin phase du 1er point deduit de aconde: ", w.sph[0]);
    out().free("fs du debut de fichier:", k.fspin);
    rot_to_fix(w.xfo, w.yfo, w.sph, n, 0.0f);
    out().free("filtrage entre ", band.fmin, " et ", band.fmax);
    if (std::fabs(band.fmin) <= 1.0e-6f && std::fabs(band.fmax - fnyq) <= 1.0e-6f) {
        out().free("filtrage inutile");
    } else {
        deconvolib::filtond(w.xfo, w.spe, n, band.fmin, band.fmax, k.dt, 0);
        deconvolib::filtond(w.yfo, w.spe, n, band.fmin, band.fmax, k.dt, 0);
        deconvolib::filtond(w.zfo, w.spe, n, band.fmin, band.fmax, k.dt, 0);
    }
    c.panel(5);
    if (level == 5) return;

    // Step 6: the perpendicular DC field added back.
    c.band_title(title6, band);
    const float pi = 3.1415925f;
    const float bdcx = std::sin((phiy - k.phafsy) * pi / 180.0f) * bpy;
    const float bdcy = std::sin((phiz - k.phafsz) * pi / 180.0f) * bpz;
    out().free("rajou des constantes dans le repere fixe (Z=spin) :");
    out().free("B DC rajoute sur x     (nT):", bdcx);
    out().free("B DC rajoute sur y     (nT):", bdcy);
    deconvolib::arrlin(w.xfo, n, 1.0f, bdcx, w.xfo);
    deconvolib::arrlin(w.yfo, n, 1.0f, bdcy, w.yfo);
    c.panel(6);
}

}  // namespace velmor
