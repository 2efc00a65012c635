// Inputs found by the fuzz targets (tools/fuzz) that once hung or crashed.
// Each case runs in a child process under an alarm, so that a relapse into
// a hang fails the test instead of stalling the suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace {

using namespace textfields;

// The production ending (exit with the status), guarded by an alarm.
void production_exit_with_alarm() {
    set_exit_hook(nullptr);
    set_quiet_exit(false);
    alarm(5);
}

// Layouts whose reversion point is a group with no data item: once the
// layout's own data items are used up, a write with values left over can
// never place them. It must end with the format error, not loop. (The last
// layout has control items in the group: the control case.)
const char* const empty_reversion_layouts[] = {
    "(I4,5())",
    "(I4,())",
    "(I4,2(3()))",
    "(I4,3(2X,'a'))",
};

TEST(FuzzRegressionsTextfields, WriteWithEmptyReversionGroupEndsWithFormatError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* text : empty_reversion_layouts) {
        SCOPED_TRACE(text);
        const Layout l = Layout::parse(text);
        EXPECT_EXIT(
            {
                production_exit_with_alarm();
                (void)format(l, 1, 2, 3);
                std::exit(99);
            },
            testing::ExitedWithCode(fatal_status), "velmor: fatal: format error");
    }
}

TEST(FuzzRegressionsTextfields, WriteWithEmptyReversionGroupStillWritesWhatFits) {
    // Values that the data items before the group take need no reversion.
    const Layout l = Layout::parse("(I4,5())");
    EXPECT_EQ(format(l, 7), "   7");
}

// Wide fields: widths, decimals, minimum digits and exponent digits far
// beyond the usual ones (a layout text from a file may hold any of them).
// Expected texts follow the output rules and were checked against a Fortran
// runtime (gfortran 12).
std::string blanks(size_t n) { return std::string(n, ' '); }
std::string zeros(size_t n) { return std::string(n, '0'); }

struct WideCase {
    const char* layout;
    double value;
    std::string expected;
};

TEST(FuzzRegressionsTextfields, WideFieldsAreWrittenInFull) {
    throw_on_exit();
    // I w.m with more minimum digits than a 64-bit integer has.
    EXPECT_EQ(format(Layout::parse("(I60.50)"), 7), blanks(10) + zeros(49) + "7");
    EXPECT_EQ(format(Layout::parse("(I80.70)"), -123), blanks(9) + "-" + zeros(67) + "123");
    const WideCase cases[] = {
        // More exponent digits than any exponent needs.
        {"(E30.4E20)", 1.5, "  0.1500E+" + zeros(19) + "1"},
        {"(E40.4E16)", -2.5e-300, blanks(15) + "-0.2500E-" + zeros(13) + "299"},
        // Thousands of significant digits (exact: 1.5 has two).
        {"(E3000.2500)", 1.5, blanks(494) + "0.15" + zeros(2498) + "E+01"},
        {"(E5000.4200)", 1.5, blanks(794) + "0.15" + zeros(4198) + "E+01"},
        {"(D3000.2500)", 1.5, blanks(494) + "0.15" + zeros(2498) + "D+01"},
        {"(G5000.4000)", 1.5, blanks(995) + "1.5" + zeros(3998) + blanks(4)},
        {"(F5000.4500)", 1.5, blanks(498) + "1.5" + zeros(4499)},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.layout);
        const Layout l = Layout::parse(c.layout);
        EXPECT_EQ(format(l, c.value), c.expected);
        // The same text from a float only where the float holds the same value
        // (-2.5e-300 becomes -0.0f).
        if (static_cast<double>(static_cast<float>(c.value)) == c.value) {
            EXPECT_EQ(format(l, static_cast<float>(c.value)), c.expected);
        }
    }
}

// Non-finite values are written as "NaN", "Infinity" and "-Infinity" (or
// "Inf" in narrow fields); a real field holding those texts reads them back,
// as a Fortran runtime does (gfortran 12 reads all of them with E14.5), so
// that a file this system wrote can be read again.
TEST(FuzzRegressionsTextfields, NonFiniteValuesReadBackFromRealFields) {
    throw_on_exit();
    const Layout f = Layout::parse("(3E14.5)");
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(try_read_text("           NaN      Infinity     -Infinity", f, x, y, z), IoStatus::ok);
    EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(y, std::numeric_limits<float>::infinity());
    EXPECT_EQ(z, -std::numeric_limits<float>::infinity());
    double a = 0, b = 0, c = 0;
    ASSERT_EQ(try_read_text("  0.10000E+01           Inf          -Inf", f, a, b, c), IoStatus::ok);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, std::numeric_limits<double>::infinity());
    EXPECT_EQ(c, -std::numeric_limits<double>::infinity());

    // What the writer gives, read with the same layout.
    const float inf = std::numeric_limits<float>::infinity();
    const std::string line = format(f, inf, -inf, std::numeric_limits<float>::quiet_NaN());
    float u = 0, v = 0, w = 0;
    ASSERT_EQ(try_read_text(line, f, u, v, w), IoStatus::ok) << line;
    EXPECT_EQ(u, inf);
    EXPECT_EQ(v, -inf);
    EXPECT_TRUE(std::isnan(w));
}

}  // namespace
