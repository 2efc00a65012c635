#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "run_capture.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;
using utiltest::run;

namespace {

const std::string stop_no_z = "DECODE_DATISO  *** ABORTED ! ERROR ON ISO DATE, NO Z    ***";
const std::string stop_format = "DECODE_DATISO  *** ABORTED ! ERROR ON ISO DATE FORMAT   ***";
const std::string stop_fraction = "DECODE_DATISO ** ABORTED ! Input data have a bad format ***";

struct Fields {
    int y = -9, mo = -9, d = -9, h = -9, mi = -9, s = -9;
    double frac = 42.0;
    int ims = -9, imicro = -9;
};

Fields decode_both(std::string_view text) {
    Fields f;
    utilitylib::decode_datisos(text, f.y, f.mo, f.d, f.h, f.mi, f.s, f.frac);
    Fields g;
    utilitylib::decode_datiso(text, g.y, g.mo, g.d, g.h, g.mi, g.s, g.ims, g.imicro);
    EXPECT_EQ(g.y, f.y);
    EXPECT_EQ(g.mo, f.mo);
    EXPECT_EQ(g.d, f.d);
    EXPECT_EQ(g.h, f.h);
    EXPECT_EQ(g.mi, f.mi);
    EXPECT_EQ(g.s, f.s);
    f.ims = g.ims;
    f.imicro = g.imicro;
    return f;
}

TEST(DecodeDatiso, ThreeForms) {
    struct Case {
        std::string text;
        int y, mo, d, h, mi, s;
        double frac;  // 42 = left unchanged
        int ims, imicro;
    };
    const Case cases[] = {
        {"2007-03-24Z", 2007, 3, 24, 0, 0, 0, 42.0, 0, 0},
        {"2007-03-24Z                  ", 2007, 3, 24, 0, 0, 0, 42.0, 0, 0},
        {"2007-03-24ZT12:05:09", 2007, 3, 24, 0, 0, 0, 42.0, 0, 0},  // T not examined
        {"2007-03-24T12:05:09Z", 2007, 3, 24, 12, 5, 9, 42.0, 0, 0},
        {"2007-03-24T12:05:09Z.75", 2007, 3, 24, 12, 5, 9, 42.0, 0, 0},  // after the Z: ignored
        {"2007-03-24T12:05:09.123456Z  ", 2007, 3, 24, 12, 5, 9, 0.123456, 123, 456},
        {"2007-03-24T12:05:09.5Z", 2007, 3, 24, 12, 5, 9, 0.5, 500, 0},
        {"2007-03-24T12:05:09.999999Z", 2007, 3, 24, 12, 5, 9, 0.999999, 999, 999},
        {"2000-09-24T15:10:55.002500Z", 2000, 9, 24, 15, 10, 55, 0.0025, 2, 500},
        {"2007-03-24T12:05:09.12 34Z", 2007, 3, 24, 12, 5, 9, 0.12, 120, 0},  // first number only
        {"2007-03-24T12:05:09 .25Z", 2007, 3, 24, 12, 5, 9, 0.25, 250, 0},   // blanks before it
        {"2007-03-24T12:05:09.5e-1Z", 2007, 3, 24, 12, 5, 9, 0.05, 50, 0},   // exponent form
        {"2007-03-24T12:05:09.1234567890123456789Z", 2007, 3, 24, 12, 5, 9, 0.1234567890123456789, 123, 456},
        // Separators are not checked, no range is checked, blanks in fields are ignored.
        {"2007/13/24T25:61:99Z", 2007, 13, 24, 25, 61, 99, 42.0, 0, 0},
        {"2 07- 3-  T 1:0 :  Z", 207, 3, 0, 1, 0, 0, 42.0, 0, 0},
        {"  +7-03--4Z", 7, 3, -4, 0, 0, 0, 42.0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Fields f;
        auto o = run([&] { f = decode_both(c.text); });
        ASSERT_FALSE(o.exit) << o.exit->message;
        EXPECT_EQ(o.stdout_text, "");
        EXPECT_EQ(f.y, c.y);
        EXPECT_EQ(f.mo, c.mo);
        EXPECT_EQ(f.d, c.d);
        EXPECT_EQ(f.h, c.h);
        EXPECT_EQ(f.mi, c.mi);
        EXPECT_EQ(f.s, c.s);
        EXPECT_EQ(f.frac, c.frac);
        EXPECT_EQ(f.ims, c.ims);
        EXPECT_EQ(f.imicro, c.imicro);
    }
}

TEST(DecodeDatiso, FractionIsTheCorrectlyRoundedValueOfItsDigits) {
    // Random fractions of 1 to 20 digits against the C library's conversion.
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> ndig(1, 20), digit(0, 9);
    for (int k = 0; k < 3000; ++k) {
        std::string digits;
        const int n = ndig(gen);
        for (int i = 0; i < n; ++i) digits += static_cast<char>('0' + digit(gen));
        const std::string frac_text = "." + digits;
        FixedText text(64, "2011-11-11T11:11:11" + frac_text + "Z");
        int y, mo, d, h, mi, s;
        double frac = -1;
        utilitylib::decode_datisos(text, y, mo, d, h, mi, s, frac);
        ASSERT_EQ(frac, std::strtod(frac_text.c_str(), nullptr)) << frac_text;
    }
}

TEST(DecodeDatiso, MissingZIsErrorA) {
    for (std::string text : {"2007-03-24T12:05:09.123456", "", "                             "}) {
        FixedText t(static_cast<int>(text.size()), text);
        Fields f;
        auto o = run([&] { f = decode_both(t); });
        EXPECT_TRUE(o.stopped_with(stop_no_z)) << text;
        const auto lines = o.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], " *** error in decode_datiso");
        EXPECT_EQ(lines[1].substr(0, 23), " ***/ BAD DATE FORMAT: ");
        EXPECT_NE(lines[1].find(text), std::string::npos);
    }
}

