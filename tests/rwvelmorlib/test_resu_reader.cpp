// The tools' reader ResuReader: a bad file is a ResuError naming the file and
// the line, nothing ends the process; strict rules refuse data lines the
// writer cannot have written, which the program's own reader still takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "resu_fixture.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"

namespace {

using namespace rwvelmorlib;
using resu_test::HeaderValues;
using resu_test::ResuTest;
using textfields::FixedText;
using textfields::TextWriter;

class ResuReaderRules : public ResuTest {
protected:
    // Header, two windows of one step-1 panel of 4 points, end line; returns the lines.
    std::vector<std::string> write_good(float dur = 10.0f, int nbp = 512) {
        HeaderValues h;
        h.nbpan = 1;
        h.iselpa = {1, 0, 0, 0, 0, 0, 0};
        h.dur = dur;
        h.nbp = nbp;
        return write_file([&](TextWriter& w) {
            h.write(w);
            for (int iseq = 1; iseq <= 2; ++iseq) {
                wshevelmor(w, iseq, 2639, 24, 3, 2007, 0, 12, 5, 9 + 4 * (iseq - 1), 0, 0, "tag");
                const std::vector<float> x{1.0f, 2.0f, 3.0f, 4.0f}, y{-1.0f, -2.0f, -3.0f, -4.0f}, z{0.5f, 0.25f, 0, 1};
                wspavelmor(w, h.iselpa, iseq, 1, FixedText(8, "step 1"), 1.0f, 3, 4, x, y, z);
            }
            weofvelmor(w);
        });
    }
    void save(const std::vector<std::string>& lines) {
        std::string t;
        for (const std::string& l : lines) t += l + "\n";
        resu_test::spit(path(), t);
    }
    // Reads the whole file; windows read.
    int read_all(ReadRules rules) {
        ResuReader r(path().string(), rules);
        ResuHeader h;
        int n = 0;
        if (r.read_header(h))
            for (ResuWindow w; r.read_window(w);) ++n;
        return n;
    }
    // The first data line of window 2 (1-based).
    static std::size_t data_line(const std::vector<std::string>& lines) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "Curves data:" && ++seen == 2) return i + 2;
        return 0;
    }
};

