// The record forms of the result-file header and window routines: the same
// file and the same echo as the positional forms, and an echo that can be
// sent elsewhere or dropped.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "resu_fixture.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

using resu_test::HeaderValues;
using resu_test::ResuTest;
using textfields::FixedText;
using textfields::TextReader;
using textfields::TextWriter;
using namespace rwvelmorlib;

ResuHeader record_of(const HeaderValues& v) {
    ResuHeader h;
    h.ikds = v.ikds;
    h.title = v.title;
    h.project = v.project;
    h.experiment = v.experiment;
    h.scid = v.scid;
    h.scnum = v.scnum;
    // Written at full length: the record keeps 32 characters, as the fixture's text.
    h.fieldnat = v.fieldnat;
    h.pathn1 = v.pathn1;
    h.pathcal = v.pathcal;
    h.iday = v.iday;
    h.imonth = v.imonth;
    h.iyear = v.iyear;
    h.ih = v.ih;
    h.im = v.im;
    h.is = v.is;
    h.dur = v.dur;
    h.nbp = v.nbp;
    h.fdet = v.fdet;
    h.nlis = v.nlis;
    h.fc = v.fc;
    h.fmin = v.fmin;
    h.fmax = v.fmax;
    h.iselpa = v.iselpa;
    h.nbpan = v.nbpan;
    h.nbseq = v.nbseq;
    h.bitrate = v.bitrate;
    h.fe = v.fe;
    h.fspin = v.fspin;
    h.ang1 = v.ang1;
    h.ang2 = v.ang2;
    return h;
}

std::string stdout_of_run(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    textfields::flush_all();
    return testing::internal::GetCapturedStdout();
}

class ResuRecordTest : public ResuTest {};

// Both angle labels (spacecraft number below 5 and from 5) and both echo routes.
TEST_F(ResuRecordTest, HeaderRecordWritesAndReadsAsThePositionalForm) {
    for (int scnum : {3, 5}) {
        SCOPED_TRACE(scnum);
        HeaderValues v;
        v.scnum = scnum;
        const std::vector<std::string> positional = write_file([&](TextWriter& w) { v.write(w); }, "positional");
        const std::vector<std::string> record =
            write_file([&](TextWriter& w) { wheavelmor(w, record_of(v)); }, "record");
        EXPECT_EQ(record, positional);

        std::string echo_positional;
        {
            TextReader r;
            ASSERT_TRUE(r.open(path("positional").string()));
            int ikds, sc, d, mo, y, h, mi, s, nbp, nlis, nbpan, nbseq;
            float dur, fdet, fc, fmin, fmax, fe, fspin, a1, a2;
            FixedText title(255), project(255), experiment(255), scid(255), fieldnat(32), pathn1(255),
                pathcal(255), bitrate(32);
            std::array<int, 7> sel{};
            echo_positional = stdout_of_run([&] {
                rheavelmor(r, ikds, title, project, experiment, scid, sc, fieldnat, pathn1, pathcal, d, mo, y, h,
                           mi, s, dur, nbp, fdet, nlis, fc, fmin, fmax, sel, nbpan, nbseq, bitrate, fe, fspin, a1,
                           a2);
            });
        }

        ResuHeader got;
        std::string echo_record;
        const std::filesystem::path echo_file = path("echo");
        {
            TextReader r;
            ASSERT_TRUE(r.open(path("record").string()));
            TextWriter sink;
            ASSERT_TRUE(sink.create(echo_file.string()));
            const std::string on_stdout = stdout_of_run([&] { rheavelmor(r, got, EchoSink(sink)); });
            EXPECT_EQ(on_stdout, "");
        }
        EXPECT_EQ(resu_test::slurp(echo_file), echo_positional);

        const ResuHeader want = record_of(v);
        EXPECT_EQ(got.ikds, want.ikds);
        EXPECT_EQ(got.title.view(), std::string(want.title.trimmed()) + std::string(255 - want.title.trimmed().size(), ' '));
        EXPECT_TRUE(got.project == want.project);
        EXPECT_TRUE(got.experiment == want.experiment);
        EXPECT_TRUE(got.scid == want.scid);
        EXPECT_EQ(got.scnum, scnum);
        EXPECT_EQ(got.fieldnat.view(), want.fieldnat.view());
        EXPECT_TRUE(got.pathn1 == want.pathn1);
        EXPECT_TRUE(got.pathcal == want.pathcal);
        using Ints = std::vector<int>;
        using Reals = std::vector<float>;
        EXPECT_EQ((Ints{got.iday, got.imonth, got.iyear, got.ih, got.im, got.is, got.nbp, got.nlis, got.nbpan,
                        got.nbseq}),
                  (Ints{want.iday, want.imonth, want.iyear, want.ih, want.im, want.is, want.nbp, want.nlis,
                        want.nbpan, want.nbseq}));
        EXPECT_EQ((Reals{got.dur, got.fdet, got.fc, got.fmin, got.fmax, got.fe, got.fspin, got.ang1, got.ang2}),
                  (Reals{want.dur, want.fdet, want.fc, want.fmin, want.fmax, want.fe, want.fspin, want.ang1,
                         want.ang2}));
        EXPECT_EQ(got.iselpa, want.iselpa);
        EXPECT_EQ(got.bitrate.view(), want.bitrate.view());
    }
}

