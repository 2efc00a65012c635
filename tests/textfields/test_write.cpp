// Formatted output: the worked examples, text, logical and positioning items,
// literals, repeats, reversion, trailing control items, internal writes and
// format errors.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

using namespace textfields;

namespace {
Layout L(std::string_view s) { return Layout::parse(s); }

std::string lines(std::initializer_list<std::string_view> ls) {
    std::string s;
    bool first = true;
    for (auto l : ls) {
        if (!first) s += '\n';
        s += l;
        first = false;
    }
    return s;
}
}  // namespace

TEST(WriteExamples, WorkedExamples) {
    EXPECT_EQ(format(L("(E14.6)"), 12.5f), "  0.125000E+02");
    EXPECT_EQ(format(L("(E14.6)"), 12.5), "  0.125000E+02");
    EXPECT_EQ(format(L("(E14.5)"), -0.0078125f), "  -0.78125E-02");
    EXPECT_EQ(format(L("(E14.5)"), -0.0078125), "  -0.78125E-02");
    EXPECT_EQ(format(L("(I5)"), 1234567), "*****");
    EXPECT_EQ(format(L("(F4.2)"), 0.5f), "0.50");
    EXPECT_EQ(format(L("(F3.2)"), 0.5f), ".50");
    EXPECT_EQ(format(L("(F3.2)"), 0.5), ".50");
    EXPECT_EQ(format(L("(I2.2)"), 7), "07");
    EXPECT_EQ(format(L("(I4.4)"), 2007), "2007");
    EXPECT_EQ(format(L("(I4.0)"), 0), "    ");
    const FixedText abc(3, "abc");
    EXPECT_EQ(format(L("(TR1,A)"), abc), " abc");
}

