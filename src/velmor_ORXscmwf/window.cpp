// Reading of one window of records from the L1 file, with its sampling-rate
// estimate and its checks (rate, time continuity, saturation, nullity).
#include <cmath>
#include <system_error>

#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "utilitylib/dates.hpp"
#include "velmor_ORXscmwf/record_feed.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;
using rwvelmorlib::Anomaly;

namespace {

// Decodes one time stamp into the shared fields; a stamp without a fraction
// has fraction 0.
void decode(std::string_view stamp, DateFields& d) {
    d.frac = 0.0;
    utilitylib::decode_datisos(stamp, d.iyear, d.imonth, d.iday, d.ih, d.im, d.is, d.frac);
}

}  // namespace

void fill_cano(std::span<FixedText> cano) {
    for (std::size_t k = 0; k < rwvelmorlib::anomaly_texts.size() && k < cano.size(); ++k) {
        if (cano[k].len() == 0) cano[k] = FixedText(64);
        cano[k] = rwvelmorlib::anomaly_texts[k];
    }
}

void testsatura(std::span<const float> v, int n, int nmin, int& run, int& flag) {
    run = 1;
    for (int i = 1; i < n; ++i) {
        if (std::fabs(v[i] - v[i - 1]) < 1.0e-6f) ++run;
        else run = 0;
    }
    flag = run >= nmin ? 1 : 0;
}

void cal_rate(int iseq, std::span<const FixedText> datim, int nbp, double& fecal, double& sigma, DateFields& dtf) {
    static const Layout f1xa = Layout::parse("(1X,A)");
    static const Layout rate_line = Layout::parse("(1X,2A,F15.9,F20.9,A)");
    TextWriter& o = out();

    if (iseq == 1) {
        o.write(f1xa, "");
        o.write(f1xa, "Time of 5 first points of the waveform :");
        o.write(f1xa, "");
        o.write(f1xa, datim[0]);
    }
    decode(datim[0], dtf);
    o.free("ih,im=", dtf.ih, dtf.im);
    // The estimate needs two groups of five intervals; shorter windows are
    // refused by the set-up, and nothing is read outside the window here.
    if (nbp < 6) {
        fecal = 0.0;
        sigma = 0.0;
        return;
    }

    double rate[10];
    double sum = 0.0;
    double tprev = dtf.seconds_of_day();
    for (int i = 2; i <= 6; ++i) {
        decode(datim[i - 1], dtf);
        const double t = dtf.seconds_of_day();
        const double r = 1.0 / (t - tprev);
        rate[i - 2] = r;
        fecal = r;
        sum += r;
        if (iseq == 1) o.write(rate_line, datim[i - 1], " sec=", t, r, " Hz");
        tprev = t;
    }
    if (iseq == 1) {
        o.write(f1xa, "");
        o.write(f1xa, "Time of 5 last  points of the waveform :");
        o.write(f1xa, "");
    }
    decode(datim[nbp - 6], dtf);
    tprev = dtf.seconds_of_day();
    for (int i = nbp - 4; i <= nbp; ++i) {
        decode(datim[i - 1], dtf);
        const double t = dtf.seconds_of_day();
        const double r = 1.0 / (t - tprev);
        rate[i - nbp + 9] = r;
        fecal = r;
        sum += r;
        if (iseq == 1) o.write(rate_line, datim[i - 1], " sec=", t, r, " Hz");
        tprev = t;
    }
    fecal = sum / 10.0;
    double var = 0.0;
    for (double r : rate) var += (r - fecal) * (r - fecal);
    sigma = std::sqrt(var / 10.0);
}

