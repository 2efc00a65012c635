// The stitch of two runs (datasetlib::build_continuous) on pairs of result
// files. The pairs are written by the program's writer from the input bytes:
// a window length, a time resolution, the first window of each run and the
// step from window to window (about half a window apart between the runs,
// or anywhere), gaps, a step back in time, the panels of each window and
// their values. Then a few bytes of either file are overwritten, so that
// the readers' refusals are met as well. The stitch and the single-file
// builder of each file run in program and strict mode.
//
// Nothing but a ResuError or a MismatchError may come out (any other
// exception ends the target). A dataset that is built holds in each variable
// the values its dimensions say, and its samples are the ones taken from
// the runs plus the fill.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "fuzz_common.hpp"
#include "fuzz_dataset.hpp"
#include "rwvelmorlib/resu_error.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

int in(FuzzedDataProvider& p, int lo, int hi) { return p.ConsumeIntegralInRange<int>(lo, hi); }

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

float any_dt(FuzzedDataProvider& p) {
    switch (in(p, 0, 7)) {
        case 0: return p.ConsumeFloatingPoint<float>();
        case 1: return p.ConsumeFloatingPointInRange<float>(0.0f, 1.0e-30f);
        case 2: return std::nanf("");
        case 3: return p.ConsumeFloatingPointInRange<float>(1.0f, 1.0e5f);
        default: return p.ConsumeFloatingPointInRange<float>(1.0e-4f, 0.1f);
    }
}

float any_value(FuzzedDataProvider& p) {
    switch (in(p, 0, 9)) {
        case 0: return p.ConsumeFloatingPoint<float>();
        case 1: return std::nanf("");
        default: return p.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
    }
}

// A window's length in microseconds, kept below a year (the writer's dates
// end at year 9999).
double window_us(float dt, int nbp) {
    const double w = static_cast<double>(dt) * nbp * 1e6;
    return std::isfinite(w) && w > 0.0 ? std::min(w, 3.0e13) : 0.0;
}

// One run's result file written from the bytes. `start_us`: its first
// window's start in microseconds from 2000-01-01.
void write_run(FuzzedDataProvider& p, const std::string& path, int nbp, float dt, int level, long long start_us) {
    rwvelmorlib::ResuHeader h;
    h.ikds = 1;
    h.title = "fuzz";
    h.project = "P";
    h.experiment = "E";
    h.scid = "S";
    h.scnum = 1;
    h.fieldnat = "B";
    h.pathn1 = "l1";
    h.pathcal = "cal";
    h.iday = 1;
    h.imonth = 1;
    h.iyear = 2000;
    h.dur = 1.0f;
    h.nbp = nbp;
    h.fdet = 0.1f;
    h.nlis = 3;
    h.fc = 0.2f;
    h.fmin = 0.5f;
    h.fmax = 10.0f;
    h.iselpa = {};
    h.iselpa[static_cast<size_t>(level - 1)] = 1;
    const int nbpan = in(p, 0, 2);
    h.nbpan = nbpan;
    const int nwin = in(p, 0, 6);
    h.nbseq = nwin;
    h.bitrate = "normal";
    h.fe = std::isfinite(1.0f / dt) ? 1.0f / dt : 1.0f;
    h.fspin = 0.25f;

    textfields::TextWriter out;
    if (!out.create(path)) std::abort();
    rwvelmorlib::reset_wspavelmor();
    rwvelmorlib::wheavelmor(out, h);
    long long t = start_us;
    const long long wlen_us = std::llround(window_us(dt, nbp));
    for (int iseq = 1; iseq <= nwin; ++iseq) {
        if (iseq > 1) {
            switch (in(p, 0, 5)) {
                case 0: t += p.ConsumeIntegralInRange<long long>(-wlen_us, 4 * wlen_us + 1); break;  // anywhere near
                case 1: t += wlen_us * in(p, 2, 40); break;                                          // a gap
                default: t += wlen_us; break;                                                        // the next window
            }
        }
        const long long us = t < 0 ? 0 : t;
        const long long days = us / 86400000000LL;
        long long rest = us % 86400000000LL;
        int y = 0, m = 0, d = 0;
        civil(days + 10957, y, m, d);
        const int ih = static_cast<int>(rest / 3600000000LL);
        rest %= 3600000000LL;
        const int im = static_cast<int>(rest / 60000000LL);
        rest %= 60000000LL;
        const int is = static_cast<int>(rest / 1000000LL);
        rest %= 1000000LL;
        rwvelmorlib::wshevelmor(out, iseq, static_cast<int>(days), d, m, y, in(p, 0, 3), ih, im, is,
                                static_cast<int>(rest / 1000), static_cast<int>(rest % 1000), "");
        for (int k = 0; k < nbpan; ++k) {
            const int istep = k == 0 ? level : in(p, 1, 7);
            const int npts = in(p, 0, 7) == 0 ? in(p, 0, nbp + 1) : nbp;
            std::vector<float> x(static_cast<size_t>(npts)), yv(x.size()), z(x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                x[i] = any_value(p);
                yv[i] = any_value(p);
                z[i] = any_value(p);
            }
            std::array<int, 7> sel{};
            sel[static_cast<size_t>(istep - 1)] = 1;
            rwvelmorlib::wspavelmor(out, sel, iseq, istep, "panel", dt, 3, npts, x, yv, z);
        }
    }
    rwvelmorlib::weofvelmor(out);
    out.close();
}

