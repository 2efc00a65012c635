// Reader of the result file velmor.resu.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "header_table.hpp"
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
    if (!unit.next_line(sv)) textfields::fatal_io(IoStatus::end_of_file, unit);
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

namespace {

// Reads the file header into h; nflags: how many selection flags the echo shows.
void read_header(TextReader& unit, ResuHeader& h, const EchoSink& echo, std::size_t nflags) {
    HeaderTexts& t = header_texts;

    h.pathn1.blank();
    h.pathcal.blank();

    read_line(unit, t.tstart);
    if (!(t.tstart == detail::header_start)) {
        echo.free("***/ FIRST LINE OF FILE:");
        echo.free(t.tstart);
        echo.free(" *** rheavelmor");
        echo.free(" File is not a velmor.resu file");
        textfields::stop("RHEAVELMOR     *** ABORTED ! FILE IS NOT A VELMOR.RESU  ***");
    }
    do {
        read_line(unit, t.cbid);
    } while (!(t.cbid == detail::comments_end));
    read_line(unit, t.ttrait);

    // The labels are not checked: each row is a label line, then its value.
    for (const detail::HeaderRow& row : detail::header_rows) {
        read_line(unit, t.cbid);
        row.read(unit, h);
    }
    read_line(unit, t.tend);

    echo.free(t.ttrait);
    echo.free(t.tstart);
    for (const detail::HeaderRow& row : detail::header_rows)
        if (row.echo) row.echo(echo, h, nflags);
    echo.free(t.tend);
    echo.free(t.ttrait);
}

// Where the panels of a window go: the caller's arrays of the positional
// form, which bound what may be stored.
struct ArrayPanels {
    std::span<float> val;
    int npdim;
    std::span<FixedText> titles;
    std::span<int> ncurv, npts;
    std::span<float> dtres;
    std::span<int> istep;
    std::size_t stride = 0, maxpts = 0;

    void prepare(int nbpan) {
        // Never store past the caller's arrays.
        if (nbpan > npdim || (nbpan > 0 && (static_cast<std::size_t>(nbpan) > titles.size() ||
                                            static_cast<std::size_t>(nbpan) > ncurv.size() ||
                                            static_cast<std::size_t>(nbpan) > npts.size() ||
                                            static_cast<std::size_t>(nbpan) > dtres.size() ||
                                            static_cast<std::size_t>(nbpan) > istep.size())))
            stop_rseq("TOO MANY PANELS");
        stride = npdim > 0 ? 3 * static_cast<std::size_t>(npdim) : 0;
        maxpts = stride > 0 ? val.size() / stride : 0;
    }
    int& step_of(std::size_t k) { return istep[k]; }
    FixedText& title_of(std::size_t k) { return titles[k]; }
    float& dt_of(std::size_t k) { return dtres[k]; }
    int& curves_of(std::size_t k) { return ncurv[k]; }
    int& points_of(std::size_t k) { return npts[k]; }
    void begin_points(std::size_t, int n) {
        if (n > 0 && static_cast<std::size_t>(n) > maxpts) stop_rseq("TOO MANY POINTS");
    }
    void store(std::size_t k, int i, const float* v, std::size_t nc) {
        float* dst = val.data() + 3 * k + stride * static_cast<std::size_t>(i);
        for (std::size_t c = 0; c < nc; ++c) dst[c] = v[c];
    }
};

// Where the panels of a window go in the record form: grown as read.
struct RecordPanels {
    std::vector<ResuPanel>& panels;

    void prepare(int nbpan) { panels.resize(nbpan > 0 ? static_cast<std::size_t>(nbpan) : 0); }
    int& step_of(std::size_t k) { return panels[k].istep; }
    FixedText& title_of(std::size_t k) { return panels[k].title; }
    float& dt_of(std::size_t k) { return panels[k].dtres; }
    int& curves_of(std::size_t k) { return panels[k].ncurv; }
    int& points_of(std::size_t k) { return panels[k].npts; }
    void begin_points(std::size_t k, int n) {
        // Grown line by line: a count the file does not hold costs no memory.
        ResuPanel& p = panels[k];
        const std::size_t keep = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), 1u << 16) : 0;
        for (std::vector<float>* v : {&p.x, &p.y, &p.z}) {
            v->clear();
            v->reserve(keep);
        }
    }
    void store(std::size_t k, int, const float* v, std::size_t) {
        ResuPanel& p = panels[k];
        p.x.push_back(v[0]);
        p.y.push_back(v[1]);
        p.z.push_back(v[2]);
    }
};

