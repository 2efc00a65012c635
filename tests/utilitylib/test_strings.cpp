#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_capture.hpp"
#include "utilitylib/strings.hpp"

using textfields::FixedText;
using utiltest::run;

namespace {

TEST(StrLen, LastNonBlankAndLeadingBlanks) {
    struct Case {
        std::string text;
        int len, blh;
    };
    const Case cases[] = {
        {"ab  ", 2, 0}, {"    ", 0, 4}, {"  ab", 4, 2}, {"", 0, 0}, {"a", 1, 0}, {" \t ", 2, 1}, {"  a b  ", 5, 2},
    };
    for (const auto& c : cases) {
        int n = -1;
        EXPECT_EQ(utilitylib::strlen(c.text, n), c.len) << '"' << c.text << '"';
        EXPECT_EQ(n, c.len);
        EXPECT_EQ(utilitylib::strlen(c.text), c.len);
        int b = -1;
        EXPECT_EQ(utilitylib::strblh(c.text, b), c.blh) << '"' << c.text << '"';
        EXPECT_EQ(b, c.blh);
    }
    // A fixed text measures at its declared length.
    FixedText t(10, "abc");
    EXPECT_EQ(utilitylib::strlen(t), 3);
}

TEST(StrPos, PatternWithItsTrailingBlanks) {
    struct Case {
        std::string text, pattern;
        int pos;
    };
    const Case cases[] = {
        {"a b c", " ", 2},   {"abc", "abcd", 0}, {"ab c", "b ", 2}, {"abc", "b ", 0},
        {"abcabc", "ca", 3}, {"abc", "abc", 1},  {"abc", "c", 3},   {"abc", "x", 0},
    };
    for (const auto& c : cases) {
        int pos = -1;
        utilitylib::strpos(c.text, c.pattern, pos);
        EXPECT_EQ(pos, c.pos) << '"' << c.text << "\" / \"" << c.pattern << '"';
        EXPECT_EQ(utilitylib::strpos(c.text, c.pattern), c.pos);
    }
}

TEST(StrTrim, LeftJustifiesInPlace) {
    FixedText t(6, "  ab  ");
    utilitylib::strtrim(t);
    EXPECT_EQ(t.view(), "ab    ");
    FixedText u(5, "    x");
    utilitylib::strtrim(u);
    EXPECT_EQ(u.view(), "x    ");
}

TEST(StrTrim, AllBlankTextStops) {
    FixedText t(4);
    const auto o = run([&] { utilitylib::strtrim(t); });
    EXPECT_TRUE(o.stopped_with("STRTRIM        *** ABORTED ! NC < 0                     ***"));
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "     arret brutal");
    EXPECT_NE(lines[1].find("***/ NC="), std::string::npos);
    EXPECT_NE(lines[1].find("-4"), std::string::npos);  // nc = 0 - 4
    EXPECT_NE(lines[1].find(" NB,NU="), std::string::npos);
}

TEST(StrJust, ModesTable) {
    struct Case {
        std::string text;
        int mode;
        std::string result;
        int nc;
    };
    const Case cases[] = {
        {"  ab", 1, "  ab", 2},
        {"  ab", -1, "ab  ", 2},
        {"ab  ", 1, "  ab", 2},
        {"abcd", 0, "abcd", 4},
        {"abcd      ", 0, "  abcd    ", 4},
        {"      abcd", 0, "  abcd    ", 4},
        {" a b      ", 0, "   a b    ", 3},
        {"x    ", 0, " x   ", 1},
        {"   a b", -5, "a b   ", 3},
    };
    for (const auto& c : cases) {
        FixedText t(static_cast<int>(c.text.size()), c.text);
        int nc = -1;
        utilitylib::strjust(t, c.mode, nc);
        EXPECT_EQ(t.view(), c.result) << '"' << c.text << "\" mode " << c.mode;
        EXPECT_EQ(nc, c.nc) << '"' << c.text << "\" mode " << c.mode;
    }
}

TEST(StrJust, AllBlankTextStaysBlank) {
    for (int mode : {-1, 0, 1}) {
        FixedText t(6);
        int nc = -1;
        utilitylib::strjust(t, mode, nc);
        EXPECT_EQ(t.view(), "      ");
        EXPECT_EQ(nc, 0);
    }
}

