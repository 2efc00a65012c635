// The windows processed side by side (velmor::Request::workers) against the
// engine's thread alone: over every level and the faults of the windows
// (rejected and flagged windows, a repaired spin phase, an end marker, the
// end of the asked period met by a window, a stop and fatal conditions met
// in a later window, a stop of a sink), the console, the outcome, the result
// file and the dataset are the same to the byte whatever the number of
// threads. Many short windows stress the order of the hand-over; on one
// processor the run keeps to the engine's thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "run_helpers.hpp"
#include "test_common/support.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/dataset_sink.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/threaded_sink.hpp"

namespace fs = std::filesystem;

namespace {

// A change of the generated L1 file from a record on (records counted from 0).
enum class Edit {
    none,
    year_1949,   // every time stamp from the record on in 1949: the window after the change stops in its preparation
    bad_stamp,   // the record's time stamp unreadable: a fatal condition while its window is read
    bad_value,   // the record's first value unreadable: a fatal condition naming its line
};

struct Case {
    const char* name;
    const char* synth;                  // options of the generator
    Edit edit = Edit::none;
    int record = 0;
    velmor::Outcome::Kind end = velmor::Outcome::Kind::normal;
    const char* console = nullptr;      // the start of a line the run's console must hold (the fault is met)
    int stop_at = 0;                    // a sink stops the run at this window (0: none)
};

using K = velmor::Outcome::Kind;

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"level1", "--level 1"},
    {"level2", "--level 2 --fdet 0.3"},
    {"level3", "--level 3 --noise 0.05"},
    {"level4", "--level 4 --wave 5,2,y"},
    {"level5", "--level 5 --fmin 0.5 --bperp 20,30"},
    {"level6", "--level 6 --bperp 20,30 --spinra 80 --spinde 60"},
    {"level0", "--level 0 --fdet 0.3"},
    {"sorband6", "--mission SORBAND --level 6 --bperp 20,30", Edit::none, 0, K::normal, " permutation des composantes"},
    {"rejected", "--level 4 --time-jump 2000,3.0 --saturate x,3000,3270 --bad-phase 3500 --repeat-stamp 4100",
     Edit::none, 0, K::normal, " sequence rejetee"},
    {"rate_change", "--level 3 --rate-change 4000,64", Edit::none, 0, K::normal, " sequence rejetee"},
    {"time_back", "--level 3 --time-jump 2500,-2.5"},
    {"end_marker", "--level 5 --end-marker data,4000"},
    {"period_end", "--level 4 --time-jump 4000,100 --minutes 0.7", Edit::none, 0, K::normal,
     " window time > end asked period"},
    {"stop_in_preparation", "--level 4", Edit::year_1949, 3000, K::stop, nullptr},
    {"fatal_stamp", "--level 6 --bperp 20,30", Edit::bad_stamp, 3333, K::fatal, nullptr},
    {"fatal_in_reading", "--level 2", Edit::bad_value, 4444, K::fatal, nullptr},
    {"sink_stop", "--level 4", Edit::none, 0, K::stop, nullptr, 9},
};