TEST(DecodeDatiso, MisplacedTOrZIsErrorB) {
    const std::string texts[] = {
        "2007-03-24T12:05Z",         // Z in column 17
        "2007-03-24 12:05:09Z",      // no T
        "2007-03-24 12:05:09.123Z",  // no T, with a fraction
        "2007-03-2T412:05:09Z",      // T in column 10
        "2007Z03-24T12:05:09Z",      // first Z in column 5
        "Z",
        "2007-03-24T12:05:09",  // padded below: Z far away is fine, this one has none
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        FixedText t(29, text);
        Fields f;
        auto o = run([&] { f = decode_both(t); });
        const std::string& expected = text.find('Z') == std::string::npos ? stop_no_z : stop_format;
        EXPECT_TRUE(o.stopped_with(expected)) << (o.exit ? o.exit->message : "no stop");
        const auto lines = o.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], " *** error in decode_datiso");
        // The whole text at its declared length follows the label.
        EXPECT_EQ(lines[1].substr(lines[1].size() - 29), t.view());
    }
}

TEST(DecodeDatiso, UnreadableFractionIsErrorCWithoutLines) {
    const std::string texts[] = {
        "2007-03-24T12:05:09123Z",     // integer field: no real is read through I
        "2007-03-24T12:05:09   Z",     // nothing to read
        "2007-03-24T12:05:09.12xZ",    // not a number
        "2007-03-24T12:05:09.1e5Z",    // "." with "e": exponent form, but then fine
        "2007-03-24T12:05:09:30Z",     // no point, no E
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        int y, mo, d, h, mi, s;
        double frac = 42;
        auto o = run([&] { utilitylib::decode_datisos(text, y, mo, d, h, mi, s, frac); });
        if (text.find(".1e5") != std::string::npos) {
            ASSERT_FALSE(o.exit);
            EXPECT_EQ(frac, 10000.0);
            continue;
        }
        EXPECT_TRUE(o.stopped_with(stop_fraction)) << (o.exit ? o.exit->message : "no stop");
        EXPECT_EQ(o.stdout_text, "");
        int ims, imicro;
        o = run([&] { utilitylib::decode_datiso(text, y, mo, d, h, mi, s, ims, imicro); });
        EXPECT_TRUE(o.stopped_with(stop_fraction));
    }
}

