// List-directed input and output.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "test_util.hpp"

using namespace textfields;
using tftest::Lines;

TEST(FreeRead, SeparatorsAndNullValues) {
    struct C { std::initializer_list<std::string> lines; std::array<int, 3> want; } cs[] = {
        {{"1 2 3"}, {1, 2, 3}},
        {{"1,2,3"}, {1, 2, 3}},
        {{"  1 ,  2 ,3  "}, {1, 2, 3}},
        {{"1\t2\t3"}, {1, 2, 3}},
        {{"1,,3"}, {1, -9, 3}},           // ",," leaves the second variable unchanged
        {{"1, ,3"}, {1, -9, 3}},
        {{",2,3"}, {-9, 2, 3}},
        {{"1 /"}, {1, -9, -9}},           // "/" ends the statement
        {{"1,2/ 3"}, {1, 2, -9}},
        {{"/"}, {-9, -9, -9}},
        {{"3*7"}, {7, 7, 7}},
        {{"2*5 6"}, {5, 5, 6}},
        {{"2*,9"}, {-9, -9, 9}},          // "r*" alone: r null values
        {{"1 2*"}, {1, -9, -9}},
        {{"1", "", "2", "   ", "3"}, {1, 2, 3}},   // values span lines; empty lines supply nothing
        {{"1,", "2", "3 4 5"}, {1, 2, 3}},
        // A comma after a line end completes the separator of the value before it.
        {{"1", ",3", "4"}, {1, 3, 4}},
        {{"1 ", " , 3", "4"}, {1, 3, 4}},
        {{"1,", ",3"}, {1, -9, 3}},       // ... but after a comma it is a null value
        {{"1 ,", ",3"}, {1, -9, 3}},
        {{"-1 +2 -0"}, {-1, 2, 0}},
        {{"5*8"}, {8, 8, 8}},             // a repeat longer than the list
    };
    for (const auto& c : cs) {
        Lines src(c.lines);
        std::array<int, 3> v{-9, -9, -9};
        ASSERT_EQ(try_read_free(src, v[0], v[1], v[2]), IoStatus::ok) << *c.lines.begin();
        EXPECT_EQ(v, c.want) << *c.lines.begin();
    }
}

TEST(FreeRead, WorkedExampleLeavesTheSecondVariableUnchanged) {
    Lines src{"1,,3"};
    float a = 0, b = 42.5f, c = 0;
    ASSERT_EQ(try_read_free(src, a, b, c), IoStatus::ok);
    EXPECT_EQ(a, 1.0f);
    EXPECT_EQ(b, 42.5f);
    EXPECT_EQ(c, 3.0f);
}

TEST(FreeRead, RealsAndDoubles) {
    Lines src{"1.5 2e3 -4d-1, 25 .5", "3*0.1 1.0E+2", "0.1"};
    float f[5] = {};
    double d[4] = {};
    ASSERT_EQ(try_read_free(src, std::span<float>(f)), IoStatus::ok);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], 2000.0f);
    EXPECT_EQ(f[2], -0.4f);
    EXPECT_EQ(f[3], 25.0f);   // no implied decimal point in list-directed input
    EXPECT_EQ(f[4], 0.5f);
    ASSERT_EQ(try_read_free(src, std::span<double>(d)), IoStatus::ok);
    EXPECT_EQ(d[0], 0.1);
    EXPECT_EQ(d[2], 0.1);
    EXPECT_EQ(d[3], 100.0);
    double x = 0;
    ASSERT_EQ(try_read_free(src, x), IoStatus::ok);
    EXPECT_EQ(x, 0.1);   // correctly rounded, not 0.1f widened
}

TEST(FreeRead, Texts) {
    Lines src{"'hello world', abc def/", "\"it's\" 'a''b' 2*'xy' 7"};
    FixedText a(12), b(5), c(5), d(2);
    ASSERT_EQ(try_read_free(src, a, b, c, d), IoStatus::ok);
    EXPECT_EQ(a.view(), "hello world ");
    EXPECT_EQ(b.view(), "abc  ");
    EXPECT_EQ(c.view(), "def  ");   // a text ends at a slash
    d = "zz";
    FixedText e(5), f(5), g(3), h(3);
    int n = 0;
    ASSERT_EQ(try_read_free(src, e, f, g, h, n), IoStatus::ok);
    EXPECT_EQ(e.view(), "it's ");
    EXPECT_EQ(f.view(), "a'b  ");
    EXPECT_EQ(g.view(), "xy ");
    EXPECT_EQ(h.view(), "xy ");
    EXPECT_EQ(n, 7);
    // Separators inside quotes belong to the text; an unquoted text repeats too.
    Lines src3{"'a/b, c' 2*ab"};
    FixedText q(8), r1(2), r2(2);
    ASSERT_EQ(try_read_free(src3, q, r1, r2), IoStatus::ok);
    EXPECT_EQ(q.view(), "a/b, c  ");
    EXPECT_EQ(r1.view(), "ab");
    EXPECT_EQ(r2.view(), "ab");
    // A text longer than the variable is cut to its declared length.
    Lines src2{"abcdefgh"};
    FixedText s3(3);
    ASSERT_EQ(try_read_free(src2, s3), IoStatus::ok);
    EXPECT_EQ(s3.view(), "abc");
}

