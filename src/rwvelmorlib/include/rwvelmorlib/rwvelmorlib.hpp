// The result file velmor.resu: writer (file header, window headers, panels,
// end line) and reader (file header, then one window with its panels per call).
//
// The writers append complete lines to the result file the caller created
// (TextWriter::create_or_fatal) and keeps open for the run. The readers read
// sequentially from the reader the caller opened on a result file.
//
// Two forms of the file-header and window routines: record-taking ones
// (ResuHeader, ResuWindow) and the positional ones, thin wrappers over them.
// A tool reading a result file:
//
//   rwvelmorlib::ResuHeader h;
//   rwvelmorlib::rheavelmor(reader, h, rwvelmorlib::EchoSink::discard());
//   rwvelmorlib::ResuWindow w;
//   for (int iseq = 1; rwvelmorlib::rseqvelmor(reader, iseq, h.nbpan, w, rwvelmorlib::EchoSink::discard()); ++iseq)
//       use(w.panels[0].x, ...);
//
// Those stop the run on a bad file, as the program does. A tool reads with
// ResuReader instead, which throws ResuError (condition, file, line):
//
//   rwvelmorlib::ResuReader r("velmor.resu", {.strict = true});
//   rwvelmorlib::ResuHeader h;
//   if (r.read_header(h))
//       for (rwvelmorlib::ResuWindow w; r.read_window(w);) use(w);
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rwvelmorlib/resu_error.hpp"

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace rwvelmorlib {

// Processing levels: 1 to max_level keep the panel of that step of the
// chain, 0 and below run the whole chain and keep its last; the program
// refuses a level above (the batch runner and the workflow's schema too).
inline constexpr int max_level = 6;

// ------------------------------------------------------------- records ---

// The file header of a result file. Texts are written as the writer below
// says (most without trailing blanks, field nature and bit rate at their full
// length) and read back whole into texts of these lengths.
struct ResuHeader {
    int ikds = 0;                                   // data set number
    textfields::FixedText title{255};
    textfields::FixedText project{255};
    textfields::FixedText experiment{255};
    textfields::FixedText scid{255};                // spacecraft identifier
    int scnum = 0;                                  // spacecraft number
    textfields::FixedText fieldnat{32};             // field nature
    textfields::FixedText pathn1{255};              // L1 file
    textfields::FixedText pathcal{255};             // calibration directory
    int iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0;  // asked start
    float dur = 0.0f;                               // asked duration, minutes
    int nbp = 0;                                    // points of a window
    float fdet = 0.0f;                              // detrend frequency
    int nlis = 0;                                   // points of the detrend
    float fc = 0.0f, fmin = 0.0f, fmax = 0.0f;      // cut-off, filter band
    std::array<int, 7> iselpa{};                    // panel-selection flags
    int nbpan = 0;                                  // panels per window
    int nbseq = 0;                                  // windows asked
    textfields::FixedText bitrate{32};
    float fe = 0.0f, fspin = 0.0f;                  // sampling and spin frequencies
    float ang1 = 0.0f, ang2 = 0.0f;                 // spin axis (or geographic) angles

    // Values the file holds as asterisks (too wide for their field when
    // written): not representable. Integers read as 0, the duration as NaN.
    enum Field : unsigned {
        field_ikds = 1u << 0, field_scnum = 1u << 1, field_start = 1u << 2, field_dur = 1u << 3,
        field_nbp = 1u << 4, field_nlis = 1u << 5, field_iselpa = 1u << 6, field_nbseq = 1u << 7,
    };
    unsigned asterisks = 0;
};

// One panel of a window as read back.
struct ResuPanel {
    int istep = 0;                   // processing step
    textfields::FixedText title{255};
    float dtres = 0.0f;              // time resolution, seconds
    int ncurv = 0;                   // curves the file declares
    int npts = 0;                    // points per curve
    std::vector<float> x, y, z;      // npts values each; curves past ncurv are 0
    // Lines (from 1) of its step, time-resolution, curve-count and
    // point-count values (ResuReader; 0 from rseqvelmor).
    long long step_line = 0, dt_line = 0, curves_line = 0, npts_line = 0;
};

// One window as read back: its header and its panels.
struct ResuWindow {
    int njul = 0;                    // day count as written (from 2000, or from 1950 before 2000)
    int iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    int iano = 0;                    // anomaly code
    int igap = 0;                    // windows missing before this one (negative: time went back)
    std::vector<ResuPanel> panels;
    // Lines (from 1) of its separator, date and time values (ResuReader; 0 from rseqvelmor).
    long long line = 0, date_line = 0, time_line = 0;
};

// Where a reader sends the echo of what it reads. The program passes standard
// output; a tool printing its own summary passes discard(), and nothing of the
// echo is formatted.
class EchoSink {
public:
    explicit EchoSink(textfields::TextWriter& to) : to_(&to) {}
    static EchoSink standard_output() { return EchoSink(textfields::out()); }
    static EchoSink discard() { return EchoSink(); }

    template <class... T>
    void free(const T&... v) const {
        if (to_) to_->free(v...);
    }
    template <class... T>
    void write(const textfields::Layout& f, const T&... v) const {
        if (to_) to_->write(f, v...);
    }

private:
    EchoSink() = default;
    textfields::TextWriter* to_ = nullptr;
};

// ------------------------------------------------------------- writing ---

// File header, from "START OF FILE HEADER" to "END OF FILE HEADER".
// Title, project, experiment, spacecraft identifier and the two paths are
// written without trailing blanks; field nature and bit rate at full length.
// The spacecraft number chooses the label of the two angles (below 5: spin
// axis right ascension and declination; 5 or more: geographic longitude and
// latitude).
void wheavelmor(textfields::TextWriter& unit, const ResuHeader& h);

// Positional form. iselpa: the seven panel-selection flags (a shorter array
// gives what it holds).
void wheavelmor(textfields::TextWriter& unit, int ikds, std::string_view title, std::string_view project,
                std::string_view experiment, std::string_view scid, int scnum, std::string_view fieldnat,
                std::string_view pathn1, std::string_view pathcal, int iday, int imonth, int iyear, int ih,
                int im, int is, float dur, int nbp, float fdet, int nlis, float fc, float fmin, float fmax,
                std::span<const int> iselpa, int nbpan, int nbseq, std::string_view bitrate, float fe,
                float fspin, float ang1, float ang2);

// Window header. njul00: days since 1 January 2000 (negative before 2000,
// then written as days since 1 January 1950). datim: time tag, written full.
void wshevelmor(textfields::TextWriter& unit, int iseq, int njul00, int iday, int imonth, int iyear, int iano,
                int ih, int im, int is, int ims, int imicro, std::string_view datim);

// One panel of the current window, written only when iselpa(istep) is not 0
// (istep counts from 1). Panels are numbered 1, 2, ... within a window in the
// order they are written. x, y, z hold at least n values each.
void wspavelmor(textfields::TextWriter& unit, std::span<const int> iselpa, int iseq, int istep,
                std::string_view title, float dt, int ncurv, int n, std::span<const float> x,
                std::span<const float> y, std::span<const float> z);

// Window and number of the last panel wspavelmor wrote; both 0 at the start
// of a file.
struct PanelCounter {
    int isep = 0;
    int kpan = 0;
};

// The same with the counter of the caller's file (a writer of its own, as an
// engine's result file, shares nothing with other files).
void wspavelmor(textfields::TextWriter& unit, std::span<const int> iselpa, int iseq, int istep,
                std::string_view title, float dt, int ncurv, int n, std::span<const float> x,
                std::span<const float> y, std::span<const float> z, PanelCounter& counter);

// The end line "END OF FILE".
void weofvelmor(textfields::TextWriter& unit);

// Forgets the panel counter of wspavelmor (window and number of the last
// panel written), as at the start of a run. For callers that write a second
// file in the same process, and for tests.
void reset_wspavelmor();

// ------------------------------------------------------------- reading ---

// Reads the file header written by wheavelmor into h and echoes it into
// `echo`. A file whose first line is not "START OF FILE HEADER" stops the run.
void rheavelmor(textfields::TextReader& unit, ResuHeader& h, const EchoSink& echo);

// Positional form, echo on standard output: returns the values in the order
// and meaning of wheavelmor, the texts read into the caller's texts at their
// lengths. iselpa receives up to seven flags.
void rheavelmor(textfields::TextReader& unit, int& ikds, textfields::FixedText& title,
                textfields::FixedText& project, textfields::FixedText& experiment, textfields::FixedText& scid,
                int& scnum, textfields::FixedText& fieldnat, textfields::FixedText& pathn1,
                textfields::FixedText& pathcal, int& iday, int& imonth, int& iyear, int& ih, int& im, int& is,
                float& dur, int& nbp, float& fdet, int& nlis, float& fc, float& fmin, float& fmax,
                std::span<int> iselpa, int& nbpan, int& nbseq, textfields::FixedText& bitrate, float& fe,
                float& fspin, float& ang1, float& ang2);

// Reads the next window and its nbpan panels into w (w.panels gets nbpan
// entries, or fewer for a window that holds fewer: files of earlier versions
// at levels 5 to 7 have windows without panels). iseq: the window number the caller expects (from 1; window 1 sets
// the time origin of the gap check). A gap or a step back in time is reported
// into `echo`. Returns false when the file ended before a window (w is then
// left as it was).
bool rseqvelmor(textfields::TextReader& unit, int iseq, int nbpan, ResuWindow& w, const EchoSink& echo);

// Positional form, reports on standard output. val holds the curves as
// (curve 1..3, panel 1..npdim, point): value (c, k, i) is
// val[(c-1) + 3*(k-1) + 3*npdim*(i-1)]. titles, ncurv, npts, dtres, istep
// receive one entry per panel (step 0 and no points for a panel the window
// does not hold). igap: windows missing before this one
// (negative when time goes backwards). ieof: 1 when the file ended before a
// window (nothing else is set then), else 0.
void rseqvelmor(textfields::TextReader& unit, int iseq, int& njul, int& iday, int& imonth, int& iyear, int& ih,
                int& im, int& is, int& ims, int& imicro, std::span<float> val, int npdim, int nbpan,
                std::span<textfields::FixedText> titles, std::span<int> ncurv, std::span<int> npts,
                std::span<float> dtres, std::span<int> istep, int& igap, int& iano, int& ieof);

// ------------------------------------------------ as a reader takes it ---
// What a reader of a result file takes back of values its writer wrote, for
// a dataset made from a run's own values that must have the times and
// attributes of the dataset of its file.

// The file header as written by wheavelmor and read back: numbers cut to
// the digits of their fields, values too wide for them held as asterisks
// (ResuHeader::asterisks), texts at their lengths.
ResuHeader header_as_read(const ResuHeader& h);
// One warning for each header value held as asterisks, as ResuReader gives.
std::vector<std::string> header_warnings(const ResuHeader& h);
// A panel's time resolution as written (E14.5) and read back.
float resolution_as_read(float dt);
// A sample of a panel's data lines as written (E14.5) and read back, by
// the data-line reader's own decoding.
float sample_as_read(float v);

// The windows missing before each window of a series, counted as the
// readers count them (ResuWindow::igap): window 1 sets the time origin, each
// later window's place is its start over the window length (points times
// the time resolution as read, from its panel; none: no gap).
class GapCount {
public:
    // njul00: days since 1 January 2000 (as wshevelmor takes it).
    int next(int iseq, int njul00, int ih, int im, int is, int ims, bool has_panel, int npts, float dt_as_read);

private:
    long long jul0_ = 0, itms0_ = 0;
};

// ----------------------------------------------------- reading in tools ---

struct ReadRules {
    // Refuse what the program's writer cannot have written, before using it:
    // data lines that are not three full 14-column numbers (empty, short,
    // blank or cut fields, NaN, infinities), point counts larger than the file
    // could hold, curve counts outside 0 to 3, a time resolution of more than
    // a day. Off: the data lines are read by the program's own rules.
    bool strict = false;
};

// The data lines of one window as the strict rules take them, their values
// not yet decoded: the text a caller may decode on another thread than the
// one reading the file (decode_data_lines).
struct ResuDataLines {
    struct Panel {
        std::size_t panel = 0;       // index in the window's panels
        std::size_t curves = 0;      // curves the panel keeps (0 to 3); the others read as 0
        std::size_t count = 0;       // lines held
        long long first_line = 0;    // line (from 1) of the first of them
        std::size_t offset = 0;      // where they start in `text`
    };
    static constexpr std::size_t line_size = 42;   // three fields of 14 columns
    std::vector<Panel> panels;
    std::string text;                // the lines one after the other, line_size characters each
    std::string file;                // the file, for the error

    void clear() {
        panels.clear();
        text.clear();
    }
};

// Decodes the lines into the panels they belong to (x, y, z of each become
// its lines' values); panels null: only checks them. The first line that is
// not three finite numbers of 14 columns, as the writer writes them, is a
// ResuError (bad_data_line) naming it.
void decode_data_lines(const ResuDataLines& lines, std::vector<ResuPanel>* panels);

// A result file read by a tool: every bad file is a ResuError naming the
// file and the line, nothing is printed and nothing ends the process. Beyond
// the program's reader it checks what a dataset needs: the window dates and
// times, the panels' steps (at most one panel per step), points and time
// resolutions, and the "END OF FILE" line. A window's panels are read when a
// panel follows its header (the header's panel count says 1 also at the
// levels that write none). Windows are numbered 1, 2, ... in file order and
// their gap is counted from this file's own first window.
class ResuReader {
public:
    // Opens the file; ResuError (line 0) when it cannot be opened.
    explicit ResuReader(const std::string& path, ReadRules rules = {});
    ~ResuReader();
    ResuReader(const ResuReader&) = delete;
    ResuReader& operator=(const ResuReader&) = delete;

    // Reads the file header. False when the file holds only the end line
    // (what a run that accepted no window leaves).
    bool read_header(ResuHeader& h);
    // Reads the next window; false after the last one.
    bool read_window(ResuWindow& w);
    // As read_window, but under the strict rules the panels' data lines are
    // left as text in `lines` (their x, y, z empty) for decode_data_lines,
    // which the caller may run elsewhere; without them the values are read
    // at once and `lines` stays empty. When it throws, `lines` holds the data
    // lines of the window read before the fault: a bad one among them comes
    // first in the file, and is the error to report (decode_data_lines(lines,
    // nullptr) throws it).
    bool read_window_lines(ResuWindow& w, ResuDataLines& lines);

    // One line each: the header values held as asterisks (not representable).
    const std::vector<std::string>& warnings() const;
    const std::string& path() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace rwvelmorlib