TEST(DecodeDatiso, FractionTooLargeForMicrosecondsIsErrorC) {
    int y, mo, d, h, mi, s, ims = 0, imicro = 0;
    auto o = run([&] { utilitylib::decode_datiso("2007-03-24T12:05:09.5E20Z", y, mo, d, h, mi, s, ims, imicro); });
    EXPECT_TRUE(o.stopped_with(stop_fraction));
    // The double-precision decoder has no such limit.
    double frac = 0;
    o = run([&] { utilitylib::decode_datisos("2007-03-24T12:05:09.5E20Z", y, mo, d, h, mi, s, frac); });
    ASSERT_FALSE(o.exit);
    EXPECT_EQ(frac, 0.5e20);
}

TEST(DecodeDatiso, LettersInNumericColumnsAreFatal) {
    const std::string texts[] = {"2007-0a-24Z", "2007-03-24T1x:05:09Z", "2O07-03-24T12:05:09.5Z",
                                 "2007-03-24T12:05:0.9Z"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        int y, mo, d, h, mi, s;
        double frac = 0;
        auto o = run([&] { utilitylib::decode_datisos(text, y, mo, d, h, mi, s, frac); });
        EXPECT_TRUE(o.fatal()) << (o.exit ? o.exit->message : "no exit");
    }
}

TEST(PlainDatisos, TakesOnlyThePlainFormAndAgreesWithTheDecoder) {
    struct Case {
        const char* text;
        bool plain;
    } cases[] = {
        {"2007-03-24T12:05:09.123456Z", true},
        {"2007-03-24T12:05:09Z", true},
        {"2007-03-24T12:05:09.9Z  trailing text", true},
        {"2007-03-24T23:59:59.99999999999999999999Z", true},  // a fraction that rounds to 1
        {"2007-03-24T12:05:09.Z", false},                     // no fraction digits
        {"2007-03-24T12:05: 9.5Z", false},                    // a blank in a field
        {"2007/03/24T12:05:09.5Z", false},
        {"2007-03-24 12:05:09.5Z", false},
        {"2007-03-24T12:05:09.5E2Z", false},
        {"2007-03-24T12:05:09.5", false},                     // no Z
        {"2007-03-24Z", false},
        {"2007-03-24T12:05:09", false},
    };
    for (const auto& c : cases) {
        int y = -1, mo = -1, d = -1, h = -1, mi = -1, sec = -1;
        EXPECT_EQ(utilitylib::plain_datisos(c.text, y, mo, d, h, mi, sec), c.plain) << c.text;
        if (!c.plain) {
            EXPECT_EQ(y, -1) << c.text;
            continue;
        }
        const Fields f = decode_both(c.text);
        EXPECT_EQ(y, f.y) << c.text;
        EXPECT_EQ(mo, f.mo) << c.text;
        EXPECT_EQ(d, f.d) << c.text;
        EXPECT_EQ(h, f.h) << c.text;
        EXPECT_EQ(mi, f.mi) << c.text;
        EXPECT_EQ(sec, f.s) << c.text;
        // The decoder's fraction: 0 to 1, so the time lies within the second.
        double frac = 0.0;
        utilitylib::decode_datisos(c.text, y, mo, d, h, mi, sec, frac);
        EXPECT_GE(frac, 0.0) << c.text;
        EXPECT_LE(frac, 1.0) << c.text;
    }
}

TEST(Coforstr, BuildsFormatText) {
    struct Case {
        std::string line, format;
    };
    const Case cases[] = {
        {".123456", "(1F7.6)"},
        {"  10.0   1.5E-02   45.2", "(1F6.1,1E10.1,1F7.1)"},
        {"1 2 3", "(1I1,2I2)"},
        {"", "()"},
        {"          ", "()"},
        {"1e5", "(1I3)"},              // a lone "e" does not make an exponent
        {"2E3 .5e3", "(1E3.0,1E5.1)"}, // "E" alone; "." with "e"
        {" 1.5 2.5 3.5 4", "(3F4.1,1I2)"},
        {"1.5 2.5 3.5", "(1F3.1,2F4.1)"},
        {"-1.25E+03 7", "(1E9.2,1I2)"},
        {"1E5.3", "(1E5.0)"},
        {"a b", "(1I1,1I2)"},
    };
    for (const auto& c : cases) {
        FixedText f(255, "garbage");
        utilitylib::coforstr(c.line, f);
        EXPECT_EQ(f.trimmed(), c.format) << '"' << c.line << '"';
    }
}