TEST(FreeRead, EachReadStartsOnANewLine) {
    Lines src{"1 2 3", "4"};
    int a = 0, b = 0;
    ASSERT_EQ(try_read_free(src, a), IoStatus::ok);
    ASSERT_EQ(try_read_free(src, b), IoStatus::ok);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
}

TEST(FreeRead, LogicalValues) {
    Lines src{"T .false. t F"};
    bool v[4] = {false, true, false, true};
    ASSERT_EQ(try_read_free(src, v[0], v[1], v[2], v[3]), IoStatus::ok);
    EXPECT_TRUE(v[0]);
    EXPECT_FALSE(v[1]);
    EXPECT_TRUE(v[2]);
    EXPECT_FALSE(v[3]);
}

TEST(FreeRead, ErrorsAndEndOfInput) {
    int a = 0, b = 0, c = 0;
    float f = 0;
    {
        Lines src{"1 x 3"};
        EXPECT_EQ(try_read_free(src, a, b, c), IoStatus::conversion_error);
    }
    {
        Lines src{"1.5"};
        EXPECT_EQ(try_read_free(src, a), IoStatus::conversion_error);   // not an integer
    }
    {
        Lines src{"'3'"};
        EXPECT_EQ(try_read_free(src, a), IoStatus::conversion_error);   // a quoted text is not a number
    }
    {
        Lines src{"abc"};
        EXPECT_EQ(try_read_free(src, f), IoStatus::conversion_error);
    }
    {
        Lines src{"1 2", ""};
        EXPECT_EQ(try_read_free(src, a, b, c), IoStatus::end_of_file);
    }
    {
        Lines src{};
        EXPECT_EQ(try_read_free(src, a), IoStatus::end_of_file);
    }
    throw_on_exit();
    set_quiet_exit(true);
    Lines src{"oops"};
    EXPECT_STOP(read_free(src, a), fatal_status, "conversion error", "test lines");
    set_quiet_exit(false);
}

TEST(FreeWrite, LeadingBlankOrderAndTexts) {
    const std::string s = format_free("fc < 0.001, mis a ", 42, 1.5f, 2.25, FixedText(5, "ab"), "end");
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0], ' ');
    EXPECT_EQ(s.find('\n'), std::string::npos);   // one line
    const size_t p0 = s.find("fc < 0.001, mis a ");
    const size_t p1 = s.find("42", p0);
    const size_t p2 = s.find("1.5", p1);
    const size_t p3 = s.find("2.25", p2);
    const size_t p4 = s.find("ab   end", p3);   // a text at its full declared length
    EXPECT_EQ(p0, 1u) << s;
    EXPECT_NE(p1, std::string::npos) << s;
    EXPECT_NE(p2, std::string::npos) << s;
    EXPECT_NE(p3, std::string::npos) << s;
    EXPECT_NE(p4, std::string::npos) << s;
    EXPECT_EQ(format_free(), " ");
    EXPECT_EQ(format_free("abc"), " abc");
}

TEST(FreeWrite, NumberColumns) {
    // Integers in 12 columns; reals in the general form with 7 significant
    // digits in 15 columns; doubles with 15 significant digits.
    EXPECT_EQ(format_free(1), "            1");
    EXPECT_EQ(format_free(-2147483647 - 1), "  -2147483648");
    EXPECT_EQ(format_free(1.5f), "    1.500000    ");
    EXPECT_EQ(format_free(-0.001f), "  -0.1000000E-02");
    EXPECT_EQ(format_free(12345678.0f), "   0.1234568E+08");
    EXPECT_EQ(format_free(2.5), "      2.50000000000000    ");
    EXPECT_EQ(format_free(1.0 / 3.0), "     0.333333333333333    ");
    EXPECT_EQ(format_free("n=", 3, "x"), " n=           3x");
}

TEST(FreeWrite, NumbersReadBackToTheirValues) {
    const float f[] = {1.5f, -0.1f, 1234567.0f, 1e-20f, 3e30f, 0.0f};
    const double d[] = {0.1, -1.0 / 3.0, 6.02214076e23, 1e-300, 0.0};
    const int k[] = {0, -2147483647 - 1, 2147483647, 12};
    const std::string s = format_free(std::span<const float>(f), std::span<const double>(d), std::span<const int>(k));
    Lines src{s};
    float f2[6] = {};
    double d2[5] = {};
    int k2[4] = {};
    ASSERT_EQ(try_read_free(src, std::span<float>(f2), std::span<double>(d2), std::span<int>(k2)), IoStatus::ok) << s;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f2[i], f[i]) << s;
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(d2[i], d[i], std::abs(d[i]) * 1e-14) << s;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(k2[i], k[i]) << s;
}

TEST(FreeWrite, StandardOutputLine) {
    testing::internal::CaptureStdout();
    out().free("n =", 3);
    out().free("x");
    flush_all();
    const std::string got = testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.back(), '\n');
    const size_t nl = got.find('\n');
    EXPECT_EQ(got.substr(nl + 1), " x\n");
    const std::string first = got.substr(0, nl);
    EXPECT_EQ(first.rfind(" n =", 0), 0u) << first;
    EXPECT_EQ(first.back(), '3') << first;
}
