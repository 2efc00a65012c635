// Field editing: the exact output form of I, F, E, D, G, A and L items, and the
// conversion of numeric input fields. Digits come from std::to_chars, which
// rounds the binary value exactly (ties to even), like a Fortran runtime.
#include "edit.hpp"

#include "textfields/realfield.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace textfields::detail {

namespace {

void stars(std::string& out, int w) { out.append(static_cast<size_t>(w), '*'); }

// Work buffer: on the stack for the usual fields, on the heap for the wide
// ones a layout text may ask for (widths and digit counts up to 100000).
class WorkBuf {
public:
    explicit WorkBuf(size_t need) {
        if (need > sizeof small_) {
            big_.resize(need);
            p_ = big_.data();
            cap_ = need;
        }
    }
    char* data() { return p_; }
    size_t size() const { return cap_; }

private:
    char small_[512];
    std::string big_;
    char* p_ = small_;
    size_t cap_ = sizeof small_;
};

void right(std::string& out, int w, std::string_view body) {
    if (static_cast<int>(body.size()) > w) return stars(out, w);
    out.append(static_cast<size_t>(w) - body.size(), ' ');
    out.append(body);
}

// Non-finite values: "Infinity"/"Inf" or "NaN", signed when negative.
void edit_nonfinite(std::string& out, double v, int w) {
    if (std::isnan(v)) return right(out, w, "NaN");
    const bool neg = v < 0;
    if (w >= 8 + (neg ? 1 : 0)) return right(out, w, neg ? "-Infinity" : "Infinity");
    return right(out, w, neg ? "-Inf" : "Inf");
}

// Significant digits of |v| rounded to nd digits (nd >= 1) and the exponent x
// such that |v| = 0.d1d2... * 10^x. Zero gives nd zeros and x = 0.
void sig_digits(double a, int nd, char* digits, int& x) {
    if (a == 0) {
        std::memset(digits, '0', static_cast<size_t>(nd));
        x = 0;
        return;
    }
    WorkBuf wb(static_cast<size_t>(nd) + 16);
    char* buf = wb.data();
    auto r = std::to_chars(buf, buf + wb.size() - 1, a, std::chars_format::scientific, nd - 1);
    // buf: D[.DDD]e(+|-)XX
    const char* p = buf;
    int k = 0;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int ex = 0;
    const bool eneg = p + 1 < r.ptr && p[1] == '-';
    for (p += 2; p < r.ptr; ++p) ex = ex * 10 + (*p - '0');
    x = (eneg ? -ex : ex) + 1;
}

void edit_exp(std::string& out, double v, int w, int d, int e, char letter) {
    if (!std::isfinite(v)) return edit_nonfinite(out, v, w);
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    WorkBuf wb(static_cast<size_t>(d) + static_cast<size_t>(e) + 16);
    char* body = wb.data();
    int n = 0;
    if (neg) body[n++] = '-';
    const int lead = n;
    body[n++] = '0';
    body[n++] = '.';
    int x = 0;
    if (d > 0) {
        sig_digits(a, d, body + n, x);
        n += d;
    } else if (a != 0) {
        // No digits after the point: only the exponent of the rounded value.
        char one[1];
        sig_digits(a, 1, one, x);
        if (one[0] >= '5') ++x;
    }
    const int ax = x < 0 ? -x : x;
    if (e > 0) {
        int lim = 1;
        for (int k = 0; k < e && lim <= 100000000; ++k) lim *= 10;
        if (ax >= lim) return stars(out, w);
        body[n++] = letter;
        body[n++] = x < 0 ? '-' : '+';
        // e digits, zero-filled on the left (ax < 10^e here).
        int rest = ax;
        for (int k = e - 1; k >= 0; --k) {
            body[n + k] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        n += e;
    } else if (ax <= 99) {
        body[n++] = letter;
        body[n++] = x < 0 ? '-' : '+';
        body[n++] = static_cast<char>('0' + ax / 10);
        body[n++] = static_cast<char>('0' + ax % 10);
    } else if (ax <= 999) {
        body[n++] = x < 0 ? '-' : '+';
        body[n++] = static_cast<char>('0' + ax / 100);
        body[n++] = static_cast<char>('0' + ax / 10 % 10);
        body[n++] = static_cast<char>('0' + ax % 10);
    } else {
        return stars(out, w);
    }
    std::string_view s(body, static_cast<size_t>(n));
    if (n > w) {
        // The "0" before the point is the only optional character.
        if (n - 1 > w) return stars(out, w);
        out.append(s.substr(0, static_cast<size_t>(lead)));
        out.append(s.substr(static_cast<size_t>(lead) + 1));
        return;
    }
    right(out, w, s);
}

void edit_fixed(std::string& out, double v, int w, int d) {
    if (!std::isfinite(v)) return edit_nonfinite(out, v, w);
    // The sign follows the value, not its rounded digits: a negative value
    // that rounds to zero is written "-0.00" (in E forms too).
    const bool neg = std::signbit(v);
    const double a = std::fabs(v);
    // Sign, up to 309 integer digits, the point and d decimals.
    WorkBuf wb(static_cast<size_t>(d) + 330);
    char* buf = wb.data();
    int n = 0;
    if (neg) buf[n++] = '-';
    const int lead = n;
    auto r = std::to_chars(buf + n, buf + wb.size() - 2, a, std::chars_format::fixed, d);
    n = static_cast<int>(r.ptr - buf);
    if (d == 0) buf[n++] = '.';
    std::string_view s(buf, static_cast<size_t>(n));
    // The zero before the point is optional only when digits follow the point.
    if (n > w) {
        if (d > 0 && buf[lead] == '0' && buf[lead + 1] == '.' && n - 1 <= w) {
            out.append(s.substr(0, static_cast<size_t>(lead)));
            out.append(s.substr(static_cast<size_t>(lead) + 1));
            return;
        }
        return stars(out, w);
    }
    right(out, w, s);
}

}  // namespace

void edit_int(std::string& out, std::int64_t v, const LayoutItem& it) {
    const int w = it.w;
    if (it.has_d && it.d == 0 && v == 0) {
        out.append(static_cast<size_t>(w), ' ');
        return;
    }
    const int m = it.has_d ? it.d : 1;
    if (m > w) return stars(out, w);
    WorkBuf wb(static_cast<size_t>(m) + 24);
    char* buf = wb.data();
    int n = 0;
    const bool neg = v < 0;
    std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char dig[24];
    int nd = 0;
    do {
        dig[nd++] = static_cast<char>('0' + a % 10);
        a /= 10;
    } while (a);
    if (neg) buf[n++] = '-';
    for (int k = nd; k < m; ++k) buf[n++] = '0';
    while (nd) buf[n++] = dig[--nd];
    right(out, w, std::string_view(buf, static_cast<size_t>(n)));
}

void edit_real(std::string& out, double v, const LayoutItem& it) {
    switch (it.kind) {
    case LayoutItem::F:
        return edit_fixed(out, v, it.w, it.d);
    case LayoutItem::E:
        return edit_exp(out, v, it.w, it.d, it.e, 'E');
    case LayoutItem::D:
        return edit_exp(out, v, it.w, it.d, it.e, 'D');
    case LayoutItem::G: {
        if (!std::isfinite(v)) return edit_nonfinite(out, v, it.w);
        const int nblank = it.e > 0 ? it.e + 2 : 4;
        const int d = it.d;
        if (d == 0) return edit_exp(out, v, it.w, d, it.e, 'E');
        const double a = std::fabs(v);
        int x = 0;
        if (a == 0) {
            x = 1;  // zero is written in the fixed form with d-1 decimals
        } else {
            WorkBuf digits(static_cast<size_t>(d) + 1);
            sig_digits(a, d, digits.data(), x);
        }
        if (x < 0 || x > d) return edit_exp(out, v, it.w, d, it.e, 'E');
        if (it.w - nblank < 0) return stars(out, it.w);
        const size_t before = out.size();
        edit_fixed(out, v, it.w - nblank, d - x);
        if (out[before] == '*' && it.w - nblank > 0) {
            out.resize(before);
            return stars(out, it.w);
        }
        out.append(static_cast<size_t>(nblank), ' ');
        return;
    }
    default:
        return stars(out, it.w);
    }
}

void edit_text(std::string& out, std::string_view v, const LayoutItem& it) {
    if (!it.has_d) {
        out.append(v);
        return;
    }
    const size_t w = static_cast<size_t>(it.w);
    if (w >= v.size()) {
        out.append(w - v.size(), ' ');
        out.append(v);
    } else {
        out.append(v.substr(0, w));
    }
}

void edit_logical(std::string& out, bool v, int w) {
    out.append(static_cast<size_t>(w - 1), ' ');
    out.push_back(v ? 'T' : 'F');
}

// ------------------------------------------------------------------ input ---

bool scan_int(std::string_view field, std::int32_t& v) {
    bool neg = false, sign_ok = true, any = false;
    std::int64_t acc = 0;
    for (char c : field) {
        if (c == ' ' || c == '\t') continue;
        if ((c == '+' || c == '-') && sign_ok && !any) {
            neg = c == '-';
            sign_ok = false;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        sign_ok = false;
        acc = acc * 10 + (c - '0');
        if (acc > 2147483648LL) return false;
    }
    if (neg) acc = -acc;
    if (acc > 2147483647LL || acc < -2147483648LL) return false;
    v = static_cast<std::int32_t>(acc);
    return true;
}

bool scan_double(std::string_view field, int d, double& v) { return read_real_field(field, d, v); }

bool scan_float(std::string_view field, int d, float& v) { return read_real_field(field, d, v); }

bool scan_logical(std::string_view field, bool& v) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    if (i < field.size() && field[i] == '.') ++i;
    if (i >= field.size()) return false;
    const char c = field[i];
    if (c == 'T' || c == 't') { v = true; return true; }
    if (c == 'F' || c == 'f') { v = false; return true; }
    return false;
}

}  // namespace textfields::detail
