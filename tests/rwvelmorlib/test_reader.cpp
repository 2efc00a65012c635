// Result-file reader: files written by the writer read back, the gap check
// and its reports, and files that are not what the reader expects.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "resu_fixture.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

using resu_test::HeaderValues;
using resu_test::ResuTest;
using resu_test::split_lines;
using textfields::FixedText;
using textfields::TextReader;
using textfields::TextWriter;
using namespace rwvelmorlib;

// Every value is a multiple of 0.25 below 1000 in magnitude: exact in five
// significant digits, so it reads back unchanged.
float value(int iseq, int step, int c, int i) {
    return static_cast<float>((i % 97) - 48) * 0.25f + static_cast<float>(100 * c + 10 * step + iseq % 7);
}

struct Window {
    int iseq;
    int njul00, d, m, y;
    int h, mi, s, ms;
    int iano = 0;
};

// Writes a window header and one panel per selected step with n points.
void write_window(TextWriter& w, const Window& win, const std::array<int, 7>& sel, int n, float dt) {
    wshevelmor(w, win.iseq, win.njul00, win.d, win.m, win.y, win.iano, win.h, win.mi, win.s, win.ms, 321,
               "2007-03-24T12:05:09.123321Z  ");
    std::vector<float> x(static_cast<size_t>(n)), y(x.size()), z(x.size());
    for (int step = 1; step <= 6; ++step) {
        for (int i = 0; i < n; ++i) {
            x[static_cast<size_t>(i)] = value(win.iseq, step, 1, i);
            y[static_cast<size_t>(i)] = value(win.iseq, step, 2, i);
            z[static_cast<size_t>(i)] = value(win.iseq, step, 3, i);
        }
        FixedText title(64, "panel of step " + std::to_string(step));
        wspavelmor(w, sel, win.iseq, step, title, dt, 3, n, x, y, z);
    }
}

// Outputs of rseqvelmor for a caller with room for npdim panels of maxpts points.
struct WindowRead {
    int npdim, maxpts;
    int njul = 0, iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0, ims = 0, imicro = 0;
    std::vector<float> val;
    std::vector<FixedText> titles;
    std::vector<int> ncurv, npts, istep;
    std::vector<float> dtres;
    int igap = -99, iano = -99, ieof = -99;

    WindowRead(int npdim_, int maxpts_)
        : npdim(npdim_), maxpts(maxpts_), val(static_cast<size_t>(3 * npdim_ * maxpts_), -999.0f),
          titles(static_cast<size_t>(npdim_), FixedText(64)), ncurv(static_cast<size_t>(npdim_)),
          npts(static_cast<size_t>(npdim_)), istep(static_cast<size_t>(npdim_)), dtres(static_cast<size_t>(npdim_)) {}

    void read(TextReader& r, int iseq, int nbpan) {
        rseqvelmor(r, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, val, npdim, nbpan, titles, ncurv,
                   npts, dtres, istep, igap, iano, ieof);
    }
    float at(int c, int k, int i) const {
        return val[static_cast<size_t>((c - 1) + 3 * (k - 1) + 3 * npdim * (i - 1))];
    }
};

// Header outputs, declared at other lengths than the writer's texts.
struct HeaderRead {
    int ikds = -1, scnum = -1, iday = -1, imonth = -1, iyear = -1, ih = -1, im = -1, is = -1, nbp = -1, nlis = -1,
        nbpan = -1, nbseq = -1;
    float dur = -1, fdet = -1, fc = -1, fmin = -1, fmax = -1, fe = -1, fspin = -1, ang1 = -1, ang2 = -1;
    FixedText title{64}, project{32}, experiment, scid{32}, fieldnat{32}, pathn1{255}, pathcal{255}, bitrate{32};
    std::array<int, 7> iselpa{-1, -1, -1, -1, -1, -1, -1};

    explicit HeaderRead(int experiment_len = 32) : experiment(experiment_len) {}

    void read(TextReader& r) {
        rheavelmor(r, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday, imonth, iyear,
                   ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan, nbseq, bitrate, fe, fspin, ang1,
                   ang2);
    }
};

// The numbers among the blank-separated words of a line.
std::vector<double> numbers_in(const std::string& line) {
    std::vector<double> out;
    std::istringstream ss(line);
    std::string word;
    while (ss >> word) {
        char* end = nullptr;
        const double v = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && *end == '\0') out.push_back(v);
    }
    return out;
}

