// Record format: resolution to columns, the check, the cache, and the
// decoding of record lines compared with the general layout reader.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kff_fixture.hpp"
#include "test_common/support.hpp"

namespace {

using kff_test::pad;
using rw_kfflib::RecordField;
using textfields::FixedText;
using textfields::IoStatus;
using textfields::Layout;

// Parses the format text, then lets check_record_layout fill in the columns. Text that is not a
// layout at all stops at the parse, with the reason "parse" and all six fields still zeroed; a
// layout that parses but is unsuitable gets its reason from the check.
std::array<RecordField, 6> resolve(const std::string& text, bool& ok, std::string& why) {
    std::array<RecordField, 6> f{};
    auto l = Layout::try_parse(text);
    if (!l) {
        ok = false;
        why = "parse";
        return f;
    }
    ok = rw_kfflib::check_record_layout(*l, f, &why);
    return f;
}

TEST(RecordLayout, ResolvesTheSixFieldsToColumns) {
    struct Case {
        std::string format;
        std::array<int, 6> col;
        std::array<int, 6> w;
    };
    // Columns count from zero, so T5 puts the text at 4. In that case A29 ends at 33, TL4 steps
    // back to 29, F8.2 runs to 37 and TR2 moves the next field to 39. An A without width is
    // recorded with width 0, yet the numbers after it start at 29. Items after the sixth field,
    // such as I5, a literal or a slash, do not prevent acceptance.
    const std::vector<Case> cases = {
        {"(A29,F10.3,F10.3,3E14.5)", {0, 29, 39, 49, 63, 77}, {29, 10, 10, 14, 14, 14}},
        {"(a29, f10.3, f10.3, 3e14.5)   ", {0, 29, 39, 49, 63, 77}, {29, 10, 10, 14, 14, 14}},
        {"(A,5F10.3)", {0, 29, 39, 49, 59, 69}, {0, 10, 10, 10, 10, 10}},
        {"(A29,1X,2(F10.3),3E14.5)", {0, 30, 40, 50, 64, 78}, {29, 10, 10, 14, 14, 14}},
        {"(T5,A29,TL4,F8.2,TR2,F8.2,3F8.2)", {4, 29, 39, 47, 55, 63}, {29, 8, 8, 8, 8, 8}},
        {"((A27,2X,F6.1),4D12.4)", {0, 29, 35, 47, 59, 71}, {27, 6, 12, 12, 12, 12}},
        {"(A29,2(F10.3,1X),G12.4,2E14.5,I5,'lit',/)", {0, 29, 40, 51, 63, 77}, {29, 10, 10, 12, 14, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        bool ok = false;
        std::string why;
        const auto f = resolve(c.format, ok, why);
        ASSERT_TRUE(ok) << why;
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(f[k].col, c.col[k]) << k;
            EXPECT_EQ(f[k].w, c.w[k]) << k;
        }
        EXPECT_EQ(f[0].kind, textfields::LayoutItem::A);
    }
}

TEST(RecordLayout, RefusesFormatsThatCannotDeliverARecord) {
    // Each format breaks one requirement: text first, then five real-number fields, all on one
    // line with no literal between them. "(A29,4F10.3)" is just one number short, and the slash
    // case has enough fields but spreads them over two lines.
    for (const std::string fmt : {"(I5,5F10.3)", "(F10.3,A29,4F10.3)", "(A29,F10.3)", "(A29,F10.3,/,4F10.3)",
                                  "(A29,I5,4F10.3)", "(A29,'x',5F10.3)", "(A29,L2,4F10.3)", "(A29,2A5,3F10.3)",
                                  "(A29,4F10.3)"}) {
        SCOPED_TRACE(fmt);
        // Starts as true, the opposite of the expected result, so the refusal has to come from
        // resolve itself.
        bool ok = true;
        std::string why;
        resolve(fmt, ok, why);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(why.empty());
    }
}

TEST(RecordLayout, ParsedOncePerFormatText) {
    textfields::throw_on_exit();
    const auto& a = rw_kfflib::record_layout("(A29,F10.3,F10.3,3E14.5)", "file.kff");
    // Trailing blanks must not make a new entry: the padded text has to find the layout already
    // stored for the bare one.
    const auto& b = rw_kfflib::record_layout(pad("(A29,F10.3,F10.3,3E14.5)", 64), "file.kff");
    const auto& c = rw_kfflib::record_layout("(A29,5F10.3)", "file.kff");
    // Addresses are compared, not contents, because equal contents would also result from parsing
    // the same text twice. The reference a is still used after the lookup of another format, so
    // adding an entry must not move the earlier ones.
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &c);
    EXPECT_EQ(a.source, "(A29,F10.3,F10.3,3E14.5)");
    EXPECT_EQ(c.fields[5].col, 69);
    // Covers both ways to fail, text that does not parse and a layout that the check refuses. The
    // stop message has to name the file and quote the format, even when the format is empty and
    // only the two quotes remain.
    for (const std::string bad : {"(A29,F10.3", "(F10.3,A29,4F10.3)", "", "(A29,5X10.3)"}) {
        SCOPED_TRACE(bad);
        EXPECT_STOP(rw_kfflib::record_layout(bad, "the_l1_file.kff"), textfields::fatal_status, "the_l1_file.kff",
                    "\"" + bad + "\"");
    }
}

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal. Two NaNs count as the same
// whatever their sign or payload bits.
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

TEST(RecordDecode, AgreesWithTheGeneralReaderOnEveryNumberForm) {
    // Each text is put in every numeric field (widths 10, 14 of the format).
    const std::vector<std::string> numbers = {
        "128.000", "128", "  1 2 8.5 ", "-1.5E+02", "1.5D2", "1.5d-2", "1.5+2", "1.5-2", "+.5", "-.5e-1",
        "", "-0.0", "1e40", "1.2.3", "abc", "1.5E", "1.5E+", "+", ".", "-", "1\t2", std::string("1\0", 2),
        "0.1", "3.4028235E38", "1E-46", "E5", "1-", "12345678901", "0.000001", "7.", " -  3. 2 5",
    };
    const auto& rl = rw_kfflib::record_layout("(A29,F10.3,F10.3,3E14.5)", "file.kff");
    const std::string stamp = "2007-03-24T12:00:00.125000Z  ";
    int fast_checked = 0;
    for (const std::string& num : numbers) {
        for (int field = 1; field <= 5; ++field) {
            SCOPED_TRACE("'" + num + "' in field " + std::to_string(field + 1));
            std::string line = stamp;
            const int widths[] = {10, 10, 14, 14, 14};
            for (int k = 0; k < 5; ++k) {
                // Only the field under test gets the special text; the others hold a plain 2.5, so
                // a difference can be traced to one field.
                const std::string v = k + 1 == field ? num : "2.5";
                const size_t w = static_cast<size_t>(widths[k]);
                // Right-justifies the text and cuts what is too long on the right. "3.4028235E38"
                // has 12 characters, so a 10-column field receives "3.4028235E" while a 14-column
                // field receives it whole. The min keeps the unsigned subtraction from wrapping
                // around for such long texts.
                line += std::string(w - std::min(v.size(), w), ' ') + v.substr(0, w);
            }
            FixedText d1(29), d2(29), d3(29);
            // The preset -9 makes an output that one reader leaves unset while reporting ok show
            // up as a difference from the other.
            float fe1 = -9, x1 = -9, y1 = -9, z1 = -9, fe2 = -9, x2 = -9, y2 = -9, z2 = -9;
            double s1 = -9, s2 = -9;
            const IoStatus st1 = rw_kfflib::decode_record(rl, line, d1, fe1, s1, x1, y1, z1);
            const IoStatus st2 = textfields::try_read_text(line, rl.layout, d2, fe2, s2, x2, y2, z2);
            EXPECT_EQ(st1, st2);
            // Values are compared only when both readers succeed; after an error this test asks
            // nothing of the outputs.
            if (st1 == IoStatus::ok && st2 == IoStatus::ok) {
                ++fast_checked;
                EXPECT_EQ(d1.view(), d2.view());
                EXPECT_TRUE(same(fe1, fe2)) << fe1 << " " << fe2;
                EXPECT_TRUE(same(s1, s2)) << s1 << " " << s2;
                EXPECT_TRUE(same(x1, x2) && same(y1, y2) && same(z1, z2));
            }
            // The three-field form agrees with the general reader asked for three values.
            float fe3 = -9, s3 = -9, fe4 = -9, s4 = -9;
            FixedText d4(29);
            // The second number goes into a float here, while the full form above stores it in a
            // double, so both precisions of that field are covered.
            const IoStatus st3 = rw_kfflib::decode_record(rl, line, d3, fe3, s3);
            const IoStatus st4 = textfields::try_read_text(line, rl.layout, d4, fe4, s4);
            EXPECT_EQ(st3, st4);
            if (st3 == IoStatus::ok && st4 == IoStatus::ok) {
                EXPECT_EQ(d3.view(), d4.view());
                EXPECT_TRUE(same(fe3, fe4) && same(s3, s4)) << fe3 << " " << s3;
            }
        }
    }
    // Keeps the test from passing on statuses alone: of the 31 texts in 5 fields, 155 lines, more
    // than 50 must decode and have their values compared.
    EXPECT_GT(fast_checked, 50);
}

TEST(RecordDecode, AgreesWithTheGeneralReaderOnRandomNumbers) {
    // Decimal texts of every length and exponent that fit the fields, bit for
    // bit against the general reader, in single and double precision.
    const auto& rl = rw_kfflib::record_layout("(A29,F10.3,F14.9,3E14.5)", "file.kff");
    // A fixed seed repeats the same sequence on each run. It must not be zero, because the shifts
    // and exclusive-ors below would then yield zero forever.
    std::uint64_t seed = 88172645463325252ull;
    // Returns a value from 0 to n - 1. The remainder is taken on the unsigned number before the
    // cast, so it cannot be negative.
    auto rnd = [&](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<int>(seed % static_cast<std::uint64_t>(n));
    };
    // Builds an optional sign, 1 to 9 digits, an optional point and an optional exponent, then
    // fits the text to the field width.
    auto number = [&](size_t width) {
        std::string t;
        if (rnd(3) == 0) t += rnd(2) ? '-' : '+';
        const int nd = 1 + rnd(9);
        // With 3 digits this gives -1 to 3: 0 puts the point before the first digit, and 3 puts it
        // after the last, which the loop never reaches and the line after it handles.
        const int pt = rnd(nd + 2) - 1;  // -1: no point
        for (int k = 0; k < nd; ++k) {
            if (k == pt) t += '.';
            t += static_cast<char>('0' + rnd(10));
        }
        if (pt == nd) t += '.';
        if (rnd(3) == 0) {
            const char letters[] = "EeDd";
            t += letters[rnd(4)];
            if (rnd(2)) t += rnd(2) ? '-' : '+';
            // Exponents run from 0 to 39, so some values exceed the single-precision range while
            // still fitting a double.
            t += std::to_string(rnd(40));
        }
        // A text can reach 15 characters, so even the 14-column fields cut some. The cut may fall
        // inside the exponent and leave an ending such as "E+", which tests the status as well.
        return t.size() > width ? t.substr(0, width) : std::string(width - t.size(), ' ') + t;
    };
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string line = "2007-03-24T12:00:00.125000Z  " + number(10) + number(14) + number(14) + number(14) +
                           number(14);
        FixedText d1(29), d2(29);
        float fe1, x1, y1, z1, fe2, x2, y2, z2;
        double s1, s2;
        const IoStatus st1 = rw_kfflib::decode_record(rl, line, d1, fe1, s1, x1, y1, z1);
        const IoStatus st2 = textfields::try_read_text(line, rl.layout, d2, fe2, s2, x2, y2, z2);
        // An assertion rather than an expectation, so the first differing line ends the test and
        // is printed. It also means that checking st1 alone below is enough for both readers.
        ASSERT_EQ(st1, st2) << line;
        if (st1 != IoStatus::ok) continue;
        ++compared;
        ASSERT_TRUE(same(fe1, fe2) && same(s1, s2) && same(x1, x2) && same(y1, y2) && same(z1, z2)) << line;
    }
    // At least three quarters of the 20000 lines must decode, or the comparison would cover too
    // little.
    EXPECT_GT(compared, 15000);
}