// Window header fields read by the core below.
struct WindowHead {
    int &njul, &iday, &imonth, &iyear, &ih, &im, &is, &ims, &imicro, &iano, &igap;
};

// Reads one window into `head` and `panels`; false at the end of the file.
template <class Panels>
bool read_window(TextReader& unit, int iseq, int nbpan, WindowHead w, Panels& panels, const EchoSink& echo) {
    using textfields::read_free;
    static const Layout f_data = Layout::parse("(3E14.5)");
    static const Layout f_ahead = Layout::parse(
        "(1X,'*** rseqvelmor: trou  de donnees juste avant',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");
    static const Layout f_back = Layout::parse(
        "(1X,'*** rseqvelmor: sequence ',2X,I5,' temp : ',2X,I2.2,':',I2.2,':',I2.2,'.',I3.3,' ms=',1X,I9)");

    // The separator and the "START OF WINDOW#" line; the end of the file here
    // is the normal end (the "END OF FILE" line goes as the separator).
    std::string_view sv;
    if (!unit.next_line(sv)) return false;
    if (!unit.next_line(sv)) return false;

    // The day-count label tells whether the count is from 2000 or from 1950.
    FixedText w3(line_width);
    read_line(unit, w3);
    const bool from1950 = w3.view().find(detail::day_count_tag_1950) != std::string_view::npos;
    read_free(unit, w.njul, w.iday, w.imonth, w.iyear);
    skip_line(unit);
    read_free(unit, w.ih, w.im, w.is, w.ims, w.imicro);
    skip_line(unit);
    read_free(unit, w.iano);

    panels.prepare(nbpan);
    for (int k = 0; k < nbpan; ++k) {
        const std::size_t kk = static_cast<std::size_t>(k);
        skip_line(unit);
        skip_line(unit);
        skip_line(unit);
        read_free(unit, panels.step_of(kk));
        skip_line(unit);
        read_line(unit, panels.title_of(kk));
        skip_line(unit);
        read_free(unit, panels.dt_of(kk));
        skip_line(unit);
        read_free(unit, panels.curves_of(kk));
        skip_line(unit);
        read_free(unit, panels.points_of(kk));
        skip_line(unit);
        const int n = panels.points_of(kk);
        panels.begin_points(kk, n);
        const std::size_t nc = static_cast<std::size_t>(std::clamp(panels.curves_of(kk), 0, 3));
        if (n <= 0) {
            // A panel without points carries one empty line in place of its data.
            skip_line(unit);
        }
        for (int i = 0; i < n; ++i) {
            float v[3] = {0.0f, 0.0f, 0.0f};
            textfields::read(unit, f_data, std::span<float>(v, nc));
            panels.store(kk, i, v, nc);
        }
        skip_line(unit);
    }

    // Day count from 2000 whatever the file carries, so that a series that
    // crosses 1 January 2000 keeps its time order.
    // Both in 64 bits: the fields come from the file and may be far out of range.
    const long long jul = from1950 ? static_cast<long long>(w.njul) - 18262 : w.njul;
    const long long t = static_cast<long long>(w.ih) * 3600000 + static_cast<long long>(w.im) * 60000 +
                        static_cast<long long>(w.is) * 1000 + w.ims;
    float expected = 1.0f;
    long long tt = t;
    if (iseq == 1) {
        series_origin.jul0 = jul;
        series_origin.itms0 = t;
        w.igap = 0;
    } else {
        // Window length in milliseconds, from the first panel.
        const float wdur =
            nbpan >= 1 ? static_cast<float>(panels.points_of(0)) * panels.dt_of(0) * 1000.0f : 0.0f;
        // 64-bit day arithmetic: a series longer than 24.8 days stays ordered.
        tt = (jul - series_origin.jul0) * 86400000LL + t;
        int& igap = w.igap;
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
            echo.write(f_ahead, w.ih, w.im, w.is, w.ims, tprint);
            echo.free("    sequence=", iseq, "  seq.  prevue=", expected);
            echo.free("    soit ", igap, "  sequences manquantes", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        } else if (igap < 0) {
            echo.write(f_back, iseq, w.ih, w.im, w.is, w.ims, tprint);
            echo.free("    temps en arriere !!!");
            echo.free("    cette sequence devrait etre situee a", expected);
            echo.free("    soit ", igap, "  sequences decalees", " ou ", wdur_mn, " mn.", " ou ", wdur_h, " h.");
        }
    }
    return true;
}

}  // namespace

