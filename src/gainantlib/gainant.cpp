// Antenna gain look-up (gainant) and modulus/phase of a gain (modpha).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "gainantlib/gainantlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace gainantlib {

using textfields::out;

namespace {

// Tables and bookkeeping kept by gainant for the whole run.
struct GainState {
    std::array<float, table_size> freq{};
    std::array<float, table_size> preal{};
    std::array<float, table_size> pimag{};
    std::array<int, maxaxis> ncal{};
    // Per axis: the frequencies never decrease, so the first row above f can
    // be found by bisection (a table out of order keeps the linear search).
    std::array<bool, maxaxis> ordered{};
    // Per axis: the highest frequency of the table (the last row's in an
    // ordered table), for the check that the table reaches fe/2.
    std::array<float, maxaxis> ftop{};
    // Per axis: the row found by the last look-up. A spectrum asks for
    // frequencies in order (rising, then falling for the negative ones), so
    // the next answer is usually that row or a neighbour.
    std::array<int, maxaxis> hint{};
    int icall = 0;
    bool loaded = false;  // tables match pathfilp
    // Path last loaded, without trailing blanks (kept whole, so that a path
    // is never cut and then found different on every call).
    std::string pathfilp;
};

GainState g_state;
thread_local Calibration* t_calibration = nullptr;

// Failure reports, kept out of the look-up's fast path.
[[noreturn, gnu::cold, gnu::noinline]] void stop_no_rows(int ix) {
    out().free("*** gainant: no calibration rows for axis", ix);
    textfields::stop("GAINANT        *** ABORTED ! FREQ. NOT FOUND IN CALIFILE***");
}

[[noreturn, gnu::cold, gnu::noinline]] void stop_table_too_short(float fe, float fmax) {
    out().free("***/ FE=", fe);
    out().free("***/ FMAX IN TABLE =", fmax);
    out().free("    impossible !");
    out().free("premature termination");
    textfields::stop("GAINANT        *** ABORTED ! FE > FMAX CAL              ***");
}

// True when the text, trailing blanks removed, equals `ref` (itself without
// trailing blanks). Compares the significant characters and checks that the
// rest is blank, with block compares instead of a character loop.
constexpr std::array<char, 256> blanks = [] {
    std::array<char, 256> b{};
    b.fill(' ');
    return b;
}();

bool same_path(const textfields::FixedText& p, const std::string& ref) {
    const size_t n = ref.size();
    const size_t len = static_cast<size_t>(p.len());
    if (len < n) return false;
    const char* d = p.data();
    if (n > 0 && std::memcmp(d, ref.data(), n) != 0) return false;
    for (size_t pos = n; pos < len; pos += blanks.size()) {
        const size_t m = std::min(blanks.size(), len - pos);
        if (std::memcmp(d + pos, blanks.data(), m) != 0) return false;
    }
    return true;
}

[[gnu::noinline]] void load(GainState& s, const textfields::FixedText& pathfil) {
    // Until the new file is read in full the tables match no path.
    s.loaded = false;
    r_califile(pathfil.view(), s.ncal, s.freq, s.preal, s.pimag);
    s.pathfilp.assign(pathfil.trimmed());
    for (int a = 0; a < maxaxis; ++a) {
        const float* fr = s.freq.data() + a * maxrow;
        bool ok = true;
        // A NaN compares false, so it also counts as out of order.
        int first_down = 0;
        for (int i = 1; i < s.ncal[static_cast<size_t>(a)] && ok; ++i) {
            ok = (fr[i - 1] <= fr[i]);
            if (!ok) first_down = i + 1;
        }
        s.ordered[static_cast<size_t>(a)] = ok;
        float top = s.ncal[static_cast<size_t>(a)] > 0 ? fr[0] : 0.0f;
        for (int i = 1; i < s.ncal[static_cast<size_t>(a)]; ++i) top = std::max(top, fr[i]);
        s.ftop[static_cast<size_t>(a)] = top;
        // Accepted as the format allows (the look-up takes the first row above
        // the frequency), but worth a word: such a table is usually a mistake.
        if (!ok)
            out().free("*** gainant: frequencies of axis " + std::to_string(a + 1) +
                       " not in increasing order from row " + std::to_string(first_down));
        s.hint[static_cast<size_t>(a)] = 1;
    }
    s.loaded = true;
}

}  // namespace

