// velmor_synth: writes a synthetic L1 file, its calibration file and the
// dialogue answers of a calibration run on them.
#include <cstdio>
#include <string>

#include "synth.hpp"
#include "textfields/io.hpp"
#include "utilitylib/command.hpp"

int main(int argc, char** argv) {
    velmor_synth::Config cfg;
    bool help = false;
    std::string err;
    utilitylib::standard_options(argc, argv, "velmor_synth", velmor_synth::usage());
    utilitylib::end_on_interrupt("velmor_synth");   // the files it had begun are removed (synth.cpp)
    if (!velmor_synth::parse_args(argc, argv, cfg, help, err)) utilitylib::usage_error("velmor_synth", err);
    if (help) {
        const std::string u = velmor_synth::usage();
        std::size_t p = 0;
        while (p < u.size()) {
            std::size_t q = u.find('\n', p);
            if (q == std::string::npos) q = u.size();
            textfields::out().line(std::string_view(u).substr(p, q - p));
            p = q + 1;
        }
        textfields::out().flush();
        return 0;
    }
    if (!velmor_synth::generate(cfg, err)) {
        textfields::err().line("velmor_synth: " + err);
        textfields::err().flush();
        return 1;
    }
    textfields::out().line("L1 file:          " + cfg.l1_path);
    textfields::out().line("calibration file: " + velmor_synth::cal_file_path(cfg));
    if (!cfg.answers_path.empty()) textfields::out().line("answers:          " + cfg.answers_path);
    textfields::out().flush();
    return 0;
}
