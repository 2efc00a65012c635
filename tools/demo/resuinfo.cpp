// velmor_resuinfo FILE: what a result file holds (windows, panels, steps,
// time span, anomaly codes, RMS of each curve), read with the result-file
// reader.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/command.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;
using textfields::Layout;

namespace {
constexpr const char* usage =
    "usage: velmor_resuinfo FILE\n"
    "  what a result file (velmor.resu) holds: windows, panels, steps, time span, anomaly codes and\n"
    "  the RMS of each curve\n"
    "  --help      this text\n"
    "  --version   the version\n";
}  // namespace

int main(int argc, char** argv) {
    auto& o = textfields::out();
    utilitylib::standard_options(argc, argv, "velmor_resuinfo", usage);
    utilitylib::end_on_interrupt("velmor_resuinfo");
    if (argc != 2) utilitylib::usage_error("velmor_resuinfo", argc < 2 ? "no result file given" : "one result file only");
    if (argv[1][0] == '-' && argv[1][1] != '\0') utilitylib::usage_error("velmor_resuinfo", std::string("unknown option ") + argv[1]);
    const std::string path = argv[1];
    textfields::TextReader r;
    if (!r.open(path)) {
        textfields::err().line("velmor_resuinfo: cannot open " + path);
        return 1;
    }
    // The summary only wants its own lines on standard output: the reader's echo is dropped.
    const rwvelmorlib::EchoSink quiet = rwvelmorlib::EchoSink::discard();
    rwvelmorlib::ResuHeader h;
    struct Window {
        FixedText start{29};
        int iano = 0;
        std::vector<int> steps;
        std::vector<std::string> titles;
        std::vector<int> npts;
        std::vector<float> dt;
        std::vector<std::array<double, 3>> rms;
    };
    std::vector<Window> windows;
    rwvelmorlib::rheavelmor(r, h, quiet);
    rwvelmorlib::ResuWindow rw;
    for (int iseq = 1; iseq <= h.nbseq && rwvelmorlib::rseqvelmor(r, iseq, h.nbpan, rw, quiet); ++iseq) {
        Window w;
        utilitylib::encode_datiso(rw.iyear, rw.imonth, rw.iday, rw.ih, rw.im, rw.is, rw.ims, rw.imicro, w.start);
        w.iano = rw.iano;
        for (const rwvelmorlib::ResuPanel& p : rw.panels) {
            w.steps.push_back(p.istep);
            w.titles.push_back(p.title.str());
            w.npts.push_back(p.npts);
            w.dt.push_back(p.dtres);
            std::array<double, 3> s{0, 0, 0};
            for (int i = 0; i < p.npts; ++i) {
                const double v[3] = {p.x[i], p.y[i], p.z[i]};
                for (int c = 0; c < 3; ++c) s[c] += v[c] * v[c];
            }
            for (auto& x : s) x = p.npts > 0 ? std::sqrt(x / p.npts) : 0.0;
            w.rms.push_back(s);
        }
        windows.push_back(std::move(w));
    }
    static const Layout win = Layout::parse("('  window',I4,'  ',A27,'  anomaly',I3,'  rms x, y, z:',3F11.5)");
    o.line("result file:   " + path);
    o.line("title:         " + h.title.str());
    o.line("data file:     " + h.pathn1.str());
    o.line("calibration:   " + h.pathcal.str());
    o.line("windows:       " + std::to_string(windows.size()) + " of " + std::to_string(h.nbseq) + " asked, " +
           std::to_string(h.nbpan) + " panel(s) per window, " + std::to_string(h.nbp) + " points each");
    if (!windows.empty()) {
        const Window& last = windows.back();
        FixedText end(29);
        const double span = last.npts.empty() ? 0.0 : last.npts[0] * static_cast<double>(last.dt[0]);
        utilitylib::addsecdbl_datiso(last.start.view(), span, end);
        o.line("time span:     " + windows.front().start.str() + " to " + end.str());
        for (size_t k = 0; k < windows.front().steps.size(); ++k)
            o.line("panel " + std::to_string(k + 1) + ":       step " + std::to_string(windows.front().steps[k]) +
                   ", " + windows.front().titles[k]);
        for (size_t i = 0; i < windows.size(); ++i) {
            const auto& w = windows[i];
            const std::array<double, 3> z{0, 0, 0};
            const auto& s = w.rms.empty() ? z : w.rms[0];
            o.write(win, static_cast<int>(i + 1), w.start, w.iano, static_cast<float>(s[0]),
                    static_cast<float>(s[1]), static_cast<float>(s[2]));
        }
    }
    o.flush();
    return 0;
}
