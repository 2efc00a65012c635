// The result-file reader on arbitrary file contents: rheavelmor, then
// rseqvelmor window after window until the end of the file. Then a round
// trip: a header, windows and panels made from the same bytes are written
// with wheavelmor, wshevelmor, wspavelmor and weofvelmor, read back with
// rheavelmor and rseqvelmor, and every value must come back as written (at
// the precision of its field). Then the tools' reading of the same file:
// ResuReader in program and strict mode, and the dataset builder in both
// modes (see check_tool_reading).
//
// Input: the result file itself (and the bytes the round trip draws from).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "fuzz_common.hpp"
#include "fuzz_dataset.hpp"
#include "rwvelmorlib/resu_error.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"

using textfields::FixedText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

using rwvelmorlib::EchoSink;
using rwvelmorlib::ResuHeader;
using rwvelmorlib::ResuWindow;
using textfields::Layout;

// What a value written with layout `f` reads back as (the text, converted).
float as_written(const Layout& f, float v) {
    const std::string t = textfields::format(f, v);
    return std::strtof(t.c_str(), nullptr);
}

bool same(float got, float want) { return (std::isnan(got) && std::isnan(want)) || got == want; }

// A float from the bytes: mostly ordinary magnitudes, sometimes extremes
// and non-finite values (result files may hold them).
float any_float(FuzzedDataProvider& p) {
    switch (p.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return p.ConsumeFloatingPoint<float>();
        case 1: return std::nanf("");
        case 2: return p.ConsumeBool() ? INFINITY : -INFINITY;
        default: return p.ConsumeFloatingPointInRange<float>(-1.0e6f, 1.0e6f);
    }
}

