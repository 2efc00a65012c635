// The parameter dialogue: ten prompts, their echoes and the summary.
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

using namespace textfields;

void r_inpara_rts(FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc, float& fmin,
                  float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd) {
    static const Layout text_answer = Layout::parse("(A)");
    static const Layout echo_text = Layout::parse("(1X,A)");
    static const Layout summary =
        Layout::parse("(I4.4,' ',I2.2,' ',I2.2,1X,I2.2,' ',I2.2,' ',F9.6,2X,F8.2,1X,I6,1X,4F6.1,1X,I1)");

    TextWriter& o = out();
    TextReader& i = in();

    o.free("r_inpara:");
    o.line("");

    o.free("File name of L1 data file ? (full path)");
    read(i, text_answer, pathn1);
    o.write(echo_text, pathn1.trimmed());

    o.free("Directory name of calibration files ? (full path)");
    read(i, text_answer, pathcal);
    o.write(echo_text, pathcal.trimmed());

    o.free("Date (Year month day) ? [2000 09 24]");
    read_free(i, donpos.year, donpos.month, donpos.day);
    o.free(donpos.year, donpos.month, donpos.day);

    o.free("Starting time (hh,mn,ss) ? [15,10,55.0025]");
    read_free(i, donpos.hour, donpos.minute, donposd);
    o.free(donpos.hour, donpos.minute, donposd);

    o.free("Duration (nb of min.) ? [2.10]");
    read_free(i, dur);
    o.free(dur);

    o.free("Nb of points of the calibration window ? [2048]");
    read_free(i, nbp);
    o.free(nbp);

    o.free("detrend frequency if special despin ? [0.3]");
    o.free("(O. leads to a classic despin)");
    read_free(i, fdet);
    o.free(fdet);

    o.free("Cut off frequency for calibration ? [0.1]");
    read_free(i, fc);
    o.free(fc);

    o.free("fmin, fmax for filtering in Despun system [0.2, 0.]");
    o.free("(0. for fmax leads to set fmax according bit rate)");
    read_free(i, fmin, fmax);
    o.free(fmin, fmax);

    o.free("processing level for .resu file ? [1-5]");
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