struct Calibration::Tables : GainState {};

Calibration::Calibration() : tables(std::make_unique<Tables>()) {}
Calibration::~Calibration() = default;

CalibrationScope::CalibrationScope(Calibration& c) : outer_(t_calibration) { t_calibration = &c; }
CalibrationScope::~CalibrationScope() { t_calibration = outer_; }

namespace detail {
Calibration* current_calibration() { return t_calibration; }
}  // namespace detail

std::complex<float> gainant(float f, int ix, const textfields::FixedText& pathfil, float fe) {
    if (ix < 1 || ix > 3) textfields::stop("GAINANT        *** ABORTED ! BAD IX                     ***");
    GainState& s = t_calibration ? *t_calibration->tables : g_state;
    ++s.icall;
    if (s.icall == 1 || !s.loaded || !same_path(pathfil, s.pathfilp)) [[unlikely]]
        load(s, pathfil);

    const int a = ix - 1;
    const int n = s.ncal[static_cast<size_t>(a)];
    const float* fr = s.freq.data() + a * maxrow;
    const float* pr = s.preal.data() + a * maxrow;
    const float* pi = s.pimag.data() + a * maxrow;
    // An axis without rows (missing or empty section) has nothing to
    // interpolate in: stop rather than answer from cleared tables.
    if (n < 1) stop_no_rows(ix);

    const float f1 = fr[0];
    const float fmax = fr[n - 1];
    if (f <= f1) return {pr[0], pi[0]};
    if (f >= fmax) return {pr[n - 1], pi[n - 1]};
    if (f > 0.5f * fe) textfields::stop("GAINANT        *** ABORTED ! F > FE/2                   ***");
    // The highest frequency of the table, not the last row's: rows out of
    // order may reach fe/2 before their end.
    const float ftop = s.ftop[static_cast<size_t>(a)];
    if (ftop + ftop < fe) stop_table_too_short(fe, ftop);

    // First row with a frequency strictly greater than f.
    int i;
    if (s.ordered[static_cast<size_t>(a)]) {
        // In rows that never decrease, a row h with fr[h-1] <= f < fr[h] is
        // the first row above f; otherwise bisect.
        int& h = s.hint[static_cast<size_t>(a)];
        // Step to the neighbour on the side of f (without a branch), then
        // confirm; a miss falls back to bisection.
        int j = -1;
        if (h >= 1 && h < n) j = h + static_cast<int>(fr[h] <= f) - static_cast<int>(f < fr[h - 1]);
        if (j >= 1 && j < n && fr[j - 1] <= f && f < fr[j])
            i = j;
        else
            i = static_cast<int>(std::upper_bound(fr, fr + n, f) - fr);
        h = i;
    } else {
        i = 0;
        while (i < n && !(fr[i] > f)) ++i;
    }
    if (i >= n || i < 1) textfields::stop("GAINANT        *** ABORTED ! FREQ. NOT FOUND IN CALIFILE***");

    const double w = (static_cast<double>(f) - fr[i - 1]);
    const double df = static_cast<double>(fr[i]) - fr[i - 1];
    const double re = pr[i - 1] + (static_cast<double>(pr[i]) - pr[i - 1]) * w / df;
    const double im = pi[i - 1] + (static_cast<double>(pi[i]) - pi[i - 1]) * w / df;
    return {static_cast<float>(re), static_cast<float>(im)};
}

void modpha(std::complex<float> c, float& modulus, float& phase) {
    const double re = c.real();
    const double im = c.imag();
    modulus = static_cast<float>(std::sqrt(re * re + im * im));
    phase = std::atan2(c.imag() + 1.0E-36f, c.real() + 1.0E-36f) / 0.017453292f;
}

}  // namespace gainantlib
