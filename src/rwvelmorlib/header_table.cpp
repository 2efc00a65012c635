// The result-file header table shared by the writer and the reader.
#include "header_table.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>

#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/strings.hpp"

namespace rwvelmorlib::detail {

using textfields::FixedText;
using textfields::Layout;
using textfields::TextReader;
using textfields::TextWriter;

namespace {

// The value layouts, parsed once.
struct Layouts {
    // Used for reading only; text values are written as whole lines.
    Layout text = Layout::parse("(A)");
    Layout i3 = Layout::parse("(I3)");
    // Eight columns for the counts, where the data set and spacecraft numbers have three.
    Layout i8 = Layout::parse("(I8)");
    Layout e = Layout::parse("(E14.6)");
    Layout e2 = Layout::parse("(2E14.6)");
};
// The static local is built on the first call, so no other static object's initialisation order
// matters, and the reference stays valid for the rest of the program.
const Layouts& layouts() {
    static const Layouts l;
    return l;
}

// A value line of the header. A number too wide for its field is written as
// asterisks, as the format gives it (a duration of more than 99999.99
// minutes, a count of more than 8 digits), and the run goes on: the readers
// take such a field back as not representable. No header value can shift
// the columns of another: each has its own line or its own columns.
template <class... T>
void write_value(TextWriter& unit, const Layout& f, const T&... v) {
    unit.write(f, v...);
}

using textfields::IoStatus;

// A value line held as asterisks: what the writer's format gives for a value
// too wide for its field.
bool all_asterisks(std::string_view line) {
    // An empty or blank line must not count as asterisks, so at least one has to be seen.
    bool any = false;
    for (char c : line) {
        if (c == '*') any = true;
        else if (c != ' ') return false;
    }
    return any;
}

// The line with its asterisks as blanks (blank fields of a formatted read are 0).
std::string blanked(std::string line) {
    // Works on its own copy, so the line kept by the source is unchanged. Characters are replaced
    // and not removed, which keeps every other field in its columns.
    for (char& c : line)
        if (c == '*') c = ' ';
    return line;
}

// Writes the text line of a member without its trailing blanks (trim) or at
// its full length.
template <FixedText ResuHeader::*M, bool trim>
void write_text(TextWriter& unit, const ResuHeader& h, std::size_t) {
    // The member and the trimming are template arguments, so each instance is a plain function
    // whose address fits the write slot of a table row.
    unit.line(trim ? trimmed((h.*M).view()) : (h.*M).view());
}
template <FixedText ResuHeader::*M>
IoStatus read_text_m(KeepLast& unit, ResuHeader& h) {
    return textfields::try_read(unit, layouts().text, h.*M);
}

// wide selects the eight-column layout over the three-column one. In three columns 999 fits and
// 1000 comes out as asterisks, which read_int takes back as 0 with a flag.
template <int ResuHeader::*M, bool wide>
void write_int(TextWriter& unit, const ResuHeader& h, std::size_t) {
    write_value(unit, wide ? layouts().i8 : layouts().i3, h.*M);
}
// field: the asterisks flag of the member; 0 for a count that the layout of
// the file depends on, which must read as a number.
template <int ResuHeader::*M, unsigned field>
IoStatus read_int(KeepLast& unit, ResuHeader& h) {
    // Read in free form, so the number may stand anywhere on the line and need not keep the
    // writer's columns.
    const IoStatus st = textfields::try_read_free(unit, h.*M);
    // unit.last() still holds the line that just failed, because no other line has been read
    // since. A line with any other character besides asterisks and blanks keeps its error.
    if (st == IoStatus::conversion_error && field != 0 && all_asterisks(unit.last())) {
        h.*M = 0;
        // The flag tells this 0 apart from a 0 that was really in the file. It is OR-ed in, so
        // flags set by earlier rows survive.
        h.asterisks |= field;
        return IoStatus::ok;
    }
    return st;
}

template <float ResuHeader::*M>
void write_real(TextWriter& unit, const ResuHeader& h, std::size_t) {
    write_value(unit, layouts().e, h.*M);
}
// Unlike the integer reader, this has no fallback: a line that does not convert is reported to the
// caller as it is.
template <float ResuHeader::*M>
IoStatus read_real(KeepLast& unit, ResuHeader& h) {
    return textfields::try_read_free(unit, h.*M);
}

// Two members share one line, 14 columns each, written and read back in the same order.
template <float ResuHeader::*A, float ResuHeader::*B>
void write_pair(TextWriter& unit, const ResuHeader& h, std::size_t) {
    write_value(unit, layouts().e2, h.*A, h.*B);
}
template <float ResuHeader::*A, float ResuHeader::*B>
IoStatus read_pair(KeepLast& unit, ResuHeader& h) {
    return textfields::try_read_free(unit, h.*A, h.*B);
}

void write_date(TextWriter& unit, const ResuHeader& h, std::size_t) {
    // The fixed parts put the duration in columns 34 to 41, which read_date relies on. 5 March
    // 1999, 07:08:09 and 12.5 minutes give " 05 03 1999   07:08:09  duration=   12.50 mn.".
    static const Layout f = Layout::parse("(I3.2,I3.2,I5,3X,I2.2,':',I2.2,':',I2.2,'  duration=',F8.2,' mn.')");
    write_value(unit, f, h.iday, h.imonth, h.iyear, h.ih, h.im, h.is, h.dur);
}
IoStatus read_date(KeepLast& unit, ResuHeader& h) {
    // The same columns as in write_date, with the colons and the duration label skipped by
    // position (1X, 1X, 11X). A change to either layout has to be made in both.
    static const Layout f = Layout::parse("(I3.2,I3.2,I5,3X,I2.2,1X,I2.2,1X,I2.2,11X,F8.2)");
    const IoStatus st = textfields::try_read(unit, f, h.iday, h.imonth, h.iyear, h.ih, h.im, h.is, h.dur);
    const std::string& line = unit.last();
    // Only a conversion failure on a line with an asterisk gets a second try; success and all
    // other conditions are returned unchanged.
    if (st != IoStatus::conversion_error || line.find('*') == std::string::npos) return st;
    // Fields of asterisks: the duration (columns 34 to 41) as NaN, the date
    // and time fields as 0.
    constexpr std::size_t dur_at = 33, dur_width = 8;
    // The length test comes first because substr throws when its start lies beyond the end of the
    // line.
    const bool dur_stars = line.size() > dur_at && line.substr(dur_at, dur_width).find('*') != std::string::npos;
    const bool date_stars = line.substr(0, dur_at).find('*') != std::string::npos;
    // Reads the saved text again with the asterisks blanked, taking no further line from the
    // source. Fields that were legible get their real values, so an overflowed duration does not
    // cost the date.
    const IoStatus again =
        textfields::try_read_text(blanked(line), f, h.iday, h.imonth, h.iyear, h.ih, h.im, h.is, h.dur);
    // If the line is still unreadable, something besides the asterisks is wrong, and the first
    // status is the one reported.
    if (again != IoStatus::ok) return st;
    if (dur_stars) {
        // The blanked field has just been read as 0, which would pass for a real duration, so it
        // is replaced by NaN.
        h.dur = std::numeric_limits<float>::quiet_NaN();
        h.asterisks |= ResuHeader::field_dur;
    }
    // One flag covers all six date and time fields; it does not say which of them was overwritten.
    if (date_stars) h.asterisks |= ResuHeader::field_start;
    return IoStatus::ok;
}

void write_flags(TextWriter& unit, const ResuHeader& h, std::size_t nflags) {
    static const Layout f = Layout::parse("(7I3)");
    // The layout has room for seven flags, so a larger nflags is cut to 7.
    write_value(unit, f, std::span<const int>(h.iselpa.data(), std::min<std::size_t>(nflags, 7)));
}
// Reads into a local array and copies to the header only on success, so a failed read leaves
// h.iselpa as it was.
IoStatus read_flags(KeepLast& unit, ResuHeader& h) {
    // The file always holds seven flags.
    int flags[7] = {0, 0, 0, 0, 0, 0, 0};
    IoStatus st = textfields::try_read_free(unit, std::span<int>(flags));
    // One asterisk is enough here, unlike in read_int, because a single flag can overflow while
    // its neighbours stay legible.
    if (st == IoStatus::conversion_error && unit.last().find('*') != std::string::npos) {
        // Flags of asterisks in their 3 columns read as 0.
        static const Layout f = Layout::parse("(7I3)");
        // The failed free-form read may have stored some flags already, so they are cleared before
        // the second try.
        std::fill_n(flags, 7, 0);
        // This try goes by columns, since in free form a blanked flag would vanish and shift the
        // ones after it. "  1***  0  1  0  0  0" gives 1, 0, 0, 1, 0, 0, 0.
        if (textfields::try_read_text(blanked(unit.last()), f, std::span<int>(flags)) != IoStatus::ok) return st;
        h.asterisks |= ResuHeader::field_iselpa;
        st = IoStatus::ok;
    }
    if (st == IoStatus::ok) std::copy_n(flags, 7, h.iselpa.begin());
    return st;
}

}  // namespace

// The last entry has to stay "END COMMENTS", because the reader skips lines until it meets that
// text. The entry count is part of the type and is repeated in the header's declaration, so adding
// a line means changing both.
const std::array<std::string_view, 18> comment_block = {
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

using H = ResuHeader;
using E = const EchoSink&;
using N = std::size_t;

// The row order is the line order of the file, for writing and reading alike, so moving a row
// changes the format. The panel count must stay at index 16, the value of panel_count_row. The
// spacecraft number must come before the last row, whose label depends on it: with scnum 5 or more
// the far label is used. A row that gives no item count has 0, which exempts text lines and the
// date line from the strict count.
const std::array<HeaderRow, 22> header_rows = {{
    {"Kestal Data Set number:", "", write_int<&H::ikds, false>, read_int<&H::ikds, H::field_ikds>,
     [](E e, const H& h, N) { e.free("Kestal data set Number : ", h.ikds); }, 1},
    {"Full Title:", "", write_text<&H::title, true>, read_text_m<&H::title>,
     [](E e, const H& h, N) { e.free("Full Title: ", h.title.trimmed()); }},
    {"Project:", "", write_text<&H::project, true>, read_text_m<&H::project>,
     [](E e, const H& h, N) { e.free("Project   : ", h.project.trimmed()); }},
    {"Experiment:", "", write_text<&H::experiment, true>, read_text_m<&H::experiment>,
     [](E e, const H& h, N) { e.free("Experiment: ", h.experiment.trimmed()); }},
    {"Spacecraft ID:", "", write_text<&H::scid, true>, read_text_m<&H::scid>,
     [](E e, const H& h, N) { e.free("S/C ID: ", h.scid); }},
    {"Spacecraft number:", "", write_int<&H::scnum, false>, read_int<&H::scnum, H::field_scnum>,
     [](E e, const H& h, N) { e.free("S/C # : ", h.scnum); }, 1},
    {"Field Nature:", "", write_text<&H::fieldnat, false>, read_text_m<&H::fieldnat>,
     [](E e, const H& h, N) { e.free("Field Nat : ", h.fieldnat.trimmed()); }},
    {"Input data file:", "", write_text<&H::pathn1, true>, read_text_m<&H::pathn1>,
     [](E e, const H& h, N) {
         // The path goes out in an echo call of its own, separate from its caption.
         e.free("Data from: ");
         e.free(h.pathn1.trimmed());
     }},
    {"Directory of calibration data:", "", write_text<&H::pathcal, true>, read_text_m<&H::pathcal>,
     [](E e, const H& h, N) {
         e.free("Calib files: ");
         e.free(h.pathcal.trimmed());
     }},
    {"Date, time and duration asked:", "", write_date, read_date,
     [](E e, const H& h, N) {
         // The echo takes the values from h, so after a read a duration that was asterisks appears
         // here as NaN.
         e.free("asked date :          ", h.iday, h.imonth, h.iyear);
         e.free("asked time/duration : ", h.ih, h.im, h.is, h.dur);
     }},
    {"Number of points for the windows:", "", write_int<&H::nbp, true>, read_int<&H::nbp, H::field_nbp>,
     [](E e, const H& h, N) { e.free("nbp  :", h.nbp); }, 1},
    {"Detrend frequency for special despin:", "", write_real<&H::fdet>, read_real<&H::fdet>, nullptr, 1},
    {"Number of points for the detrend:", "", write_int<&H::nlis, true>, read_int<&H::nlis, H::field_nlis>, nullptr, 1},
    {"Frequency cut-off for the calibration:", "", write_real<&H::fc>, read_real<&H::fc>,
     [](E e, const H& h, N) { e.free("cut-off : ", h.fc); }, 1},
    {"Frequency bouds for the filtering in fixed system:", "", write_pair<&H::fmin, &H::fmax>,
     read_pair<&H::fmin, &H::fmax>, [](E e, const H& h, N) { e.free("filter  : ", h.fmin, h.fmax); }, 2},
    {"Panels asked:", "", write_flags, read_flags,
     [](E e, const H& h, N n) {
         // The same limit of seven as in write_flags, so the echo shows no more flags than a line
         // can hold.
         e.free("iselpa  : ", std::span<const int>(h.iselpa.data(), std::min<std::size_t>(n, 7)));
     }, 7},
    {"Number of panels per window:", "", write_int<&H::nbpan, true>, read_int<&H::nbpan, 0>,
     [](E e, const H& h, N) { e.free("nbpan   : ", h.nbpan); }, 1},
    {"Number of windows:", "", write_int<&H::nbseq, true>, read_int<&H::nbseq, H::field_nbseq>,
     [](E e, const H& h, N) { e.free("nbseq   : ", h.nbseq); }, 1},
    {"Bit Rate:", "", write_text<&H::bitrate, false>, read_text_m<&H::bitrate>,
     [](E e, const H& h, N) { e.free("Bitrate : ", h.bitrate); }},
    {"Sampled Frequency:", "", write_real<&H::fe>, read_real<&H::fe>,
     [](E e, const H& h, N) { e.free("Samp. f.: ", h.fe); }, 1},
    {"Spin Frequency:", "", write_real<&H::fspin>, read_real<&H::fspin>,
     [](E e, const H& h, N) { e.free("Spin  f.: ", h.fspin); }, 1},
    {"R. Asc. and Dec. of Spin axis in GEI:", "Geographic Longitude and Latitude :", write_pair<&H::ang1, &H::ang2>,
     read_pair<&H::ang1, &H::ang2>, [](E e, const H& h, N) { e.free("sra,sdec: ", h.ang1, h.ang2); }, 2},
}};

}  // namespace rwvelmorlib::detail
