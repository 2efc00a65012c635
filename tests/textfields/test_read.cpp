// Formatted input: the worked examples, text and logical fields, positioning,
// reversion over several lines, end of file and the error conditions.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"
#include "test_util.hpp"

using namespace textfields;
using tftest::Lines;

namespace {
Layout L(std::string_view s) { return Layout::parse(s); }

}  // namespace

TEST(ReadExamples, WorkedExamples) {
    int i = 99;
    ASSERT_EQ(try_read_text("       ", L("(I7)"), i), IoStatus::ok);
    EXPECT_EQ(i, 0);
    i = 99;
    ASSERT_EQ(try_read_text("", L("(I7)"), i), IoStatus::ok);   // a short line reads as blanks
    EXPECT_EQ(i, 0);
    ASSERT_EQ(try_read_text(" 1 2", L("(I4)"), i), IoStatus::ok);
    EXPECT_EQ(i, 12);
    float f = 0;
    ASSERT_EQ(try_read_text("12", L("(E14.7)"), f), IoStatus::ok);
    EXPECT_EQ(f, 0.0000012f);
    double d = 0;
    ASSERT_EQ(try_read_text("12", L("(E14.7)"), d), IoStatus::ok);
    EXPECT_EQ(d, 0.0000012);
    ASSERT_EQ(try_read_text("25", L("(F5.1)"), f), IoStatus::ok);
    EXPECT_EQ(f, 2.5f);
    ASSERT_EQ(try_read_text("  2.", L("(F5.1)"), f), IoStatus::ok);   // a point overrides d
    EXPECT_EQ(f, 2.0f);
    FixedText t(3);
    ASSERT_EQ(try_read_text(" abc", L("(TR1,A)"), t), IoStatus::ok);
    EXPECT_EQ(t.view(), "abc");
}

TEST(ReadExamples, ExponentForms) {
    struct C { const char* layout; const char* text; double want; } cs[] = {
        {"(F10.3)", "1.5E3", 1500}, {"(F10.3)", "1.5D3", 1500}, {"(F10.3)", "1.5e+03", 1500},
        {"(F10.3)", "1.5+3", 1500}, {"(F10.3)", "1.5-3", 0.0015}, {"(F10.3)", "-1.5d-3", -0.0015},
        {"(F10.2)", "12E1", 1.2},   // implied point, then the exponent
        {"(E10.3)", " 1 5 E 3", 0.015E3}, {"(G12.4)", "3.25", 3.25}, {"(D12.4)", "1.0D-2", 0.01},
        {"(F11.3)", "  -  1  . 5", -1.5}, {"(F10.3)", "  -  1  . 5", -1.0},   // the field is 10 columns
    };
    for (const auto& c : cs) {
        double d = -1;
        ASSERT_EQ(try_read_text(c.text, L(c.layout), d), IoStatus::ok) << c.layout << " [" << c.text << "]";
        EXPECT_DOUBLE_EQ(d, c.want) << c.layout << " [" << c.text << "]";
    }
}

TEST(ReadExamples, ConversionErrors) {
    const char* real_bad[] = {"1.2.3", "abc", "12E", "1.5x", "1+", "1,5", "1.2E3.5", "1e2e3", "E5x", "1.5E+", "1.5 E-x"};
    for (const char* s : real_bad) {
        float f = 7;
        double d = 7;
        EXPECT_EQ(try_read_text(s, L("(F10.3)"), f), IoStatus::conversion_error) << "[" << s << "]";
        EXPECT_EQ(try_read_text(s, L("(E10.3)"), d), IoStatus::conversion_error) << "[" << s << "]";
    }
    const char* int_bad[] = {"1-2", "12a", "1.0", "1e2", "+-1", "0x1F", "2147483648", "-2147483649", "9999999999"};
    for (const char* s : int_bad) {
        int i = 7;
        EXPECT_EQ(try_read_text(s, L("(I12)"), i), IoStatus::conversion_error) << "[" << s << "]";
    }
}

