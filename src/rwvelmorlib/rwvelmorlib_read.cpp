// Reader of the result file velmor.resu.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace rwvelmorlib {

using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;
using textfields::TextReader;

namespace {

// Lines that are only looked at (labels, separators) are held in this width.
constexpr int line_width = 78;

// Texts kept between calls of rheavelmor.
struct HeaderTexts {
    FixedText tstart{line_width};  // first line of the file
    FixedText cbid{line_width};    // last label or comment line read
    FixedText ttrait{line_width};  // separator line
    FixedText tend{line_width};    // line that closes the file header
};
HeaderTexts header_texts;

// Time origin of the gap check, set by window 1.
struct SeriesOrigin {
    long long jul0 = 0;   // day count (from 2000) of the first window
    long long itms0 = 0;  // milliseconds of the day of the first window's start
};
SeriesOrigin series_origin;

const Layout& layout_text() {
    static const Layout f = Layout::parse("(A)");
    return f;
}

// Reads the next line whole into t; the end of the file is fatal.
void read_line(TextReader& unit, FixedText& t) { textfields::read(unit, layout_text(), t); }

// Skips one line; the end of the file is fatal.
void skip_line(TextReader& unit) {
    std::string_view sv;
    if (!unit.next_line(sv)) textfields::fatal_io(IoStatus::end_of_file, unit.name());
}

[[noreturn]] void stop_rseq(std::string_view reason) {
    // Name in 15 columns, reason in 27: 59 characters in all.
    std::string text = "RSEQVELMOR     *** ABORTED ! ";
    text += reason;
    text.resize(29 + 27, ' ');
    text += "***";
    textfields::stop(text);
}

}  // namespace

void rheavelmor(TextReader& unit, int& ikds, FixedText& title, FixedText& project, FixedText& experiment,
                FixedText& scid, int& scnum, FixedText& fieldnat, FixedText& pathn1, FixedText& pathcal,
                int& iday, int& imonth, int& iyear, int& ih, int& im, int& is, float& dur, int& nbp, float& fdet,
                int& nlis, float& fc, float& fmin, float& fmax, std::span<int> iselpa, int& nbpan, int& nbseq,
                FixedText& bitrate, float& fe, float& fspin, float& ang1, float& ang2) {
    using textfields::out;
    using textfields::read_free;
    static const Layout f_date = Layout::parse("(I3.2,I3.2,I5,3X,I2.2,1X,I2.2,1X,I2.2,11X,F8.2)");
    HeaderTexts& h = header_texts;

    pathn1.blank();
    pathcal.blank();

    read_line(unit, h.tstart);
    if (!(h.tstart == "START OF FILE HEADER")) {
        out().free("***/ FIRST LINE OF FILE:");
        out().free(h.tstart);
        out().free(" *** rheavelmor");
        out().free(" File is not a velmor.resu file");
        textfields::stop("RHEAVELMOR     *** ABORTED ! FILE IS NOT A VELMOR.RESU  ***");
    }
    do {
        read_line(unit, h.cbid);
    } while (!(h.cbid == "END COMMENTS"));
    read_line(unit, h.ttrait);

    read_line(unit, h.cbid);
    read_free(unit, ikds);
    read_line(unit, h.cbid);
    read_line(unit, title);
    read_line(unit, h.cbid);
    read_line(unit, project);
    read_line(unit, h.cbid);
    read_line(unit, experiment);
    read_line(unit, h.cbid);
    read_line(unit, scid);
    read_line(unit, h.cbid);
    read_free(unit, scnum);
    read_line(unit, h.cbid);
    read_line(unit, fieldnat);
    read_line(unit, h.cbid);
    read_line(unit, pathn1);
    read_line(unit, h.cbid);
    read_line(unit, pathcal);
    read_line(unit, h.cbid);
    textfields::read(unit, f_date, iday, imonth, iyear, ih, im, is, dur);
    read_line(unit, h.cbid);
    read_free(unit, nbp);
    read_line(unit, h.cbid);
    read_free(unit, fdet);
    read_line(unit, h.cbid);
    read_free(unit, nlis);
    read_line(unit, h.cbid);
    read_free(unit, fc);
    read_line(unit, h.cbid);
    read_free(unit, fmin, fmax);
    read_line(unit, h.cbid);
    {
        // The file always holds seven flags; the caller gets as many as it has room for.
        int flags[7] = {0, 0, 0, 0, 0, 0, 0};
        read_free(unit, std::span<int>(flags));
        std::copy_n(flags, std::min<std::size_t>(iselpa.size(), 7), iselpa.begin());
    }
    read_line(unit, h.cbid);
    read_free(unit, nbpan);
    read_line(unit, h.cbid);
    read_free(unit, nbseq);
    read_line(unit, h.cbid);
    read_line(unit, bitrate);
    read_line(unit, h.cbid);
    read_free(unit, fe);
    read_line(unit, h.cbid);
    read_free(unit, fspin);
    read_line(unit, h.cbid);
    read_free(unit, ang1, ang2);
    read_line(unit, h.tend);

    const std::span<const int> flags_read(iselpa.data(), std::min<std::size_t>(iselpa.size(), 7));
    out().free(h.ttrait);
    out().free(h.tstart);
    out().free("Kestal data set Number : ", ikds);
    out().free("Full Title: ", title.trimmed());
    out().free("Project   : ", project.trimmed());
    out().free("Experiment: ", experiment.trimmed());
    out().free("S/C ID: ", scid);
    out().free("S/C # : ", scnum);
    out().free("Field Nat : ", fieldnat.trimmed());
    out().free("Data from: ");
    out().free(pathn1.trimmed());
    out().free("Calib files: ");
    out().free(pathcal.trimmed());
    out().free("asked date :          ", iday, imonth, iyear);
    out().free("asked time/duration : ", ih, im, is, dur);
    out().free("nbp  :", nbp);
    out().free("cut-off : ", fc);
    out().free("filter  : ", fmin, fmax);
    out().free("iselpa  : ", flags_read);
    out().free("nbpan   : ", nbpan);
    out().free("nbseq   : ", nbseq);
    out().free("Bitrate : ", bitrate);
    out().free("Samp. f.: ", fe);
    out().free("Spin  f.: ", fspin);
    out().free("sra,sdec: ", ang1, ang2);
    out().free(h.tend);
    out().free(h.ttrait);
}