// A few bytes of the file overwritten from the input.
void damage(FuzzedDataProvider& p, const std::string& path) {
    const int n = in(p, 0, 3);
    if (n == 0) return;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) std::abort();
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    for (int k = 0; k < n && size > 0; ++k) {
        std::fseek(f, p.ConsumeIntegralInRange<long>(0, size - 1), SEEK_SET);
        const char c = static_cast<char>(p.ConsumeIntegral<unsigned char>());
        std::fputc(c, f);
    }
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file_a("stitch_a");
    static fuzz::ScratchFile file_b("stitch_b");
    FuzzedDataProvider p(data, size);
    const int nbp = in(p, 0, 3) == 0 ? in(p, 0, 40) : 4 * in(p, 4, 16);
    const float dt = any_dt(p);
    const int level = in(p, 1, 7);
    const double wlen = window_us(dt, nbp);
    const long long start_a = p.ConsumeIntegralInRange<long long>(0, 86400000000LL * 400);
    long long start_b = start_a;
    switch (in(p, 0, 3)) {
        case 0: start_b += p.ConsumeIntegralInRange<long long>(-86400000000LL, 86400000000LL); break;
        case 1: start_b += std::llround(wlen / 2) + in(p, -3, 3); break;
        default: start_b += std::llround(wlen / 2); break;
    }
    write_run(p, file_a.path(), nbp, dt, level, start_a);
    write_run(p, file_b.path(), nbp, dt, level, start_b);
    damage(p, file_a.path());
    damage(p, file_b.path());

    const datasetlib::Provenance prov{"fuzz_stitch", 0};
    for (const bool strict : {false, true}) {
        const datasetlib::Options opt{.strict = strict};
        for (const std::string* path : {&file_a.path(), &file_b.path()}) {
            try {
                fuzz::check_dataset_lengths(datasetlib::build(*path, prov, opt));
            } catch (const rwvelmorlib::ResuError&) {
            }
        }
        try {
            const datasetlib::Dataset ds = datasetlib::build_continuous(file_a.path(), file_b.path(), prov, opt);
            fuzz::check_dataset_lengths(ds);
            const datasetlib::Counts& c = ds.counts;
            if (!ds.continuous) FUZZ_FAIL();
            if (c.run_samples_taken[0] + c.run_samples_taken[1] + c.fill_samples != c.samples) FUZZ_FAIL();
        } catch (const rwvelmorlib::ResuError&) {
        } catch (const datasetlib::MismatchError&) {
        }
    }
    return 0;
}