namespace {

// The checks of one window; the code of the first fault found, else the
// saturation or nullity code of the components.
Anomaly read_window(TextReader& unit, std::span<FixedText> datim, std::span<double> sph, std::span<float> xfo,
                    std::span<float> yfo, std::span<float> zfo, int nbp, const FixedText& dataformat,
                    WindowState& win, std::shared_ptr<RecordFeed>* feed) {
    // The record format is parsed once per run and cached by its text.
    const rw_kfflib::RecordLayout& rec = rw_kfflib::record_layout(dataformat.trimmed(), unit.name());
    float& feread = win.feread;
    if (feed && !*feed && !win.wr.read_here && RecordFeed::worthwhile(nbp)) {
        try {
            *feed = std::make_shared<RecordFeed>(unit, rec, nbp, datim.empty() ? 0 : datim[0].len(),
                                                 RecordFeed::decoders_for(nbp, win.wr.chain_threads));
        } catch (const std::system_error&) {
            // No thread to be had (a limit of the process): the records are read here.
            win.wr.read_here = true;
        }
    }
    RecordFeed* const fed = feed ? feed->get() : nullptr;
    if (fed) {
        // The feed fills the records it has and blanks the rest, as the loop below leaves them.
        const std::size_t n = static_cast<std::size_t>(nbp);
        if (const Anomaly end = fed->next(datim.first(n), sph.first(n), xfo.first(n), yfo.first(n), zfo.first(n),
                                          feread);
            end != Anomaly::none)
            return end;
    } else {
        for (int i = 0; i < nbp; ++i) {
            datim[i].blank();
            xfo[i] = 0.0f;
            yfo[i] = 0.0f;
            zfo[i] = 0.0f;
        }
        for (int i = 0; i < nbp; ++i) {
            // The line as the reader holds it: the decoder takes columns past its
            // end as blanks, so no blank-padded copy is made.
            std::string_view line;
            if (!rw_kfflib::next_record_line(unit, line)) return Anomaly::end_of_file;
            if (line.substr(0, 16) == "END INDEXED_DATA") return Anomaly::end_indexed_data;
            if (line.substr(0, 8) == "END DATA") return Anomaly::end_data;
            if (line.substr(0, 22) == "END KESTAL_FORMAT_FILE") return Anomaly::end_format_file;
            const IoStatus s = rw_kfflib::decode_record(rec, line, datim[i], feread, sph[i], xfo[i], yfo[i],
                                                        zfo[i]);
            if (s != IoStatus::ok) fatal_io(s, unit);
            {
                const float xyz[3] = {xfo[i], yfo[i], zfo[i]};
                rw_kfflib::require_finite_record(unit, feread, sph[i], xyz, 3);
            }
        }
    }

    // Rate change against the last window that passed this test.
    if (win.iseq > 1 && std::fabs(feread - win.wr.fenpre) > feread / 1000.0f) return Anomaly::rate_changed;
    win.wr.fenpre = feread;

    cal_rate(win.iseq, datim, nbp, win.fecal, win.sigma, win.dtf);
    const double fecal = win.fecal;

    // Rate conformity, only with a good estimate.
    if (win.sigma < 1.0e-6 * fecal &&
        std::fabs(fecal - static_cast<double>(feread)) > static_cast<double>(feread) / 100.0)
        return Anomaly::rate_not_conform;

    // Time continuity.
    // The feed decoded the time stamps beside the records (one it could not
    // decode is decoded here, to end the run as it ends it).
    DateFields& dtf = win.dtf;
    if (!(fed && fed->stamp(0, dtf))) decode(datim[0], dtf);
    double tprev = dtf.seconds_of_day();
    for (int k = 1; k < nbp; ++k) {
        const int y = dtf.iyear, m = dtf.imonth, d = dtf.iday;
        if (!(fed && fed->stamp(k, dtf))) decode(datim[k], dtf);
        if (dtf.iyear != y || dtf.imonth != m || dtf.iday != d) return Anomaly::date_change;
        const double t = dtf.seconds_of_day();
        if (t - tprev < 0.0) return Anomaly::time_backwards;
        if (std::fabs(t - tprev - 1.0 / fecal) > 2.0e-5) return Anomaly::time_discontinuity;
        tprev = t;
    }

    // Saturation, then nullity, of the three components; nullity replaces
    // saturation.
    int run = 0, fx = 0, fy = 0, fz = 0;
    testsatura(xfo, nbp, 10, run, fx);
    testsatura(yfo, nbp, 10, run, fy);
    testsatura(zfo, nbp, 10, run, fz);
    Anomaly a = rwvelmorlib::saturation_code(fx, fy, fz);
    testsatura(xfo, nbp, nbp, run, fx);
    testsatura(yfo, nbp, nbp, run, fy);
    testsatura(zfo, nbp, nbp, run, fz);
    if (const Anomaly n = rwvelmorlib::nullity_code(fx, fy, fz); n != Anomaly::none) a = n;
    return a;
}

}  // namespace

void r_window(TextReader& unit, WindowArrays& w, int nbp, const FixedText& dataformat, WindowState& win,
              std::shared_ptr<RecordFeed>* feed) {
    fill_cano(win.cano);
    // A stop while the window is read (a bad record or time stamp) reports
    // code 0 in the closing warning line.
    win.iano = 0;
    win.iano = rwvelmorlib::code(read_window(unit, w.datim, w.sph, w.xfo, w.yfo, w.zfo, nbp, dataformat, win, feed));
}

}  // namespace velmor