std::string captured_stdout() {
    textfields::flush_all();
    return testing::internal::GetCapturedStdout();
}

class ResuReaderTest : public ResuTest {
protected:
    // Opens the result file of the test and reads its header into hr;
    // returns the header's echo.
    std::string open_and_read_header(TextReader& r, HeaderRead& hr) {
        EXPECT_TRUE(r.open(path().string()));
        return test_common::capture_stdout([&] { hr.read(r); });
    }

    const std::array<int, 7> sel13{1, 0, 1, 0, 0, 0, 0};
    const std::array<int, 7> sel1{1, 0, 0, 0, 0, 0, 0};

    // A file of windows, each with one panel (step 1) of 512 points at
    // 0.0078125 s: 4 s per window.
    void write_series(const std::vector<Window>& wins) {
        HeaderValues h;
        h.nbpan = 1;
        write_file([&](TextWriter& w) {
            h.write(w);
            for (const Window& win : wins) write_window(w, win, sel1, 512, 0.0078125f);
            weofvelmor(w);
        });
    }
    // Reads the header, then windows 1..n; returns the gaps and the report.
    std::vector<int> read_gaps(size_t n, std::string& report) {
        TextReader r;
        HeaderRead hr;
        open_and_read_header(r, hr);
        std::vector<int> gaps;
        WindowRead wr(1, 512);
        testing::internal::CaptureStdout();
        for (size_t k = 1; k <= n; ++k) {
            wr.read(r, static_cast<int>(k), 1);
            EXPECT_EQ(wr.ieof, 0);
            gaps.push_back(wr.igap);
        }
        report = captured_stdout();
        wr.read(r, static_cast<int>(n + 1), 1);
        EXPECT_EQ(wr.ieof, 1);
        return gaps;
    }
};

TEST_F(ResuReaderTest, FileHeaderReadsBackWhatWasWritten) {
    HeaderValues h;
    h.ikds = 7;
    h.title = "Despun waveforms   ";
    h.pathn1 = "/very/long/path/" + std::string(90, 'p') + "/file.kff";  // longer than a 78-column line
    h.fieldnat = "B WAVE";
    h.scnum = 6;
    write_file([&](TextWriter& w) { h.write(w); });

    TextReader r;
    HeaderRead hr;
    const std::string echo = open_and_read_header(r, hr);

    EXPECT_EQ(hr.ikds, 7);
    EXPECT_EQ(hr.title.view(), "Despun waveforms" + std::string(64 - 16, ' '));
    EXPECT_TRUE(hr.project == "MISSIONX");
    EXPECT_TRUE(hr.experiment == "SCM");
    EXPECT_TRUE(hr.scid == "C3");
    EXPECT_EQ(hr.scnum, 6);
    EXPECT_EQ(hr.fieldnat.view(), h.fieldnat.view());
    EXPECT_EQ(hr.pathn1.trimmed(), h.pathn1.trimmed());
    EXPECT_TRUE(hr.pathcal == "/data/cal");
    EXPECT_EQ(hr.iday, 24);
    EXPECT_EQ(hr.imonth, 3);
    EXPECT_EQ(hr.iyear, 2007);
    EXPECT_EQ(hr.ih, 12);
    EXPECT_EQ(hr.im, 5);
    EXPECT_EQ(hr.is, 9);
    EXPECT_FLOAT_EQ(hr.dur, 10.0f);
    EXPECT_EQ(hr.nbp, 512);
    EXPECT_FLOAT_EQ(hr.fdet, 0.25f);
    EXPECT_EQ(hr.nlis, 33);
    EXPECT_FLOAT_EQ(hr.fc, 0.5f);
    EXPECT_FLOAT_EQ(hr.fmin, 0.125f);
    EXPECT_FLOAT_EQ(hr.fmax, 12.5f);
    EXPECT_EQ(hr.iselpa, h.iselpa);
    EXPECT_EQ(hr.nbpan, 3);
    EXPECT_EQ(hr.nbseq, 150);
    EXPECT_EQ(hr.bitrate.view(), h.bitrate.view());
    EXPECT_FLOAT_EQ(hr.fe, 128.0f);
    EXPECT_FLOAT_EQ(hr.fspin, 0.25f);
    EXPECT_FLOAT_EQ(hr.ang1, 123.5f);
    EXPECT_FLOAT_EQ(hr.ang2, -62.25f);

    // The echo: trimmed texts end their line, full texts keep their blanks.
    auto lines = split_lines(echo);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find(std::string(72, '-')), std::string::npos);
    EXPECT_NE(lines[1].find("START OF FILE HEADER"), std::string::npos);
    EXPECT_NE(lines.back().find(std::string(72, '-')), std::string::npos);
    bool title_seen = false, scid_seen = false, path_seen = false;
    for (const std::string& l : lines) {
        if (l.find("Full Title: ") != std::string::npos) {
            title_seen = true;
            EXPECT_EQ(l.substr(l.size() - 16), "Despun waveforms");
        }
        if (l.find("S/C ID: ") != std::string::npos) {
            scid_seen = true;
            EXPECT_NE(l.find("C3" + std::string(30, ' ')), std::string::npos);
        }
        if (l.find(h.pathn1.str()) != std::string::npos) path_seen = true;
    }
    EXPECT_TRUE(title_seen && scid_seen && path_seen) << echo;
    EXPECT_NE(echo.find("END OF FILE HEADER"), std::string::npos);
}

