// Sequential text files: the reader (line ends, cut lines, stepping back,
// files larger than its buffer) and the writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

using namespace textfields;
namespace fs = std::filesystem;

namespace {

// A scratch directory per test, removed afterwards.
class TextFileTest : public testing::Test {
protected:
    std::string path(const char* name) const { return (dir_ / name).string(); }
    std::string make(const char* name, const std::string& content) const {
        const std::string p = path(name);
        test_common::spit(p, content);
        return p;
    }
    static std::vector<std::string> read_all(TextReader& r) {
        std::vector<std::string> v;
        std::string_view line;
        while (r.next_line(line)) v.emplace_back(line);
        return v;
    }
    test_common::ScratchDir scratch_{"textfile"};
    fs::path dir_ = scratch_.path();
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(TextFileTest, LinesEndsAndTheLastLineWithoutNewline) {
    TextReader r;
    ASSERT_TRUE(r.open(make("a.txt", "a\nbb\n\n  c  \nlast")));
    EXPECT_EQ(read_all(r), (Strings{"a", "bb", "", "  c  ", "last"}));
    std::string_view line;
    EXPECT_FALSE(r.next_line(line));   // stays at the end
    EXPECT_EQ(r.name(), path("a.txt"));

    ASSERT_TRUE(r.open(make("crlf.txt", "x\r\ny y\r\n\r\nz")));
    EXPECT_EQ(read_all(r), (Strings{"x", "y y", "", "z"}));

    ASSERT_TRUE(r.open(make("empty.txt", "")));
    EXPECT_TRUE(read_all(r).empty());
    ASSERT_TRUE(r.open(make("nl.txt", "\n")));
    EXPECT_EQ(read_all(r), (Strings{""}));
}

TEST_F(TextFileTest, LinesCutAfterTheMaximumLength) {
    TextReader r;
    ASSERT_TRUE(r.open(make("cut.txt", "abcdef\nab\nabc\r\nabcd\r\n")));
    r.set_max_line(3);
    EXPECT_EQ(read_all(r), (Strings{"abc", "ab", "abc", "abc"}));
}

TEST_F(TextFileTest, BackspaceReturnsTheLastLineAgain) {
    TextReader r;
    ASSERT_TRUE(r.open(make("b.txt", "one\ntwo\nthree")));
    std::string_view line;
    ASSERT_TRUE(r.next_line(line));
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "two");
    r.backspace();
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "two");
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "three");
    r.backspace();                      // the last line, which has no newline
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "three");
    EXPECT_FALSE(r.next_line(line));
    // One step back only: a second backspace before a read changes nothing.
    ASSERT_TRUE(r.open(make("b2.txt", "one\ntwo\nthree\n")));
    ASSERT_TRUE(r.next_line(line));
    ASSERT_TRUE(r.next_line(line));
    r.backspace();
    r.backspace();
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "two");
    // A step back before the first read changes nothing either.
    ASSERT_TRUE(r.open(make("b3.txt", "first\n")));
    r.backspace();
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(line, "first");
    // A formatted read followed by a step back: the same record is read again.
    ASSERT_TRUE(r.open(make("rec.txt", "2000 09 24\n2001 01 02\n")));
    int y = 0, m = 0, d = 0;
    const Layout f = Layout::parse("(I4,2I3)");
    ASSERT_EQ(try_read(r, f, y, m, d), IoStatus::ok);
    ASSERT_EQ(try_read(r, f, y, m, d), IoStatus::ok);
    EXPECT_EQ(y, 2001);
    r.backspace();
    y = 0;
    ASSERT_EQ(try_read(r, f, y, m, d), IoStatus::ok);
    EXPECT_EQ(y, 2001);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(try_read(r, f, y, m, d), IoStatus::end_of_file);
}