// A text of printable characters without trailing blanks, as the writer
// writes it (trailing blanks are not part of a text line).
std::string any_text(FuzzedDataProvider& p, size_t max) {
    std::string t = p.ConsumeRandomLengthString(max);
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '.';
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

int in(FuzzedDataProvider& p, int lo, int hi) { return p.ConsumeIntegralInRange<int>(lo, hi); }

struct Panel {
    int istep, ncurv, n;
    std::string title;
    float dt;
    std::vector<float> x, y, z;
};
struct Window {
    int njul00, iday, imonth, iyear, iano, ih, im, is, ims, imicro;
    std::string datim;
    std::vector<Panel> panels;
};

void round_trip(FuzzedDataProvider& p) {
    static fuzz::ScratchFile file("resu_rt");
    static const Layout e6 = Layout::parse("(E14.6)");
    static const Layout e5 = Layout::parse("(E14.5)");
    static const Layout f82 = Layout::parse("(F8.2)");

    // Every integer within the width of its field.
    ResuHeader h;
    h.ikds = in(p, -99, 999);
    h.title = any_text(p, 255);
    h.project = any_text(p, 255);
    h.experiment = any_text(p, 255);
    h.scid = any_text(p, 255);
    h.scnum = in(p, -99, 999);
    h.fieldnat = any_text(p, 32);
    h.pathn1 = any_text(p, 255);
    h.pathcal = any_text(p, 255);
    h.iday = in(p, 0, 99);
    h.imonth = in(p, 0, 99);
    h.iyear = in(p, 0, 9999);
    h.ih = in(p, 0, 99);
    h.im = in(p, 0, 99);
    h.is = in(p, 0, 99);
    h.dur = p.ConsumeFloatingPointInRange<float>(-9999.0f, 99999.0f);
    h.nbp = in(p, -9999999, 99999999);
    h.fdet = any_float(p);
    h.nlis = in(p, -9999999, 99999999);
    h.fc = any_float(p);
    h.fmin = any_float(p);
    h.fmax = any_float(p);
    for (int& f : h.iselpa) f = in(p, 0, 1);
    const int nwin = in(p, 0, 3);
    const int nbpan = in(p, 0, 3);
    h.nbpan = nbpan;
    h.nbseq = in(p, 0, 99999999);
    h.bitrate = any_text(p, 32);
    h.fe = any_float(p);
    h.fspin = any_float(p);
    h.ang1 = any_float(p);
    h.ang2 = any_float(p);

    std::vector<Window> wins(static_cast<size_t>(nwin));
    for (Window& w : wins) {
        w.njul00 = in(p, -18262, 99999);
        w.iday = in(p, 0, 99);
        w.imonth = in(p, 0, 99);
        w.iyear = in(p, 0, 9999);
        w.iano = in(p, -9999, 99999);
        w.ih = in(p, 0, 99);
        w.im = in(p, 0, 99);
        w.is = in(p, 0, 99);
        w.ims = in(p, 0, 999);
        w.imicro = in(p, 0, 999);
        w.datim = any_text(p, 40);
        w.panels.resize(static_cast<size_t>(nbpan));
        for (Panel& pn : w.panels) {
            pn.istep = in(p, 1, 7);
            pn.ncurv = in(p, 0, 3);
            pn.n = in(p, 0, 16);
            pn.title = any_text(p, 80);
            pn.dt = any_float(p);
            for (std::vector<float>* v : {&pn.x, &pn.y, &pn.z}) {
                v->resize(static_cast<size_t>(pn.n));
                for (float& f : *v) f = any_float(p);
            }
        }
    }

    // Every panel is selected (its own flag set), so that each one is written.
    {
        textfields::TextWriter out;
        if (!out.create(file.path())) std::abort();
        rwvelmorlib::reset_wspavelmor();
        rwvelmorlib::wheavelmor(out, h);
        for (size_t k = 0; k < wins.size(); ++k) {
            const Window& w = wins[k];
            const int iseq = static_cast<int>(k) + 1;
            rwvelmorlib::wshevelmor(out, iseq, w.njul00, w.iday, w.imonth, w.iyear, w.iano, w.ih, w.im, w.is,
                                    w.ims, w.imicro, w.datim);
            for (const Panel& pn : w.panels) {
                std::array<int, 7> sel{};
                sel[static_cast<size_t>(pn.istep - 1)] = 1;
                rwvelmorlib::wspavelmor(out, sel, iseq, pn.istep, pn.title, pn.dt, pn.ncurv, pn.n, pn.x, pn.y,
                                        pn.z);
            }
        }
        rwvelmorlib::weofvelmor(out);
        out.close();
    }

    static textfields::TextReader unit;
    if (!unit.open(file.path())) FUZZ_FAIL();
    ResuHeader g;
    textfields::ProcessExit how{};
    if (!fuzz::guarded([&] { rwvelmorlib::rheavelmor(unit, g, EchoSink::discard()); }, how)) {
        std::fprintf(stderr, "round trip: header not read back: %s\n", how.message.c_str());
        FUZZ_FAIL();
    }
    auto text_eq = [](const textfields::FixedText& t, const textfields::FixedText& u) {
        return t.trimmed() == u.trimmed();
    };
    if (g.ikds != h.ikds || !text_eq(g.title, h.title) || !text_eq(g.project, h.project) ||
        !text_eq(g.experiment, h.experiment) || !text_eq(g.scid, h.scid) || g.scnum != h.scnum ||
        !text_eq(g.fieldnat, h.fieldnat) || !text_eq(g.pathn1, h.pathn1) || !text_eq(g.pathcal, h.pathcal))
        FUZZ_FAIL();
    if (g.iday != h.iday || g.imonth != h.imonth || g.iyear != h.iyear || g.ih != h.ih || g.im != h.im ||
        g.is != h.is || !same(g.dur, as_written(f82, h.dur)) || g.nbp != h.nbp || g.nlis != h.nlis)
        FUZZ_FAIL();
    if (!same(g.fdet, as_written(e6, h.fdet)) || !same(g.fc, as_written(e6, h.fc)) ||
        !same(g.fmin, as_written(e6, h.fmin)) || !same(g.fmax, as_written(e6, h.fmax)) ||
        !same(g.fe, as_written(e6, h.fe)) || !same(g.fspin, as_written(e6, h.fspin)) ||
        !same(g.ang1, as_written(e6, h.ang1)) || !same(g.ang2, as_written(e6, h.ang2)))
        FUZZ_FAIL();
    if (g.iselpa != h.iselpa || g.nbpan != h.nbpan || g.nbseq != h.nbseq || !text_eq(g.bitrate, h.bitrate))
        FUZZ_FAIL();

    for (size_t k = 0; k <= wins.size(); ++k) {
        ResuWindow r;
        bool got = false;
        if (!fuzz::guarded([&] { got = rwvelmorlib::rseqvelmor(unit, static_cast<int>(k) + 1, nbpan, r,
                                                               EchoSink::discard()); },
                           how)) {
            std::fprintf(stderr, "round trip: window %zu not read back: %s\n", k + 1, how.message.c_str());
            FUZZ_FAIL();
        }
        if (k == wins.size()) {
            if (got) FUZZ_FAIL();  // the end line follows the last window
            break;
        }
        if (!got) FUZZ_FAIL();
        const Window& w = wins[k];
        const int njul = w.njul00 < 0 ? w.njul00 + 18262 : w.njul00;
        if (r.njul != njul || r.iday != w.iday || r.imonth != w.imonth || r.iyear != w.iyear || r.ih != w.ih ||
            r.im != w.im || r.is != w.is || r.ims != w.ims || r.imicro != w.imicro || r.iano != w.iano)
            FUZZ_FAIL();
        if (r.panels.size() != w.panels.size()) FUZZ_FAIL();
        for (size_t j = 0; j < w.panels.size(); ++j) {
            const Panel& pn = w.panels[j];
            const rwvelmorlib::ResuPanel& q = r.panels[j];
            if (q.istep != pn.istep || q.ncurv != pn.ncurv || q.npts != pn.n || !(q.title.trimmed() == pn.title) ||
                !same(q.dtres, as_written(e5, pn.dt)))
                FUZZ_FAIL();
            const std::vector<float>* want[3] = {&pn.x, &pn.y, &pn.z};
            const std::vector<float>* have[3] = {&q.x, &q.y, &q.z};
            for (int c = 0; c < 3; ++c) {
                if (have[c]->size() != static_cast<size_t>(pn.n)) FUZZ_FAIL();
                for (int i = 0; i < pn.n; ++i) {
                    // Curves past the declared count read as 0.
                    const float expect = c < pn.ncurv ? as_written(e5, (*want[c])[static_cast<size_t>(i)]) : 0.0f;
                    if (!same((*have[c])[static_cast<size_t>(i)], expect)) FUZZ_FAIL();
                }
            }
        }
    }
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A ResuError names the file it was opened on, a condition with a name and
// a text; its line lies within the file.
void check_error(const rwvelmorlib::ResuError& e, const std::string& path, long long lines) {
    if (e.file != path || rwvelmorlib::condition_name(e.condition).empty() || std::string(e.what()).empty())
        FUZZ_FAIL();
    if (e.line < 0 || e.line > lines + 1) FUZZ_FAIL();
}

// Everything ResuReader gives of a file, or the error it ended with.
struct ToolReading {
    bool ok = false;
    bool has_header = false;
    ResuHeader h;
    std::vector<ResuWindow> windows;
    std::vector<std::string> warnings;
};

ToolReading read_with(const std::string& path, bool strict, long long lines) {
    ToolReading r;
    try {
        rwvelmorlib::ResuReader reader(path, rwvelmorlib::ReadRules{.strict = strict});
        r.has_header = reader.read_header(r.h);
        if (r.has_header) {
            ResuWindow w;
            while (reader.read_window(w)) {
                // Every panel holds its points in each of the three curves.
                for (const rwvelmorlib::ResuPanel& pn : w.panels) {
                    if (pn.npts < 0 || pn.x.size() != static_cast<size_t>(pn.npts) || pn.y.size() != pn.x.size() ||
                        pn.z.size() != pn.x.size() || pn.ncurv < 0 || pn.ncurv > 3)
                        FUZZ_FAIL();
                    if (strict)
                        for (const std::vector<float>* v : {&pn.x, &pn.y, &pn.z})
                            for (float f : *v)
                                if (!std::isfinite(f)) FUZZ_FAIL();
                }
                if (r.windows.size() < 64) r.windows.push_back(w);
            }
        }
        r.warnings = reader.warnings();
        r.ok = true;
    } catch (const rwvelmorlib::ResuError& e) {
        check_error(e, path, lines);
    }
    return r;
}

// The tools' reading of the file: ResuReader and the dataset builder, in
// program and strict mode. Nothing but a ResuError may come out of them (any
// other exception ends the target). Strict reading refuses more, never
// less, and what it accepts reads the same in program mode. A dataset that
// is built holds in each variable the values its dimensions say, and one
// window entry for each window read.
void check_tool_reading(const std::string& path, long long lines) {
    const ToolReading prog = read_with(path, false, lines);
    const ToolReading strict = read_with(path, true, lines);
    if (strict.ok) {
        if (!prog.ok || prog.has_header != strict.has_header || prog.windows.size() != strict.windows.size() ||
            prog.warnings != strict.warnings)
            FUZZ_FAIL();
        for (size_t k = 0; k < strict.windows.size(); ++k) {
            const ResuWindow& a = prog.windows[k];
            const ResuWindow& b = strict.windows[k];
            if (a.njul != b.njul || a.iyear != b.iyear || a.imonth != b.imonth || a.iday != b.iday ||
                a.ih != b.ih || a.im != b.im || a.is != b.is || a.ims != b.ims || a.imicro != b.imicro ||
                a.igap != b.igap || a.iano != b.iano || a.panels.size() != b.panels.size())
                FUZZ_FAIL();
            for (size_t j = 0; j < a.panels.size(); ++j) {
                const rwvelmorlib::ResuPanel& p = a.panels[j];
                const rwvelmorlib::ResuPanel& q = b.panels[j];
                if (p.istep != q.istep || p.ncurv != q.ncurv || p.npts != q.npts || !same_bits(p.dtres, q.dtres))
                    FUZZ_FAIL();
                for (size_t i = 0; i < p.x.size(); ++i)
                    if (!same_bits(p.x[i], q.x[i]) || !same_bits(p.y[i], q.y[i]) || !same_bits(p.z[i], q.z[i]))
                        FUZZ_FAIL();
            }
        }
    }

    const datasetlib::Provenance prov{"fuzz_resu", 0};
    for (const bool strict_mode : {false, true}) {
        const ToolReading& r = strict_mode ? strict : prog;
        try {
            const datasetlib::Dataset ds = datasetlib::build(path, prov, datasetlib::Options{.strict = strict_mode});
            // The builder reads with the same reader: it cannot accept what the reader refused.
            if (!r.ok || ds.counts.has_header != r.has_header) FUZZ_FAIL();
            if (r.windows.size() < 64 && ds.counts.windows != static_cast<long long>(r.windows.size()))
                FUZZ_FAIL();
            fuzz::check_dataset_lengths(ds);
            if (ds.warnings != r.warnings) FUZZ_FAIL();
        } catch (const rwvelmorlib::ResuError& e) {
            check_error(e, path, lines);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        FuzzedDataProvider p(data, size);
        round_trip(p);
    }
    static fuzz::ScratchFile file("resu");
    const std::string& path = file.write(fuzz::as_text(data, size));
    {
        const std::string_view all = fuzz::as_text(data, size);
        check_tool_reading(path, static_cast<long long>(std::count(all.begin(), all.end(), '\n')));
    }
    // One reader for all inputs, opened again on each: its read buffer is
    // then allocated once, not for every input.
    static textfields::TextReader unit;
    if (!unit.open(path)) FUZZ_FAIL();

    int ikds = 0, scnum = 0, iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0, nbp = 0, nlis = 0;
    int nbpan = 0, nbseq = 0;
    float dur = 0, fdet = 0, fc = 0, fmin = 0, fmax = 0, fe = 0, fspin = 0, ang1 = 0, ang2 = 0;
    FixedText title(255), project(80), experiment(20), scid(8), fieldnat(64), pathn1(255), pathcal(100);
    FixedText bitrate(32);
    // Room for five flags only: the reader must not store the sixth and seventh.
    std::vector<int> iselpa(5 + 2, -99);
    const std::span<int> flags(iselpa.data(), 5);
    if (!fuzz::guarded([&] {
            rwvelmorlib::rheavelmor(unit, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal,
                                    iday, imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, flags,
                                    nbpan, nbseq, bitrate, fe, fspin, ang1, ang2);
        }))
        return 0;
    if (iselpa[5] != -99 || iselpa[6] != -99) FUZZ_FAIL();

    // Arrays for at most 4 panels of 64 points; the header's panel count is
    // what the caller passes, as a reading program would.
    constexpr int npdim = 4, maxpts = 64;
    std::vector<float> val(3 * npdim * maxpts + 3, -1.0f);  // 3 guard values past the end
    std::vector<FixedText> titles(npdim, FixedText(64));
    std::vector<int> ncurv(npdim), npts(npdim), istep(npdim);
    std::vector<float> dtres(npdim);
    for (int iseq = 1; iseq <= 50; ++iseq) {
        int njul = 0, ims = 0, imicro = 0, igap = 0, iano = 0, ieof = -1;
        const std::span<float> v(val.data(), 3 * npdim * maxpts);
        const bool ok = fuzz::guarded([&] {
            rwvelmorlib::rseqvelmor(unit, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, v, npdim, nbpan,
                                    titles, ncurv, npts, dtres, istep, igap, iano, ieof);
        });
        for (size_t k = val.size() - 3; k < val.size(); ++k)
            if (val[k] != -1.0f) FUZZ_FAIL();
        if (!ok || ieof != 0) break;
        if (iseq == 1 && igap != 0) FUZZ_FAIL();
    }
    return 0;
}