TEST_F(ResuReaderTest, HeaderEchoLinesInOrder) {
    HeaderValues h;
    h.ikds = 7;
    h.scnum = 6;
    h.pathn1 = "/data/l1/a.kff";
    write_file([&](TextWriter& w) { h.write(w); });
    TextReader r;
    HeaderRead hr;
    const auto lines = split_lines(open_and_read_header(r, hr));

    // Label each echo line starts with (after the blank of a list-directed
    // line), then either the text that follows it or the numbers it carries.
    const std::string sep78 = std::string(72, '-') + std::string(6, ' ');
    struct Echo {
        std::string head;
        std::string text;              // rest of the line, when it is a text
        std::vector<double> numbers;   // the numbers of the rest otherwise
    };
    const std::vector<Echo> want = {
        {sep78, "", {}},
        {"START OF FILE HEADER" + std::string(58, ' '), "", {}},
        {"Kestal data set Number : ", "", {7}},
        {"Full Title: ", "Waveforms calibrated in the despun frame", {}},
        {"Project   : ", "MISSIONX", {}},
        {"Experiment: ", "SCM", {}},
        {"S/C ID: ", "C3" + std::string(30, ' '), {}},
        {"S/C # : ", "", {6}},
        {"Field Nat : ", "MAGNETIC WAVEFORM", {}},
        {"Data from: ", "", {}},
        {"/data/l1/a.kff", "", {}},
        {"Calib files: ", "", {}},
        {"/data/cal", "", {}},
        {"asked date :          ", "", {24, 3, 2007}},
        {"asked time/duration : ", "", {12, 5, 9, 10.0}},
        {"nbp  :", "", {512}},
        {"cut-off : ", "", {0.5}},
        {"filter  : ", "", {0.125, 12.5}},
        {"iselpa  : ", "", {1, 0, 1, 0, 0, 1, 0}},
        {"nbpan   : ", "", {3}},
        {"nbseq   : ", "", {150}},
        {"Bitrate : ", "NORMAL MODE" + std::string(21, ' '), {}},
        {"Samp. f.: ", "", {128.0}},
        {"Spin  f.: ", "", {0.25}},
        {"sra,sdec: ", "", {123.5, -62.25}},
        {"END OF FILE HEADER" + std::string(60, ' '), "", {}},
        {sep78, "", {}},
    };
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].head);
        const std::string& l = lines[i];
        ASSERT_EQ(l.rfind(" " + want[i].head, 0), 0u) << l;
        const std::string rest = l.substr(1 + want[i].head.size());
        if (!want[i].text.empty()) {
            // The text may follow its label after list-directed spacing.
            EXPECT_EQ(rest.substr(rest.find_first_not_of(' ')), want[i].text);
        } else {
            const auto got = numbers_in(rest);
            ASSERT_EQ(got.size(), want[i].numbers.size()) << l;
            for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[i].numbers[k], 1e-6) << l;
        }
    }
}