TEST_F(TextFileTest, FileLargerThanTheBuffer) {
    // About 3.5 MiB: short and long lines, one longer than the whole buffer,
    // so that lines cross every refill boundary at different offsets.
    Strings want;
    std::string content;
    for (int k = 0; content.size() < 3500000; ++k) {
        std::string line;
        const int len = k == 2000 ? 1300000 : (k * 7919) % 997;
        line.reserve(static_cast<size_t>(len));
        for (int c = 0; c < len; ++c) line += static_cast<char>('a' + (c + k) % 26);
        line += std::to_string(k);
        want.push_back(line);
        content += line;
        content += (k % 5 == 0) ? "\r\n" : "\n";
    }
    const std::string p = make("big.txt", content);
    {
        TextReader r;
        ASSERT_TRUE(r.open(p));
        const Strings got = read_all(r);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << "line " << k;
    }
    {
        // Every line read, stepped back over and read again.
        TextReader r;
        ASSERT_TRUE(r.open(p));
        std::string_view line;
        for (size_t k = 0; k < want.size(); ++k) {
            ASSERT_TRUE(r.next_line(line)) << "line " << k;
            ASSERT_EQ(line, want[k]) << "line " << k;
            r.backspace();
            ASSERT_TRUE(r.next_line(line)) << "line " << k << " again";
            ASSERT_EQ(line, want[k]) << "line " << k << " again";
        }
        EXPECT_FALSE(r.next_line(line));
    }
}

// Runs of lines of one width taken at once give the lines, line numbers and
// step back that next_line gives one by one: lines of other lengths, "\r\n"
// ends, a line end inside the width, a cut limit, a last line without its
// end, and a file of 42-character lines across several buffer refills.
TEST_F(TextFileTest, TakenRunsOfLinesAreTheLinesOneByOne) {
    struct Case {
        const char* what;
        std::string content;
        std::size_t width;
        int max_line;
    };
    std::string big;
    for (int k = 0; big.size() < 3300000; ++k) {
        std::string line = std::to_string(k);
        line.resize(k % 4099 == 7 ? 41 : 42, k % 3001 == 5 ? '\r' : 'x');   // a short line, a CR before the end
        big += line + (k % 10007 == 3 ? "\r\n" : "\n");
    }
    const Case cases[] = {
        {"mixed", "abcd\nefgh\nij\r\nklmn\nopqrs\nab\ncd\nwxyz\nlast", 4, 0},
        {"crlf of the width", "abcd\r\nabcd\nabc\r\nabcd\n", 4, 0},
        {"a line end inside", "ab\ncd\nabcd\n", 4, 0},
        {"cut lines", "abcdef\nabcd\n", 4, 3},
        {"width 0", "\n\nx\n\n", 0, 0},
        {"big", big, 42, 0},
    };
    for (const Case& c : cases) {
        const std::string p = make("take.txt", c.content);
        TextReader one, runs;
        ASSERT_TRUE(one.open(p) && runs.open(p)) << c.what;
        one.set_max_line(c.max_line);
        runs.set_max_line(c.max_line);
        std::size_t taken = 0;
        for (std::string_view want;;) {
            std::string out = "<";
            const std::size_t k = runs.take_lines(c.width, 1000, out);
            taken += k;
            ASSERT_EQ(out.size(), 1 + k * c.width) << c.what;
            for (std::size_t i = 0; i < k; ++i) {
                ASSERT_TRUE(one.next_line(want)) << c.what;
                ASSERT_EQ(out.substr(1 + i * c.width, c.width), want) << c.what << ", line " << one.line_number();
            }
            ASSERT_EQ(runs.line_number(), one.line_number()) << c.what;
            if (k > 0) {
                // The step back returns the last line taken.
                std::string_view again;
                runs.backspace();
                ASSERT_TRUE(runs.next_line(again)) << c.what;
                ASSERT_EQ(again, want) << c.what;
            }
            std::string_view got;
            const bool more = one.next_line(want);
            ASSERT_EQ(runs.next_line(got), more) << c.what << ", after line " << one.line_number();
            if (!more) break;
            ASSERT_EQ(got, want) << c.what << ", line " << one.line_number();
        }
        if (c.width == 42) {
            EXPECT_GT(taken, 70000u) << "the runs are taken at once";
        }
    }
    // Standard input has no buffer of lines to take from.
    std::string out;
    EXPECT_EQ(TextReader::standard_input().take_lines(1, 5, out), 0u);
    EXPECT_TRUE(out.empty());
}

TEST_F(TextFileTest, OpenFailures) {
    TextReader r;
    EXPECT_FALSE(r.open(path("missing.txt")));
    EXPECT_FALSE(r.is_open());
    EXPECT_FALSE(r.open(dir_.string()));   // a directory is not a file to read
    EXPECT_FALSE(r.is_open());
    throw_on_exit();
    set_quiet_exit(true);
    EXPECT_STOP(r.open_or_fatal(path("missing.txt")), fatal_status, "open failure", path("missing.txt"));
    EXPECT_STOP(r.open_or_fatal(dir_.string()), fatal_status, "open failure");
    TextWriter w;
    EXPECT_FALSE(w.create(path("no/such/dir/out.txt")));
    EXPECT_STOP(w.create_or_fatal(path("no/such/dir/out.txt")), fatal_status, "no/such/dir/out.txt");
    // A read past the end of a file names the file.
    ASSERT_TRUE(r.open(make("one.txt", "12\n")));
    int i = 0;
    EXPECT_STOP(read(r, Layout::parse("(I2/I2)"), i, i), fatal_status, "end of file", "one.txt");
    set_quiet_exit(false);
}