TEST(Coforstr, OnlyTheFirst255CharactersCount) {
    std::string line(250, ' ');
    line += "1.234567";  // columns 251-258: cut after column 255
    FixedText f(64);
    utilitylib::coforstr(line, f);
    EXPECT_EQ(f.trimmed(), "(1F255.3)");
}

TEST(Coforstr, WideFieldsAndLongGroupsStillReadTheLineBack) {
    std::string line(120, ' ');
    line += "7";
    FixedText f(64);
    utilitylib::coforstr(line, f);
    EXPECT_EQ(f.trimmed(), "(1I121)");

    std::string ones;
    for (int k = 0; k < 120; ++k) ones += " 1";
    utilitylib::coforstr(ones, f);
    EXPECT_EQ(f.trimmed(), "(120I2)");
}

TEST(Coforstr, FormatReadsTheNumbersBackAsWritten) {
    const std::string lines[] = {
        "  10.0   1.5E-02   45.2",
        "   1.000E+01  -2.5e-1 0.125   1234.5678",
        "0.1 0.2 0.3 0.4 0.5",
        "    5.0000000E-01    2.5000000E+00   -1.0000000E+02",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        FixedText f(255);
        utilitylib::coforstr(line, f);
        const auto layout = textfields::Layout::try_parse(f.trimmed());
        ASSERT_TRUE(layout) << f.trimmed();
        std::vector<double> expected;
        for (const char* p = line.c_str(); *p;) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p) break;
            expected.push_back(v);
            p = end;
        }
        std::vector<double> got(expected.size(), -999.0);
        ASSERT_EQ(textfields::try_read_text(line, *layout, std::span<double>(got)), textfields::IoStatus::ok);
        EXPECT_EQ(got, expected);
    }
}

TEST(Coforstr, IntegerColumnFailsWhenReadIntoReals) {
    // A table row with an integer in it gives an I field, which takes no real.
    const std::string line = "  10.0   15   45.2";
    FixedText f(255);
    utilitylib::coforstr(line, f);
    EXPECT_EQ(f.trimmed(), "(1F6.1,1I5,1F7.1)");
    const auto layout = textfields::Layout::try_parse(f.trimmed());
    ASSERT_TRUE(layout);
    float a = 0, b = 0, c = 0;
    EXPECT_NE(textfields::try_read_text(line, *layout, a, b, c), textfields::IoStatus::ok);
}

TEST(CleanDatiso, BlanksTAndZ) {
    FixedText out(24);
    auto o = run([&] { utilitylib::clean_datiso("2007-03-24T12:05:09.123Z", out); });
    EXPECT_EQ(out.view(), "2007-03-24 12:05:09.123 ");
    EXPECT_EQ(o.stdout_text, "");

    // Output shorter than the input: copied cut, the Z column is beyond it.
    FixedText shorter(20);
    utilitylib::clean_datiso("2007-03-24T12:05:09.123Z", shorter);
    EXPECT_EQ(shorter.view(), "2007-03-24 12:05:09.");

    FixedText longer(30, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
    utilitylib::clean_datiso("2007-03-24T10:00:00Z", longer);
    EXPECT_EQ(longer.view(), "2007-03-24 10:00:00           ");
}

TEST(CleanDatiso, ReportsMissingTOrZAndKeepsTheCopy) {
    FixedText out(29);
    auto o = run([&] { utilitylib::clean_datiso("2007-03-24 12:05:09Z", out); });
    EXPECT_EQ(o.stdout_text, " clean_datiso: pas de champ \"T\" dans datiso\n");
    EXPECT_EQ(out.trimmed(), "2007-03-24 12:05:09Z");

    o = run([&] { utilitylib::clean_datiso("2007-03-24T12:05:09", out); });
    EXPECT_EQ(o.stdout_text, " clean_datiso: pas de champ \"Z\" dans datiso\n");
    EXPECT_EQ(out.trimmed(), "2007-03-24T12:05:09");
}

}  // namespace
