// docs/l1-kff.md against the L1 reader: its example file is read by the
// reader, and what the page says of the example (the values taken, the lines
// echoed, the kind of each returned value) is what the reader does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "test_common/docs.hpp"
#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

using test_common::doc_table;
using test_common::unquoted;
using textfields::FixedText;

// Holds the L1 page to the reader by running both on one text: the kff block of the page is
// written to a scratch file, parsed, and compared with the tables of the page. A Read gathers what
// one pass yields, and the tests look values up in it by the names the page uses. The calls on a
// unit follow the file's order, header, constant data, then records, since each goes on where the
// one before stopped. The last test edits single lines of the example to try number forms,
// refusals included.
struct Read {
    rw_kfflib::KffHeader h;
    std::string echo;
    int nbcon = 0;
    std::vector<FixedText> timecon = std::vector<FixedText>(100, FixedText(29));
    std::vector<double> spinper = std::vector<double>(100);
    std::vector<float> spinra = std::vector<float>(100), spinde = std::vector<float>(100);
    std::vector<std::string> records;   // "stamp fe phase x y z" as the reader decoded them
};

// A field of blanks gives an empty string: find_last_not_of returns npos, and npos + 1 wraps to 0,
// the length kept.
std::string trimmed(const FixedText& t) { return std::string(t.view().substr(0, t.view().find_last_not_of(' ') + 1)); }

// Each call uses its own scratch directory and hands everything back by value, so nothing in the
// result depends on the file afterwards.
Read read_example(const std::string& text) {
    test_common::ScratchDir dir("kffdoc");
    test_common::spit(dir / "example.kff", text);
    Read r;
    textfields::TextReader unit;
    EXPECT_TRUE(unit.open((dir / "example.kff").string()));
    // The header's output is kept because a test compares it line by line; the output of the
    // constant data just below is captured only to keep it off the console.
    r.echo = test_common::capture_stdout([&] { rw_kfflib::rkff_header(unit, r.h); });
    test_common::capture_stdout(
        [&] { rw_kfflib::read_kff_con_data(unit, r.nbcon, r.timecon, r.spinper, r.spinra, r.spinde); });
    // The layout comes from the format text the header has just given, so the header must be read
    // first.
    const rw_kfflib::RecordLayout& rl = rw_kfflib::record_layout(r.h.dataformat.view(), "example.kff");
    std::string_view line;
    // Ends at the end marker or when no line is left, whichever comes first.
    while (rw_kfflib::next_record_line(unit, line) && !rw_kfflib::is_end_marker(line)) {
        FixedText datim(29);
        float fe = 0, x = 0, y = 0, z = 0;
        double sph = 0;
        EXPECT_EQ(rw_kfflib::decode_record(rl, line, datim, fe, sph, x, y, z), textfields::IoStatus::ok) << line;
        char buf[160];
        // Nine significant digits are enough to carry a float through text unchanged, and finer
        // than the 1e-6 tolerance used when records are compared.
        std::snprintf(buf, sizeof buf, "%s %.9g %.9g %.9g %.9g %.9g", trimmed(datim).c_str(), fe, sph, x, y, z);
        r.records.push_back(buf);
    }
    return r;
}

// "2001-... 128.0 20.0 5.18 ..." of the page and of the reader: the same stamp and numbers.
void expect_same_record(const std::string& page, const std::string& read) {
    std::istringstream a(page), b(read);
    std::string sa, sb;
    a >> sa;
    b >> sb;
    EXPECT_EQ(sa, sb);
    // The page sets how many numbers are compared; a reader string that runs out first fails the
    // assertion.
    for (double va, vb; a >> va;) {
        ASSERT_TRUE(b >> vb) << read;
        // Relative above 1 and absolute below: 128.0 may differ by 1.28e-4, 0.02 by 1e-6.
        EXPECT_NEAR(va, vb, 1e-6 * std::max(1.0, std::abs(va))) << page << " / " << read;
    }
}

