// Random values against an independent exact conversion: the C library's
// printf and strtod round the binary value exactly, so the E and F forms and
// the input conversion can be checked on many values of every magnitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"

using namespace textfields;

namespace {

double random_double(std::mt19937_64& rng) {
    while (true) {
        const std::uint64_t b = rng();
        double d;
        std::memcpy(&d, &b, sizeof d);
        if (std::isfinite(d) && d != 0) return d;
    }
}
float random_float(std::mt19937_64& rng) {
    while (true) {
        const std::uint32_t b = static_cast<std::uint32_t>(rng());
        float f;
        std::memcpy(&f, &b, sizeof f);
        if (std::isfinite(f) && f != 0) return f;
    }
}

std::string right(const std::string& s, int w) {
    return s.size() >= static_cast<size_t>(w) ? s : std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

// "0." followed by d digits and the exponent, built from printf's "%.*e".
std::string expected_e(double v, int w, int d, char letter = 'E') {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(v));
    std::string digits;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    const int x = std::atoi(p + 1) + 1;
    std::string s = std::signbit(v) ? "-0." : "0.";
    s += digits;
    const int ax = std::abs(x);
    char ex[16];
    if (ax <= 99) std::snprintf(ex, sizeof ex, "%c%c%02d", letter, x < 0 ? '-' : '+', ax);
    else std::snprintf(ex, sizeof ex, "%c%03d", x < 0 ? '-' : '+', ax);
    return right(s + ex, w);
}

}  // namespace

TEST(RandomValues, ExponentFormIsTheCorrectlyRoundedDecimal) {
    std::mt19937_64 rng(7);
    for (int d = 1; d <= 17; d += 2) {
        const std::string e = "(E" + std::to_string(d + 8) + "." + std::to_string(d) + ")";
        const std::string dd = "(D" + std::to_string(d + 8) + "." + std::to_string(d) + ")";
        const Layout le = Layout::parse(e), ld = Layout::parse(dd);
        for (int n = 0; n < 2000; ++n) {
            const double v = random_double(rng);
            ASSERT_EQ(format(le, v), expected_e(v, d + 8, d)) << e << " " << v;
            ASSERT_EQ(format(ld, v), expected_e(v, d + 8, d, 'D')) << dd << " " << v;
            const float f = random_float(rng);
            ASSERT_EQ(format(le, f), expected_e(f, d + 8, d)) << e << " " << f;
        }
    }
}

TEST(RandomValues, FixedFormIsTheCorrectlyRoundedDecimal) {
    std::mt19937_64 rng(11);
    for (int d = 0; d <= 12; d += 3) {
        for (int n = 0; n < 2000; ++n) {
            // Magnitudes from 1e-6 to 1e12, both signs.
            const double mag = std::pow(10.0, static_cast<double>(rng() % 19) - 6.0);
            const double v = random_double(rng);
            int ignored = 0;
            const double x = std::frexp(v, &ignored) * 2 * mag;   // |x| in [mag, 2 mag)
            char buf[128];
            std::snprintf(buf, sizeof buf, "%.*f", d, x);
            std::string want = buf;
            if (d == 0) want += '.';
            // A zero before the point is kept: the field has room for it.
            const int w = static_cast<int>(want.size()) + 2;
            const std::string f = "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
            ASSERT_EQ(format(Layout::parse(f), x), right(want, w)) << f << " " << x;
            const float xf = static_cast<float>(x);
            std::snprintf(buf, sizeof buf, "%.*f", d, static_cast<double>(xf));
            std::string wantf = buf;
            if (d == 0) wantf += '.';
            const int wf = static_cast<int>(wantf.size()) + 2;
            const std::string ff = "(F" + std::to_string(wf) + "." + std::to_string(d) + ")";
            ASSERT_EQ(format(Layout::parse(ff), xf), right(wantf, wf)) << ff << " " << xf;
        }
    }
}

TEST(RandomValues, InputIsCorrectlyRounded) {
    std::mt19937_64 rng(13);
    const Layout wide = Layout::parse("(E40.0)");
    const Layout implied = Layout::parse("(F40.7)");
    for (int n = 0; n < 20000; ++n) {
        const double v = random_double(rng);
        const int digits = 1 + static_cast<int>(rng() % 20);   // shortened, so rounding matters
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
        double got = 0;
        ASSERT_EQ(try_read_text(buf, wide, got), IoStatus::ok) << buf;
        ASSERT_EQ(got, std::strtod(buf, nullptr)) << buf;
        float gotf = 0;
        ASSERT_EQ(try_read_text(buf, wide, gotf), IoStatus::ok) << buf;
        ASSERT_EQ(gotf, std::strtof(buf, nullptr)) << buf;
        // The same digits without a point and with a D exponent: the point is
        // implied 7 digits from the right.
        std::string s = buf;
        const size_t dot = s.find('.');
        const size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        int ex = std::atoi(s.c_str() + e + 1);
        if (dot != std::string::npos) {
            ex -= static_cast<int>(e - dot - 1);
            mant.erase(dot, 1);
        }
        const std::string field = mant + "D" + std::to_string(ex + 7);
        std::snprintf(buf, sizeof buf, "%se%d", mant.c_str(), ex);
        ASSERT_EQ(try_read_text(field, implied, got), IoStatus::ok) << field;
        ASSERT_EQ(got, std::strtod(buf, nullptr)) << field;
    }
}
