// The records read ahead (RecordFeed), decoded by one or several threads,
// give the window reader what it reads itself: over files with end markers
// (some as wide as the records, met among lines taken at once),
// an end in the middle of a window and bad records at the edges and inside
// the windows, and bad time stamps, the same windows (anomaly codes, time
// stamps, phases, values, rate, console) and the same end, the bad record's
// line named.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "rwvelmorlib/anomaly.hpp"
#include "velmor_ORXscmwf/record_feed.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;
using textfields::FixedText;

namespace {

constexpr int nbp = 16;

// What a reader made of a file: one text a window, then how it ended.
struct Trace {
    std::vector<std::string> windows;
    std::string end;
};

// Reads the windows of `path` until the end of the file or a fatal
// condition, by the window reader alone (decoders 0) or through a feed.
Trace read_all(const std::string& path, int decoders) {
    Trace t;
    textfields::TextReader r;
    EXPECT_TRUE(r.open(path));
    const FixedText fmt(64, vt::record_format);
    std::shared_ptr<RecordFeed> feed;
    if (decoders > 0)
        feed = std::make_shared<RecordFeed>(r, rw_kfflib::record_layout(fmt.trimmed(), r.name()), nbp, 29, decoders);
    WindowArrays w;
    w.datim.assign(nbp, FixedText(29));
    w.sph.assign(nbp, 0.0);
    w.xfo.assign(nbp, 0.0f);
    w.yfo.assign(nbp, 0.0f);
    w.zfo.assign(nbp, 0.0f);
    WindowState win;
    textfields::TextWriter out, err;
    out.open_memory("standard output");
    err.open_memory("standard error");
    const textfields::ConsoleScope console(out, err);
    const textfields::RunScope scope;
    for (int iseq = 1; iseq <= 40; ++iseq) {
        win.iseq = iseq;
        try {
            r_window(r, w, nbp, fmt, win, decoders > 0 ? &feed : nullptr);
        } catch (const textfields::RunEnd& e) {
            t.end = e.text + "\n" + out.take_memory();
            break;
        }
        std::string s = "iano " + std::to_string(win.iano) + " feread " + std::to_string(win.feread) + "\n";
        char b[160];
        for (int i = 0; i < nbp; ++i) {
            std::snprintf(b, sizeof b, " %a %a %a %a\n", w.sph[i], w.xfo[i], w.yfo[i], w.zfo[i]);
            s += std::string(w.datim[i].view()) + b;
        }
        t.windows.push_back(s + out.take_memory());
        if (win.iano == rwvelmorlib::code(rwvelmorlib::Anomaly::end_of_file)) {
            t.end = "end of file";
            break;
        }
    }
    feed.reset();
    return t;
}

std::vector<std::string> records(int n, int k0 = 0) {
    std::vector<std::string> v;
    for (int i = k0; i < k0 + n; ++i)
        v.push_back(vt::record(vt::stamp128(i), 128.0, 10.0 * i, 0.01 * (i % 97), 0.02 * (i % 89), -0.03 * (i % 83)));
    return v;
}

// A record whose first value cannot be read.
std::string bad(int k) { return vt::stamp128(k) + "   128.000   10.000   ab.cdef    0.0000    0.0000"; }

struct Case {
    const char* name;
    std::function<std::vector<std::string>()> lines;
    const char* end;   // what the reader alone ends with (a part of it)
};

const Case cases[] = {
    {"end_of_file", [] { return records(160); }, "end of file"},
    {"end_of_file_inside_a_window", [] { return records(150); }, "end of file"},
    {"end_marker_then_end_of_file",
     [] {
         auto v = records(160);
         v.push_back("END INDEXED_DATA");
         return v;
     },
     "end of file"},
    {"end_marker_inside_the_data",
     [] {
         auto v = records(40);
         v.push_back("END DATA");
         for (const auto& l : records(70, 40)) v.push_back(l);
         v.push_back("END KESTAL_FORMAT_FILE");
         return v;
     },
     "end of file"},
    // End markers as wide as the records, among lines the reader takes at
    // once: the lines after each are the next windows'.
    {"end_markers_of_the_records_width",
     [] {
         auto v = records(200);
         const std::string w(v[0].size(), ' ');
         v[37] = ("END DATA" + w).substr(0, w.size());
         v[41] = ("END INDEXED_DATA" + w).substr(0, w.size());
         v[63] = ("END KESTAL_FORMAT_FILE" + w).substr(0, w.size());
         v[120] = v[0].substr(0, 70);   // a shorter record: the lines after it read one by one
         v[150] = ("END DATA" + w).substr(0, w.size());
         v[151] = bad(151);
         return v;
     },
     ", line 152"},
    {"bad_first_record",
     [] {
         auto v = records(160);
         v[0] = bad(0);
         return v;
     },
     ", line 1"},
    {"bad_last_record_of_a_window",
     [] {
         auto v = records(160);
         v[47] = bad(47);
         return v;
     },
     ", line 48"},
    {"bad_first_record_of_a_window",
     [] {
         auto v = records(160);
         v[48] = bad(48);
         return v;
     },
     ", line 49"},
    {"bad_record_inside_a_late_window",
     [] {
         auto v = records(160);
         v[141] = bad(141);
         v[150] = bad(150);
         return v;
     },
     ", line 142"},
    {"infinite_value",
     [] {
         auto v = records(160);
         v[77] = vt::stamp128(77) + "   128.000   10.000       inf    0.0000    0.0000";
         return v;
     },
     ", line 78"},
    // Time stamps the feed decodes beside the records: one that cannot be is
    // decoded by the window reader, which stops there with the same lines.
    {"bad_stamp_inside_a_window",
     [] {
         auto v = records(160);
         v[57][10] = 'X';
         return v;
     },
     "ERROR ON ISO DATE FORMAT"},
    {"stamp_without_its_z_among_the_first_of_a_window",
     [] {
         auto v = records(160);
         v[35][27] = ' ';
         return v;
     },
     "NO Z"},
    {"bad_record_after_an_end_marker",
     [] {
         auto v = records(30);
         v.push_back("END DATA");
         v.push_back(bad(30));
         return v;
     },
     ", line 32"},
};

TEST(RecordFeed, GivesWhatTheWindowReaderReadsItself) {
    textfields::throw_on_exit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = vt::write_file(std::string("feed_") + c.name + ".txt", c.lines());
        const Trace alone = read_all(path, 0);
        EXPECT_NE(alone.end.find(c.end), std::string::npos) << alone.end;
        for (int decoders : {1, 2, 3}) {
            const Trace fed = read_all(path, decoders);
            EXPECT_EQ(fed.end, alone.end) << decoders << " decoders";
            ASSERT_EQ(fed.windows.size(), alone.windows.size()) << decoders << " decoders";
            for (std::size_t k = 0; k < fed.windows.size(); ++k)
                EXPECT_EQ(fed.windows[k], alone.windows[k]) << decoders << " decoders, window " << k + 1;
        }
    }
}

}  // namespace