TEST_F(TextFileTest, WriterCreatesOrReplacesAFile) {
    const std::string p = make("out.txt", "old content that must disappear\n");
    {
        TextWriter w;
        ASSERT_TRUE(w.create(p));
        EXPECT_TRUE(w.is_open());
        const float v[] = {1, 2, 3, 4};
        w.write(Layout::parse("(A,I3)"), "n=", 5);
        w.write(Layout::parse("(3E14.5)"), std::span<const float>(v));
        w.free("x", 2);
        w.line("raw line");
        w.close();
        EXPECT_FALSE(w.is_open());
    }
    const std::string got = test_common::slurp(p);
    const std::string free_line = format_free("x", 2);
    EXPECT_EQ(got, "n=  5\n   0.10000E+01   0.20000E+01   0.30000E+01\n   0.40000E+01\n" + free_line + "\nraw line\n");
    // The writer reads back through the reader, line for line.
    TextReader r;
    ASSERT_TRUE(r.open(p));
    EXPECT_EQ(read_all(r).size(), 5u);
}

TEST_F(TextFileTest, WriterHoldsAMebibyteBeforeItWrites) {
    // Nothing reaches the file until the buffer is full or flushed: a writer
    // whose buffer is stdio's default writes every few KiB.
    const std::string p = path("big.txt");
    TextWriter w;
    ASSERT_TRUE(w.create(p));
    const std::string line(99, 'x');  // 100 bytes with the line end
    const std::size_t fits = TextWriter::buffer_size / 100;
    for (std::size_t k = 0; k < fits; ++k) w.line(line);
    EXPECT_EQ(fs::file_size(p), 0u) << "written before the buffer was full";
    w.line(line);  // one past the buffer
    const auto once = fs::file_size(p);
    EXPECT_GE(once, TextWriter::buffer_size - 100);
    EXPECT_LE(once, TextWriter::buffer_size);
    w.flush();
    EXPECT_EQ(fs::file_size(p), (fits + 1) * 100);
    // A second file through the same writer gets the buffer again.
    ASSERT_TRUE(w.create(path("second.txt")));
    w.line(line);
    EXPECT_EQ(fs::file_size(path("second.txt")), 0u);
    w.close();
    EXPECT_EQ(test_common::slurp(path("second.txt")), line + "\n");
    EXPECT_EQ(fs::file_size(p), (fits + 1) * 100);
}

TEST_F(TextFileTest, StandardInputAnswersAndStepBack) {
    // Standard input is read one line at a time; point it at a file of answers.
    const std::string p = make("answers.txt", "data/l1.kff\ndata/l1.kff\n2000 09\n\n24, 15 /\n0.5d0\nagain\r\nend");
    ASSERT_NE(std::freopen(p.c_str(), "r", stdin), nullptr);
    FixedText path(255);
    int y = 0, m = 0, d = 0, h = 0, mi = -1;
    double s = 0;
    // A whole line as text, then the same line list-directed, where "/" ends it.
    ASSERT_EQ(try_read(in(), Layout::parse("(A)"), path), IoStatus::ok);
    EXPECT_EQ(path.str(), "data/l1.kff");
    ASSERT_EQ(try_read_free(in(), path), IoStatus::ok);
    EXPECT_EQ(path.str(), "data");
    ASSERT_EQ(try_read_free(in(), y, m, d, h, mi), IoStatus::ok);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 9);
    EXPECT_EQ(d, 24);
    EXPECT_EQ(h, 15);
    EXPECT_EQ(mi, -1);   // after "/"
    ASSERT_EQ(try_read_free(in(), s), IoStatus::ok);
    EXPECT_EQ(s, 0.5);
    std::string_view line;
    ASSERT_TRUE(in().next_line(line));
    EXPECT_EQ(line, "again");
    in().backspace();
    ASSERT_TRUE(in().next_line(line));
    EXPECT_EQ(line, "again");
    ASSERT_TRUE(in().next_line(line));
    EXPECT_EQ(line, "end");
    EXPECT_EQ(try_read_free(in(), y), IoStatus::end_of_file);
    EXPECT_EQ(in().name(), "standard input");
}

