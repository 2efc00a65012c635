// Real input fields: one scan gives the sign, the significant digits, the
// power of ten and the digit text; the value comes from an exact double
// operation when it can, from the decimal text otherwise.
#include "textfields/realfield.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

namespace textfields {

namespace {

// Digits kept for the decimal text; integer digits beyond still scale.
constexpr long max_kept = 1000;

struct Scan {
    bool neg = false;
    std::uint64_t mant = 0;  // significant digits, exact while nsig <= 19
    int nsig = 0;
    long ndig = 0;           // digits of the number part, leading zeros included
    long scale = 0;          // value = digits * 10^scale
    int nkept = 0;
    char digits[max_kept];
};

inline bool blank(char c) { return c == ' ' || c == '\t'; }

constexpr std::uint64_t pow10_int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Number of decimal digits that start the 8 bytes at p (0 to 8), on a
// little-endian machine: the first byte is the lowest.
inline int digit_run(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // A byte is a digit when it lies in '0'..'9': its high nibble is 3 and
    // adding 6 to it does not carry into the high nibble.
    const std::uint64_t hi = (w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull;
    const std::uint64_t carry = ((w & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull;
    const std::uint64_t bad = hi | carry;
    return bad == 0 ? 8 : std::countr_zero(bad) / 8;
}

// Value of the nd (1 to 8) digits at p.
inline std::uint64_t digit_value(const char* p, int nd) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    // Digits to values, the ones after the run shifted out: the first digit
    // ends up in the lowest byte of the eight, zeros before it.
    w = (w - 0x3030303030303030ull) << (8 * (8 - nd));
    w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
    w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
    w = (w * 10000 + (w >> 32)) & 0x00000000FFFFFFFFull;
    return w;
}

// The number form; false when the field holds anything else.
bool scan(std::string_view field, int d, Scan& s) {
    const char* p = field.data();
    const char* const e = p + field.size();
    const auto skip = [&] {
        while (p < e && blank(*p)) ++p;
    };
    skip();
    if (p < e && (*p == '+' || *p == '-')) {
        s.neg = *p == '-';
        ++p;
    }
    long frac = 0, dropped_int = 0;
    bool point = false;
    // Blanks may stand anywhere; they are passed over where they are met.
    // Locals, not members of s: the stores of digit characters could alias
    // them and force every count through memory.
    std::uint64_t mant = 0;
    int nsig = 0, nkept = 0;
    long ndig = 0;
    char* const digits = s.digits;
    for (; p < e; ++p) {
        // Four to eight significant digits in a row are taken at once.
        if constexpr (std::endian::native == std::endian::little) {
            if (e - p >= 8 && (nsig > 0 || *p != '0')) {
                const int nd = digit_run(p);
                if (nd >= 4 && nsig + nd <= 19 && ndig + nd <= max_kept) {
                    mant = mant * pow10_int[nd] + digit_value(p, nd);
                    std::memcpy(digits + nkept, p, static_cast<size_t>(nd));
                    nkept += nd;
                    ndig += nd;
                    nsig += nd;
                    if (point) frac += nd;
                    p += nd - 1;
                    continue;
                }
            }
        }
        const unsigned dg = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (dg <= 9) {
            if (ndig < max_kept) {
                digits[nkept++] = *p;
                if (point) ++frac;
            } else if (!point) {
                ++dropped_int;
            }
            ++ndig;
            if (nsig > 0 || dg != 0) {
                if (nsig < 19) mant = mant * 10 + dg;
                ++nsig;
            }
        } else if (*p == '.' && !point) {
            point = true;
        } else if (!blank(*p)) {
            break;
        }
    }
    s.mant = mant;
    s.nsig = nsig;
    s.nkept = nkept;
    s.ndig = ndig;
    long ex = 0;
    if (p < e) {
        const char c = *p;
        if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') {
            ++p;
            skip();
        } else if (c != '+' && c != '-') {
            return false;
        }
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        bool any = false;
        for (; p < e; ++p) {
            const unsigned dg = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (dg <= 9) {
                if (ex < 100000) ex = ex * 10 + static_cast<long>(dg);
                any = true;
            } else if (!blank(*p)) {
                return false;  // anything after the exponent digits
            }
        }
        if (!any) return false;
        if (eneg) ex = -ex;
    }
    if (!point && d > 0) frac = d;  // implied decimal point
    s.scale = ex - frac + dropped_int;
    return true;
}

// The non-finite forms the writer produces: 1 for infinity, 2 for NaN, 0
// when the field is not such a form.
int non_finite(std::string_view field, bool& neg) {
    size_t i = 0, n = field.size();
    while (i < n && blank(field[i])) ++i;
    while (n > i && blank(field[n - 1])) --n;
    neg = false;
    if (i < n && (field[i] == '+' || field[i] == '-')) neg = field[i++] == '-';
    const std::string_view word = field.substr(i, n - i);
    const auto is = [&](std::string_view w) {
        if (word.size() != w.size()) return false;
        for (size_t k = 0; k < w.size(); ++k)
            if ((word[k] & ~0x20) != w[k]) return false;
        return true;
    };
    if (is("INF") || is("INFINITY")) return 1;
    if (is("NAN")) return 2;
    return 0;
}

// Correctly rounded conversion of "[-]DIGITSe<scale>"; out-of-range
// magnitudes go to zero or infinity as strtod gives them.
template <class T>
bool by_text(const Scan& s, T& v) {
    char buf[max_kept + 32];
    int n = 0;
    if (s.neg) buf[n++] = '-';
    if (s.nkept == 0) {
        buf[n++] = '0';
    } else {
        std::memcpy(buf + n, s.digits, static_cast<size_t>(s.nkept));
        n += s.nkept;
    }
    buf[n++] = 'e';
    const auto r = std::to_chars(buf + n, buf + sizeof buf - 1, s.scale);
    *r.ptr = '\0';
    const auto res = std::from_chars(buf, r.ptr, v);
    if (res.ec == std::errc::result_out_of_range) {
        if constexpr (std::is_same_v<T, float>) v = std::strtof(buf, nullptr);
        else v = std::strtod(buf, nullptr);
        return true;
    }
    return res.ec == std::errc();
}

constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The exact shortcut: a double from one correctly rounded operation on an
// exact mantissa and an exact power of ten. False when either is not exact.
bool exact_double(const Scan& s, double& a) {
    if (s.ndig > max_kept || s.nsig > 19 || s.mant > (std::uint64_t{1} << 53) || s.scale < -22 || s.scale > 22)
        return false;
    const double m = static_cast<double>(s.mant);
    a = s.scale < 0 ? m / pow10[-s.scale] : m * pow10[s.scale];
    if (s.neg) a = -a;
    return true;
}

// A double in the normal range of floats lies halfway between two floats
// when the 29 bits a float drops are exactly one half.
bool float_midpoint(double a) {
    std::uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    return (bits & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28);
}

// The forms of the data files in one tight pass, with nothing kept for the
// decimal text: [blanks][sign]digits.digits[(E|e)[sign]digits][blanks], at
// most 19 digits before the exponent, at most 4 exponent digits. False when
// the field has any other form or its value is not an exact double operation
// (mantissa above 2^53, power of ten beyond 10^22): the general scan decides
// then. Where it answers, the general scan finds the same mantissa (leading
// zeros add nothing) and power of ten, so the value is the same.
bool quick_exact(std::string_view field, double& a, std::uint64_t& mant_out) {
    const char* p = field.data();
    const char* const e = p + field.size();
    while (p < e && *p == ' ') ++p;
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
    }
    std::uint64_t mant = 0;
    const char* q = p;
    unsigned dg;
    while (p < e && (dg = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9) {
        mant = mant * 10 + dg;
        ++p;
    }
    const long nint = p - q;
    if (p == e || *p != '.') return false;
    ++p;
    q = p;
    while (p < e && (dg = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9) {
        mant = mant * 10 + dg;
        ++p;
    }
    const long frac = p - q;
    if (nint + frac == 0 || nint + frac > 19) return false;
    long ex = 0;
    if (p < e && (*p == 'E' || *p == 'e')) {
        ++p;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        q = p;
        while (p < e && p - q < 4 && (dg = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9) {
            ex = ex * 10 + static_cast<long>(dg);
            ++p;
        }
        if (p == q) return false;
        if (eneg) ex = -ex;
    }
    while (p < e && *p == ' ') ++p;
    if (p != e) return false;
    const long scale = ex - frac;
    if (mant > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(mant);
    a = scale < 0 ? m / pow10[-scale] : m * pow10[scale];
    if (neg) a = -a;
    mant_out = mant;
    return true;
}

template <class T>
bool non_finite_value(std::string_view field, T& v) {
    bool neg;
    const int k = non_finite(field, neg);
    if (k == 0) return false;
    v = k == 1 ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::quiet_NaN();
    if (neg) v = -v;
    return true;
}

}  // namespace

bool read_real_field(std::string_view field, int d, double& v) {
    std::uint64_t mant;
    if (quick_exact(field, v, mant)) return true;
    Scan s;
    if (!scan(field, d, s)) return non_finite_value(field, v);
    if (exact_double(s, v)) return true;
    return by_text(s, v);
}

bool read_real_field(std::string_view field, int d, float& v) {
    double a;
    std::uint64_t mant;
    if (quick_exact(field, a, mant) && (mant == 0 || !float_midpoint(a))) {
        v = static_cast<float>(a);
        return true;
    }
    Scan s;
    if (!scan(field, d, s)) return non_finite_value(field, v);
    // The exact doubles lie between 1e-22 and 2^53 * 1e22: the normal range
    // of floats, where the midpoint test holds.
    if (exact_double(s, a) && (s.mant == 0 || !float_midpoint(a))) {
        v = static_cast<float>(a);
        return true;
    }
    return by_text(s, v);
}

namespace {
constexpr float pow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
}  // namespace

bool read_e14_5(std::string_view field, float& v) {
    if (field.size() != 14) return false;
    const auto* f = reinterpret_cast<const unsigned char*>(field.data());
    if (f[0] != ' ' || f[1] != ' ' || (f[2] != ' ' && f[2] != '-') || f[3] != '0' || f[4] != '.' ||
        f[10] != 'E' || (f[11] != '+' && f[11] != '-'))
        return false;
    std::uint32_t mant = 0;
    for (int k = 5; k < 10; ++k) {
        const unsigned dg = f[k] - unsigned{'0'};
        if (dg > 9) return false;
        mant = mant * 10 + dg;
    }
    const unsigned e1 = f[12] - unsigned{'0'}, e0 = f[13] - unsigned{'0'};
    if (e1 > 9 || e0 > 9) return false;
    const int ex = static_cast<int>(e1 * 10 + e0);
    // The five digits are decimals: the value is mant * 10^(ex - 5). Up to
    // 10^10 the power of ten is a float, as is every mantissa (below 2^24):
    // one float product or quotient is the correctly rounded value. Beyond,
    // the exact double operation of the general scan, unless it lies halfway.
    const int scale = (f[11] == '-' ? -ex : ex) - 5;
    if (scale >= -10 && scale <= 10) {
        const float m = static_cast<float>(mant);
        float b = scale < 0 ? m / pow10f[-scale] : m * pow10f[scale];
        v = f[2] == '-' ? -b : b;
        return true;
    }
    if (scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(mant);
    double a = scale < 0 ? m / pow10[-scale] : m * pow10[scale];
    if (mant != 0 && float_midpoint(a)) return false;
    if (f[2] == '-') a = -a;
    v = static_cast<float>(a);
    return true;
}

bool read_real_field_by_text(std::string_view field, int d, float& v) {
    Scan s;
    if (!scan(field, d, s)) return non_finite_value(field, v);
    return by_text(s, v);
}

bool read_real_field_by_text(std::string_view field, int d, double& v) {
    Scan s;
    if (!scan(field, d, s)) return non_finite_value(field, v);
    return by_text(s, v);
}

}  // namespace textfields
