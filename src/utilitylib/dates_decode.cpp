// ISO date-time texts: decoding into calendar fields, the read format of a
// line of numbers, and the display copy without "T" and "Z".
#include <algorithm>
#include <cstring>
#include <string>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "textfields/realfield.hpp"
#include "utilitylib/dates.hpp"
#include "utilitylib/strings.hpp"

namespace utilitylib {

using textfields::FixedText;
using textfields::Layout;
using textfields::out;

namespace {

constexpr int work_len = 255;

// 1-based column of the first c in text, 0 if none.
int first_col(std::string_view text, char c) {
    if (text.empty()) return 0;
    const void* p = std::memchr(text.data(), c, text.size());
    return p ? static_cast<int>(static_cast<const char*>(p) - text.data()) + 1 : 0;
}

// Integer field of `w` columns from 0-based column `a`: digits and blanks only
// (blanks ignored, all blank is 0). Anything else (a sign, a letter) is left
// to the text-field reader, which applies the complete input rules.
bool plain_int_field(std::string_view text, std::size_t a, std::size_t w, int& v) {
    if (a + w > text.size()) return false;  // columns past the end: the general reader pads them
    int x = 0;
    for (std::size_t k = a; k < a + w; ++k) {
        const unsigned digit = static_cast<unsigned char>(text[k]) - static_cast<unsigned>('0');
        if (digit <= 9) {
            x = x * 10 + static_cast<int>(digit);
        } else if (text[k] != ' ') {
            return false;
        }
    }
    v = x;
    return true;
}

void read_date_fields(std::string_view text, int& iyear, int& imonth, int& iday) {
    if (plain_int_field(text, 0, 4, iyear) && plain_int_field(text, 5, 2, imonth) &&
        plain_int_field(text, 8, 2, iday))
        return;
    static const Layout f = Layout::parse("(I4,1X,I2,1X,I2)", "decode_datiso");
    textfields::read_text(text, f, iyear, imonth, iday);
}

void read_datetime_fields(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im,
                          int& is) {
    if (plain_int_field(text, 0, 4, iyear) && plain_int_field(text, 5, 2, imonth) &&
        plain_int_field(text, 8, 2, iday) && plain_int_field(text, 11, 2, ih) &&
        plain_int_field(text, 14, 2, im) && plain_int_field(text, 17, 2, is))
        return;
    static const Layout f = Layout::parse("(I4,5(1X,I2))", "decode_datiso");
    textfields::read_text(text, f, iyear, imonth, iday, ih, im, is);
}

[[noreturn]] void bad_iso_text(std::string_view text, std::string_view stop_text) {
    out().free("*** error in decode_datiso");
    out().free("***/ BAD DATE FORMAT: ", text);
    textfields::stop(stop_text);
}

[[noreturn]] void bad_fraction() {
    textfields::stop("DECODE_DATISO ** ABORTED ! Input data have a bad format ***");
}

// One field of a line of numbers: the blanks before a token and the token.
struct Field {
    int width = 0;
    std::string_view token;
};

// Splits off the next field of `rest` (which must hold a non-blank character).
Field next_field(std::string_view& rest) {
    std::size_t k = 0;
    while (rest[k] == ' ') ++k;
    const std::size_t tb = k;
    while (k < rest.size() && rest[k] != ' ') ++k;
    Field f;
    f.width = static_cast<int>(k);
    f.token = rest.substr(tb, k - tb);
    rest.remove_prefix(k);
    return f;
}

// Descriptor letter of a token: "I" without "." and "E" (a lone "e" does not
// count), "F" with a "." and no exponent letter, "E" otherwise.
char descriptor_kind(std::string_view token, int& d) {
    const std::size_t np = token.find('.');
    const std::size_t nq = token.find('E');
    const std::size_t nr = token.find('e');
    const int p = np == std::string_view::npos ? 0 : static_cast<int>(np) + 1;
    const int q = nq == std::string_view::npos ? 0 : static_cast<int>(nq) + 1;
    const int r = nr == std::string_view::npos ? 0 : static_cast<int>(nr) + 1;
    d = 0;
    if (p == 0 && q == 0) return 'I';
    if (p > 0 && q == 0 && r == 0) {
        d = static_cast<int>(token.size()) - p;
        return 'F';
    }
    // Digits between the point and the exponent letter. A point after the
    // letter ("1E5.3", not a number) would make this negative: 0 keeps the
    // format readable and the value then fails to convert.
    if (p > 0) d = q + r - p - 1;
    if (d < 0) d = 0;
    return 'E';
}

// Reads the first number of the fraction text (columns 20 to the column
// before the "Z") as the format built for that text by coforstr would: its
// first item covers the blanks and the token of the first field, as F or E
// with the token's decimals, and a real field ignores the blanks. An integer
// token (an I item takes no real) or a field that is not a number is error C.
double read_fraction(std::string_view text, int pz) {
    std::string_view frac_text = text.substr(19, static_cast<std::size_t>(pz - 20));
    if (frac_text.size() > work_len) frac_text = frac_text.substr(0, work_len);
    const int n = strlen(frac_text);
    if (n == 0) bad_fraction();
    std::string_view rest = frac_text.substr(0, static_cast<std::size_t>(n));
    const Field first = next_field(rest);
    int d = 0;
    if (descriptor_kind(first.token, d) == 'I') bad_fraction();
    double value = 0.0;
    if (!textfields::read_real_field(first.token, d, value)) bad_fraction();
    return value;
}

// Common part of both decoders; returns the column of the "Z" (11, 20 or
// beyond 20 for a text with a fraction).
int decode_common(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is) {
    const int pt = first_col(text, 'T');
    const int pz = first_col(text, 'Z');
    if (pz == 0) bad_iso_text(text, "DECODE_DATISO  *** ABORTED ! ERROR ON ISO DATE, NO Z    ***");
    ih = 0;
    im = 0;
    is = 0;
    if (pz == 11) {
        read_date_fields(text, iyear, imonth, iday);
        return pz;
    }
    if (pt != 11 || pz < 20) bad_iso_text(text, "DECODE_DATISO  *** ABORTED ! ERROR ON ISO DATE FORMAT   ***");
    read_datetime_fields(text, iyear, imonth, iday, ih, im, is);
    return pz;
}

}  // namespace

void decode_datisos(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is,
                    double& frac) {
    // The plain form, the usual one: its fraction is the one field of the
    // fraction text, read as read_fraction would read it.
    // (A fraction text longer than read_fraction takes is left to it.)
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (plain_datisos(text, y, mo, d, h, mi, sec)) {
        std::size_t z = 19;
        while (text[z] != 'Z') ++z;
        if (z - 19 <= work_len) {
            iyear = y, imonth = mo, iday = d, ih = h, im = mi, is = sec;
            if (z > 19 && !textfields::read_real_field(text.substr(19, z - 19), 0, frac)) bad_fraction();
            return;
        }
    }
    const int pz = decode_common(text, iyear, imonth, iday, ih, im, is);
    if (pz > 20) frac = read_fraction(text, pz);
}

bool plain_datisos(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is) {
    if (text.size() < 20) return false;
    const char* c = text.data();
    const auto digit = [](char ch) { return static_cast<unsigned>(ch) - '0' <= 9u; };
    const auto num = [&](int at, int n) {
        int v = 0;
        for (int k = at; k < at + n; ++k) {
            if (!digit(c[k])) return -1;
            v = v * 10 + (c[k] - '0');
        }
        return v;
    };
    if (c[4] != '-' || c[7] != '-' || c[10] != 'T' || c[13] != ':' || c[16] != ':') return false;
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), sec = num(17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return false;
    if (c[19] != 'Z') {
        if (c[19] != '.') return false;
        std::size_t k = 20;
        while (k < text.size() && digit(c[k])) ++k;
        if (k == 20 || k >= text.size() || c[k] != 'Z') return false;
    }
    iyear = y;
    imonth = mo;
    iday = d;
    ih = h;
    im = mi;
    is = sec;
    return true;
}

void decode_datiso(std::string_view text, int& iyear, int& imonth, int& iday, int& ih, int& im, int& is,
                   int& ims, int& imicro) {
    ims = 0;
    imicro = 0;
    const int pz = decode_common(text, iyear, imonth, iday, ih, im, is);
    if (pz > 20) {
        const double f = read_fraction(text, pz);
        // A "fraction" such as ".5E20" has no millisecond count in 32 bits:
        // it is as unusable as one that cannot be read.
        if (!(f * 1000000.0 < 2147483648.0 && f * 1000000.0 > -2147483648.0)) bad_fraction();
        ims = static_cast<int>(f * 1000.0);
        imicro = static_cast<int>(f * 1000000.0) - 1000 * ims;
    }
}

void coforstr(std::string_view line, FixedText& format) {
    std::string_view rest = line.substr(0, std::min<std::size_t>(line.size(), work_len));
    rest = rest.substr(0, static_cast<std::size_t>(strlen(rest)));

    // Widths, decimals and group counts are written with as many digits as
    // they need: a field of 100 columns or more, or 100 or more equal
    // descriptors in a row, still give a format that reads the line back.
    std::string fmt = "(";
    std::string group;      // descriptor of the current group
    int count = 0;
    bool first = true;
    auto flush_group = [&]() {
        if (count == 0) return;
        if (!first) fmt += ',';
        fmt += std::to_string(count);
        fmt += group;
        first = false;
    };
    std::string desc;
    while (!rest.empty()) {
        const Field f = next_field(rest);
        int d = 0;
        const char kind = descriptor_kind(f.token, d);
        desc.assign(1, kind);
        desc += std::to_string(f.width);
        if (kind != 'I') {
            desc += '.';
            desc += std::to_string(d);
        }
        if (count > 0 && desc == group) {
            ++count;
        } else {
            flush_group();
            group = desc;
            count = 1;
        }
    }
    flush_group();
    fmt += ')';
    format = fmt;
}

void clean_datiso(std::string_view text, FixedText& out_text) {
    out_text = text;
    const int pt = first_col(text, 'T');
    const int pz = first_col(text, 'Z');
    if (pt == 0) {
        out().free("clean_datiso: pas de champ \"T\" dans datiso");
        return;
    }
    if (pz == 0) {
        out().free("clean_datiso: pas de champ \"Z\" dans datiso");
        return;
    }
    // The output may be shorter than the input: blank only columns it has.
    if (pt <= out_text.len()) out_text[pt - 1] = ' ';
    if (pz <= out_text.len()) out_text[pz - 1] = ' ';
}

}  // namespace utilitylib