// The generated file changed as the case says.
void edit_l1(const fs::path& l1, Edit edit, int record) {
    if (edit == Edit::none) return;
    std::vector<std::string> lines = test_common::split_lines(test_common::slurp(l1));
    std::size_t first = 0;
    while (first < lines.size() && lines[first] != "START INDEXED_DATA") ++first;
    ASSERT_LT(first + 1 + record, lines.size());
    const std::size_t at = first + 1 + static_cast<std::size_t>(record);
    switch (edit) {
        case Edit::year_1949:
            for (std::size_t i = at; i < lines.size() && lines[i].rfind("2001-", 0) == 0; ++i)
                lines[i].replace(0, 4, "1949");
            break;
        case Edit::bad_stamp: lines[at].replace(14, 2, "x7"); break;
        case Edit::bad_value: lines[at].replace(lines[at].size() - 5, 2, "Q?"); break;
        case Edit::none: break;
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    test_common::spit(l1, text);
}

// A sink that ends the run as a failed write would, at one window.
struct StopAt : velmor::Sink {
    int at = 0;
    bool stopped = false;
    void window(const velmor::WindowResult& w) override {
        if (w.iseq == at && !stopped) {
            stopped = true;
            textfields::stop("SINK           *** ABORTED ! STOPPED BY ITS SINK        ***");
        }
    }
};

struct Console : velmor::Sink {
    std::string out, err;
    void console(std::string_view t) override { out += t; }
    void console_error(std::string_view t) override { err += t; }
};

// What a run gave.
struct Ran {
    velmor::Outcome outcome;
    std::string out, err, resu;
    bool resu_present = false;
    int windows = 0;
    datasetlib::Dataset dataset;
};

Ran run(velmor::Request rq, const fs::path& resu, int workers, int stop_at) {
    rq.workers = workers;
    Console console;
    velmor::ResuFileSink file(resu.string());
    velmor::DatasetSink dataset;
    StopAt stop;
    stop.at = stop_at;
    velmor::Sink* sinks[] = {&console, &file, &dataset, &stop};
    Ran r;
    r.outcome = velmor::calibrate(rq, sinks);
    r.out = console.out;
    r.err = console.err;
    r.resu_present = fs::exists(resu);
    if (r.resu_present) r.resu = test_common::slurp(resu);
    fs::remove(resu);
    r.windows = dataset.windows();
    if (r.outcome.kind == K::normal) r.dataset = dataset.finish(resu.string(), datasetlib::Provenance{"test", 1});
    return r;
}

void expect_same(const Ran& got, const Ran& want, const std::string& where) {
    EXPECT_EQ(got.outcome.kind, want.outcome.kind) << where;
    EXPECT_EQ(got.outcome.text, want.outcome.text) << where;
    EXPECT_EQ(got.outcome.file, want.outcome.file) << where;
    EXPECT_EQ(got.outcome.line, want.outcome.line) << where;
    EXPECT_EQ(got.outcome.ierr, want.outcome.ierr) << where;
    EXPECT_TRUE(got.out == want.out) << where << ": the console differs";
    EXPECT_EQ(got.err, want.err) << where;
    EXPECT_EQ(got.resu_present, want.resu_present) << where;
    EXPECT_TRUE(got.resu == want.resu) << where << ": velmor.resu differs";
    EXPECT_EQ(got.windows, want.windows) << where;
    if (want.outcome.kind == K::normal) {
        SCOPED_TRACE(where);
        e2e::expect_identical(got.dataset, want.dataset);
    }
}

// The generator's file and answers of a case in dir; its request.
velmor::Request generate(const test_common::ScratchDir& dir, const std::string& options) {
    const std::string gen = "cd '" + dir.str() + "' && '" + VELMOR_SYNTH + "' --out=" + dir.str("l1.kff") +
                            " --caldir=" + dir.str("cal") + " --answers=ans.txt " + options + " > /dev/null";
    EXPECT_EQ(std::system(gen.c_str()), 0) << gen;
    return e2e::request_of(dir.path() / "ans.txt");
}

class Workers : public testing::TestWithParam<Case> {};

TEST_P(Workers, GiveWhatTheEnginesThreadAloneGives) {
    const Case& c = GetParam();
    const test_common::ScratchDir dir(std::string("workers_") + c.name);
    const velmor::Request rq =
        generate(dir, std::string("--windows 24 --nbp 256 --wave 3,1,x --wave 7,0.5,z --noise 0.02 ") + c.synth);
    edit_l1(dir.path() / "l1.kff", c.edit, c.record);
    const fs::path resu = dir.path() / "velmor.resu";

    const Ran alone = run(rq, resu, 1, c.stop_at);
    // The case meets what it is about, in a window after the first.
    ASSERT_EQ(alone.outcome.kind, c.end) << alone.outcome.text;
    if (c.console) {
        EXPECT_NE(alone.out.find("\n" + std::string(c.console)), std::string::npos) << c.console;
    }
    if (c.end != K::normal) {
        EXPECT_GT(alone.windows, 2) << "the run ends in a later window";
    }
    if (c.edit == Edit::bad_value) {
        EXPECT_GT(alone.outcome.line, 0);
    }
    for (int workers : {2, 3, 8}) expect_same(run(rq, resu, workers, c.stop_at), alone, std::to_string(workers) + " workers");
}

INSTANTIATE_TEST_SUITE_P(LevelsAndFaults, Workers, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Thousands of short windows, with rejected ones and repaired phases among
// them, handed over by eight threads: the same run, round after round.
TEST(WorkersOrder, ManyShortWindowsComeInOrder) {
    const test_common::ScratchDir dir("workers_order");
    const velmor::Request rq =
        generate(dir, "--windows 3000 --nbp 16 --level 4 --noise 0.05 --time-jump 9000,1.0 "
                      "--saturate y,20000,20200 --bad-phase 30001 --bad-phase 40003 --time-jump 41000,-0.5");
    const fs::path resu = dir.path() / "velmor.resu";
    const Ran alone = run(rq, resu, 1, 0);
    ASSERT_EQ(alone.outcome.kind, K::normal) << alone.outcome.text;
    ASSERT_GT(alone.windows, 2900);
    for (int round = 0; round < 4; ++round) expect_same(run(rq, resu, 8, 0), alone, "round " + std::to_string(round));
}

// The threads of the process, as the system counts them.
int threads_now() {
    for (const std::string& l : test_common::split_lines(test_common::slurp("/proc/self/status")))
        if (l.rfind("Threads:", 0) == 0) return std::atoi(l.c_str() + 8);
    return -1;
}

// On one processor (an affinity mask of one CPU) the run chooses the
// engine's thread alone: no pool, no reading ahead, no writing thread.
TEST(WorkersMachine, OneCpuRunsOnTheEnginesThreadAlone) {
    const test_common::ScratchDir dir("workers_one_cpu");
    const velmor::Request rq = generate(dir, "--windows 24 --nbp 256 --level 4 --noise 0.02");
    struct Threads : velmor::Sink {
        int most = 0;
        void window(const velmor::WindowResult&) override { most = std::max(most, threads_now()); }
    } threads;
    cpu_set_t all, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    velmor::ResuFileSink file(dir.str("velmor.resu"));
    velmor::Sink* sinks[] = {&file, &threads};
    const int before = threads_now();   // the test's own (a sanitizer's runtime may have one)
    const velmor::Outcome o = velmor::calibrate(rq, sinks);
    // The program's result file too is written on its own thread only with more than one.
    const bool threaded_file = velmor::ThreadedSink::worthwhile();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(o.kind, K::normal) << o.text;
    EXPECT_EQ(threads.most, before) << "threads of the run beside the engine's";
    EXPECT_FALSE(threaded_file);
}

// The program chooses its threads from the machine (a run of 24 windows
// takes several where there are cores), its result file written on a thread
// of its own: its texts are the engine's on one thread, to the byte.
TEST(WorkersProgram, GivesWhatTheEnginesThreadAloneGives) {
    const test_common::ScratchDir dir("workers_program");
    const velmor::Request rq = generate(
        dir, "--windows 24 --nbp 256 --level 5 --fmin 0.5 --time-jump 2000,3.0 --bad-phase 3500 --noise 0.02");
    const std::string cmd = "cd '" + dir.str() + "' && '" + VELMOR_BIN + "' < ans.txt > out.txt 2> err.txt";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    const Ran alone = run(rq, dir.path() / "alone.resu", 1, 0);
    ASSERT_EQ(alone.outcome.kind, K::normal);
    EXPECT_TRUE(test_common::slurp(dir.path() / "out.txt") == alone.out) << "standard output differs";
    EXPECT_EQ(test_common::slurp(dir.path() / "err.txt"), alone.err + alone.outcome.text + "\n");
    EXPECT_TRUE(test_common::slurp(dir.path() / "velmor.resu") == alone.resu) << "velmor.resu differs";
}

}  // namespace
