// velmor_ORXscmwf: calibrates the search-coil waveforms of an L1 file into
// velmor.resu. Parameters are answered on standard input; the only arguments
// are --help and --version. The program is the engine's console face
// (velmor::console_run).
#include <csignal>
#include <string>

#include "utilitylib/command.hpp"
#include "velmor_ORXscmwf/console_face.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    utilitylib::standard_options(argc, argv, "velmor_ORXscmwf", usage);
    if (argc > 1) utilitylib::usage_error("velmor_ORXscmwf", std::string("unknown argument ") + argv[1]);
    // A closed pipe on standard output or a file-size limit must not kill
    // the run without a word: with the signals ignored the write fails with
    // EPIPE or EFBIG and ends in the write diagnostic naming the output.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return velmor::console_run();
}