TEST(RecordDecode, ValuesFollowTheFieldRules) {
    const auto& rl = rw_kfflib::record_layout("(A29,F10.3,F14.9,3E14.5)", "file.kff");
    struct Case {
        std::vector<std::string> fields;  // right-justified in 10, 14, 14, 14, 14 columns
        float fe;
        double sph;
        float x, y, z;
    };
    // In the first row "128" has no point, so F10.3 reads it as 0.128, whereas a written point
    // overrides the implied decimals. "1.5+2" is an exponent without its letter and gives 150.
    const std::vector<Case> cases = {
        {{"128", "45.123456789", "1.5E+02", "-2.5D-1", "1.5+2"}, 0.128f, 45.123456789, 150.0f, -0.25f, 150.0f},
        // No point: 3 and 9 implied decimals, 5 in the E fields.
        {{"12800", "45123456789", "2500", "-12345", "7"}, 12.8f, 45.123456789, 0.025f, -0.12345f, 0.00007f},
        // A short line: the missing fields read as zero.
        {{"128.5"}, 128.5f, 0.0, 0.0f, 0.0f, 0.0f},
        {{}, 0.0f, 0.0, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        std::string line = "2007-03-24T12:00:00.125000Z  ";
        for (size_t k = 0; k < c.fields.size(); ++k) {
            // The texts in the table must fit these widths, because a longer one would make the
            // unsigned padding length below wrap around.
            const size_t w = k == 0 ? 10 : 14;
            line += std::string(w - c.fields[k].size(), ' ') + c.fields[k];
        }
        SCOPED_TRACE(line);
        FixedText d(29);
        float fe, x, y, z;
        double sph;
        ASSERT_EQ(rw_kfflib::decode_record(rl, line, d, fe, sph, x, y, z), IoStatus::ok);
        EXPECT_EQ(d.view(), "2007-03-24T12:00:00.125000Z  ");
        // Exact equality is intended: the decoded number must be the same float that the compiler
        // makes of the literal.
        EXPECT_EQ(fe, c.fe);
        EXPECT_EQ(sph, c.sph);  // read in double precision, not through a float
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(z, c.z);
    }
}

TEST(RecordDecode, TimeStampFollowsTheTextFieldRules) {
    // The two # signs stand in columns 28 and 29, so the decoded text shows whether the field took
    // 27 or 29 columns. The number fills the next ten.
    const std::string line = "2007-03-24T12:00:00.125000Z##   128.000";
    struct Case {
        std::string format;
        int len;
        std::string want;
        float fe;
    };
    const std::vector<Case> cases = {
        {"(A29,5F10.3)", 29, "2007-03-24T12:00:00.125000Z##", 128.0f},
        {"(A29,5F10.3)", 20, "4T12:00:00.125000Z##", 128.0f},  // wider field: its rightmost characters
        {"(A29,5F10.3)", 9, "125000Z##", 128.0f},
        {"(A29,5F10.3)", 40, "2007-03-24T12:00:00.125000Z##" + std::string(11, ' '), 128.0f},
        {"(A27,2X,5F10.3)", 29, "2007-03-24T12:00:00.125000Z  ", 128.0f},
        {"(A,5F10.3)", 29, "2007-03-24T12:00:00.125000Z##", 128.0f},
        // Without width the text takes its own length of columns.
        {"(A,5F10.3)", 27, "2007-03-24T12:00:00.125000Z", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " into " + std::to_string(c.len));
        // "(A,5F10.3)" is looked up for lengths 29 and 27, so the stored layout must not fix the
        // start of the numbers: that depends on the length of the text passed to decode_record.
        const auto& rl = rw_kfflib::record_layout(c.format, "file.kff");
        FixedText d(c.len);
        float fe = -1, sph = -1;
        const IoStatus st = rw_kfflib::decode_record(rl, line, d, fe, sph);
        if (c.len == 27) {
            // The fields then start in column 28: "##   128.0" is no number.
            EXPECT_EQ(st, IoStatus::conversion_error);
            // Nothing was decoded successfully, so the want and fe values of this row are not
            // compared.
            continue;
        }
        ASSERT_EQ(st, IoStatus::ok);
        EXPECT_EQ(d.view(), c.want);
        EXPECT_EQ(fe, c.fe);
    }
}

TEST(RecordLines, EndMarkersOnTheirColumns) {
    struct Case {
        std::string line;
        bool strict;   // column 23 of the KESTAL marker must be blank
        bool loose;    // whatever follows
    };
    // Markers must start in column 1 and match in case. "END KESTAL_FORMAT_FILE" has 22
    // characters, so an X right after it is in column 23 and fails the strict form alone; a line
    // that ends there passes. The two shorter markers accept any following text in both forms.
    const std::vector<Case> cases = {
        {"END INDEXED_DATA", true, true},
        {"END INDEXED_DATAxyz", true, true},
        {"END DATA", true, true},
        {"END DATAX", true, true},
        {"END DAT", false, false},
        {" END DATA", false, false},
        {"end data", false, false},
        {"END KESTAL_FORMAT_FILE", true, true},
        {"END KESTAL_FORMAT_FILE   trailing", true, true},
        {"END KESTAL_FORMAT_FILEX", false, true},
        {"END KESTAL_FORMAT_FIL", false, false},
        {"END INDEXED", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(rw_kfflib::is_end_marker(c.line, true), c.strict);
        EXPECT_EQ(rw_kfflib::is_end_marker(c.line, false), c.loose);
    }
}

class RecordLineTest : public kff_test::KffTest {};

TEST_F(RecordLineTest, LinesAreCutAndLoseTheirCarriageReturn) {
    const std::string long_line(300, 'a');
    // The explicit length of 9 keeps the NUL and what follows it in the file. The last line has no
    // line end, to show that it is still delivered.
    open("l.kff", "first\r\n" + long_line + "\n" + std::string("nul\0byte\r", 9) + "\nlast");
    std::string_view v;
    ASSERT_TRUE(rw_kfflib::next_record_line(reader_, v));
    EXPECT_EQ(v, "first");
    ASSERT_TRUE(rw_kfflib::next_record_line(reader_, v));
    // The 45 characters beyond 255 are dropped, not handed out as another line: the next call
    // already returns the line with the NUL.
    EXPECT_EQ(v, std::string(255, 'a'));
    ASSERT_TRUE(rw_kfflib::next_record_line(reader_, v));
    EXPECT_EQ(v, std::string_view("nul\0byte", 8));
    ASSERT_TRUE(rw_kfflib::next_record_line(reader_, v));
    EXPECT_EQ(v, "last");
    EXPECT_FALSE(rw_kfflib::next_record_line(reader_, v));
}

}  // namespace