TEST(ReadItems, TextFields) {
    FixedText s3(3), s4(4);
    ASSERT_EQ(try_read_text("abcde", L("(A5)"), s3), IoStatus::ok);
    EXPECT_EQ(s3.view(), "cde");   // the rightmost characters of a wider field
    ASSERT_EQ(try_read_text("ab", L("(A2)"), s4), IoStatus::ok);
    EXPECT_EQ(s4.view(), "ab  ");   // a narrower field, then blanks
    s4 = "xxxx";
    ASSERT_EQ(try_read_text("ab", L("(A)"), s4), IoStatus::ok);
    EXPECT_EQ(s4.view(), "ab  ");   // declared length, line padded with blanks
    ASSERT_EQ(try_read_text("abcdefgh", L("(2X,A3,X,A3)"), s3, s4), IoStatus::ok);
    EXPECT_EQ(s3.view(), "cde");
    EXPECT_EQ(s4.view(), "gh  ");
    std::vector<FixedText> chars(5, FixedText(1));
    ASSERT_EQ(try_read_text("hello", L("(72A1)"), std::span<FixedText>(chars)), IoStatus::ok);
    EXPECT_EQ(chars[0].view(), "h");
    EXPECT_EQ(chars[4].view(), "o");
}

TEST(ReadItems, LogicalAndPositioning) {
    bool a = false, b = true;
    ASSERT_EQ(try_read_text(" .TRUE. F", L("(L7,L2)"), a, b), IoStatus::ok);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    ASSERT_EQ(try_read_text(" f", L("(L2)"), a), IoStatus::ok);
    EXPECT_FALSE(a);
    EXPECT_EQ(try_read_text(" x", L("(L2)"), a), IoStatus::conversion_error);
    int i = 0, j = 0;
    ASSERT_EQ(try_read_text("1234", L("(T3,I2,T1,I2)"), i, j), IoStatus::ok);
    EXPECT_EQ(i, 34);
    EXPECT_EQ(j, 12);
    ASSERT_EQ(try_read_text("123", L("(I2,TL1,I2)"), i, j), IoStatus::ok);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(j, 23);
    ASSERT_EQ(try_read_text("12", L("(I3,I3)"), i, j), IoStatus::ok);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(j, 0);
    ASSERT_EQ(try_read_text("12345", L("(I2,:,'never')"), i), IoStatus::ok);   // stops at ':' when done
    EXPECT_EQ(i, 12);
}

TEST(ReadItems, SeveralLinesAndReversion) {
    Lines src{"  1.0  2.0  3.0", "  4.0  5.0  6.0", "  7.0", "next"};
    std::array<float, 7> v{};
    ASSERT_EQ(try_read(src, L("(3F5.1)"), std::span<float>(v)), IoStatus::ok);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(v[static_cast<size_t>(k)], k + 1.0f);
    EXPECT_EQ(src.used(), 3u);   // the read ends with its last line
    FixedText rest(4);
    ASSERT_EQ(try_read(src, L("(A)"), rest), IoStatus::ok);
    EXPECT_EQ(rest.view(), "next");

    // Reversion to the last top-level group: the first item is read once.
    Lines src2{" 9  1  2", "  3  4", "  5"};
    int head = 0;
    std::array<int, 5> k{};
    ASSERT_EQ(try_read(src2, L("(I2,2(I3))"), head, std::span<int>(k)), IoStatus::ok);
    EXPECT_EQ(head, 9);
    EXPECT_EQ(k, (std::array<int, 5>{1, 2, 3, 4, 5}));

    // Each text of a list from its own line.
    Lines lines{"alpha", "be", "gamma-ray"};
    std::vector<FixedText> words(3, FixedText(5));
    ASSERT_EQ(try_read(lines, L("(A)"), std::span<FixedText>(words)), IoStatus::ok);
    EXPECT_EQ(words[0].view(), "alpha");
    EXPECT_EQ(words[1].view(), "be   ");
    EXPECT_EQ(words[2].view(), "gamma");

    Lines src3{"12", "34"};
    int a = 0, b = 0;
    ASSERT_EQ(try_read(src3, L("(I2/I2)"), a, b), IoStatus::ok);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 34);
    // A read takes a new line even when the previous one had more in it.
    Lines src4{"1 2 3", "4"};
    ASSERT_EQ(try_read(src4, L("(I1)"), a), IoStatus::ok);
    ASSERT_EQ(try_read(src4, L("(I1)"), b), IoStatus::ok);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 4);
}

