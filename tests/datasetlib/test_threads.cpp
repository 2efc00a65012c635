// The result-file reader and the dataset builder called from many threads at
// once, as the Python package's threads call them: every read gives what one
// read alone gives, good files and bad. Run under ThreadSanitizer by
// `make sanitize`, which then also finds the races that happen to give the
// right answer here.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "rwvelmorlib/resu_error.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"

namespace {

using textfields::FixedText;

// A file of `windows` windows of 4 points of steps 1 and 3; with a bad line,
// the last window's first data line holds a word where a number belongs.
std::string write_file(const std::string& path, int windows, bool bad_line) {
    rwvelmorlib::reset_wspavelmor();
    textfields::TextWriter w;
    EXPECT_TRUE(w.create(path));
    const std::array<int, 7> sel{1, 0, 1, 0, 0, 0, 0};
    rwvelmorlib::wheavelmor(w, 7, "threads", "PROJ", "SCM", "C3", 3, "MAGNETIC", "l1.kff", "cal", 24, 3, 2007, 12, 5,
                            9, 10.0f, 4, 0.25f, 33, 0.5f, 0.125f, 12.5f, sel, 2, windows, "NORMAL", 2.0f, 0.25f,
                            10.0f, 20.0f);
    const std::vector<float> x{1, 2, 3, 4}, y{5, 6, 7, 8}, z{9, 10, 11, 12};
    for (int k = 1; k <= windows; ++k) {
        rwvelmorlib::wshevelmor(w, k, 2639, 24, 3, 2007, 0, 12, 5, 9 + 2 * k, 0, 0, "tag");
        rwvelmorlib::wspavelmor(w, sel, k, 1, FixedText(8, "volts"), 0.5f, 3, 4, x, y, z);
        rwvelmorlib::wspavelmor(w, sel, k, 3, FixedText(8, "field"), 0.5f, 3, 4, z, y, x);
    }
    rwvelmorlib::weofvelmor(w);
    w.close();
    if (bad_line) {
        std::string text = test_common::slurp(path);
        const std::size_t last = text.rfind("/PANNEL#");
        const std::size_t data = text.find("\n", text.find("Npts", last)) + 1;
        text.replace(data, 5, "oops ");
        test_common::spit(path, text);
    }
    return path;
}

// What one read of a file gives: the windows' start lines and every value,
// or the error's line and text.
std::string summary_of_read(const std::string& path) {
    std::string out;
    try {
        rwvelmorlib::ResuReader r(path, {.strict = true});
        rwvelmorlib::ResuHeader h;
        if (!r.read_header(h)) return "empty";
        out += std::to_string(h.nbseq) + " " + h.title.str() + ";";
        rwvelmorlib::ResuWindow win;
        while (r.read_window(win)) {
            out += std::to_string(win.line) + ":";
            for (const auto& p : win.panels)
                for (const auto* v : {&p.x, &p.y, &p.z})
                    for (float f : *v) out += std::to_string(f) + ",";
        }
    } catch (const rwvelmorlib::ResuError& e) {
        out += "error " + std::to_string(e.line) + " " + e.what();
    }
    return out;
}

std::string summary_of_build(const std::string& path) {
    try {
        const datasetlib::Dataset ds = datasetlib::build(path, datasetlib::Provenance{"threads", 0});
        std::string out = std::to_string(ds.counts.windows) + " " + std::to_string(ds.counts.samples) + ";";
        for (float f : ds.variable("b_sensor")->f32) out += std::to_string(f) + ",";
        for (std::int64_t t : ds.variable("time")->i64) out += std::to_string(t) + ",";
        return out;
    } catch (const rwvelmorlib::ResuError& e) {
        return "error " + std::to_string(e.line) + " " + e.what();
    }
}

TEST(Threads, ReadsAndBuildsOnEightThreadsGiveWhatOneGives) {
    test_common::ScratchDir dir("threads");
    const std::vector<std::string> files{write_file(dir.str("good.resu"), 6, false),
                                         write_file(dir.str("bad.resu"), 3, true)};
    std::vector<std::string> want;
    for (const std::string& f : files) {
        want.push_back(summary_of_read(f));
        want.push_back(summary_of_build(f));
    }
    ASSERT_NE(want[2].find("error"), std::string::npos) << want[2];
    ASSERT_EQ(want[0].find("error"), std::string::npos) << want[0];

    constexpr int threads = 8, rounds = 100;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::string> first_wrong(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();   // all start at once
            for (int k = 0; k < rounds; ++k) {
                const std::size_t f = (t + k) % files.size();
                const std::string got[2] = {summary_of_read(files[f]), summary_of_build(files[f])};
                for (int j = 0; j < 2; ++j)
                    if (got[j] != want[2 * f + j] && wrong++ == 0) first_wrong[t] = got[j];
            }
        });
    go = true;
    for (std::thread& th : pool) th.join();
    std::string seen;
    for (const std::string& s : first_wrong) seen += s;
    EXPECT_EQ(wrong.load(), 0) << seen.substr(0, 400);
}

}  // namespace