TEST_F(TextFileTest, DiagnosticsNameTheLine) {
    // The line count follows reads and steps back; a condition names the
    // line it was met on, the end of a file the line it came after.
    TextReader r;
    ASSERT_TRUE(r.open(make("n.txt", "10\nab\n30\n")));
    std::string_view line;
    EXPECT_EQ(r.line_number(), 0);
    ASSERT_TRUE(r.next_line(line));
    ASSERT_TRUE(r.next_line(line));
    EXPECT_EQ(r.line_number(), 2);
    r.backspace();
    r.backspace();  // one step only
    EXPECT_EQ(r.line_number(), 1);
    throw_on_exit();
    set_quiet_exit(true);
    int i = 0;
    EXPECT_STOP(read_free(r, i), fatal_status, "input conversion error, file " + path("n.txt") + ", line 2");
    read_free(r, i);
    EXPECT_EQ(i, 30);
    EXPECT_STOP(read_free(r, i), fatal_status, "end of file, file " + path("n.txt") + ", after line 3");
    // Non-finite values: the value and the field; finite ones pass.
    struct Row {
        double v;
        const char* text;
    };
    const Row rows[] = {{std::nan(""), "NaN"},
                        {HUGE_VAL, "Inf (infinite or too large)"},
                        {-HUGE_VAL, "-Inf (infinite or too large)"}};
    for (const Row& row : rows)
        EXPECT_STOP(require_finite(row.v, "the duration", r), fatal_status,
                    std::string("non-finite value ") + row.text + " for the duration, file " + path("n.txt") +
                        ", line 3");
    require_finite(3.4e38, "a large value", r);
    require_finite(-0.0, "zero", r);
    set_quiet_exit(false);
}

TEST_F(TextFileTest, OnlyRegularFilesAreOpened) {
    // A FIFO would block the open, a device be read or written without end:
    // both are refused at once, and a FIFO is left as it was.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TextReader r;
    TextWriter w;
    throw_on_exit();
    set_quiet_exit(true);
    for (const std::string& p : {fifo, std::string("/dev/zero")})
        EXPECT_STOP(r.open_or_fatal(p), fatal_status, "open failure (not a regular file), file " + p);
    EXPECT_STOP(w.create_or_fatal(fifo), fatal_status, "open failure (not a regular file), file " + fifo);
    EXPECT_STOP(w.create_or_fatal("/dev/null"), fatal_status, "not a regular file");
    EXPECT_TRUE(fs::is_fifo(fifo));
    // A file that does not exist yet is created.
    ASSERT_TRUE(w.create(path("new.txt")));
    w.close();
    EXPECT_TRUE(fs::is_regular_file(path("new.txt")));
    set_quiet_exit(false);
}

// In a death-test child: exits as the program does, with files limited to
// `bytes` and SIGXFSZ ignored, so an overlong write fails with EFBIG.
static void end_as_the_program_under_size_limit(rlim_t bytes) {
    set_exit_hook(nullptr);
    set_quiet_exit(false);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

TEST_F(TextFileTest, WriteFailureAtCloseIsFatal) {
    // The last buffered block goes at the close: under a file-size limit its
    // write fails, and the close reports it instead of returning.
    EXPECT_EXIT(
        {
            end_as_the_program_under_size_limit(1000);
            TextWriter w;
            if (!w.create(path("limited.txt"))) std::_Exit(9);
            for (int k = 0; k < 20; ++k) w.line(std::string(99, 'x'));
            w.close();
            std::_Exit(0);
        },
        testing::ExitedWithCode(fatal_status), "velmor: fatal: write failure \\(File too large\\), file .*limited.txt");
    EXPECT_EQ(fs::file_size(path("limited.txt")), 1000u);
    // A flush fails the same way; a stop after it ends with the write diagnostic.
    EXPECT_EXIT(
        {
            end_as_the_program_under_size_limit(1000);
            TextWriter w;
            if (!w.create(path("stopped.txt"))) std::_Exit(9);
            for (int k = 0; k < 20; ++k) w.line(std::string(99, 'x'));
            stop("a stop that would hide the loss");
        },
        testing::ExitedWithCode(fatal_status), "write failure \\(File too large\\), file .*stopped.txt");
}