TEST_F(ResuReaderTest, BlankTextsAndShortOutputs) {
    HeaderValues h;
    h.title.blank();
    h.project.blank();
    h.pathcal.blank();
    write_file([&](TextWriter& w) { h.write(w); });
    TextReader r;
    HeaderRead hr(2);  // experiment shorter than its line: cut
    hr.title = "left over";
    open_and_read_header(r, hr);
    EXPECT_EQ(hr.title.view(), std::string(64, ' '));
    EXPECT_EQ(hr.project.view(), std::string(32, ' '));
    EXPECT_EQ(hr.pathcal.view(), std::string(255, ' '));
    EXPECT_EQ(hr.experiment.view(), "SC");
    EXPECT_EQ(hr.nbp, 512);
}

TEST_F(ResuReaderTest, WindowsReadBackWithAllTheirPanels) {
    HeaderValues h;
    h.nbpan = 2;
    const std::vector<Window> wins = {
        {1, 2639, 24, 3, 2007, 12, 5, 9, 123, 3},
        {2, 2639, 24, 3, 2007, 12, 5, 13, 123, 0},
        {3, 2639, 24, 3, 2007, 12, 5, 17, 123, 14},
    };
    write_file([&](TextWriter& w) {
        h.write(w);
        for (const Window& win : wins) write_window(w, win, sel13, 512, 0.0078125f);
        weofvelmor(w);
    });

    TextReader r;
    HeaderRead hr;
    open_and_read_header(r, hr);
    ASSERT_EQ(hr.nbpan, 2);

    WindowRead wr(3, 512);  // room for more panels than the file holds
    testing::internal::CaptureStdout();
    for (const Window& win : wins) {
        wr.read(r, win.iseq, hr.nbpan);
        ASSERT_EQ(wr.ieof, 0);
        EXPECT_EQ(wr.njul, 2639);
        EXPECT_EQ(wr.iday, 24);
        EXPECT_EQ(wr.imonth, 3);
        EXPECT_EQ(wr.iyear, 2007);
        EXPECT_EQ(wr.ih, 12);
        EXPECT_EQ(wr.im, 5);
        EXPECT_EQ(wr.is, win.s);
        EXPECT_EQ(wr.ims, 123);
        EXPECT_EQ(wr.imicro, 321);
        EXPECT_EQ(wr.iano, win.iano);
        EXPECT_EQ(wr.igap, 0);
        const int steps[2] = {1, 3};
        for (int k = 1; k <= 2; ++k) {
            const size_t kk = static_cast<size_t>(k - 1);
            EXPECT_EQ(wr.istep[kk], steps[kk]);
            EXPECT_TRUE(wr.titles[kk] == "panel of step " + std::to_string(steps[kk]));
            EXPECT_EQ(wr.ncurv[kk], 3);
            EXPECT_EQ(wr.npts[kk], 512);
            EXPECT_FLOAT_EQ(wr.dtres[kk], 0.0078125f);
            for (int i = 1; i <= 512; ++i)
                for (int c = 1; c <= 3; ++c)
                    ASSERT_EQ(wr.at(c, k, i), value(win.iseq, steps[kk], c, i - 1))
                        << "window " << win.iseq << " c " << c << " k " << k << " i " << i;
        }
        // The third panel slot is untouched.
        EXPECT_EQ(wr.at(1, 3, 1), -999.0f);
    }
    EXPECT_EQ(captured_stdout(), "");
    // "END OF FILE" is taken as a separator, then the file ends.
    wr.read(r, 4, hr.nbpan);
    EXPECT_EQ(wr.ieof, 1);
}

