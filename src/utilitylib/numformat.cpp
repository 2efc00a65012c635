#include "utilitylib/numformat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "textfields/process.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "utilitylib/strings.hpp"

namespace utilitylib {

using textfields::FixedText;
using textfields::Layout;

namespace {

// Digits of v in exactly `width` columns, right-justified; asterisks when it
// does not fit (what an Iw edit gives).
std::string field(int v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<size_t>(width), '*');
    return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

// w in one column below 10, two columns otherwise.
std::string width_digits(int w) { return field(w, w < 10 ? 1 : 2); }

// 10^k in single precision by repeated squaring; a negative k gives 1 / 10^|k|.
float pow10f(int k) {
    float base = 10.0f;
    float r = 1.0f;
    unsigned n = static_cast<unsigned>(k < 0 ? -static_cast<long long>(k) : k);
    while (n) {
        if (n & 1u) r *= base;
        base *= base;
        n >>= 1;
    }
    return k < 0 ? 1.0f / r : r;
}

void check_length(const FixedText& layout, std::string_view stoptext) {
    if (layout.len() >= 8) return;
    textfields::out().free("***/ VARIABLE FORMAT LENGTH IS:", layout.len());
    textfields::out().free("***/ BUT SHOULD BE 8 OR MORE");
    textfields::out().free("             premature ending");
    textfields::stop(stoptext);
}

// Writes `value` into text with the layout text `fmt`; on any failure (bad
// layout, field wider than the text) the text is left as it was.
template <class T>
void write_ignoring_errors(FixedText& text, std::string_view fmt, T value) {
    std::optional<Layout> f = Layout::try_parse(fmt);
    if (!f) return;
    FixedText tmp(text.len());
    if (textfields::try_write_text(tmp, *f, value)) text = tmp;
}

}  // namespace

void cbestfori(int n, FixedText& layout) {
    check_length(layout, "CBESTFORI      *** ABORTED ! FORMAT < 8 CHARACTERS      ***");
    if (n == 0) {
        layout = "(i1)";
        return;
    }
    const float a = std::fabs(static_cast<float>(n));
    int w = static_cast<int>(std::log10(a)) + 1;
    if (n < 0) ++w;
    layout = "(i" + width_digits(w) + ")";
}

void cbestfor(float x, FixedText& layout) {
    check_length(layout, "CBESTFOR       *** ABORTED ! FORMAT < 8 CHARACTERS      ***");
    const float a = std::fabs(x);
    if (!(a >= 1.0e-36f)) {
        layout = "(f2.0)";
        return;
    }
    // a = m * 10^k with m in [0.1, 1)
    const int e = static_cast<int>(std::log10(a));
    int k = e + 1;
    // 10^39 does not exist in single precision: divide in two steps there.
    float m = k > 38 ? (a / pow10f(k - 1)) / 10.0f : a / pow10f(k);
    if (m < 0.1f) {
        m *= 10.0f;
        k = e;
    }
    if (m >= 1.0f) {
        m /= 10.0f;
        k += 1;
    }

    // Significant decimals of m written with F9.6: position of the last
    // non-zero one among the six (at least 1).
    static const Layout f96 = Layout::parse("(F9.6)");
    const std::string mtext = textfields::format(f96, m);
    int nsig = 1;
    const size_t point = mtext.find('.');
    if (point != std::string::npos) {
        for (int i = 6; i >= 1; --i) {
            const size_t p = point + static_cast<size_t>(i);
            if (p < mtext.size() && mtext[p] >= '1' && mtext[p] <= '9') {
                nsig = i;
                break;
            }
        }
    }

    const bool big = a >= 1.0f;
    const int ak = k < 0 ? -k : k;
    int w = big ? std::max(nsig + 1, k + 1) : nsig + 2 + ak;
    const int limit = big ? 8 : 9;
    char letter;
    int d;
    if (w > limit) {
        letter = 'e';
        w = nsig + 6;
        d = nsig;
    } else {
        letter = 'f';
        d = big ? w - k - 1 : nsig + ak;
    }
    if (x < 0.0f) ++w;
    layout = std::string("(") + letter + width_digits(w) + "." + field(d, 1) + ")";
}

void uencfor(FixedText& layout, std::string_view letter, int w, int d) {
    if (layout.len() < 8) textfields::stop("UENCFOR :      *** ABORTED ! FORMAT < 8 CHARACTERS      ***");
    const char c = letter.empty() ? ' ' : letter[0];
    if (c == 'i') {
        layout = "(i" + width_digits(w) + ")";
    } else if (w < 10) {
        layout = std::string("(") + c + field(w, 1) + "." + field(d, 1) + ")";
    } else {
        layout = std::string("(") + c + field(w, 2) + "." + field(d, d > 9 ? 2 : 1) + ")";
    }
}

void udecfor(std::string_view layout, FixedText& letter, int& w, int& d) {
    // The first 8 characters, blank-padded.
    char s[9] = "        ";
    for (size_t i = 0; i < 8 && i < layout.size(); ++i) s[i] = layout[i];
    auto num = [&](int col, int width) {  // integer in columns col..col+width-1
        static const Layout i1 = Layout::parse("(I1)");
        static const Layout i2 = Layout::parse("(I2)");
        int v = 0;
        textfields::read_text(std::string_view(s + col - 1, static_cast<size_t>(width)), width == 1 ? i1 : i2, v);
        return v;
    };
    letter = std::string_view(s + 1, 1);
    if (s[1] == 'i') {
        d = 0;
        if (s[3] == ')') w = num(3, 1);
        else if (s[4] == ')') w = num(3, 2);
    } else {
        if (s[3] == '.') {
            w = num(3, 1);
            d = num(5, 1);
        } else if (s[6] == ')') {
            w = num(3, 2);
            d = num(6, 1);
        } else if (s[7] == ')') {
            w = num(3, 2);
            d = num(6, 2);
        }
    }
}

void int_to_char(int n, FixedText& text, int& nlen) {
    int width;
    if (n >= 0) {
        // One column per threshold 9, 99, ... reached, plus one.
        width = 1;
        for (std::int64_t t = 9; t <= 999999999 && n >= t; t = t * 10 + 9) ++width;
    } else if (n < -999999999) {
        width = 11;
    } else {
        width = 2;
        for (std::int64_t t = -10; n <= t; t *= 10) ++width;
    }
    if (width <= text.len()) write_ignoring_errors(text, "(i" + width_digits(width) + ")", n);
    nlen = utilitylib::strlen(text);
}

void real_to_string(float x, FixedText& text, int& nlen) {
    FixedText fmt(8);
    cbestfor(x, fmt);
    write_ignoring_errors(text, fmt.trimmed(), x);
    nlen = utilitylib::strlen(text);
}

}  // namespace utilitylib
