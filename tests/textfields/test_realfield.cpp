// Real input fields: the one-pass conversion with its exact shortcut against
// the conversion through the decimal text (the C++ library's correctly
// rounded from_chars), on random texts and on the texts where a double
// rounding would pick the wrong float.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#include "textfields/realfield.hpp"

using namespace textfields;

namespace {

template <class T>
bool same_bits(T a, T b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both conversions of one text, float and double, with the same verdict and
// the same bits.
void expect_both_agree(const std::string& text, int d) {
    float f1 = -1, f2 = -2;
    double d1 = -1, d2 = -2;
    const bool okf1 = read_real_field(text, d, f1), okf2 = read_real_field_by_text(text, d, f2);
    const bool okd1 = read_real_field(text, d, d1), okd2 = read_real_field_by_text(text, d, d2);
    ASSERT_EQ(okf1, okf2) << "[" << text << "] d=" << d;
    ASSERT_EQ(okd1, okd2) << "[" << text << "] d=" << d;
    if (okf1) {
        EXPECT_TRUE(same_bits(f1, f2) || (std::isnan(f1) && std::isnan(f2)))
            << "[" << text << "] d=" << d << ": " << f1 << " against " << f2;
    }
    if (okd1) {
        EXPECT_TRUE(same_bits(d1, d2) || (std::isnan(d1) && std::isnan(d2)))
            << "[" << text << "] d=" << d << ": " << d1 << " against " << d2;
    }
}

}  // namespace

TEST(RealField, ValuesAndRefusalsOfTheInputRules) {
    struct Case {
        const char* text;
        int d;
        bool ok;
        double want;  // as a double; the float is its rounding
    } cases[] = {
        {"  -0.1234567E+02", 0, true, -12.34567},
        {"0.5000000E-01", 0, true, 0.05},
        {"  128.0000", 4, true, 128.0},
        {"12345", 2, true, 123.45},      // implied point
        {"12345.", 2, true, 12345.0},    // a point overrides it
        {"1 2 3", 0, true, 123.0},       // blanks ignored
        {"1.5\t", 0, true, 1.5},
        {"1.5D3", 0, true, 1500.0},
        {"1.5q-1", 0, true, 0.15},
        {"1.5-3", 0, true, 0.0015},      // a sign alone starts the exponent
        {"       ", 0, true, 0.0},
        {"E5", 0, true, 0.0},            // no digits before the exponent: zero
        {"-", 0, true, -0.0},
        {"1.2.3", 0, false, 0},
        {"1.5E", 0, false, 0},
        {"1.5E+3x", 0, false, 0},
        {"abc", 0, false, 0},
        {"--1", 0, true, -0.0},          // a sign, then a sign alone as the exponent
        {"1e5 6", 0, true, 1e56},        // exponent digits across a blank
    };
    for (const auto& c : cases) {
        double v = 12345;
        float f = 12345;
        EXPECT_EQ(read_real_field(c.text, c.d, v), c.ok) << c.text;
        EXPECT_EQ(read_real_field(c.text, c.d, f), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.want) << c.text;
            EXPECT_EQ(std::signbit(v), std::signbit(c.want)) << c.text;
            EXPECT_EQ(f, static_cast<float>(c.want)) << c.text;
        }
        expect_both_agree(c.text, c.d);
    }
    // Non-finite forms, as the writer produces them.
    float f = 0;
    ASSERT_TRUE(read_real_field("  -Infinity", 0, f));
    EXPECT_EQ(f, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(read_real_field("nan ", 0, f));
    EXPECT_TRUE(std::isnan(f));
    EXPECT_FALSE(read_real_field("infinit", 0, f));
}

TEST(RealField, TextsNextToAFloatMidpointRoundToTheRightSide) {
    // Decimal texts of 16 significant digits around the exact midpoint of
    // two neighbouring floats: their double often is the midpoint itself,
    // and converting that double to a float would round to even, not to the
    // side the text lies on.
    std::mt19937_64 rng(14);
    std::uniform_int_distribution<int> expo(-60, 120);
    int midpoint_doubles = 0;
    for (int k = 0; k < 20000; ++k) {
        const float f = std::ldexp(1.0f + static_cast<float>(rng() % 8388608) / 8388608.0f, expo(rng));
        const float g = std::nextafter(f, std::numeric_limits<float>::infinity());
        const double mid = (static_cast<double>(f) + static_cast<double>(g)) / 2;
        for (int digits : {15, 16}) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.*E", digits - 1, mid);
            double dv = 0;
            if (read_real_field(buf, 0, dv) && dv == mid) ++midpoint_doubles;
            expect_both_agree(buf, 0);
            // The same digits as a fixed-column field with a negative sign.
            expect_both_agree(std::string("  -") + buf, 0);
        }
    }
    // The cases the test is about do occur.
    EXPECT_GT(midpoint_doubles, 100);
}

