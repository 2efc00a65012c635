// The engine in-process against the program: every case whose answers make a
// request gives, through the engine's console and result-file sinks, the
// program's standard output, standard error, exit status and result file to
// the byte. Two engines running at once give what each gives alone; a sink
// that leaves the run by an exception leaves no result file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "case_runner.hpp"
#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/engine.hpp"

namespace fs = std::filesystem;

namespace {

using test_common::slurp;

// The answers of a case as a request, read as the dialogue reads them; none
// when they do not make one (the dialogue's own faults).
std::optional<velmor::Request> request_of(const fs::path& answers) {
    textfields::TextReader r;
    if (!r.open(answers.string())) return std::nullopt;
    velmor::Request q;
    using textfields::IoStatus;
    std::string_view line;
    auto path = [&](std::string& p) {
        if (!r.next_line(line)) return false;
        const std::size_t end = line.find_last_not_of(' ');
        p.assign(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
        return true;
    };
    if (!path(q.l1) || !path(q.caldir)) return std::nullopt;
    const bool ok = textfields::try_read_free(r, q.year, q.month, q.day) == IoStatus::ok &&
                    textfields::try_read_free(r, q.hour, q.minute, q.seconds) == IoStatus::ok &&
                    textfields::try_read_free(r, q.minutes) == IoStatus::ok &&
                    textfields::try_read_free(r, q.nbp) == IoStatus::ok &&
                    textfields::try_read_free(r, q.fdet) == IoStatus::ok &&
                    textfields::try_read_free(r, q.fc) == IoStatus::ok &&
                    textfields::try_read_free(r, q.fmin, q.fmax) == IoStatus::ok &&
                    textfields::try_read_free(r, q.level) == IoStatus::ok;
    if (!ok || !std::isfinite(q.seconds) || !std::isfinite(q.minutes)) return std::nullopt;
    return q;
}

// The console as the program's standard output and error hold it.
struct TextConsole : velmor::Sink {
    std::string out, err;
    void console(std::string_view t) override { out += t; }
    void console_error(std::string_view t) override { err += t; }
};

// One engine run in `work` (the request's paths are relative to it), its
// result file at work/velmor.resu: the texts the program's run would leave.
e2e::RunTexts engine_run(const velmor::Request& rq, const fs::path& work) {
    TextConsole console;
    velmor::ResuFileSink file((work / "velmor.resu").string());
    velmor::Sink* sinks[] = {&console, &file};
    velmor::Request q = rq;
    const fs::path home = fs::current_path();
    fs::current_path(work);
    const velmor::Outcome o = velmor::calibrate(q, sinks);
    fs::current_path(home);
    e2e::RunTexts t;
    t.status = o.exit_status();
    t.stdout_text = console.out;
    t.stderr_text = console.err + o.text + "\n";
    t.resu_present = fs::exists(work / "velmor.resu");
    if (t.resu_present) t.resu = slurp(work / "velmor.resu");
    return t;
}

std::vector<std::string> request_cases() {
    std::vector<std::string> v;
    for (const auto& d : fs::directory_iterator(E2E_CASES))
        if (d.is_directory() && request_of(d.path() / "answers.txt")) v.push_back(d.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class EngineCase : public testing::TestWithParam<std::string> {};

TEST_P(EngineCase, GivesTheProgramsTextsToTheByte) {
    const fs::path dir = fs::path(E2E_CASES) / GetParam();
    const test_common::ScratchDir prog("engine_prog_" + GetParam());
    const test_common::ScratchDir eng("engine_" + GetParam());
    const e2e::RunTexts want = e2e::run_case_folder(VELMOR_BIN, dir, prog.path());
    ASSERT_GE(want.status, 0);
    fs::copy(dir / "files", eng.path(), fs::copy_options::recursive);
    const std::optional<velmor::Request> rq = request_of(dir / "answers.txt");
    ASSERT_TRUE(rq);
    const e2e::RunTexts got = engine_run(*rq, eng.path());
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.stdout_text, want.stdout_text);
    EXPECT_EQ(got.stderr_text, want.stderr_text);
    EXPECT_EQ(got.resu_present, want.resu_present);
    EXPECT_TRUE(got.resu == want.resu) << "velmor.resu differs";
    // The case's own checks hold of the engine's run too.
    for (const std::string& c : e2e::check_lines(slurp(dir / "checks"))) EXPECT_EQ(e2e::evaluate_check(c, got), "") << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineCase, testing::ValuesIn(request_cases()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// The table holds the cases of every kind of end: normal, stops and fatal
// conditions of the set-up and of the files.
TEST(EngineCases, CoverEveryKindOfEnd) {
    const std::vector<std::string> v = request_cases();
    for (const char* name : {"level4", "level0_full_chain", "rejections", "missing_l1", "missing_calibration",
                             "spin_period_zero", "nbp_too_large", "position_after", "unsafe_calibration_name"})
        EXPECT_NE(std::find(v.begin(), v.end(), name), v.end()) << name;
}

// Runs side by side share nothing: two engines on two threads, each on its
// own case and result file, give what each gives alone.
TEST(EngineThreads, TwoRunsAtOnceGiveWhatEachGivesAlone) {
    const char* names[] = {"level4", "level3_sorband", "rejections", "missing_calibration"};
    const test_common::ScratchDir work("engine_threads");
    std::vector<velmor::Request> rqs;
    std::vector<e2e::RunTexts> alone;
    for (const char* n : names) {
        const fs::path dir = fs::path(E2E_CASES) / n;
        const fs::path w = work.path() / n;
        fs::create_directories(w);
        fs::copy(dir / "files", w, fs::copy_options::recursive);
        velmor::Request q = *request_of(dir / "answers.txt");
        // Absolute paths: the threads share the working directory.
        q.l1 = (w / q.l1).string();
        q.caldir = (w / q.caldir).string();
        rqs.push_back(q);
        alone.push_back(engine_run(q, w));
    }
    for (int round = 0; round < 3; ++round) {
        std::vector<e2e::RunTexts> together(rqs.size());
        std::vector<std::thread> th;
        for (std::size_t k = 0; k < rqs.size(); ++k)
            th.emplace_back([&, k] {
                const fs::path w = work.path() / (std::string(names[k]) + "_t");
                fs::create_directories(w);
                TextConsole console;
                velmor::ResuFileSink file((w / "velmor.resu").string());
                velmor::Sink* sinks[] = {&console, &file};
                const velmor::Outcome o = velmor::calibrate(rqs[k], sinks);
                together[k].status = o.exit_status();
                together[k].stdout_text = console.out;
                together[k].stderr_text = console.err + o.text + "\n";
                together[k].resu_present = fs::exists(w / "velmor.resu");
                if (together[k].resu_present) together[k].resu = slurp(w / "velmor.resu");
                fs::remove_all(w);
            });
        for (auto& t : th) t.join();
        for (std::size_t k = 0; k < rqs.size(); ++k) {
            EXPECT_EQ(together[k].status, alone[k].status) << names[k];
            EXPECT_EQ(together[k].stdout_text, alone[k].stdout_text) << names[k];
            EXPECT_EQ(together[k].stderr_text, alone[k].stderr_text) << names[k];
            EXPECT_TRUE(together[k].resu == alone[k].resu) << names[k];
        }
    }
}

// A sink that leaves the run by an exception of its own (an interrupt) gets
// it back from calibrate, and the result file made so far is gone.
TEST(EngineLeft, ByASinksExceptionLeavesNoResultFile) {
    struct Interrupt : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct Impatient : velmor::Sink {
        int windows = 0;
        bool abandoned = false;
        void window(const velmor::WindowResult& w) override {
            ++windows;
            EXPECT_TRUE(w.has_panel);
            if (w.iseq == 2) throw Interrupt("enough");
        }
        void abandon() override { abandoned = true; }
    };
    const fs::path dir = fs::path(E2E_CASES) / "level4";
    const test_common::ScratchDir work("engine_left");
    fs::copy(dir / "files", work.path(), fs::copy_options::recursive);
    velmor::Request q = *request_of(dir / "answers.txt");
    q.l1 = (work.path() / q.l1).string();
    q.caldir = (work.path() / q.caldir).string();
    Impatient impatient;
    velmor::ResuFileSink file(work.str("velmor.resu"));
    velmor::Sink* sinks[] = {&file, &impatient};
    EXPECT_THROW(velmor::calibrate(q, sinks), Interrupt);
    EXPECT_EQ(impatient.windows, 2);
    EXPECT_TRUE(impatient.abandoned);
    EXPECT_FALSE(fs::exists(work.path() / "velmor.resu"));
    // The thread is left as it was: a stop outside the engine is the
    // process's own again (no engine scope is left behind).
    EXPECT_FALSE(textfields::RunScope::active());
}

}  // namespace