void rheavelmor(TextReader& unit, ResuHeader& h, const EchoSink& echo) {
    read_header(unit, h, echo, h.iselpa.size());
}

void rheavelmor(TextReader& unit, int& ikds, FixedText& title, FixedText& project, FixedText& experiment,
                FixedText& scid, int& scnum, FixedText& fieldnat, FixedText& pathn1, FixedText& pathcal,
                int& iday, int& imonth, int& iyear, int& ih, int& im, int& is, float& dur, int& nbp, float& fdet,
                int& nlis, float& fc, float& fmin, float& fmax, std::span<int> iselpa, int& nbpan, int& nbseq,
                FixedText& bitrate, float& fe, float& fspin, float& ang1, float& ang2) {
    // The texts are read at the caller's lengths.
    ResuHeader h{.title = FixedText(title.len()),
                 .project = FixedText(project.len()),
                 .experiment = FixedText(experiment.len()),
                 .scid = FixedText(scid.len()),
                 .fieldnat = FixedText(fieldnat.len()),
                 .pathn1 = FixedText(pathn1.len()),
                 .pathcal = FixedText(pathcal.len()),
                 .bitrate = FixedText(bitrate.len())};
    pathn1.blank();
    pathcal.blank();
    const std::size_t nflags = std::min<std::size_t>(iselpa.size(), 7);
    read_header(unit, h, EchoSink::standard_output(), nflags);
    ikds = h.ikds;
    title = h.title;
    project = h.project;
    experiment = h.experiment;
    scid = h.scid;
    scnum = h.scnum;
    fieldnat = h.fieldnat;
    pathn1 = h.pathn1;
    pathcal = h.pathcal;
    iday = h.iday;
    imonth = h.imonth;
    iyear = h.iyear;
    ih = h.ih;
    im = h.im;
    is = h.is;
    dur = h.dur;
    nbp = h.nbp;
    fdet = h.fdet;
    nlis = h.nlis;
    fc = h.fc;
    fmin = h.fmin;
    fmax = h.fmax;
    std::copy_n(h.iselpa.begin(), nflags, iselpa.begin());
    nbpan = h.nbpan;
    nbseq = h.nbseq;
    bitrate = h.bitrate;
    fe = h.fe;
    fspin = h.fspin;
    ang1 = h.ang1;
    ang2 = h.ang2;
}

bool rseqvelmor(TextReader& unit, int iseq, int nbpan, ResuWindow& w, const EchoSink& echo) {
    // Nothing of w is touched before the first line of a window is there.
    RecordPanels panels{w.panels};
    return read_window(unit, iseq, nbpan,
                       WindowHead{w.njul, w.iday, w.imonth, w.iyear, w.ih, w.im, w.is, w.ims, w.imicro, w.iano, w.igap},
                       panels, echo);
}

void rseqvelmor(TextReader& unit, int iseq, int& njul, int& iday, int& imonth, int& iyear, int& ih, int& im,
                int& is, int& ims, int& imicro, std::span<float> val, int npdim, int nbpan,
                std::span<FixedText> titles, std::span<int> ncurv, std::span<int> npts, std::span<float> dtres,
                std::span<int> istep, int& igap, int& iano, int& ieof) {
    ArrayPanels panels{val, npdim, titles, ncurv, npts, dtres, istep};
    const bool got = read_window(unit, iseq, nbpan, WindowHead{njul, iday, imonth, iyear, ih, im, is, ims, imicro,
                                                               iano, igap},
                                 panels, EchoSink::standard_output());
    ieof = got ? 0 : 1;
}

}  // namespace rwvelmorlib
