// Writer of the result file velmor.resu.
// Lines go out through the caller's TextWriter, which buffers them in large
// blocks; nothing here flushes, since only the order of the lines matters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "header_table.hpp"
#include "window_table.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/strings.hpp"

namespace rwvelmorlib {

using textfields::FixedText;
using textfields::Layout;
using textfields::TextWriter;

namespace {

// The counter of the positional form (one file at a time).
PanelCounter panel_counter;

using detail::separator;
using detail::trimmed;

void label(TextWriter& unit, std::string_view text) { unit.line(text); }

}  // namespace

void reset_wspavelmor() { panel_counter = PanelCounter{}; }

namespace {

// nflags: how many of the selection flags go on their line.
void write_header(TextWriter& unit, const ResuHeader& h, std::size_t nflags) {
    label(unit, detail::header_start);
    for (std::string_view c : detail::comment_block) unit.line(c);
    unit.line(separator);
    for (const detail::HeaderRow& row : detail::header_rows) {
        label(unit, row.label_for(h));
        row.write(unit, h, nflags);
    }
    label(unit, detail::header_end);
}

// A text at its own length.
FixedText text_of(std::string_view v) { return FixedText(static_cast<int>(v.size()), v); }

}  // namespace

void wheavelmor(TextWriter& unit, const ResuHeader& h) { write_header(unit, h, h.iselpa.size()); }

void wheavelmor(TextWriter& unit, int ikds, std::string_view title, std::string_view project,
                std::string_view experiment, std::string_view scid, int scnum, std::string_view fieldnat,
                std::string_view pathn1, std::string_view pathcal, int iday, int imonth, int iyear, int ih,
                int im, int is, float dur, int nbp, float fdet, int nlis, float fc, float fmin, float fmax,
                std::span<const int> iselpa, int nbpan, int nbseq, std::string_view bitrate, float fe,
                float fspin, float ang1, float ang2) {
    ResuHeader h{.ikds = ikds,
                 .title = text_of(title),
                 .project = text_of(project),
                 .experiment = text_of(experiment),
                 .scid = text_of(scid),
                 .scnum = scnum,
                 .fieldnat = text_of(fieldnat),
                 .pathn1 = text_of(pathn1),
                 .pathcal = text_of(pathcal),
                 .iday = iday,
                 .imonth = imonth,
                 .iyear = iyear,
                 .ih = ih,
                 .im = im,
                 .is = is,
                 .dur = dur,
                 .nbp = nbp,
                 .fdet = fdet,
                 .nlis = nlis,
                 .fc = fc,
                 .fmin = fmin,
                 .fmax = fmax,
                 .iselpa = {},
                 .nbpan = nbpan,
                 .nbseq = nbseq,
                 .bitrate = text_of(bitrate),
                 .fe = fe,
                 .fspin = fspin,
                 .ang1 = ang1,
                 .ang2 = ang2};
    // Seven flags; a shorter array gives what it holds.
    const std::size_t nflags = std::min<std::size_t>(iselpa.size(), 7);
    std::copy_n(iselpa.begin(), nflags, h.iselpa.begin());
    write_header(unit, h, nflags);
}

void wshevelmor(TextWriter& unit, int iseq, int njul00, int iday, int imonth, int iyear, int iano, int ih,
                int im, int is, int ims, int imicro, std::string_view datim) {
    static const Layout f_w2 = Layout::parse("('START OF WINDOW#',I4)");

    unit.line(separator);
    unit.write(f_w2, iseq);
    const detail::WindowHeadValues v{&njul00, &iday, &imonth, &iyear, &ih, &im, &is, &ims, &imicro, &iano, datim};
    for (const auto& row : detail::window_rows) {
        label(unit, row.label_for(v));
        row.write(unit, v);
    }
}

void wspavelmor(TextWriter& unit, std::span<const int> iselpa, int iseq, int istep, std::string_view title,
                float dt, int ncurv, int n, std::span<const float> x, std::span<const float> y,
                std::span<const float> z) {
    wspavelmor(unit, iselpa, iseq, istep, title, dt, ncurv, n, x, y, z, panel_counter);
}

void wspavelmor(TextWriter& unit, std::span<const int> iselpa, int iseq, int istep, std::string_view title,
                float dt, int ncurv, int n, std::span<const float> x, std::span<const float> y,
                std::span<const float> z, PanelCounter& pc) {
    static const Layout f_p2 = Layout::parse("('START OF WINDOW#',I6,'/PANNEL#',I2,' data')");
    static const Layout f_p14 = Layout::parse("('END OF WINDOW#',I6,'/PANNEL#',I2,' data')");

    // A step without a flag in the array (below 1 or past its end) is not selected.
    if (istep < 1 || static_cast<std::size_t>(istep) > iselpa.size()) return;
    if (iselpa[static_cast<std::size_t>(istep - 1)] == 0) return;

    // Never read past the caller's arrays.
    if (n > 0 && (static_cast<std::size_t>(n) > x.size() || static_cast<std::size_t>(n) > y.size() ||
                  static_cast<std::size_t>(n) > z.size()))
        textfields::stop("WSPAVELMOR     *** ABORTED ! N ABOVE ARRAY SIZE         ***");

    if (iseq == pc.isep) ++pc.kpan;
    else pc.kpan = 1;

    unit.line(separator);
    unit.write(f_p2, iseq, pc.kpan);
    const detail::PanelHeadValues v{&istep, nullptr, title, &dt, &ncurv, &n};
    for (const auto& row : detail::panel_rows) {
        label(unit, row.label);
        row.write(unit, v);
    }
    label(unit, detail::data_label);
    if (n <= 0) {
        // No points: one empty line stands in place of the data lines.
        unit.line("");
    } else {
        // The (3E14.5) lines through the dedicated editor: the same bytes.
        const auto k = static_cast<std::size_t>(n);
        unit.lines_3e14_5(x.first(k), y.first(k), z.first(k));
    }
    unit.write(f_p14, iseq, pc.kpan);

    pc.isep = iseq;
}

void weofvelmor(TextWriter& unit) { unit.line("END OF FILE"); }

}  // namespace rwvelmorlib