TEST(L1Document, TheReaderReadsTheExampleAsThePageSays) {
    const std::string doc = test_common::doc_text("l1-kff.md");
    const std::string example = test_common::doc_block(doc, "kff");
    ASSERT_FALSE(example.empty());
    const Read r = read_example(example);
    // The entries point into r, which therefore has to outlive the map and stay unchanged while it
    // is used.
    const std::map<std::string, const FixedText*> texts = {
        {"fileid", &r.h.fileid},       {"credate", &r.h.credate},     {"mission", &r.h.mission},
        {"satname", &r.h.satname},     {"expename", &r.h.expename},   {"expemode", &r.h.expemode},
        {"mea_type", &r.h.mea_type},   {"datalabel", &r.h.datalabel}, {"datacoord", &r.h.datacoord},
        {"dataunits", &r.h.dataunits}, {"dataformat", &r.h.dataformat}, {"subtitle", &r.h.subtitle},
        {"timecon", &r.timecon[0]}};
    const std::map<std::string, double> numbers = {
        {"satnum", r.h.satnum},   {"ipar17", r.h.ipar17},   {"ipar34", r.h.ipar34}, {"nbcon", r.nbcon},
        {"spinper", r.spinper[0]}, {"spinra", r.spinra[0]}, {"spinde", r.spinde[0]}};
    const auto taken = doc_table(doc, "Value");
    // The two maps hold 13 and 7 names, 20 together; without a floor, an empty table would pass
    // with nothing compared.
    ASSERT_GE(taken.size(), 20u);
    for (const auto& row : taken) {
        ASSERT_EQ(row.size(), 2u);
        const std::string name = unquoted(row[0]), value = unquoted(row[1]);
        SCOPED_TRACE(name);
        if (texts.count(name)) {
            EXPECT_EQ(trimmed(*texts.at(name)), value);
        } else if (numbers.count(name)) {
            // The spinra and spinde values are floats widened to double, so the page must give
            // numbers a float holds exactly: 0.5 matches, while 0.1 would not.
            EXPECT_DOUBLE_EQ(numbers.at(name), std::stod(value));
        } else if (name.rfind("record ", 0) == 0) {
            // The page counts records from 1: "record 2" leaves "2" after the seven-character
            // prefix and takes records[1].
            const std::size_t k = std::stoul(name.substr(7));
            ASSERT_LE(k, r.records.size());
            expect_same_record(value, r.records[k - 1]);
        } else {
            // A row with an unknown name fails instead of being skipped, so a name added to the
            // page needs an entry in one of the maps.
            ADD_FAILURE() << "the page names a value the reader does not give";
        }
    }
    EXPECT_EQ(r.records.size(), 3u);
}

TEST(L1Document, TheTableOfParametersIsTheReadersLines) {
    const std::string doc = test_common::doc_text("l1-kff.md");
    const std::string example = test_common::doc_block(doc, "kff");
    const Read r = read_example(example);
    const auto lines = doc_table(doc, "Line");
    ASSERT_EQ(lines.size(), 38u);
    // The example's parameter lines, +1 the line after the marker.
    const std::vector<std::string> file = test_common::split_lines(example);
    std::size_t marker = 0;
    while (marker < file.size() && file[marker] != "START MANDATORY_PARAMETERS") ++marker;
    // Row i reads file[marker + 1 + i], at most marker + 38 for the 38 rows. A marker that was not
    // found leaves marker at file.size() and fails here too.
    ASSERT_LT(marker + 38, file.size());
    const std::vector<std::string> echo = test_common::split_lines(r.echo);
    // The echo: the two markers and every line the page marks as echoed, in order, label and value as read.
    std::vector<std::string> echoed;
    // Maps the wording of the page's type column to a field length; a text type worded otherwise
    // stops the test at the count check, before at() could throw.
    const std::map<std::string, int> text_length = {{"text 32", 32}, {"text 64", 64}};
    const std::map<std::string, const FixedText*> texts = {
        {"fileid", &r.h.fileid},       {"credate", &r.h.credate},     {"mission", &r.h.mission},
        {"satname", &r.h.satname},     {"expename", &r.h.expename},   {"expemode", &r.h.expemode},
        {"mea_type", &r.h.mea_type},   {"datalabel", &r.h.datalabel}, {"datacoord", &r.h.datacoord},
        {"dataunits", &r.h.dataunits}, {"dataformat", &r.h.dataformat}, {"subtitle", &r.h.subtitle}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& row = lines[i];
        SCOPED_TRACE(row[0]);
        ASSERT_EQ(row.size(), 5u);
        // Rows must run +1, +2 and so on without a gap, because the row's position, not its label,
        // picks the file line.
        EXPECT_EQ(row[0], "+" + std::to_string(i + 1));
        const std::string& line = file[marker + 1 + i];
        const std::string name = unquoted(row[2]);
        // Only the 37 characters before the value are kept, so the final comparison covers the
        // label part of an echoed line.
        if (row[3] == "yes") echoed.push_back(line.substr(0, 37));
        else EXPECT_EQ(row[3], "no");
        // A named text's field length is the reader's, and its value the example's columns 38 on.
        if (texts.count(name)) {
            ASSERT_TRUE(text_length.count(row[1])) << row[1];
            EXPECT_EQ(texts.at(name)->len(), text_length.at(row[1]));
            // A line of 37 characters or fewer has no value and counts as empty. Otherwise the cut
            // is limited to the field length, as text beyond it cannot be in the field.
            std::string value = line.size() > 37 ? line.substr(37, static_cast<std::size_t>(text_length.at(row[1])))
                                                 : std::string();
            value.erase(value.find_last_not_of(' ') + 1);
            EXPECT_EQ(trimmed(*texts.at(name)), value);
        }
        // Integers whose name is not in backquotes have no header member to compare with. The
        // value is the seven characters of columns 38-44, and atoi skips their leading blanks.
        if (row[1] == "integer I7" && row[2].front() == '`')
            EXPECT_EQ(std::atoi(line.substr(37, 7).c_str()),
                      name == "satnum" ? r.h.satnum : name == "ipar17" ? r.h.ipar17 : r.h.ipar34);
    }
    // Fatal on purpose: front(), back() and the echo[k + 1] below rely on this size.
    ASSERT_EQ(echo.size(), echoed.size() + 2);
    EXPECT_EQ(echo.front().substr(0, 26), "START MANDATORY_PARAMETERS");
    EXPECT_EQ(echo.back().substr(0, 19), "START CONSTANT_DATA");
    // echo[0] is the first marker, hence the shift by one.
    for (std::size_t k = 0; k < echoed.size(); ++k) EXPECT_EQ(echo[k + 1].substr(0, 37), echoed[k]);
}

}  // namespace

