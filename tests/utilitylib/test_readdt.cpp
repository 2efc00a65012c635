#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_capture.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"

using utiltest::run;

namespace {

// Answers given line by line, as a user would type them.
class Answers : public textfields::LineSource {
public:
    explicit Answers(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool next_line(std::string_view& line) override {
        if (next_ >= lines_.size()) return false;
        line = lines_[next_++];
        return true;
    }
    std::string_view name() const override { return "answers"; }
    std::size_t used() const { return next_; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST(ReadDate, AcceptsAValidDateAtOnce) {
    Answers a({"2004 2 29"});
    int d = 0, m = 0, y = 0;
    const std::string prompt = "Date de debut :  ";
    auto o = run([&] { utilitylib::read_date(prompt, d, m, y, a); });
    ASSERT_FALSE(o.exit);
    EXPECT_EQ(y, 2004);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 29);
    EXPECT_EQ(o.stdout_text, " iyear,imonth,iday ? (ex: 2001 09 24)\n" + prompt + "\n");
}

TEST(ReadDate, AsksAgainUntilValid) {
    struct Case {
        std::string wrong;
        std::vector<std::string> lines;  // lines written after the refused answer
    };
    const Case cases[] = {
        {"2003 2 29", {" ", "this month has only", "again..."}},
        {"1899 1 1", {" iyear doit etre superieur a 1900", " on recommence..."}},
        {"2004 13 1", {" imonth must be between 1 or 12 please", " again..."}},
        {"2004,0,1", {" imonth must be between 1 or 12 please", " again..."}},
        {"2004 4 31", {" ", "this month has only", "again..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrong);
        Answers a({c.wrong, "2001 09 24"});
        int d = 0, m = 0, y = 0;
        auto o = run([&] { utilitylib::read_date("?", d, m, y, a); });
        ASSERT_FALSE(o.exit);
        EXPECT_EQ(y, 2001);
        EXPECT_EQ(m, 9);
        EXPECT_EQ(d, 24);
        EXPECT_EQ(count(o.stdout_text, "iyear,imonth,iday ? (ex: 2001 09 24)"), 2);
        for (const auto& l : c.lines) EXPECT_NE(o.stdout_text.find(l), std::string::npos) << l;
    }
}

TEST(ReadDate, MonthLengthFollowsTheYear) {
    Answers a({"2003 2 29", "2003 2 28"});
    int d = 0, m = 0, y = 0;
    auto o = run([&] { utilitylib::read_date("?", d, m, y, a); });
    ASSERT_FALSE(o.exit);
    EXPECT_EQ(d, 28);
    const auto lines = o.lines();
    // Question, prompt, empty line, month length, "again...", question, prompt.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2].find_first_not_of(' '), std::string::npos);
    EXPECT_NE(lines[3].find("this month has only"), std::string::npos);
    EXPECT_NE(lines[3].find(" 28"), std::string::npos);
    EXPECT_NE(lines[3].find("days"), std::string::npos);
    EXPECT_EQ(lines[4], " again...");
}

TEST(ReadDate, EndOfAnswersIsFatal) {
    Answers a({"2003 2 29"});
    int d = 0, m = 0, y = 0;
    auto o = run([&] { utilitylib::read_date("?", d, m, y, a); });
    EXPECT_TRUE(o.fatal());
    Answers b({"2003 feb 1"});
    o = run([&] { utilitylib::read_date("?", d, m, y, b); });
    EXPECT_TRUE(o.fatal());
}

TEST(ReadTime, AcceptsAndNormalises) {
    struct Case {
        std::vector<std::string> answers;
        int h, m, s;
        std::string note;
    };
    const Case cases[] = {
        {{"10,45,50"}, 10, 45, 50, ""},
        {{"10 45 50"}, 10, 45, 50, ""},
        {{"10", "45", "50"}, 10, 45, 50, ""},
        {{"24 30 30"}, 24, 0, 0, " hour=24, => min, sec are set to zero"},
        {{"23 60 0", "23 59 0"}, 23, 59, 0, " minute between 0 and 59 please"},
        {{"25 0 0", "0 0 0"}, 0, 0, 0, " hour between 0 and 24 please"},
        {{"-1 0 0", "0 0 0"}, 0, 0, 0, " hour between 0 and 24 please"},
        {{"12 0 60", "12 0 59"}, 12, 0, 59, " second between 0 and 59 please"},
        {{"12 -1 0", "12 0 0"}, 12, 0, 0, " minute between 0 and 59 please"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        Answers a(c.answers);
        int h = -1, m = -1, s = -1;
        auto o = run([&] { utilitylib::read_time("Heure :", h, m, s, a); });
        ASSERT_FALSE(o.exit);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_NE(o.stdout_text.find(" hour, minute, second ? (ex: 10,45,50)\nHeure :\n"), std::string::npos);
        if (!c.note.empty()) {
            EXPECT_NE(o.stdout_text.find(c.note + "\n"), std::string::npos);
            if (c.note.find("between") != std::string::npos) {
                EXPECT_NE(o.stdout_text.find(c.note + "\n again...\n"), std::string::npos);
            }
        } else {
            EXPECT_EQ(o.lines().size(), 2u);
        }
    }
}

}  // namespace
