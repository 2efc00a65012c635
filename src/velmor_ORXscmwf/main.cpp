// velmor_ORXscmwf: calibrates the search-coil waveforms of an L1 file into
// velmor.resu. Parameters are answered on standard input; the only arguments
// are --help and --version. The program is the engine's console face: it
// holds the dialogue, runs the engine with its console on standard output and
// the result file in the current directory, and ends the process as the
// outcome says.
#include <csignal>
#include <new>
#include <stdexcept>
#include <string>

#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/command.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace {

constexpr const char* usage =
    "usage: velmor_ORXscmwf < ANSWERS\n"
    "  calibrates the search-coil waveforms of an L1 file into ./velmor.resu; without arguments it\n"
    "  asks ten answers on standard input, one a line: the L1 file, the directory of the calibration\n"
    "  files, the start date (year month day), the start time (hour minute seconds), the duration in\n"
    "  minutes, the points of a window, the detrend frequency, the calibration cut-off frequency,\n"
    "  fmin fmax of the band filter and the processing level (1 to 6; 0 or below: the whole chain)\n"
    "  --help      this text\n"
    "  --version   the version\n";

// The console of the engine on the process's standard output and error (a
// failed write there is the engine's write diagnostic naming that output).
class ProgramConsole : public velmor::Sink {
public:
    void console(std::string_view text) override { textfields::TextWriter::standard_output().raw(text); }
    void console_error(std::string_view text) override { textfields::TextWriter::standard_error().raw(text); }
};

// The banner and the dialogue on standard input, into a request.
velmor::Request ask() {
    velmor::banner();
    velmor::Answers a;
    velmor::r_inpara_rts(a.indata, a.pathn1, a.pathcal, a.fdet, a.fc, a.fmin, a.fmax, a.nbp, a.dur, a.level,
                         a.donpos, a.donposd);
    velmor::Request rq;
    rq.l1 = std::string(a.pathn1.trimmed());
    rq.caldir = std::string(a.pathcal.trimmed());
    rq.year = a.donpos.year, rq.month = a.donpos.month, rq.day = a.donpos.day;
    rq.hour = a.donpos.hour, rq.minute = a.donpos.minute, rq.seconds = a.donposd;
    rq.minutes = a.dur;
    rq.nbp = a.nbp;
    rq.fdet = a.fdet, rq.fc = a.fc, rq.fmin = a.fmin, rq.fmax = a.fmax;
    rq.level = a.level;
    rq.dialogue = false;  // printed above
    return rq;
}

}  // namespace

int main(int argc, char** argv) {
    utilitylib::standard_options(argc, argv, "velmor_ORXscmwf", usage);
    if (argc > 1) utilitylib::usage_error("velmor_ORXscmwf", std::string("unknown argument ") + argv[1]);
    // A closed pipe on standard output or a file-size limit must not kill
    // the run without a word: with the signals ignored the write fails with
    // EPIPE or EFBIG and ends in the write diagnostic naming the output.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        const velmor::Request rq = ask();
        ProgramConsole console;
        velmor::ResuFileSink file("velmor.resu");
        velmor::Sink* sinks[] = {&console, &file};
        const velmor::Outcome o = velmor::calibrate(rq, sinks);
        if (o.kind == velmor::Outcome::Kind::fatal) textfields::fatal_text(o.text);
        // The status line or the stop text, after standard output is flushed.
        textfields::stop(o.text);
    } catch (const std::bad_alloc&) {
        // Memory runs out in the dialogue (a huge line): one line.
        textfields::fatal("out of memory");
    } catch (const std::length_error&) {
        textfields::fatal("out of memory");
    }
}