TEST(StrMid, CopiesLongPlusOneCharacters) {
    FixedText s(10, "zzzzzzzzzz");
    auto o = run([&] { utilitylib::strmid("abcdef", 2, 3, s); });
    EXPECT_EQ(s.view(), "bcde      ");
    EXPECT_EQ(o.stdout_text, "");

    // Up to the last character of the word.
    FixedText s2(4);
    utilitylib::strmid("abcdef", 3, 3, s2);
    EXPECT_EQ(s2.view(), "cdef");

    // Cut to the length of str when long + 1 exceeds it.
    FixedText s3(3, "zzz");
    utilitylib::strmid("abcdef", 1, 3, s3);
    EXPECT_EQ(s3.view(), "abc");
}

TEST(StrMid, RefusalsLeaveStrBlank) {
    FixedText s(10, "zzzzzzzzzz");
    auto o = run([&] { utilitylib::strmid("abcdef", 4, 3, s); });
    EXPECT_EQ(s.view(), std::string(10, ' '));
    EXPECT_EQ(o.stdout_text, " *** strmid: size of word LT ipos+long\n             str set to blank\n");

    FixedText small(2, "zz");
    o = run([&] { utilitylib::strmid("abcdef", 1, 3, small); });
    EXPECT_EQ(small.view(), "  ");
    EXPECT_EQ(o.stdout_text, " *** strmid: size of string lt long asked\n             str set to blank\n");

    // A start before the word is refused too, not read from outside it.
    FixedText s4(10, "zzzzzzzzzz");
    o = run([&] { utilitylib::strmid("abcdef", 0, 2, s4); });
    EXPECT_EQ(s4.view(), std::string(10, ' '));
    EXPECT_EQ(o.lines().size(), 2u);
}

TEST(Case, OnlyAsciiLettersOfTheFirstN) {
    FixedText t(8, "ab\xe9z-Aq1");
    utilitylib::upper_case(t, 6);
    EXPECT_EQ(t.view(), "AB\xe9Z-Aq1");
    utilitylib::lower_case(t, 100);  // more than the length: the whole text
    EXPECT_EQ(t.view(), "ab\xe9z-aq1");
    FixedText u(3, "abc");
    utilitylib::upper_case(u, 0);
    utilitylib::upper_case(u, -2);
    EXPECT_EQ(u.view(), "abc");
}

TEST(Basename, SplitsAtLastSlash) {
    struct Case {
        std::string path, dir;
        int ndir;
        std::string file;
        int nfile;
        bool reported;
    };
    const Case cases[] = {
        {"/data/run/file.txt", "/data/run", 9, "file.txt", 8, false},
        {"file.txt", "", 0, "file.txt", 8, true},
        {"/file", "", 0, "file", 4, false},
        {"a/b/", "a/b", 3, "", 0, false},
        {"rel/dir/x.cal   ", "rel/dir", 7, "x.cal", 5, false},
        {"ab /c", "ab", 2, "c", 1, true},
    };
    for (const auto& c : cases) {
        FixedText dir(255), file(255);
        int ndir = -1, nfile = -1;
        auto o = run([&] { utilitylib::basename(c.path, dir, ndir, file, nfile); });
        EXPECT_EQ(dir.trimmed(), c.dir) << c.path;
        EXPECT_EQ(ndir, c.ndir) << c.path;
        EXPECT_EQ(file.trimmed(), c.file) << c.path;
        EXPECT_EQ(nfile, c.nfile) << c.path;
        EXPECT_EQ(o.stdout_text.find("!!!, np,nd,nf=") != std::string::npos, c.reported) << c.path;
    }
}

TEST(Veriexi, ExistingFilePrintsNothing) {
    const std::string path = testing::TempDir() + "veriexi_present.txt";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    int ierr = -1;
    FixedText name(255, path);
    auto o = run([&] { utilitylib::veriexi(name, "not used", ierr); });
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(o.stdout_text, "");
    std::remove(path.c_str());
}

TEST(Veriexi, MissingFileReportsThreeLines) {
    int ierr = -1;
    FixedText name(255, "no/such/file.L1");
    FixedText msg(20, "le fichier manque");
    auto o = run([&] { utilitylib::veriexi(name, msg, ierr); });
    EXPECT_EQ(ierr, 1);
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(lines[1], " veriexi: fichier \"no/such/file.L1\" inexistant");
    EXPECT_EQ(lines[2], " le fichier manque   ");  // the message at its full length
}

TEST(Veriexi, AllBlankNameDoesNotExist) {
    int ierr = -1;
    auto o = run([&] { utilitylib::veriexi("     ", "m", ierr); });
    EXPECT_EQ(ierr, 1);
}

TEST(Ringbel, OneLineWithBel) {
    auto o = run([] { utilitylib::ringbel(); });
    EXPECT_EQ(o.stdout_text, " \a\n");
}

}  // namespace
