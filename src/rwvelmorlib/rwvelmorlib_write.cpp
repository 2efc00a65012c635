// Writer of the result file velmor.resu.
// Lines go out through the caller's TextWriter, which buffers them in large
// blocks; nothing here flushes, since only the order of the lines matters.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/strings.hpp"

namespace rwvelmorlib {

using textfields::Layout;
using textfields::TextWriter;

namespace {

// Window and number of the last panel written; both 0 at the start of a run.
struct PanelCounter {
    int isep = 0;
    int kpan = 0;
};
PanelCounter panel_counter;

constexpr std::string_view separator =
    "------------------------------------------------------------------------";

// Text without its trailing blanks.
std::string_view trimmed(std::string_view t) { return t.substr(0, static_cast<std::size_t>(utilitylib::strlen(t))); }

// The comment block that opens the file header: for human readers only;
// the reader skips everything up to "END COMMENTS".
constexpr std::array<std::string_view, 18> comment_block = {
    "START COMMENTS",
    "File type velmor.resu: Result of velmor.exe",
    "Such files hold level N1 or N2 waveform data of a search-coil magnetometer.",
    "The format is common to the processing of ULF magnetic data from several",
    "spacecraft experiments and from a moving ground station.",
    "It lets N1 data and N2 calibrated data be compared, and it can be the N2",
    "input for calibrated waveform plots, spectra, spectrograms, integrated",
    "power or other N3 results.",
    "The file is structured as:",
    "   . a file header: these comments, then the fixed data of the run;",
    "   . several windows, each one a waveform of the time series;",
    "   . each window may hold several data panels, one per level",
    "     of processing selected.",
    "Written by the waveform calibration team of the magnetometer experiment.",
    "Revision history:",
    "   first version 1998-11-16, revised 2001-03-05,",
    "   revised 2005-09-26 and 2007-03-24.",
    "END COMMENTS",
};

void label(TextWriter& unit, std::string_view text) { unit.line(text); }

}  // namespace

void reset_wspavelmor() { panel_counter = PanelCounter{}; }

void wheavelmor(TextWriter& unit, int ikds, std::string_view title, std::string_view project,
                std::string_view experiment, std::string_view scid, int scnum, std::string_view fieldnat,
                std::string_view pathn1, std::string_view pathcal, int iday, int imonth, int iyear, int ih,
                int im, int is, float dur, int nbp, float fdet, int nlis, float fc, float fmin, float fmax,
                std::span<const int> iselpa, int nbpan, int nbseq, std::string_view bitrate, float fe,
                float fspin, float ang1, float ang2) {
    static const Layout f_i3 = Layout::parse("(I3)");
    static const Layout f_i8 = Layout::parse("(I8)");
    static const Layout f_e = Layout::parse("(E14.6)");
    static const Layout f_2e = Layout::parse("(2E14.6)");
    static const Layout f_7i = Layout::parse("(7I3)");
    static const Layout f_date = Layout::parse(
        "(I3.2,I3.2,I5,3X,I2.2,':',I2.2,':',I2.2,'  duration=',F8.2,' mn.')");

    label(unit, "START OF FILE HEADER");
    for (std::string_view c : comment_block) unit.line(c);
    unit.line(separator);
    label(unit, "Kestal Data Set number:");
    unit.write(f_i3, ikds);
    label(unit, "Full Title:");
    unit.line(trimmed(title));
    label(unit, "Project:");
    unit.line(trimmed(project));
    label(unit, "Experiment:");
    unit.line(trimmed(experiment));
    label(unit, "Spacecraft ID:");
    unit.line(trimmed(scid));
    label(unit, "Spacecraft number:");
    unit.write(f_i3, scnum);
    label(unit, "Field Nature:");
    unit.line(fieldnat);
    label(unit, "Input data file:");
    unit.line(trimmed(pathn1));
    label(unit, "Directory of calibration data:");
    unit.line(trimmed(pathcal));
    label(unit, "Date, time and duration asked:");
    unit.write(f_date, iday, imonth, iyear, ih, im, is, dur);
    label(unit, "Number of points for the windows:");
    unit.write(f_i8, nbp);
    label(unit, "Detrend frequency for special despin:");
    unit.write(f_e, fdet);
    label(unit, "Number of points for the detrend:");
    unit.write(f_i8, nlis);
    label(unit, "Frequency cut-off for the calibration:");
    unit.write(f_e, fc);
    label(unit, "Frequency bouds for the filtering in fixed system:");
    unit.write(f_2e, fmin, fmax);
    label(unit, "Panels asked:");
    // Seven flags; a shorter array gives what it holds.
    unit.write(f_7i, iselpa.first(std::min<std::size_t>(iselpa.size(), 7)));
    label(unit, "Number of panels per window:");
    unit.write(f_i8, nbpan);
    label(unit, "Number of windows:");
    unit.write(f_i8, nbseq);
    label(unit, "Bit Rate:");
    unit.line(bitrate);
    label(unit, "Sampled Frequency:");
    unit.write(f_e, fe);
    label(unit, "Spin Frequency:");
    unit.write(f_e, fspin);
    label(unit, scnum < 5 ? "R. Asc. and Dec. of Spin axis in GEI:" : "Geographic Longitude and Latitude :");
    unit.write(f_2e, ang1, ang2);
    label(unit, "END OF FILE HEADER");
}

void wshevelmor(TextWriter& unit, int iseq, int njul00, int iday, int imonth, int iyear, int iano, int ih,
                int im, int is, int ims, int imicro, std::string_view datim) {
    static const Layout f_w2 = Layout::parse("('START OF WINDOW#',I4)");
    static const Layout f_w4 = Layout::parse("(I5,1X,I2.2,1X,I2.2,1X,I4)");
    static const Layout f_w6 = Layout::parse("(3I3.2,2I4,2X,A)");
    static const Layout f_i5 = Layout::parse("(I5)");

    unit.line(separator);
    unit.write(f_w2, iseq);
    // Dates before 2000 are counted from 1 January 1950 so the count stays positive.
    const bool before2000 = njul00 < 0;
    label(unit, before2000 ? "Starting date (nJul50,iday,imonth,iyear):" : "Starting date (nJul00,iday,imonth,iyear):");
    unit.write(f_w4, before2000 ? njul00 + 18262 : njul00, iday, imonth, iyear);
    label(unit, "Starting time (ih, im, is, ims, imicro):");
    unit.write(f_w6, ih, im, is, ims, imicro, datim);
    label(unit, "Wave form anomaly level:");
    unit.write(f_i5, iano);
}

void wspavelmor(TextWriter& unit, std::span<const int> iselpa, int iseq, int istep, std::string_view title,
                float dt, int ncurv, int n, std::span<const float> x, std::span<const float> y,
                std::span<const float> z) {
    static const Layout f_p2 = Layout::parse("('START OF WINDOW#',I6,'/PANNEL#',I2,' data')");
    static const Layout f_p14 = Layout::parse("('END OF WINDOW#',I6,'/PANNEL#',I2,' data')");
    static const Layout f_i8 = Layout::parse("(I8)");
    static const Layout f_e = Layout::parse("(E14.5)");
    static const Layout f_data = Layout::parse("(3E14.5)");

    // A step without a flag in the array (below 1 or past its end) is not selected.
    if (istep < 1 || static_cast<std::size_t>(istep) > iselpa.size()) return;
    if (iselpa[static_cast<std::size_t>(istep - 1)] == 0) return;

    // Never read past the caller's arrays.
    if (n > 0 && (static_cast<std::size_t>(n) > x.size() || static_cast<std::size_t>(n) > y.size() ||
                  static_cast<std::size_t>(n) > z.size()))
        textfields::stop("WSPAVELMOR     *** ABORTED ! N ABOVE ARRAY SIZE         ***");

    PanelCounter& pc = panel_counter;
    if (iseq == pc.isep) ++pc.kpan;
    else pc.kpan = 1;

    unit.line(separator);
    unit.write(f_p2, iseq, pc.kpan);
    label(unit, "Processing step:");
    unit.write(f_i8, istep);
    label(unit, "Title:");
    unit.line(trimmed(title));
    label(unit, "Time resolution (s):");
    unit.write(f_e, dt);
    label(unit, "Number of curves:");
    unit.write(f_i8, ncurv);
    label(unit, "Number of points per curves:");
    unit.write(f_i8, n);
    label(unit, "Curves data:");
    if (n <= 0) {
        // No points: one empty line stands in place of the data lines.
        unit.line("");
    } else {
        for (int i = 0; i < n; ++i) unit.write(f_data, x[static_cast<std::size_t>(i)],
                                               y[static_cast<std::size_t>(i)], z[static_cast<std::size_t>(i)]);
    }
    unit.write(f_p14, iseq, pc.kpan);

    pc.isep = iseq;
}

void weofvelmor(TextWriter& unit) { unit.line("END OF FILE"); }

}  // namespace rwvelmorlib
