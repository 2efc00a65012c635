// The parameter dialogue: ten prompts, their echoes and the summary. The
// answers come from standard input (the program) or from a request (the
// engine, which echoes the same dialogue on its console).
#include <cmath>

#include "textfields/io.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;

namespace {

// A path answer: the whole line, without trailing blanks. A path longer than
// its field is refused with its length rather than cut (a cut path would open
// another file or directory).
void too_long(std::size_t n, const FixedText& t, std::string_view what, std::string_view name, long long line) {
    fatal_at(std::string(what) + " of " + std::to_string(n) + " characters is too long (at most " +
                 std::to_string(t.len()) + ")",
             name, line);
}

void read_path(TextReader& i, FixedText& t, std::string_view what) {
    std::string_view line;
    if (!i.next_line(line)) fatal_io(IoStatus::end_of_file, i);
    const std::size_t end = line.find_last_not_of(' ');
    const std::size_t n = end == std::string_view::npos ? 0 : end + 1;
    if (n > static_cast<std::size_t>(t.len())) too_long(n, t, what, i.name(), i.line_number());
    t = line.substr(0, n);
}

// Answers read from standard input, each as the program reads it.
struct InputAnswers {
    TextReader& i;
    void path(FixedText& t, std::string_view what) { read_path(i, t, what); }
    void date(Donpos& d) { read_free(i, d.year, d.month, d.day); }
    void time(Donpos& d, double& s) {
        read_free(i, d.hour, d.minute, s);
        require_finite(s, "the seconds of the starting time (answer 4)", i);
    }
    void real(float& v, std::string_view what) {
        read_free(i, v);
        require_finite(v, what, i);
    }
    void integer(int& v) { read_free(i, v); }
    void band(float& fmin, float& fmax) {
        read_free(i, fmin, fmax);
        require_finite(fmin, "fmin (answer 9)", i);
        require_finite(fmax, "fmax (answer 9)", i);
    }
};

// Answers of a request, taken in the dialogue's order.
struct RequestAnswers {
    const Request& r;
    int paths = 0, reals = 0, integers = 0;  // answers of each kind taken
    void path(FixedText& t, std::string_view what) {
        std::string_view v = paths++ == 0 ? std::string_view(r.l1) : std::string_view(r.caldir);
        const std::size_t end = v.find_last_not_of(' ');
        const std::size_t n = end == std::string_view::npos ? 0 : end + 1;
        if (n > static_cast<std::size_t>(t.len())) too_long(n, t, what, "the request", 0);
        t = v.substr(0, n);
    }
    void date(Donpos& d) { d.year = r.year, d.month = r.month, d.day = r.day; }
    // A value that is not finite is refused as the dialogue refuses it.
    static void finite(double v, std::string_view what) {
        if (std::isfinite(v)) return;
        fatal(std::string("non-finite value ") + (std::isnan(v) ? "NaN" : v > 0 ? "Inf" : "-Inf") + " for " +
                  std::string(what),
              "the request");
    }
    void time(Donpos& d, double& s) {
        d.hour = r.hour, d.minute = r.minute, s = r.seconds;
        finite(s, "the seconds of the starting time (answer 4)");
    }
    void real(float& v, std::string_view what) {
        const float in_order[] = {r.minutes, r.fdet, r.fc};
        v = in_order[reals++];
        finite(v, what);
    }
    void integer(int& v) { v = integers++ == 0 ? r.nbp : r.level; }
    void band(float& fmin, float& fmax) {
        fmin = r.fmin, fmax = r.fmax;
        finite(fmin, "fmin (answer 9)");
        finite(fmax, "fmax (answer 9)");
    }
};

template <class Source>
void dialogue(Source& src, FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc,
              float& fmin, float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd) {
    static const Layout echo_text = Layout::parse("(1X,A)");
    static const Layout summary =
        Layout::parse("(I4.4,' ',I2.2,' ',I2.2,1X,I2.2,' ',I2.2,' ',F9.6,2X,F8.2,1X,I6,1X,4F6.1,1X,I1)");

    TextWriter& o = out();

    o.free("r_inpara:");
    o.line("");

    o.free("File name of L1 data file ? (full path)");
    src.path(pathn1, "path of the L1 file");
    o.write(echo_text, pathn1.trimmed());

    o.free("Directory name of calibration files ? (full path)");
    src.path(pathcal, "calibration directory");
    o.write(echo_text, pathcal.trimmed());

    o.free("Date (Year month day) ? [2000 09 24]");
    src.date(donpos);
    o.free(donpos.year, donpos.month, donpos.day);

    o.free("Starting time (hh,mn,ss) ? [15,10,55.0025]");
    src.time(donpos, donposd);
    o.free(donpos.hour, donpos.minute, donposd);

    o.free("Duration (nb of min.) ? [2.10]");
    src.real(dur, "the duration (answer 5)");
    o.free(dur);

    o.free("Nb of points of the calibration window ? [2048]");
    src.integer(nbp);
    o.free(nbp);

    o.free("detrend frequency if special despin ? [0.3]");
    o.free("(O. leads to a classic despin)");
    src.real(fdet, "the detrend frequency (answer 7)");
    o.free(fdet);

    o.free("Cut off frequency for calibration ? [0.1]");
    src.real(fc, "the cut-off frequency (answer 8)");
    o.free(fc);

    o.free("fmin, fmax for filtering in Despun system [0.2, 0.]");
    o.free("(0. for fmax leads to set fmax according bit rate)");
    src.band(fmin, fmax);
    o.free(fmin, fmax);

    o.free("processing level for .resu file ? [1-6]");
    src.integer(level);
    o.free(level);

    indata.blank();
    write_text(indata, summary, donpos.year, donpos.month, donpos.day, donpos.hour, donpos.minute, donposd, dur, nbp,
               fdet, fc, fmin, fmax, level);

    o.free(" ");
    o.free("Summary of input parameters:");
    o.free("fichier L1 :");
    o.free(pathn1.trimmed());
    o.free("directory of cal. files :");
    o.free(pathcal.trimmed());
    o.free("Processing parameters :");
    o.free(indata.trimmed());
}

}  // namespace

void r_inpara_rts(FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc, float& fmin,
                  float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd) {
    InputAnswers src{in()};
    dialogue(src, indata, pathn1, pathcal, fdet, fc, fmin, fmax, nbp, dur, level, donpos, donposd);
}

void echo_dialogue(const Request& rq, Answers& a) {
    RequestAnswers src{rq};
    dialogue(src, a.indata, a.pathn1, a.pathcal, a.fdet, a.fc, a.fmin, a.fmax, a.nbp, a.dur, a.level, a.donpos,
             a.donposd);
}

}  // namespace velmor