TEST(WriteExamples, ThreeValuesPerLineWithReversion) {
    const std::array<float, 7> v{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(format(L("(3E14.5)"), std::span<const float>(v)),
              lines({"   0.10000E+01   0.20000E+01   0.30000E+01",
                     "   0.40000E+01   0.50000E+01   0.60000E+01",
                     "   0.70000E+01"}));
}

TEST(WriteExamples, ExponentDigitsAndLetters) {
    struct C { const char* layout; double v; const char* want; } cs[] = {
        {"(E12.4E3)", 12.5, " 0.1250E+002"},
        {"(E10.3E1)", 12.5, "  0.125E+2"},
        {"(E10.3E1)", 1e10, "**********"},
        {"(E10.3)", 1e-200, " 0.100-199"},
        {"(E12.3)", 1e200, "   0.100+201"},
        {"(D12.4)", 12.5, "  0.1250D+02"},
        {"(d12.4)", -12.5, " -0.1250D+02"},
        {"(E9.3)", 0.5, "0.500E+00"},
        {"(E8.3)", 0.5, ".500E+00"},
        {"(E8.3)", -0.5, "********"},
        {"(G12.4E3)", 12.5, "  12.50     "},
        {"(G12.4)", 1e10, "  0.1000E+11"},
        {"(G10.3)", 0.0, "  0.00    "},
        {"(G10.3)", 0.09996, " 0.100    "},
        {"(G5.1)", 5.0, "*****"},
    };
    for (const auto& c : cs) EXPECT_EQ(format(L(c.layout), c.v), c.want) << c.layout << " " << c.v;
}

TEST(WriteExamples, NegativeValuesRoundingToZeroKeepTheirSign) {
    // The sign of a value that rounds to zero is kept (as -0.0 keeps it).
    EXPECT_EQ(format(L("(F5.2)"), -0.001f), "-0.00");
    EXPECT_EQ(format(L("(F5.2)"), -0.0f), "-0.00");
    EXPECT_EQ(format(L("(F4.2)"), -0.004), "-.00");
    EXPECT_EQ(format(L("(F3.1)"), -0.04), "-.0");
    EXPECT_EQ(format(L("(E10.3)"), -0.0), "-0.000E+00");
}

TEST(WriteExamples, FixedFieldKeepsItsOnlyDigit) {
    EXPECT_EQ(format(L("(F2.0)"), 0.4f), "0.");
    EXPECT_EQ(format(L("(F1.0)"), 0.4f), "*");
    EXPECT_EQ(format(L("(F1.0)"), 0.0), "*");
    EXPECT_EQ(format(L("(F2.0)"), -0.4f), "**");
    EXPECT_EQ(format(L("(F3.0)"), -0.4f), "-0.");
    EXPECT_EQ(format(L("(G6.1)"), -0.0), "******");
    EXPECT_EQ(format(L("(G5.1)"), 0.0), "*****");
    EXPECT_EQ(format(L("(F2.1)"), 0.04), ".0");
}

TEST(WriteItems, TextLogicalAndPositioning) {
    const FixedText abc(3, "abc");
    struct C { const char* layout; std::string want; } cs[] = {
        {"(A5,'|',A2,'|')", "  abc|ab|"},
        {"(A,A)", "abcabc"},
        {"(A3,A1)", "abca"},
    };
    for (const auto& c : cs) EXPECT_EQ(format(L(c.layout), abc, abc), c.want) << c.layout;
    // A without a width writes the declared length, trailing blanks included.
    EXPECT_EQ(format(L("(A,'|')"), FixedText(5, "ab")), "ab   |");
    EXPECT_EQ(format(L("(A5,TL2,A2)"), "abcde", "XY"), "abcXY");
    EXPECT_EQ(format(L("(A,T1,A)"), "hello", "J"), "Jello");
    EXPECT_EQ(format(L("(T5,A,T2,A)"), "xy", "Q"), " Q  xy");
    EXPECT_EQ(format(L("(I2,TL5,I2)"), 1, 2), " 2");
    EXPECT_EQ(format(L("(L3,L1)"), true, false), "  TF");
    EXPECT_EQ(format(L("(I3,2X)"), 5), "  5");          // a line ends at its last character written
    EXPECT_EQ(format(L("(I3,2X,'|')"), 5), "  5  |");
    EXPECT_EQ(format(L("(3X,I1)"), 4), "   4");
    EXPECT_EQ(format(L("(I2.2,':',I2.2)"), 7, 5), "07:05");
    EXPECT_EQ(format(L("(2(I2.2,':'))"), 7, 5), "07:05:");
}

TEST(WriteItems, Literals) {
    EXPECT_EQ(format(L("(2Hab,I3,3H(c))"), 5), "ab  5(c)");
    EXPECT_EQ(format(L("('it''s',I2)"), 5), "it's 5");
    EXPECT_EQ(format(L("(\"say \"\"hi\"\"\",I2)"), 5), "say \"hi\" 5");
    EXPECT_EQ(format(L("(' a , b ',I1)"), 5), " a , b 5");   // blanks inside a literal are kept
    EXPECT_EQ(format(L("(4H a b,I1)"), 5), " a b5");
    EXPECT_EQ(format(L("('only')")), "only");
}

TEST(WriteItems, RepeatsGroupsAndReversion) {
    const std::array<int, 9> k{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::span<const int> ks(k);
    struct C { const char* layout; std::string want; } cs[] = {
        {"(I2,2(I3),I4)", lines({" 1  2  3   4", "  5  6   7", "  8  9"})},
        {"(I1,2(I2,'x'),3(I3))", lines({"1 2x 3x  4  5  6", "  7  8  9"})},
        // Reversion goes to the last top-level group, not to an inner one.
        {"(I1,2(I2,2(I3,'-')),I4)", lines({"1 2  3-  4- 5  6-  7-   8", " 9"})},
        {"(2I3/I4)", lines({"  1  2", "   3", "  4  5", "   6", "  7  8", "   9"})},
        {"(9I1)", "123456789"},
        {"(4I1)", lines({"1234", "5678", "9"})},
        {"(I1,(I2))", lines({"1 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9"})},
    };
    for (const auto& c : cs) EXPECT_EQ(format(L(c.layout), ks), c.want) << c.layout;
    // Each text of a list on its own line.
    const std::array<std::string_view, 3> t{"one", "two", "three"};
    EXPECT_EQ(format(L("(A)"), std::span<const std::string_view>(t)), lines({"one", "two", "three"}));
    // Several arrays and scalars flow through one layout in order.
    const std::array<float, 2> a{1.5f, 2.5f};
    EXPECT_EQ(format(L("(I2,2F4.1)"), 3, std::span<const float>(a), 4, std::span<const float>(a)),
              lines({" 3 1.5 2.5", " 4 1.5 2.5"}));
}

TEST(WriteItems, ControlItemsAfterTheLastValue) {
    EXPECT_EQ(format(L("(I3,'a',I3,'b')"), 1, 2, 3), lines({"  1a  2b", "  3a"}));
    EXPECT_EQ(format(L("(I3,'x'/'y',I2)"), 4), lines({"  4x", "y"}));
    EXPECT_EQ(format(L("(I2/)"), 1), lines({" 1", ""}));
    EXPECT_EQ(format(L("(2(I2/))"), 1), lines({" 1", ""}));
    EXPECT_EQ(format(L("(I2,:,'x')"), 1), " 1");
    EXPECT_EQ(format(L("('n=',I2,' end')"), 1), "n= 1 end");
    EXPECT_EQ(format(L("(I3)")), "");   // no values: one empty line
    const std::array<int, 5> k{1, 2, 3, 4, 5};
    const std::span<const int> ks(k);
    EXPECT_EQ(format(L("(2(I3),'|')"), ks), lines({"  1  2|", "  3  4|", "  5"}));
    EXPECT_EQ(format(L("('head',2(I3))"), ks), lines({"head  1  2", "  3  4", "  5"}));
    EXPECT_EQ(format(L("(I2,2(I3/))"), ks), lines({" 1  2", "  3", "", "  4", "  5", ""}));
    EXPECT_EQ(format(L("(I1,2(I2,'x'),'end')"), ks.first(3)), "1 2x 3xend");
    EXPECT_EQ(format(L("(2(I2,2('<',I1,'>')))"), ks), " 1<2><3> 4<5><");
}

TEST(WriteItems, IntegerExtremes) {
    EXPECT_EQ(format(L("(I11)"), -2147483647 - 1), "-2147483648");
    EXPECT_EQ(format(L("(I10)"), -2147483647 - 1), "**********");
    EXPECT_EQ(format(L("(I10)"), 2147483647), "2147483647");
    EXPECT_EQ(format(L("(I4.3)"), -7), "-007");
    EXPECT_EQ(format(L("(I4.3)"), -1000), "****");
    EXPECT_EQ(format(L("(I1)"), -1), "*");
}

TEST(WriteItems, ArraysOfTextsAndEmptyArrays) {
    std::vector<FixedText> t{FixedText(2, "ab"), FixedText(2, "c")};
    EXPECT_EQ(format(L("(72A)"), std::span<const FixedText>(t)), "abc ");
    const std::vector<float> none;
    EXPECT_EQ(format(L("(A,3F4.1)"), "x", std::span<const float>(none)), "x");
}

TEST(InternalWrite, FitsPadsOrOverflows) {
    FixedText t(10, "garbage...");
    ASSERT_TRUE(try_write_text(t, L("(I3,'x')"), 5));
    EXPECT_EQ(t.view(), "  5x      ");
    FixedText exact(4);
    ASSERT_TRUE(try_write_text(exact, L("(I4)"), -123));
    EXPECT_EQ(exact.view(), "-123");
    FixedText small(5, "keep!");
    EXPECT_FALSE(try_write_text(small, L("(I6)"), 1));
    EXPECT_FALSE(try_write_text(small, L("(I2/I2)"), 1, 2));   // two records do not fit one text
    EXPECT_FALSE(try_write_text(small, L("(3I2)"), 1, 2, 3));
    EXPECT_FALSE(try_write_text(small, L("(I2)"), 1, 2));      // reversion makes a second record
}

TEST(InternalWrite, OverflowIsFatal) {
    throw_on_exit();
    set_quiet_exit(true);
    FixedText small(3);
    EXPECT_STOP(write_text(small, L("(I5)"), 42), fatal_status, "overflow");
    set_quiet_exit(false);
}

TEST(WriteErrors, ValueThatDoesNotSuitItsItemIsAFormatError) {
    throw_on_exit();
    set_quiet_exit(true);
    auto expect_format_error = [](auto&& fn, const char* what) {
        EXPECT_STOP(fn(), fatal_status, "format error") << what;
    };
    expect_format_error([] { (void)format(L("(I5)"), 1.5f); }, "real in I");
    expect_format_error([] { (void)format(L("(F5.1)"), 3); }, "integer in F");
    expect_format_error([] { (void)format(L("(A)"), 3); }, "integer in A");
    expect_format_error([] { (void)format(L("(I3)"), "abc"); }, "text in I");
    expect_format_error([] { (void)format(L("('x')"), 1); }, "value for a layout without data items");
    expect_format_error([] { FixedText t(20); (void)try_write_text(t, L("(E10.3)"), 7); }, "internal");
    set_quiet_exit(false);
}