namespace {

// The example with one line replaced: the line that starts with `label`, now `label` padded to `column`
// (0-based) and `written` from there.
std::string with_line(const std::string& example, const std::string& label, std::size_t column,
                      const std::string& written) {
    std::string out;
    for (const std::string& line : test_common::split_lines(example)) {
        if (line.rfind(label, 0) == 0) {
            // Cut or padded to exactly `column` characters, so `written` starts there whatever the
            // line's length; the old text from that column on is dropped.
            std::string head = line.substr(0, std::min(line.size(), column));
            head.resize(column, ' ');
            out += head + written + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

TEST(L1Document, NumericFieldsReadAsThePageSays) {
    const std::string doc = test_common::doc_text("l1-kff.md");
    const std::string example = test_common::doc_block(doc, "kff");
    const auto forms = doc_table(doc, "Field");
    ASSERT_GE(forms.size(), 10u);
    test_common::ScratchDir dir("kffforms");
    for (const auto& form : forms) {
        ASSERT_EQ(form.size(), 3u);
        const std::string written = unquoted(form[1]);
        SCOPED_TRACE(form[0] + " [" + written + "]");
        const bool integer = form[0] == "I7";
        ASSERT_TRUE(integer || form[0] == "E20.13");
        // An I7 value starts at column 38 of its line; the spin period starts at column 52, and
        // what stands before it is kept.
        test_common::spit(dir / "f.kff", integer ? with_line(example, "SATELLITE_NUMBER", 37, written)
                                                 : with_line(example, "SPIN_PERIOD", 51, written));
        // New for each form, so a value read from one form cannot satisfy the next.
        Read r;
        const test_common::Ending e = test_common::ending_of([&] {
            test_common::capture_stdout([&] {
                textfields::TextReader unit;
                // Inside the lambda a failed assertion leaves only the lambda; the checks after it
                // still run.
                ASSERT_TRUE(unit.open((dir / "f.kff").string()));
                rw_kfflib::rkff_header(unit, r.h);
                rw_kfflib::read_kff_con_data(unit, r.nbcon, r.timecon, r.spinper, r.spinra, r.spinde);
            });
        });
        // A refusal must end the run with the fatal status and name the file; there is no value to
        // compare, so the loop moves on.
        if (form[2] == "refused") {
            EXPECT_FALSE(e.returned);
            EXPECT_EQ(e.status, textfields::fatal_status);
            EXPECT_NE(e.message.find("f.kff"), std::string::npos) << e.message;
            continue;
        }
        ASSERT_TRUE(e.returned) << e.message;
        const double want = std::stod(form[2]);
        // The tolerance scales with the value, so a wanted 0 must be read as exactly 0.
        if (integer) EXPECT_EQ(r.h.satnum, static_cast<int>(want));
        else EXPECT_NEAR(r.spinper[0], want, 1e-12 * std::abs(want));
    }
}

}  // namespace