TEST_F(ResuReaderTest, PanelWithoutPointsAndFewerCurves) {
    // Window 1: panel 1 of 4 points, panel 2 without points; window 2 the same.
    // The second panel's curve count says 2: the third value of each line is left alone.
    HeaderValues h;
    write_file([&](TextWriter& w) {
        h.write(w);
        for (int iseq = 1; iseq <= 2; ++iseq) {
            wshevelmor(w, iseq, 2639, 24, 3, 2007, 0, 0, 0, 4 * (iseq - 1), 0, 0, "t");
            const float x[] = {1.5f, 2.5f, 3.5f, 4.5f}, y[] = {-1, -2, -3, -4}, z[] = {10, 20, 30, 40};
            wspavelmor(w, sel13, iseq, 1, "two curves", 1.0f, 2, 4, x, y, z);
            wspavelmor(w, sel13, iseq, 3, "nothing", 1.0f, 3, 0, {}, {}, {});
        }
        weofvelmor(w);
    });
    TextReader r;
    HeaderRead hr;
    open_and_read_header(r, hr);
    WindowRead wr(2, 4);
    testing::internal::CaptureStdout();
    for (int iseq = 1; iseq <= 2; ++iseq) {
        wr.read(r, iseq, 2);
        ASSERT_EQ(wr.ieof, 0);
        EXPECT_EQ(wr.npts[0], 4);
        EXPECT_EQ(wr.npts[1], 0);
        EXPECT_EQ(wr.ncurv[0], 2);
        EXPECT_TRUE(wr.titles[1] == "nothing");
        EXPECT_EQ(wr.istep[1], 3);
        EXPECT_EQ(wr.at(1, 1, 4), 4.5f);
        EXPECT_EQ(wr.at(2, 1, 3), -3.0f);
        EXPECT_EQ(wr.at(3, 1, 2), -999.0f);
        EXPECT_EQ(wr.igap, 0);
    }
    captured_stdout();
    wr.read(r, 3, 2);
    EXPECT_EQ(wr.ieof, 1);
}

// Files of earlier versions at levels 5 to 7: the header promises one panel
// a window, and every window is its header alone (followed by the next
// window's separator, or by the end line).
TEST_F(ResuReaderTest, WindowsWithoutTheirPanelsReadBack) {
    HeaderValues h;
    h.nbpan = 1;
    const std::array<int, 7> level7{0, 0, 0, 0, 0, 0, 1};
    write_file([&](TextWriter& w) {
        h.write(w);
        for (int iseq = 1; iseq <= 3; ++iseq) {
            wshevelmor(w, iseq, 2639, 24, 3, 2007, iseq == 2 ? 4 : 0, 12, 5, 4 * iseq, 0, 0, "t");
            const float v[] = {1.0f};
            wspavelmor(w, level7, iseq, 4, "never kept", 1.0f, 3, 1, v, v, v);  // not selected: not written
        }
        weofvelmor(w);
    });
    // Record form.
    {
        TextReader r;
        ASSERT_TRUE(r.open(path().string()));
        ResuHeader rh;
        rheavelmor(r, rh, EchoSink::discard());
        ASSERT_EQ(rh.nbpan, 1);
        ResuWindow w;
        for (int iseq = 1; iseq <= 3; ++iseq) {
            ASSERT_TRUE(rseqvelmor(r, iseq, rh.nbpan, w, EchoSink::discard())) << iseq;
            EXPECT_TRUE(w.panels.empty());
            EXPECT_EQ(w.is, 4 * iseq);
            EXPECT_EQ(w.iano, iseq == 2 ? 4 : 0);
            EXPECT_EQ(w.igap, 0);
        }
        EXPECT_FALSE(rseqvelmor(r, 4, rh.nbpan, w, EchoSink::discard()));
    }
    // Positional form: the panel slot says step 0 and no points.
    {
        TextReader r;
        HeaderRead hr;
        open_and_read_header(r, hr);
        WindowRead wr(1, 4);
        testing::internal::CaptureStdout();
        for (int iseq = 1; iseq <= 3; ++iseq) {
            wr.istep[0] = 99;
            wr.read(r, iseq, hr.nbpan);
            ASSERT_EQ(wr.ieof, 0);
            EXPECT_EQ(wr.is, 4 * iseq);
            EXPECT_EQ(wr.istep[0], 0);
            EXPECT_EQ(wr.npts[0], 0);
        }
        EXPECT_EQ(captured_stdout(), "");
        wr.read(r, 4, hr.nbpan);
        EXPECT_EQ(wr.ieof, 1);
    }
}

