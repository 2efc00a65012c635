#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "test_common/support.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/numformat.hpp"

using textfields::FixedText;
using namespace utilitylib;

namespace {

struct RealCase {
    float x;
    const char* layout;
};

// Worked by hand from the digit-counting rules: a = m * 10^k, m in [0.1, 1).
const RealCase real_cases[] = {
    {123.456f, "(f7.3)"},    {5.0f, "(f2.0)"},        {0.5f, "(f3.1)"},      {-0.5f, "(f4.1)"},
    {0.00123f, "(f7.5)"},    {12345678.0f, "(e12.6)"}, {1.0e-8f, "(e7.1)"},   {0.0f, "(f2.0)"},
    {1234567.0f, "(f8.0)"},  {-123.456f, "(f8.3)"},   {1.5f, "(f3.1)"},      {0.1234567f, "(f8.6)"},
    {99999999.0f, "(e7.1)"}, {0.000123456f, "(e12.6)"}, {-12345678.0f, "(e13.6)"}, {1.0e-37f, "(f2.0)"},
};

TEST(Cbestfor, LayoutsOfWorkedValues) {
    for (const auto& c : real_cases) {
        FixedText f(8);
        cbestfor(c.x, f);
        EXPECT_EQ(f.view(), FixedText(8, c.layout).view()) << "x=" << c.x;
    }
}

TEST(Cbestfor, HugeValueGetsExponentForm) {
    FixedText f(10);
    cbestfor(3.0e38f, f);
    EXPECT_EQ(f.str(), "(e7.1)");
    cbestfor(3.4028235e38f, f);  // 0.340282E+39: six significant decimals
    EXPECT_EQ(f.str(), "(e12.6)");
}

TEST(Cbestfori, Widths) {
    const struct {
        int n;
        const char* layout;
    } cases[] = {{0, "(i1)"},         {-5, "(i2)"},   {123456, "(i6)"},     {7, "(i1)"},
                 {999, "(i3)"},       {1000, "(i4)"}, {-1000, "(i5)"},      {10, "(i2)"},
                 {100000, "(i6)"},    {-99, "(i3)"},  {INT_MAX, "(i10)"},   {INT_MIN, "(i11)"},
                 {1000000000, "(i10)"}};
    for (const auto& c : cases) {
        FixedText f(8);
        cbestfori(c.n, f);
        EXPECT_EQ(f.str(), c.layout) << "n=" << c.n;
    }
}

TEST(Cbestfori, EveryPowerOfTenFitsItsDigits) {
    int p = 1;
    for (int digits = 1; digits <= 10; ++digits) {
        FixedText f(8);
        cbestfori(p, f);
        EXPECT_EQ(f.str(), "(i" + std::to_string(digits) + ")") << p;
        cbestfori(-p, f);
        EXPECT_EQ(f.str(), "(i" + std::to_string(digits + 1) + ")") << -p;
        if (digits < 10) p *= 10;
    }
}

struct StopCase {
    const char* name;
    void (*call)(FixedText&);
    const char* stoptext;
    bool lines;
};

TEST(NumFormat, LayoutTextShorterThan8Stops) {
    textfields::throw_on_exit();
    const StopCase cases[] = {
        {"cbestfor", [](FixedText& t) { cbestfor(1.0f, t); },
         "CBESTFOR       *** ABORTED ! FORMAT < 8 CHARACTERS      ***", true},
        {"cbestfori", [](FixedText& t) { cbestfori(1, t); },
         "CBESTFORI      *** ABORTED ! FORMAT < 8 CHARACTERS      ***", true},
        {"uencfor", [](FixedText& t) { uencfor(t, "f", 5, 2); },
         "UENCFOR :      *** ABORTED ! FORMAT < 8 CHARACTERS      ***", false},
    };
    for (const auto& c : cases) {
        FixedText t(7);
        const std::string o = test_common::capture_stdout([&] { EXPECT_STOP(c.call(t), 0, c.stoptext) << c.name; });
        if (c.lines) {
            const auto p1 = o.find("***/ VARIABLE FORMAT LENGTH IS:");
            const auto p2 = o.find("***/ BUT SHOULD BE 8 OR MORE");
            const auto p3 = o.find("             premature ending");
            ASSERT_NE(p1, std::string::npos) << c.name;
            EXPECT_NE(o.find('7', p1), std::string::npos) << c.name;
            EXPECT_TRUE(p1 < p2 && p2 < p3 && p3 != std::string::npos) << c.name << ": " << o;
        } else {
            EXPECT_EQ(o, "") << c.name;
        }
        EXPECT_EQ(t.view(), "       ") << c.name;
    }
}

TEST(UencforUdecfor, BuildAndTakeApart) {
    const struct {
        const char* letter;
        int w, d;
        const char* layout;
        int dback;
    } cases[] = {
        {"f", 10, 3, "(f10.3)", 3}, {"i", 5, 0, "(i5)", 0},   {"e", 12, 6, "(e12.6)", 6},
        {"f", 7, 3, "(f7.3)", 3},   {"e", 13, 12, "(e13.12)", 12}, {"i", 12, 7, "(i12)", 0},
        {"g", 9, 2, "(g9.2)", 2},
    };
    for (const auto& c : cases) {
        FixedText f(8);
        uencfor(f, c.letter, c.w, c.d);
        EXPECT_EQ(f.str(), c.layout);
        FixedText letter(1);
        int w = -1, d = -1;
        udecfor(f, letter, w, d);
        EXPECT_EQ(letter.str(), c.letter) << c.layout;
        EXPECT_EQ(w, c.w) << c.layout;
        EXPECT_EQ(d, c.dback) << c.layout;
    }
}

TEST(Udecfor, UnknownShapesLeaveOutputsUnchanged) {
    FixedText letter(1);
    int w = 42, d = 43;
    udecfor("(x)", letter, w, d);
    EXPECT_EQ(letter.str(), "x");
    EXPECT_EQ(w, 42);
    EXPECT_EQ(d, 43);
    udecfor("(i", letter, w, d);  // "i": d is set, w has no shape to come from
    EXPECT_EQ(letter.str(), "i");
    EXPECT_EQ(w, 42);
    EXPECT_EQ(d, 0);
}

TEST(IntToChar, ThresholdWidths) {
    const struct {
        int n;
        const char* text;
    } cases[] = {
        {8, "8"},
        {9, " 9"},
        {-9, "-9"},
        {0, "0"},
        {98, "98"},
        {99, " 99"},
        {-1, "-1"},
        {-10, "-10"},
        {-99, "-99"},
        {-100, "-100"},
        {999999998, "999999998"},
        {999999999, " 999999999"},
        {INT_MAX, "2147483647"},
        {-999999999, "-999999999"},
        {-1000000000, "-1000000000"},
        {INT_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        FixedText t(12);
        int nlen = -1;
        int_to_char(c.n, t, nlen);
        EXPECT_EQ(t.view(), FixedText(12, c.text).view()) << c.n;
        EXPECT_EQ(nlen, static_cast<int>(std::string(c.text).size())) << c.n;
    }
}

TEST(IntToChar, TextShorterThanWidthReceivesNothing) {
    FixedText t(2, "zz");
    int nlen = -1;
    int_to_char(123, t, nlen);
    EXPECT_EQ(t.view(), "zz");
    EXPECT_EQ(nlen, 2);
}

TEST(RealToString, WrittenWithBestLayout) {
    const struct {
        float x;
        const char* text;
    } cases[] = {
        {123.456f, "123.456"}, {-0.5f, "-0.5"},  {12345678.0f, "0.123457E+08"}, {1.0e-8f, "0.1E-07"},
        {5.0f, "5."},          {0.0f, "0."},     {0.00123f, "0.00123"},         {1234567.0f, "1234567."},
    };
    for (const auto& c : cases) {
        FixedText t(20);
        int nlen = -1;
        real_to_string(c.x, t, nlen);
        EXPECT_EQ(t.str(), c.text) << c.x;
        EXPECT_EQ(nlen, static_cast<int>(std::string(c.text).size())) << c.x;
    }
}

TEST(RealToString, TooShortTextIsIgnoredWrite) {
    FixedText t(3, "abc");
    int nlen = -1;
    real_to_string(123.456f, t, nlen);
    EXPECT_EQ(t.view(), "abc");
    EXPECT_EQ(nlen, 3);
}

}  // namespace