TEST(ReadErrors, EndOfFileAndFormatErrors) {
    Lines empty{};
    int i = 0;
    float f = 0;
    EXPECT_EQ(try_read(empty, L("(I3)"), i), IoStatus::end_of_file);
    Lines one{"12"};
    int a = 0, b = 0;
    EXPECT_EQ(try_read(one, L("(I2/I2)"), a, b), IoStatus::end_of_file);
    EXPECT_EQ(try_read_text("1 2", L("(I1)"), a, b), IoStatus::end_of_file);   // reversion needs a second record
    FixedText t(3);
    EXPECT_EQ(try_read_text("1.5", L("(I3)"), f), IoStatus::format_error);
    EXPECT_EQ(try_read_text("  3", L("(F3.0)"), i), IoStatus::format_error);
    EXPECT_EQ(try_read_text("abc", L("(I3)"), t), IoStatus::format_error);
    EXPECT_EQ(try_read_text("abc", L("(A)"), i), IoStatus::format_error);
    EXPECT_EQ(try_read_text("abc", L("('abc',I2)"), i), IoStatus::format_error);   // literals are not input
    EXPECT_EQ(try_read_text("abc", L("('x')"), i), IoStatus::format_error);        // no data item at all
    // Reversion to a group without data items can never fill the rest: an
    // error at once, not a walk over every line to the end of the input.
    Lines many{"   1", "   2", "   3", "   4"};
    EXPECT_EQ(try_read(many, L("(I4,2())"), a, b), IoStatus::format_error);
    EXPECT_EQ(many.used(), 2u);
}

TEST(ReadErrors, TrailingItemsAfterTheLastVariable) {
    // A file moves on to its next line for a trailing '/', and has none here.
    Lines one{"12"};
    int a = 0;
    EXPECT_EQ(try_read(one, L("(I2,/)"), a), IoStatus::end_of_file);
    // A text in memory has no next record: once every variable has its value,
    // a trailing '/' or literal ends the read.
    for (const char* f : {"(I2,/)", "(I2,/,I3)", "(I2,'x')", "(I2,2(/))"}) {
        SCOPED_TRACE(f);
        a = 0;
        EXPECT_EQ(try_read_text("12", L(f), a), IoStatus::ok);
        EXPECT_EQ(a, 12);
    }
    // Before the last variable they still count.
    int b = 0;
    EXPECT_EQ(try_read_text("12", L("(I2,/,I2)"), a, b), IoStatus::end_of_file);
    EXPECT_EQ(try_read_text("12", L("(I2,'x',I2)"), a, b), IoStatus::format_error);
}

TEST(ReadErrors, UnhandledConditionsAreFatal) {
    throw_on_exit();
    set_quiet_exit(true);
    int i = 0;
    EXPECT_STOP(read_text("1x", L("(I2)"), i), fatal_status, "conversion error", "internal text");
    Lines src{};
    EXPECT_STOP(read(src, L("(I2)"), i), fatal_status, "end of file", "test lines");
    EXPECT_STOP((void)Layout::parse("(I2,", "rkff_header"), fatal_status, "format error", "rkff_header");
    set_quiet_exit(false);
}
