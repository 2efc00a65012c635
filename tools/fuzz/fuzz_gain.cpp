// The calibration file reader and the gain look-up on arbitrary file
// contents: r_califile into caller tables, then gainant on the same file
// (which loads it into its own tables) at a spread of frequencies.
//
// Input: the first line holds "fe f1 f2 ..." (the sampling frequency and up
// to eight frequencies to look up; unreadable numbers take defaults); the
// rest is the calibration file.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "gainantlib/gainantlib.hpp"
#include "textfields/fixedtext.hpp"

using textfields::FixedText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

struct Asks {
    float fe = 128.0f;
    std::vector<float> f{0.0f, 0.25f, 1.0f, 5.0f, 15.0f, 31.9f, 64.0f, 1e30f};
};

Asks parse_asks(std::string_view line) {
    Asks a;
    std::string s(line.substr(0, 400));
    const char* p = s.c_str();
    char* end = nullptr;
    const float fe = std::strtof(p, &end);
    if (end == p) return a;
    a.fe = fe;
    std::vector<float> f;
    for (p = end; f.size() < 8; p = end) {
        const float v = std::strtof(p, &end);
        if (end == p) break;
        f.push_back(v);
    }
    if (!f.empty()) a.f = f;
    return a;
}

// Checks a gain of axis ix at f against the caller tables read from the
// same file: for a table whose frequencies never decrease, the gain lies
// between the rows around f (the end rows outside the table); for a table of
// finite values it is finite.
void check_gain(int ix, float f, std::complex<float> g, const std::vector<int>& ncal, const std::vector<float>& freq,
                const std::vector<float>& preal, const std::vector<float>& pimag) {
    const int n = ncal[static_cast<size_t>(ix - 1)];
    if (n < 1 || n > gainantlib::maxrow) FUZZ_FAIL();
    const size_t b = static_cast<size_t>(ix - 1) * gainantlib::maxrow;
    bool finite = true, ordered = true;
    for (int i = 0; i < n; ++i) {
        const size_t k = b + static_cast<size_t>(i);
        finite = finite && std::isfinite(freq[k]) && std::isfinite(preal[k]) && std::isfinite(pimag[k]);
        if (i > 0) ordered = ordered && freq[k - 1] <= freq[k];
    }
    if (finite && std::isfinite(f) && !(std::isfinite(g.real()) && std::isfinite(g.imag()))) {
        std::fprintf(stderr, "axis %d, f=%g: gain (%g, %g) from a finite table\n", ix, static_cast<double>(f),
                     static_cast<double>(g.real()), static_cast<double>(g.imag()));
        FUZZ_FAIL();
    }
    if (!finite || !ordered || std::isnan(f)) return;
    // The rows around f: lo is the last row at or below f, hi the row after.
    // At or below the first frequency the first row answers, at or above
    // the last the last row (the first test wins when both hold).
    size_t lo = b, hi = b;
    if (f <= freq[b]) {
        lo = hi = b;
    } else if (f >= freq[b + static_cast<size_t>(n - 1)]) {
        lo = hi = b + static_cast<size_t>(n - 1);
    } else {
        size_t i = b + 1;
        while (!(freq[i] > f)) ++i;
        lo = i - 1;
        hi = i;
    }
    auto between = [](float v, float a, float c) {
        const float lo_v = std::min(a, c), hi_v = std::max(a, c);
        const float tol = 1.0e-6f * std::max(std::fabs(lo_v), std::fabs(hi_v));
        return v >= lo_v - tol && v <= hi_v + tol;
    };
    if (!between(g.real(), preal[lo], preal[hi]) || !between(g.imag(), pimag[lo], pimag[hi])) {
        std::fprintf(stderr, "axis %d, f=%g: gain (%g, %g) outside rows %g (%g, %g) and %g (%g, %g)\n", ix,
                     static_cast<double>(f), static_cast<double>(g.real()), static_cast<double>(g.imag()),
                     static_cast<double>(freq[lo]), static_cast<double>(preal[lo]), static_cast<double>(pimag[lo]),
                     static_cast<double>(freq[hi]), static_cast<double>(preal[hi]), static_cast<double>(pimag[hi]));
        FUZZ_FAIL();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // gainant loads its file again only when the path changes: two files
    // used in turn make it load every input.
    static fuzz::ScratchFile files[2] = {fuzz::ScratchFile("cal_a"), fuzz::ScratchFile("cal_b")};
    static int turn = 0;
    turn ^= 1;

    std::string_view contents;
    const Asks a = parse_asks(fuzz::first_line(fuzz::as_text(data, size), contents));
    const std::string& path = files[turn].write(contents);

    std::vector<int> ncal(3, -1);
    std::vector<float> freq(gainantlib::table_size), preal(gainantlib::table_size), pimag(gainantlib::table_size);
    // The caller-table reading on one input in four (gainant reads the same
    // file into its own tables on every input anyway).
    static unsigned count = 0;
    const bool direct = (count++ % 4) == 0;
    const bool read_ok = !direct || fuzz::guarded([&] { gainantlib::r_califile(path, ncal, freq, preal, pimag); });
    if (direct && read_ok) {
        for (int n : ncal)
            if (n < 0 || n > gainantlib::maxrow) FUZZ_FAIL();
    }

    const FixedText pathfil(255, path);
    bool file_refused = false;
    for (int ix = 0; ix <= 4 && !file_refused; ++ix) {
        for (float f : a.f) {
            std::complex<float> g;
            textfields::ProcessExit how{};
            const bool ok = fuzz::guarded([&] { g = gainantlib::gainant(f, ix, pathfil, a.fe); }, how);
            // A file the reader refuses is refused again on every call: once is enough.
            if (!ok && (how.status != 0 || how.message.rfind("R_CALIFILE", 0) == 0)) file_refused = true;
            if (direct && !read_ok && ok) FUZZ_FAIL();  // the file cannot be refused by one reader only
            if (ok && direct && read_ok) check_gain(ix, f, g, ncal, freq, preal, pimag);
            if (ok) {
                float mod = 0.0f, pha = 0.0f;
                gainantlib::modpha(g, mod, pha);
                if (std::isfinite(g.real()) && std::isfinite(g.imag()) && std::isfinite(mod) &&
                    (pha < -180.0f || pha > 180.0f))
                    FUZZ_FAIL();
            }
            if (!ok) break;  // a stop ends what this axis can answer
        }
    }
    return 0;
}