TEST_F(ResuReaderTest, WindowNumbersAboveFourDigits) {
    HeaderValues h;
    write_file([&](TextWriter& w) {
        h.write(w);
        write_window(w, {10000, 2639, 24, 3, 2007, 0, 0, 0, 0}, sel1, 4, 1.0f);
        write_window(w, {10001, 2639, 24, 3, 2007, 0, 0, 4, 0}, sel1, 4, 1.0f);
        weofvelmor(w);
    });
    TextReader r;
    HeaderRead hr;
    open_and_read_header(r, hr);
    WindowRead wr(1, 4);
    testing::internal::CaptureStdout();
    wr.read(r, 1, 1);
    EXPECT_EQ(wr.at(2, 1, 3), value(10000, 1, 2, 2));
    wr.read(r, 2, 1);
    EXPECT_EQ(wr.at(3, 1, 4), value(10001, 1, 3, 3));
    EXPECT_EQ(wr.igap, 0);
    EXPECT_EQ(captured_stdout(), "");
}

TEST_F(ResuReaderTest, GapOfTwoWindowsIsReported) {
    // 512 points at 0.0078125 s: 4 s windows; the second starts 12 s after the first.
    write_series({{1, 2639, 24, 3, 2007, 12, 5, 9, 123}, {2, 2639, 24, 3, 2007, 12, 5, 21, 123}});
    std::string report;
    EXPECT_EQ(read_gaps(2, report), (std::vector<int>{0, 2}));
    auto lines = split_lines(report);
    ASSERT_EQ(lines.size(), 3u) << report;
    EXPECT_EQ(lines[0], " *** rseqvelmor: trou  de donnees juste avant  12:05:21.123 ms=  43521123");
    EXPECT_NE(lines[1].find("sequence="), std::string::npos);
    EXPECT_NE(lines[1].find("seq.  prevue="), std::string::npos);
    const auto n1 = numbers_in(lines[1]);
    ASSERT_EQ(n1.size(), 2u) << lines[1];
    EXPECT_EQ(n1[0], 2);
    EXPECT_NEAR(n1[1], 4.0, 1e-6);
    EXPECT_NE(lines[2].find("sequences manquantes"), std::string::npos);
    const auto n2 = numbers_in(lines[2]);
    ASSERT_EQ(n2.size(), 3u) << lines[2];
    EXPECT_EQ(n2[0], 2);
    EXPECT_NEAR(n2[1], 0.133333, 1e-5);   // minutes
    EXPECT_NEAR(n2[2], 0.00222222, 1e-7); // hours
}

TEST_F(ResuReaderTest, ConsecutiveWindowsHaveNoGap) {
    write_series({{1, 2639, 24, 3, 2007, 12, 5, 9, 123}, {2, 2639, 24, 3, 2007, 12, 5, 13, 123}});
    std::string report;
    EXPECT_EQ(read_gaps(2, report), (std::vector<int>{0, 0}));
    EXPECT_EQ(report, "");
}

TEST_F(ResuReaderTest, WindowBeforeTheFirstIsReportedAsTimeGoingBackwards) {
    write_series({{1, 2639, 24, 3, 2007, 12, 5, 9, 123},
                  {2, 2639, 24, 3, 2007, 12, 5, 13, 123},
                  {3, 2639, 24, 3, 2007, 12, 5, 5, 123}});
    std::string report;
    // Expected place (-4000 ms / 4000 ms + 1) = 0: three windows back.
    EXPECT_EQ(read_gaps(3, report), (std::vector<int>{0, 0, -3}));
    auto lines = split_lines(report);
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_EQ(lines[0], " *** rseqvelmor: sequence       3 temp :   12:05:05.123 ms=  43505123");
    EXPECT_NE(lines[1].find("    temps en arriere !!!"), std::string::npos);
    EXPECT_NE(lines[2].find("    cette sequence devrait etre situee a"), std::string::npos);
    const auto n2 = numbers_in(lines[2]);
    ASSERT_EQ(n2.size(), 1u);
    EXPECT_NEAR(n2[0], 0.0, 1e-6);
    EXPECT_NE(lines[3].find("sequences decalees"), std::string::npos);
    const auto n3 = numbers_in(lines[3]);
    ASSERT_EQ(n3.size(), 3u) << lines[3];
    EXPECT_EQ(n3[0], -3);
    EXPECT_NEAR(n3[1], -0.2, 1e-6);
    EXPECT_NEAR(n3[2], -0.00333333, 1e-7);
}