TEST_F(ResuReaderRules, StrictRulesRefuseWhatTheWriterCannotWriteTheProgramsRulesTakeIt) {
    const std::vector<std::string> good = write_good();
    const std::size_t n = data_line(good);
    ASSERT_GT(n, 0u);
    for (const char* text : {"", "   0.10000E+01  -0.10000E+01", "   0.10000E+01  -0.10000E+01   0.8",
                             "                -0.10000E+01   0.10000E+01", "           NaN  -0.10000E+01   0.10000E+01",
                             "   0.10000E+01      Infinity   0.10000E+01"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> lines = good;
        lines[n - 1] = text;
        save(lines);
        try {
            read_all({.strict = true});
            ADD_FAILURE() << "no error";
        } catch (const ResuError& e) {
            EXPECT_EQ(e.condition, ResuCondition::bad_data_line);
            EXPECT_EQ(e.file, path().string());
            EXPECT_EQ(e.line, static_cast<long long>(n));
            EXPECT_EQ(e.where_what().rfind(path().string() + ":" + std::to_string(n) + ": ", 0), 0u);
        }
        // The program's rules read blank or missing values as 0 and take
        // non-finite ones.
        EXPECT_EQ(read_all({}), 2);
    }
    save(good);
    EXPECT_EQ(read_all({.strict = true}), 2);
}

TEST_F(ResuReaderRules, StrictRulesCheckEachPanelsClosingLabelTheProgramsRulesTakeItByPosition) {
    const std::vector<std::string> good = write_good();
    std::size_t close = 0;  // 0-based index of window 2's closing label
    for (std::size_t i = 0, seen = 0; i < good.size(); ++i)
        if (good[i].rfind("END OF WINDOW#", 0) == 0 && ++seen == 2) close = i;
    ASSERT_GT(close, 0u);
    const std::string kept = good[close];
    for (const std::string& text : {std::string(72, '-'), std::string("END OF WINDW#") + kept.substr(14),
                                    std::string("END OF WINDOW#     7") + kept.substr(20)}) {
        SCOPED_TRACE(text);
        std::vector<std::string> lines = good;
        lines[close] = text;
        save(lines);
        try {
            read_all({.strict = true});
            ADD_FAILURE() << "no error";
        } catch (const ResuError& e) {
            EXPECT_EQ(e.condition, ResuCondition::bad_label);
            EXPECT_EQ(e.line, static_cast<long long>(close + 1));
            EXPECT_NE(std::string(e.what()).find("\"" + kept + "\""), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_all({}), 2);
    }
    // Trailing blanks are not part of the label.
    std::vector<std::string> lines = good;
    lines[close] = kept + "   ";
    save(lines);
    EXPECT_EQ(read_all({.strict = true}), 2);
}

// The data lines are decoded after the window's other lines are read: a bad
// one is still the error, before any fault met later in its window (its
// closing label, a short line, the file cut short, a date checked once the
// window is read), in read_window and in read_window_lines with
// decode_data_lines as a caller decoding elsewhere uses them.
TEST_F(ResuReaderRules, ABadDataLineComesBeforeTheFaultsAfterItInItsWindow) {
    const std::vector<std::string> good = write_good();
    const std::size_t data = data_line(good);   // window 2's first data line (1-based)
    ASSERT_GT(data, 0u);
    std::size_t date = data;                    // its date values (1-based)
    while (date > 1 && good[date - 2].rfind("Starting date", 0) != 0) --date;
    ASSERT_GT(date, 1u);
    struct Later {
        const char* what;
        std::size_t line;   // 1-based; 0: the file cut there
        std::string text;
        bool reader_fault;  // one the reader meets (the others are the decoder's)
        std::size_t cut = 0;
    };
    const Later laters[] = {
        {"none", 0, "", false},
        {"a bad line", data + 2, "   0.10000E+01  -0.10000E+0X   0.10000E+01", false},
        {"a short line", data + 2, "   0.10000E+01  -0.10000E+01   0.10000E+0", true},
        {"its label", data + 4, "END OF WINDOW#     9/PANNEL# 1 data", true},
        {"its date", date, "  632 31 02 2007", true},
        {"cut short", 0, "", true, data + 2},
    };
    for (const Later& later : laters) {
        SCOPED_TRACE(later.what);
        std::vector<std::string> lines = good;
        lines[data] = "   0.10000E+01  -0.1000OE+01   0.10000E+01";   // the second data line
        if (later.line > 0) lines[later.line - 1] = later.text;
        if (later.cut > 0) lines.resize(later.cut);
        save(lines);
        try {
            read_all({.strict = true});
            ADD_FAILURE() << "no error";
        } catch (const ResuError& e) {
            EXPECT_EQ(e.condition, ResuCondition::bad_data_line) << e.what();
            EXPECT_EQ(e.line, static_cast<long long>(data + 1));
        }
        ResuReader r(path().string(), {.strict = true});
        ResuHeader h;
        ASSERT_TRUE(r.read_header(h));
        ResuWindow w;
        ResuDataLines held;
        ASSERT_TRUE(r.read_window_lines(w, held));
        ASSERT_EQ(held.panels.size(), 1u);
        EXPECT_TRUE(w.panels[0].x.empty()) << "left to decode";
        decode_data_lines(held, &w.panels);
        EXPECT_EQ(w.panels[0].y, (std::vector<float>{-1.0f, -2.0f, -3.0f, -4.0f}));
        // Window 2: the reader meets only the faults after the bad line; the
        // lines it held before one of them hold the bad line.
        bool reader_fault = false;
        try {
            ASSERT_TRUE(r.read_window_lines(w, held));
        } catch (const ResuError& e) {
            reader_fault = true;
            EXPECT_NE(e.line, static_cast<long long>(data + 1)) << e.what();
        }
        EXPECT_EQ(reader_fault, later.reader_fault);
        try {
            decode_data_lines(held, reader_fault ? nullptr : &w.panels);
            ADD_FAILURE() << "the bad line is not among the lines held";
        } catch (const ResuError& e) {
            EXPECT_EQ(e.condition, ResuCondition::bad_data_line);
            EXPECT_EQ(e.line, static_cast<long long>(data + 1));
        }
    }
}

TEST_F(ResuReaderRules, ErrorsNameTheirConditionAndLine) {
    const std::vector<std::string> good = write_good();
    struct Case {
        std::vector<std::string> lines;
        ResuCondition condition;
        long long line;
    };
    std::vector<Case> cases;
    cases.push_back({{"hello", "world"}, ResuCondition::not_a_result_file, 1});
    cases.push_back({{good.begin(), good.begin() + 30}, ResuCondition::cut_short, 30});
    cases.push_back({{good.begin(), good.end() - 1}, ResuCondition::no_end_line,
                     static_cast<long long>(good.size() - 1)});
    for (const Case& c : cases) {
        save(c.lines);
        try {
            read_all({.strict = true});
            ADD_FAILURE() << "no error";
        } catch (const ResuError& e) {
            EXPECT_EQ(e.condition, c.condition) << e.what();
            EXPECT_EQ(e.line, c.line) << e.what();
        }
    }
    try {
        ResuReader r((path().string() + ".none"));
        ADD_FAILURE() << "opened";
    } catch (const ResuError& e) {
        EXPECT_EQ(e.condition, ResuCondition::cannot_open);
        EXPECT_EQ(e.line, 0);
    }
}

TEST_F(ResuReaderRules, HeaderValuesTooWideForTheirFieldAreWrittenAsAsterisksAndReadAsNotRepresentable) {
    // 100000 minutes do not fit F8.2, 123456789 points do not fit I8.
    const std::vector<std::string> lines = write_good(100000.0f, 123456789);
    const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has(" 24 03 2007   12:05:09  duration=******** mn.")) << "the date line";
    EXPECT_TRUE(has("********"));

    ResuReader r(path().string(), {.strict = true});
    ResuHeader h;
    ASSERT_TRUE(r.read_header(h));
    EXPECT_TRUE(std::isnan(h.dur));
    EXPECT_EQ(h.nbp, 0);
    EXPECT_EQ(h.asterisks, ResuHeader::field_dur | ResuHeader::field_nbp);
    EXPECT_EQ(h.iyear, 2007);
    EXPECT_EQ(h.is, 9);
    ASSERT_EQ(r.warnings().size(), 2u);
    EXPECT_NE(r.warnings()[0].find("asked duration"), std::string::npos) << r.warnings()[0];
    EXPECT_NE(r.warnings()[1].find("number of points for the windows"), std::string::npos) << r.warnings()[1];
    int n = 0;
    for (ResuWindow w; r.read_window(w);) ++n;
    EXPECT_EQ(n, 2);

    // The program's reader: the same values, one warning line each in its echo.
    textfields::TextReader tr;
    ASSERT_TRUE(tr.open(path().string()));
    const std::string echo = test_common::capture_stdout([&] { rheavelmor(tr, h, EchoSink::standard_output()); });
    EXPECT_TRUE(std::isnan(h.dur));
    EXPECT_NE(echo.find(" *** rheavelmor: the header's asked duration is written as asterisks"), std::string::npos)
        << echo;
}

}  // namespace