void rseqvelmor(TextReader& unit, int iseq, int& njul, int& iday, int& imonth, int& iyear, int& ih, int& im,
                int& is, int& ims, int& imicro, std::span<float> val, int npdim, int nbpan,
                std::span<FixedText> titles, std::span<int> ncurv, std::span<int> npts, std::span<float> dtres,
                std::span<int> istep, int& igap, int& iano, int& ieof) {
    using textfields::out;
    using textfields::read_free;
    static const Layout f_data = Layout::parse("(3E14.5)");
    static const Layout f_ahead = Layout::parse(
        "(1X,'*** rseqvelmor: trou  de donnees juste avant',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");
    static const Layout f_back = Layout::parse(
        "(1X,'*** rseqvelmor: sequence ',2X,I5,' temp : ',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");

    // The separator and the "START OF WINDOW#" line; the end of the file here
    // is the normal end (the "END OF FILE" line goes as the separator).
    std::string_view sv;
    if (!unit.next_line(sv)) {
        ieof = 1;
        return;
    }
    if (!unit.next_line(sv)) {
        ieof = 1;
        return;
    }

    // The day-count label tells whether the count is from 2000 or from 1950.
    FixedText w3(line_width);
    read_line(unit, w3);
    const bool from1950 = w3.view().find("nJul50") != std::string_view::npos;
    read_free(unit, njul, iday, imonth, iyear);
    skip_line(unit);
    read_free(unit, ih, im, is, ims, imicro);
    skip_line(unit);
    read_free(unit, iano);

    // Never store past the caller's arrays.
    if (nbpan > npdim || (nbpan > 0 && (static_cast<std::size_t>(nbpan) > titles.size() ||
                                        static_cast<std::size_t>(nbpan) > ncurv.size() ||
                                        static_cast<std::size_t>(nbpan) > npts.size() ||
                                        static_cast<std::size_t>(nbpan) > dtres.size() ||
                                        static_cast<std::size_t>(nbpan) > istep.size())))
        stop_rseq("TOO MANY PANELS");
    const std::size_t stride = npdim > 0 ? 3 * static_cast<std::size_t>(npdim) : 0;
    const std::size_t maxpts = stride > 0 ? val.size() / stride : 0;

    for (int k = 0; k < nbpan; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        skip_line(unit);
        skip_line(unit);
        skip_line(unit);
        read_free(unit, istep[kk]);
        skip_line(unit);
        read_line(unit, titles[kk]);
        skip_line(unit);
        read_free(unit, dtres[kk]);
        skip_line(unit);
        read_free(unit, ncurv[kk]);
        skip_line(unit);
        read_free(unit, npts[kk]);
        skip_line(unit);
        const int n = npts[kk];
        if (n > 0 && static_cast<std::size_t>(n) > maxpts) stop_rseq("TOO MANY POINTS");
        const std::size_t nc = static_cast<std::size_t>(std::clamp(ncurv[kk], 0, 3));
        if (n <= 0) {
            // A panel without points carries one empty line in place of its data.
            skip_line(unit);
        }
        for (int i = 0; i < n; ++i) {
            float v[3] = {0.0f, 0.0f, 0.0f};
            textfields::read(unit, f_data, std::span<float>(v, nc));
            float* dst = val.data() + 3 * kk + stride * static_cast<std::size_t>(i);
            for (std::size_t c = 0; c < nc; ++c) dst[c] = v[c];
        }
        skip_line(unit);
    }

    // Day count from 2000 whatever the file carries, so that a series that
    // crosses 1 January 2000 keeps its time order.
    // Both in 64 bits: the fields come from the file and may be far out of range.
    const long long jul = from1950 ? static_cast<long long>(njul) - 18262 : njul;
    const long long t = static_cast<long long>(ih) * 3600000 + static_cast<long long>(im) * 60000 +
                        static_cast<long long>(is) * 1000 + ims;
    float expected = 1.0f;
    long long tt = t;
    if (iseq == 1) {
        series_origin.jul0 = jul;
        series_origin.itms0 = t;
        igap = 0;
    } else {
        // Window length in milliseconds, from the first panel.
        const float wdur = nbpan >= 1 ? static_cast<float>(npts[0]) * dtres[0] * 1000.0f : 0.0f;
        // 64-bit day arithmetic: a series longer than 24.8 days stays ordered.
        tt = (jul - series_origin.jul0) * 86400000LL + t;
        if (wdur > 0.0f) {
            expected = static_cast<float>(tt - series_origin.itms0) / wdur + 1.0f;
            const float g = std::trunc(expected - static_cast<float>(iseq));
            igap = std::isfinite(g) ? static_cast<int>(std::clamp(g, -2147483520.0f, 2147483520.0f)) : 0;
        } else {
            // Without a window length there is no expected place: no gap.
            expected = static_cast<float>(iseq);
            igap = 0;
        }
        const float wdur_mn = static_cast<float>(igap) * wdur / 60000.0f;
        const float wdur_h = static_cast<float>(igap) * wdur / 3600000.0f;
        const int tprint = static_cast<int>(std::clamp<long long>(tt, INT32_MIN, INT32_MAX));
        if (igap > 0) {
            out().write(f_ahead, ih, im, is, ims, tprint);
            out().free("    sequence=", iseq, "  seq.  prevue=", expected);
            out().free("    soit ", igap, "  sequences manquantes", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        } else if (igap < 0) {
            out().write(f_back, iseq, ih, im, is, ims, tprint);
            out().free("    temps en arriere !!!");
            out().free("    cette sequence devrait etre situee a", expected);
            out().free("    soit ", igap, "  sequences decalees", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        }
    }
    ieof = 0;
}

}  // namespace rwvelmorlib