TEST_F(ResuReaderTest, GapIsTruncatedTowardZero) {
    struct Case {
        int s, ms;          // start of window 2 (window 1 at 12:05:00.000)
        int gap;
    } cases[] = {
        {7, 600, 0},   // expected number 2.9
        {8, 400, 1},   // expected number 3.1
        {1, 0, -1},    // expected number 1.25 for window 3: -1.75 truncates to -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s * 1000 + c.ms);
        if (c.gap >= 0) {
            write_series({{1, 2639, 24, 3, 2007, 12, 5, 0, 0}, {2, 2639, 24, 3, 2007, 12, 5, c.s, c.ms}});
            std::string report;
            EXPECT_EQ(read_gaps(2, report), (std::vector<int>{0, c.gap}));
            EXPECT_EQ(report.empty(), c.gap == 0) << report;
        } else {
            write_series({{1, 2639, 24, 3, 2007, 12, 5, 0, 0},
                          {2, 2639, 24, 3, 2007, 12, 5, 4, 0},
                          {3, 2639, 24, 3, 2007, 12, 5, c.s, c.ms}});
            std::string report;
            EXPECT_EQ(read_gaps(3, report), (std::vector<int>{0, 0, c.gap}));
        }
    }
}

TEST_F(ResuReaderTest, SeriesAcrossMidnightAndAcrossYear2000StaysInOrder) {
    struct Case {
        Window w1, w2;
        int njul1, njul2, gap;
    } cases[] = {
        {{1, 2639, 24, 3, 2007, 23, 59, 56, 0}, {2, 2640, 25, 3, 2007, 0, 0, 0, 0}, 2639, 2640, 0},
        // Days before 2000 are written counted from 1950.
        {{1, -1, 31, 12, 1999, 23, 59, 56, 0}, {2, 0, 1, 1, 2000, 0, 0, 0, 0}, 18261, 0, 0},
        {{1, -1, 31, 12, 1999, 23, 59, 52, 0}, {2, 0, 1, 1, 2000, 0, 0, 4, 0}, 18261, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w2.s);
        write_series({c.w1, c.w2});
        TextReader r;
        HeaderRead hr;
        open_and_read_header(r, hr);
        WindowRead wr(1, 512);
        testing::internal::CaptureStdout();
        wr.read(r, 1, 1);
        EXPECT_EQ(wr.njul, c.njul1);
        wr.read(r, 2, 1);
        const std::string report = captured_stdout();
        EXPECT_EQ(wr.njul, c.njul2);
        EXPECT_EQ(wr.igap, c.gap);
        EXPECT_EQ(report.empty(), c.gap == 0) << report;
    }
}

// ---------------------------------------------------------------- bad input

class ResuBadInputTest : public ResuReaderTest {
protected:
    // A valid file: header (nbpan 1), two windows of one 4-point panel, end line.
    std::vector<std::string> valid_lines() {
        HeaderValues h;
        h.nbpan = 1;
        return write_file(
            [&](TextWriter& w) {
                h.write(w);
                write_window(w, {1, 2639, 24, 3, 2007, 0, 0, 0, 0}, sel1, 4, 1.0f);
                write_window(w, {2, 2639, 24, 3, 2007, 0, 0, 4, 0}, sel1, 4, 1.0f);
                weofvelmor(w);
            },
            "valid.resu");
    }
    void save(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        resu_test::spit(path(), text);
    }
    // Reads the whole file; returns the exit it ended with (status -1: none)
    // and the number of windows read.
    textfields::ProcessExit read_all(int& windows, int npdim = 1, int maxpts = 4) {
        windows = 0;
        TextReader r;
        EXPECT_TRUE(r.open(path().string()));
        testing::internal::CaptureStdout();
        try {
            HeaderRead hr;
            hr.read(r);
            WindowRead wr(npdim, maxpts);
            for (int iseq = 1; iseq < 10; ++iseq) {
                wr.read(r, iseq, hr.nbpan);
                if (wr.ieof == 1) break;
                ++windows;
            }
        } catch (const textfields::ProcessExit& e) {
            last_stdout_ = captured_stdout();
            return e;
        }
        last_stdout_ = captured_stdout();
        return textfields::ProcessExit{-1, ""};
    }
    std::string last_stdout_;
};