TEST(RealField, RandomTextsAgreeWithTheDecimalTextConversionAndTheLibrary) {
    // Texts in the forms of the data files and beyond: E and F forms with 1
    // to 20 significant digits, implied points, every exponent from far
    // below to far above the float range, leading zeros and blank padding.
    std::mt19937_64 rng(15);
    for (int k = 0; k < 100000; ++k) {
        std::string t, sign, plain;  // plain: the same value as "[-]DIGITSe<scale>"
        if (rng() % 2) sign = rng() % 2 ? '-' : '+';
        t += sign;
        if (rng() % 4 == 0) t += "000", plain += "000";
        const int nd = 1 + static_cast<int>(rng() % 20);
        const int point = static_cast<int>(rng() % static_cast<std::uint64_t>(nd + 2)) - 1;  // -1 or nd: none
        for (int i = 0; i < nd; ++i) {
            if (i == point) t += '.';
            const char c = static_cast<char>('0' + rng() % 10);
            t += c;
            plain += c;
        }
        int ex = 0;
        if (rng() % 3) {
            t += "EDed"[rng() % 4];
            ex = static_cast<int>(rng() % 90) - 45;
            t += ex < 0 ? '-' : '+';
            t += std::to_string(std::abs(ex));
        }
        // Fixed-column fields are padded with blanks on either side.
        if (rng() % 3 == 0) t = std::string(static_cast<std::size_t>(1 + rng() % 4), ' ') + t;
        if (rng() % 5 == 0) t.append(static_cast<std::size_t>(1 + rng() % 3), ' ');
        const int d = static_cast<int>(rng() % 8);
        // The reference: the C++ library's correctly rounded conversion of
        // the digits and the power of ten the input rules give them.
        const int frac = (point >= 0 && point < nd) ? nd - point : d;
        plain = (sign == "-" ? "-" : "") + plain + "e" + std::to_string(ex - frac);
        float fr = 0, fv = 0;
        double dr = 0, dv = 0;
        const auto rf = std::from_chars(plain.data(), plain.data() + plain.size(), fr);
        const auto rd = std::from_chars(plain.data(), plain.data() + plain.size(), dr);
        if (rf.ec == std::errc() && rd.ec == std::errc()) {
            ASSERT_TRUE(read_real_field(t, d, fv)) << t;
            ASSERT_TRUE(read_real_field(t, d, dv)) << t;
            EXPECT_TRUE(same_bits(fv, fr)) << "[" << t << "] d=" << d << ": " << fv << " against " << fr;
            EXPECT_TRUE(same_bits(dv, dr)) << "[" << t << "] d=" << d << ": " << dv << " against " << dr;
        }
        expect_both_agree(t, d);
        if (testing::Test::HasFailure()) break;
    }
}

TEST(RealField, WriterShapeDecoderGivesTheGeneralReadersValueForEveryTextItTakes) {
    // Every text of the shape: both signs, every mantissa, every exponent of
    // the decoded range and a few past each end (left to the general reader).
    std::string t = "  -0.00000E+00";
    long long taken = 0, tried = 0;
    const auto check = [&](std::uint32_t mant) {
        for (int k = 9; k >= 5; --k, mant /= 10) t[static_cast<std::size_t>(k)] = static_cast<char>('0' + mant % 10);
        float fast = -7.0f, general = -9.0f;
        ++tried;
        if (!read_e14_5(t, fast)) return;
        ++taken;
        ASSERT_TRUE(read_real_field(t, 5, general)) << "[" << t << "]";
        ASSERT_TRUE(same_bits(fast, general)) << "[" << t << "]: " << fast << " against " << general;
    };
    for (char sign : {' ', '-'}) {
        t[2] = sign;
        for (int ex = -99; ex <= 99; ++ex) {
            t[11] = ex < 0 ? '-' : '+';
            t[12] = static_cast<char>('0' + std::abs(ex) / 10);
            t[13] = static_cast<char>('0' + std::abs(ex) % 10);
            const bool all = ex >= -20 && ex <= 30;   // every mantissa; else a sample
            for (std::uint32_t mant = 0; mant < 100000; mant += all ? 1 : 97) {
                check(mant);
                if (testing::Test::HasFatalFailure()) return;
            }
            // -0.0 and 0.0 for every exponent, with their sign
            check(0);
        }
    }
    // It decodes nearly all of the range it covers (the rest: float midpoints).
    EXPECT_GT(taken, 2 * 45 * 99000LL) << tried;
    float v = 0;
    ASSERT_TRUE(read_e14_5("   0.12345E+03", v));
    EXPECT_EQ(v, 123.45f);
    ASSERT_TRUE(read_e14_5("  -0.00000E+00", v));
    EXPECT_TRUE(std::signbit(v) && v == 0.0f);
    // Near the shape but not of it: the general reader decides.
    for (const char* other : {"   0.12345E+3 ", "  +0.12345E+03", "   0.12345e+03", "   1.12345E+03", "   0.1234 E+03",
                              "   0.12345E 03", "   0.12345D+03", "    .12345E+03", "  0.12345E+03", "   0.12345E+031",
                              " - 0.12345E+03", "-  0.12345E+03", "   0,12345E+03", "   0.12345E+0x", "   0.12345E+99"}) {
        EXPECT_FALSE(read_e14_5(other, v)) << "[" << other << "]";
    }
}
