// The E14.5 editor: the field of the result file's data lines, edited
// without a layout, and the writer's three-column data lines built on it.
// It gives the bytes the general editor gives for every float.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "textfields/io.hpp"

namespace textfields {

namespace {

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// a * 10^q through at most three exact powers of ten (|q| <= 66): within
// two units of the last place of a double of the exact product.
double scale10(double a, int q) {
    if (q >= 0) {
        for (; q > 22; q -= 22) a *= 1e22;
        return a * exact_pow10[q];
    }
    for (q = -q; q > 22; q -= 22) a /= 1e22;
    return a / exact_pow10[q];
}

// The five significant digits of a float value a > 0 rounded to nearest,
// as the integer N in [10000, 99999], and x with a ~ 0.N * 10^x. The scaled
// value is within 1e-10 of the exact one, so N is right unless the exact
// one lies within that distance of a half: those (and the exact ties) are
// left to the exact conversion (false).
bool five_digits_stepwise(double a, int& n, int& x) {
    // The decimal exponent from the binary one: log10(a) lies within
    // log10(2) above e2 log10(2), so the estimate is the exponent or one
    // below it, which the check that follows moves up.
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    int k = static_cast<int>(std::floor(e2 * 0.30102999566398120)) - 4;
    double s = scale10(a, -k);
    if (s < 10000.0) s = scale10(a, -(--k));
    else if (s >= 100000.0) s = scale10(a, -(++k));
    const double whole = std::floor(s);
    const double rest = s - whole;
    if (std::fabs(rest - 0.5) < 1e-9) return false;
    n = static_cast<int>(whole) + (rest > 0.5 ? 1 : 0);
    if (n == 100000) {
        n = 10000;
        ++k;
    }
    x = k + 5;
    return true;
}

// 10^q for q = -50 .. 55, each the double nearest to it.
constexpr int near_pow10_min = -50;
constexpr double near_pow10[] = {1e-50, 1e-49, 1e-48, 1e-47, 1e-46, 1e-45, 1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47, 1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55};

// five_digits_stepwise in one product: the decade from the binary exponent
// and one comparison, the scaling by the nearest double to the power of ten
// (two roundings: within 3e-11 of the exact scaled value, far inside the
// margin kept around a half). A scaled value outside the five-digit decade
// (a comparison with a rounded power of ten can pick the decade next to the
// right one) is left to the stepwise form.
bool five_digits(double a, int& n, int& x) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int e2 = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // -149 .. 127 for a float
    int k = ((e2 * 78913) >> 18) - 4;  // floor(e2 log10(2)) - 4
    k += a >= near_pow10[k + 5 - near_pow10_min] ? 1 : 0;
    const double s = a * near_pow10[-k - near_pow10_min];
    if (!(s >= 10000.0 && s < 100000.0)) return five_digits_stepwise(a, n, x);
    const int whole = static_cast<int>(s);
    const double rest = s - static_cast<double>(whole);
    if (std::fabs(rest - 0.5) < 1e-9) return false;
    n = whole + (rest > 0.5 ? 1 : 0);
    if (n == 100000) {
        n = 10000;
        ++k;
    }
    x = k + 5;
    return true;
}

}  // namespace

void edit_e14_5(float v, char* out) {
    const double a = static_cast<double>(v);
    if (!std::isfinite(a)) {
        // As edit_nonfinite: "NaN" unsigned, "Infinity" or "-Infinity".
        const std::string_view t = std::isnan(a) ? "NaN" : a < 0 ? "-Infinity" : "Infinity";
        std::memset(out, ' ', 14 - t.size());
        std::memcpy(out + 14 - t.size(), t.data(), t.size());
        return;
    }
    // [-]0.DDDDDE+XX right-justified: the five digits and the exponent of
    // the value rounded to five significant digits, the digits sig_digits
    // takes from std::to_chars (a float's exponent never needs three digits).
    // Two blanks, the sign or a third blank, then the 11 characters of the
    // number: the same columns for either sign. Written in place as two
    // overlapping 8-byte words built in registers, not built aside and
    // copied: a copy read back right after byte stores stalls.
    const bool neg = std::signbit(a);
    int x = 0;
    int digits = 0;  // 0 (for a zero) or 10000 .. 99999
    if (a != 0 && !five_digits(std::fabs(a), digits, x)) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(a), std::chars_format::scientific, 4);
        // buf: D.DDDDe(+|-)XX
        digits = buf[0] - '0';
        for (int k = 2; k < 6; ++k) digits = digits * 10 + (buf[k] - '0');
        int ex = 0;
        for (const char* p = buf + 8; p < r.ptr; ++p) ex = ex * 10 + (*p - '0');
        x = (buf[7] == '-' ? -ex : ex) + 1;
    }
    const auto n = static_cast<unsigned>(digits);
    const unsigned r4 = n % 10000, hi2 = r4 / 100, lo2 = r4 % 100;
    const unsigned ax = static_cast<unsigned>(x < 0 ? -x : x);
    const std::uint64_t d0 = '0' + n / 10000, d1 = '0' + hi2 / 10, d2 = '0' + hi2 % 10, d3 = '0' + lo2 / 10,
                        d4 = '0' + lo2 % 10, x1 = '0' + ax / 10, x0 = '0' + ax % 10;
    const std::uint64_t sign = neg ? '-' : ' ', esign = x < 0 ? '-' : '+';
    if constexpr (std::endian::native == std::endian::little) {
        // Columns 1-8 and 7-14 (the two in common written twice alike).
        const std::uint64_t w1 = 0x2020u | sign << 16 | std::uint64_t{'0'} << 24 | std::uint64_t{'.'} << 32 |
                                 d0 << 40 | d1 << 48 | d2 << 56;
        const std::uint64_t w2 = d1 | d2 << 8 | d3 << 16 | d4 << 24 | std::uint64_t{'E'} << 32 | esign << 40 |
                                 x1 << 48 | x0 << 56;
        std::memcpy(out, &w1, sizeof w1);
        std::memcpy(out + 6, &w2, sizeof w2);
    } else {
        const char t[14] = {' ', ' ', static_cast<char>(sign), '0', '.', static_cast<char>(d0),
                            static_cast<char>(d1), static_cast<char>(d2), static_cast<char>(d3),
                            static_cast<char>(d4), 'E', static_cast<char>(esign), static_cast<char>(x1),
                            static_cast<char>(x0)};
        std::memcpy(out, t, sizeof t);
    }
}

void TextWriter::lines_3e14_5(std::span<const float> x, std::span<const float> y, std::span<const float> z) {
    constexpr size_t line_len = 3 * 14 + 1;
    constexpr size_t block_lines = 1024;
    char block[block_lines * line_len];
    const size_t n = std::min({x.size(), y.size(), z.size()});
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(block_lines, n - i);
        char* p = block;
        for (size_t k = 0; k < m; ++k, ++i) {
            edit_e14_5(x[i], p);
            edit_e14_5(y[i], p + 14);
            edit_e14_5(z[i], p + 28);
            p[42] = '\n';
            p += line_len;
        }
        put_block(std::string_view(block, static_cast<size_t>(p - block)));
    }
}

}  // namespace textfields
