// velmor_ORXscmwf: calibrates the search-coil waveforms of an L1 file into
// velmor.resu. Parameters are answered on standard input.
#include <csignal>
#include <new>
#include <stdexcept>

#include "textfields/process.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

int main() {
    // A closed pipe on standard output or a file-size limit must not kill
    // the run without a word: with the signals ignored the write fails with
    // EPIPE or EFBIG and ends in the write diagnostic naming the output.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        static velmor::RunState rs;
        velmor::run(rs);
    } catch (const std::bad_alloc&) {
        // Memory runs out anywhere (a huge line, a huge table): one line.
        textfields::fatal("out of memory");
    } catch (const std::length_error&) {
        textfields::fatal("out of memory");
    }
}
