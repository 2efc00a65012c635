// velmor_resuinfo FILE: what a result file holds (windows, panels, steps,
// time span, anomaly codes, RMS of each curve), read with the result-file
// reader.
#include <fcntl.h>
#include <unistd.h>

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
#include "utilitylib/dates.hpp"

using textfields::FixedText;
using textfields::Layout;

namespace {

// The reader echoes what it reads on standard output; the summary only wants
// its own lines there.
class QuietStdout {
public:
    QuietStdout() {
        textfields::flush_all();
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        textfields::flush_all();
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    auto& o = textfields::out();
    if (argc != 2) {
        textfields::err().line("usage: velmor_resuinfo FILE");
        return 1;
    }
    const std::string path = argv[1];
    textfields::TextReader r;
    if (!r.open(path)) {
        textfields::err().line("velmor_resuinfo: cannot open " + path);
        return 1;
    }
    int ikds, scnum, iday, imonth, iyear, ih, im, is, nbp, nlis, nbpan, nbseq;
    float dur, fdet, fc, fmin, fmax, fe, fspin, ang1, ang2;
    FixedText title(255), project(255), experiment(255), scid(255), fieldnat(32), pathn1(255), pathcal(255),
        bitrate(32);
    std::vector<int> iselpa(7);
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
    {
        QuietStdout quiet;
        rwvelmorlib::rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday,
                                imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan,
                                nbseq, bitrate, fe, fspin, ang1, ang2);
        const int npdim = nbpan > 0 ? nbpan : 1;
        std::vector<float> val(3 * static_cast<size_t>(npdim) * static_cast<size_t>(nbp > 0 ? nbp : 1));
        std::vector<FixedText> titles(static_cast<size_t>(npdim), FixedText(255));
        std::vector<int> ncurv(npdim), npts(npdim), istep(npdim);
        std::vector<float> dtres(npdim);
        for (int iseq = 1; iseq <= nbseq; ++iseq) {
            int njul, wday, wmonth, wyear, wh, wm, ws, ims, imicro, igap, iano, ieof;
            rwvelmorlib::rseqvelmor(r, iseq, njul, wday, wmonth, wyear, wh, wm, ws, ims, imicro, val, npdim, nbpan,
                                    titles, ncurv, npts, dtres, istep, igap, iano, ieof);
            if (ieof) break;
            Window w;
            utilitylib::encode_datiso(wyear, wmonth, wday, wh, wm, ws, ims, imicro, w.start);
            w.iano = iano;
            for (int k = 0; k < nbpan; ++k) {
                w.steps.push_back(istep[k]);
                w.titles.push_back(titles[k].str());
                w.npts.push_back(npts[k]);
                w.dt.push_back(dtres[k]);
                std::array<double, 3> s{0, 0, 0};
                for (int i = 0; i < npts[k]; ++i)
                    for (int c = 0; c < 3; ++c) {
                        const double v = val[c + 3 * k + 3 * npdim * i];
                        s[c] += v * v;
                    }
                for (auto& x : s) x = npts[k] > 0 ? std::sqrt(x / npts[k]) : 0.0;
                w.rms.push_back(s);
            }
            windows.push_back(std::move(w));
        }
    }
    static const Layout win = Layout::parse("('  window',I4,'  ',A27,'  anomaly',I3,'  rms x, y, z:',3F11.5)");
    o.line("result file:   " + path);
    o.line("title:         " + title.str());
    o.line("data file:     " + pathn1.str());
    o.line("calibration:   " + pathcal.str());
    o.line("windows:       " + std::to_string(windows.size()) + " of " + std::to_string(nbseq) + " asked, " +
           std::to_string(nbpan) + " panel(s) per window, " + std::to_string(nbp) + " points each");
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
