// The parameter dialogue: ten prompts, their echoes and the summary.
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;

namespace {

// A path answer: the whole line, without trailing blanks. A path longer than
// its field is refused with its length rather than cut (a cut path would open
// another file or directory).
void read_path(TextReader& i, FixedText& t, std::string_view what) {
    std::string_view line;
    if (!i.next_line(line)) fatal_io(IoStatus::end_of_file, i);
    const std::size_t end = line.find_last_not_of(' ');
    const std::size_t n = end == std::string_view::npos ? 0 : end + 1;
    if (n > static_cast<std::size_t>(t.len()))
        fatal(std::string(what) + " of " + std::to_string(n) + " characters is too long (at most " +
                  std::to_string(t.len()) + ")",
              where(i));
    t = line.substr(0, n);
}

}  // namespace

void r_inpara_rts(FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc, float& fmin,
                  float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd) {
    static const Layout echo_text = Layout::parse("(1X,A)");
    static const Layout summary =
        Layout::parse("(I4.4,' ',I2.2,' ',I2.2,1X,I2.2,' ',I2.2,' ',F9.6,2X,F8.2,1X,I6,1X,4F6.1,1X,I1)");

    TextWriter& o = out();
    TextReader& i = in();

    o.free("r_inpara:");
    o.line("");

    o.free("File name of L1 data file ? (full path)");
    read_path(i, pathn1, "path of the L1 file");
    o.write(echo_text, pathn1.trimmed());

    o.free("Directory name of calibration files ? (full path)");
    read_path(i, pathcal, "calibration directory");
    o.write(echo_text, pathcal.trimmed());

    o.free("Date (Year month day) ? [2000 09 24]");
    read_free(i, donpos.year, donpos.month, donpos.day);
    o.free(donpos.year, donpos.month, donpos.day);

    o.free("Starting time (hh,mn,ss) ? [15,10,55.0025]");
    read_free(i, donpos.hour, donpos.minute, donposd);
    require_finite(donposd, "the seconds of the starting time (answer 4)", i);
    o.free(donpos.hour, donpos.minute, donposd);

    o.free("Duration (nb of min.) ? [2.10]");
    read_free(i, dur);
    require_finite(dur, "the duration (answer 5)", i);
    o.free(dur);

    o.free("Nb of points of the calibration window ? [2048]");
    read_free(i, nbp);
    o.free(nbp);

    o.free("detrend frequency if special despin ? [0.3]");
    o.free("(O. leads to a classic despin)");
    read_free(i, fdet);
    require_finite(fdet, "the detrend frequency (answer 7)", i);
    o.free(fdet);

    o.free("Cut off frequency for calibration ? [0.1]");
    read_free(i, fc);
    require_finite(fc, "the cut-off frequency (answer 8)", i);
    o.free(fc);

    o.free("fmin, fmax for filtering in Despun system [0.2, 0.]");
    o.free("(0. for fmax leads to set fmax according bit rate)");
    read_free(i, fmin, fmax);
    require_finite(fmin, "fmin (answer 9)", i);
    require_finite(fmax, "fmax (answer 9)", i);
    o.free(fmin, fmax);

    o.free("processing level for .resu file ? [1-6]");
    read_free(i, level);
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

}  // namespace velmor