TEST_F(ResuBadInputTest, NotAResultFileStops) {
    resu_test::spit(path(), "KFF HEADER\nsomething else\n");
    int windows = 0;
    const auto e = read_all(windows);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.message, "RHEAVELMOR     *** ABORTED ! FILE IS NOT A VELMOR.RESU  ***");
    auto lines = split_lines(last_stdout_);
    ASSERT_EQ(lines.size(), 4u) << last_stdout_;
    EXPECT_NE(lines[0].find("***/ FIRST LINE OF FILE:"), std::string::npos);
    EXPECT_NE(lines[1].find("KFF HEADER" + std::string(68, ' ')), std::string::npos);
    EXPECT_NE(lines[2].find(" *** rheavelmor"), std::string::npos);
    EXPECT_NE(lines[3].find(" File is not a velmor.resu file"), std::string::npos);
}

TEST_F(ResuBadInputTest, FirstLineWithTrailingBlanksIsAccepted) {
    auto lines = valid_lines();
    lines[0] += "    ";
    save(lines);
    int windows = 0;
    EXPECT_EQ(read_all(windows).status, -1);
    EXPECT_EQ(windows, 2);
}

TEST_F(ResuBadInputTest, TruncatedFiles) {
    const auto lines = valid_lines();
    // 65 header lines, then windows of 8 + 18 lines, then the end line.
    ASSERT_EQ(lines.size(), 65u + 2 * 26 + 1);
    struct Case {
        size_t keep;
        int status;   // -1: read to its end without an exit
        int windows;
    } cases[] = {
        {0, textfields::fatal_status, 0},      // empty file
        {10, textfields::fatal_status, 0},     // inside the comments
        {40, textfields::fatal_status, 0},     // inside the fixed data
        {64, textfields::fatal_status, 0},     // without its closing line
        {65, -1, 0},                           // header only: no window
        {66, -1, 0},                           // separator only
        {67, textfields::fatal_status, 0},     // window header cut after W2
        {72, textfields::fatal_status, 0},     // before the anomaly level
        {88, textfields::fatal_status, 0},     // inside the data lines
        {90, textfields::fatal_status, 0},     // without P14
        {91, -1, 1},                           // one full window
        {117, -1, 2},                          // without the end line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        save(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.keep)));
        int windows = 0;
        const auto e = read_all(windows);
        EXPECT_EQ(e.status, c.status) << e.message;
        EXPECT_EQ(windows, c.windows);
    }
}

TEST_F(ResuBadInputTest, ValueLinesWithoutTheirNumbers) {
    const auto good = valid_lines();
    // Line index of a value line, and what replaces it.
    struct Case {
        size_t index;
        const char* text;
    } cases[] = {
        {41, "     abc"},                         // number of points
        {39, " 24 xx 2007   12:05:09  duration=   10.00 mn."},  // asked date
        {51, "  1  0  x"},                         // flags
        {65 + 3, " 2639 24 O3 2007"},              // window date
        {65 + 8 + 11, ""},                         // number of points: empty, then a label
        {65 + 8 + 14, "   0.10000E+01  -0.1000QE+01   0.20000E+01"},  // data line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto lines = good;
        lines[c.index] = c.text;
        save(lines);
        int windows = 0;
        const auto e = read_all(windows);
        EXPECT_EQ(e.status, textfields::fatal_status) << e.message;
        EXPECT_NE(e.message.find(path().string()), std::string::npos) << e.message;
    }
}

TEST_F(ResuBadInputTest, PanelLargerThanTheCallersArrayStops) {
    valid_lines();
    std::filesystem::rename(path("valid.resu"), path());
    int windows = 0;
    const auto e = read_all(windows, 1, 3);  // room for 3 points, the file holds 4
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.message, "RSEQVELMOR     *** ABORTED ! TOO MANY POINTS            ***");
    EXPECT_EQ(e.message.size(), 59u);
}

TEST_F(ResuBadInputTest, MorePanelsThanTheCallersDimensionStops) {
    HeaderValues h;  // three panels per window
    write_file([&](TextWriter& w) {
        h.write(w);
        write_window(w, {1, 2639, 24, 3, 2007, 0, 0, 0, 0}, h.iselpa, 4, 1.0f);
        weofvelmor(w);
    });
    int windows = 0;
    const auto e = read_all(windows, 2, 4);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.message, "RSEQVELMOR     *** ABORTED ! TOO MANY PANELS            ***");
    // With room for them, the same file reads.
    EXPECT_EQ(read_all(windows, 3, 4).status, -1);
    EXPECT_EQ(windows, 1);
}

}  // namespace