// Windows read into records: values of every panel, curves the file does not
// carry left at 0, the gap report sent to the sink or dropped, and the end.
TEST_F(ResuRecordTest, WindowRecordsCarryPanelsAndTheirReportGoesToTheSink) {
    const std::array<int, 7> sel{1, 1, 0, 0, 0, 0, 0};
    const int n = 4;
    auto values = [](int iseq, int step, int c) {
        std::vector<float> v(n);
        for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(100 * iseq + 10 * step + c) + 0.25f * i;
        return v;
    };
    write_file([&](TextWriter& w) {
        HeaderValues h;
        h.nbpan = 2;
        h.write(w);
        // Window 2 starts 8 s after window 1 (one window of 4 s missing).
        for (int iseq : {1, 2}) {
            wshevelmor(w, iseq, 2639, 24, 3, 2007, iseq == 2 ? 5 : 0, 12, 5, iseq == 1 ? 9 : 17, 0, 0,
                       "2007-03-24T12:05:09.000000Z");
            for (int step : {1, 2}) {
                // Step 2 declares two curves only.
                wspavelmor(w, sel, iseq, step, "panel " + std::to_string(step), 1.0f, step == 1 ? 3 : 2, n,
                           values(iseq, step, 1), values(iseq, step, 2), values(iseq, step, 3));
            }
        }
        weofvelmor(w);
    });

    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped);
        TextReader r;
        ASSERT_TRUE(r.open(path().string()));
        ResuHeader h;
        TextWriter sink;
        ASSERT_TRUE(sink.create(path("echo").string()));
        const EchoSink echo = dropped ? EchoSink::discard() : EchoSink(sink);
        ResuWindow w;
        const std::string on_stdout = stdout_of_run([&] {
            rheavelmor(r, h, echo);
            for (int iseq : {1, 2}) {
                ASSERT_TRUE(rseqvelmor(r, iseq, h.nbpan, w, echo));
                EXPECT_EQ(w.igap, iseq == 2 ? 1 : 0);
                EXPECT_EQ(w.iano, iseq == 2 ? 5 : 0);
                EXPECT_EQ(w.is, iseq == 1 ? 9 : 17);
                ASSERT_EQ(w.panels.size(), 2u);
                for (int step : {1, 2}) {
                    const ResuPanel& p = w.panels[static_cast<size_t>(step - 1)];
                    EXPECT_EQ(p.istep, step);
                    EXPECT_TRUE(p.title == "panel " + std::to_string(step));
                    EXPECT_EQ(p.npts, n);
                    EXPECT_EQ(p.x, values(iseq, step, 1));
                    EXPECT_EQ(p.y, values(iseq, step, 2));
                    EXPECT_EQ(p.z, step == 1 ? values(iseq, step, 3) : std::vector<float>(n, 0.0f));
                }
            }
            const int before = w.is;
            EXPECT_FALSE(rseqvelmor(r, 3, h.nbpan, w, echo));
            EXPECT_EQ(w.is, before);
        });
        EXPECT_EQ(on_stdout, "");
        sink.close();
        const std::string report = resu_test::slurp(path("echo"));
        if (dropped) {
            EXPECT_EQ(report, "");
        } else {
            EXPECT_NE(report.find("START OF FILE HEADER"), std::string::npos);
            EXPECT_NE(report.find("rseqvelmor: trou  de donnees juste avant"), std::string::npos);
        }
    }
}

}  // namespace
