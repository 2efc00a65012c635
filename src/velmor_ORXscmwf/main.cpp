// velmor_ORXscmwf: calibrates the search-coil waveforms of an L1 file into
// velmor.resu. Parameters are answered on standard input; the only arguments
// are --help and --version. The program is the engine's console face
// (velmor::console_run).
#include <sys/stat.h>
#include <unistd.h>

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

// The result file as this run found it (absent: st_nlink 0). Ctrl-C removes
// it once this run has written it (a file cut half-way is no result), never
// an earlier run's that this run has not touched yet.
constexpr const char* resu_name = "velmor.resu";
struct stat g_resu_before {};

bool touched_by_this_run() {
    struct stat now {};
    if (::stat(resu_name, &now) != 0) return false;
    return g_resu_before.st_nlink == 0 || now.st_ino != g_resu_before.st_ino ||
           now.st_size != g_resu_before.st_size || now.st_mtim.tv_sec != g_resu_before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != g_resu_before.st_mtim.tv_nsec;
}

// Ctrl-C: one line and the status a shell gives it; nothing more is flushed
// (the console is cut where it was).
extern "C" void on_interrupt(int) {
    if (touched_by_this_run()) ::unlink(resu_name);
    static const char line[] = "velmor_ORXscmwf: interrupted\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    ::_exit(130);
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
    if (::stat(resu_name, &g_resu_before) != 0) g_resu_before = {};
    std::signal(SIGINT, on_interrupt);
    return velmor::console_run();
}
