// End-to-end runs of the program: every folder of cases/ holds the answers
// of the dialogue, the input files (copied into a fresh working directory),
// the expected standard output, standard error, exit status and result file
// (expected/resu; its absence means no velmor.resu may be created), and the
// checks that define the case (see README.md).
//
// Texts must match exactly. Where two lines differ, they are compared token
// by token: tokens that both read as numbers may differ by 2e-4 relative
// plus 1e-5 absolute (single-precision processing, five-digit fields);
// every other token must be equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "case_runner.hpp"
#include "test_common/support.hpp"

namespace fs = std::filesystem;

namespace {

using test_common::slurp;
using test_common::split_lines;

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream s(line);
    std::vector<std::string> t;
    std::string w;
    while (s >> w) t.push_back(w);
    return t;
}

bool number(const std::string& t, double& v) {
    if (t.empty()) return false;
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end && *end == '\0';
}

bool tokens_match(const std::string& a, const std::string& b) {
    if (a == b) return true;
    double x, y;
    if (!number(a, x) || !number(b, y)) return false;
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return std::fabs(x - y) <= 1e-5 + 2e-4 * std::max(std::fabs(x), std::fabs(y));
}

// Empty string when the texts agree, else a description of the first difference.
std::string compare(const std::string& got, const std::string& exp) {
    if (got == exp) return "";
    const auto g = split_lines(got), e = split_lines(exp);
    const std::size_t n = std::min(g.size(), e.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (g[i] == e[i]) continue;
        const auto tg = tokens(g[i]), te = tokens(e[i]);
        bool ok = tg.size() == te.size();
        for (std::size_t k = 0; ok && k < tg.size(); ++k) ok = tokens_match(tg[k], te[k]);
        if (!ok) return "line " + std::to_string(i + 1) + ":\n  got      [" + g[i] + "]\n  expected [" + e[i] + "]";
    }
    if (g.size() != e.size())
        return "line count " + std::to_string(g.size()) + ", expected " + std::to_string(e.size());
    if (!got.empty() && !exp.empty() && got.back() != exp.back()) return "last line end differs";
    return "";
}

std::vector<std::string> case_names() {
    std::vector<std::string> v;
    for (const auto& d : fs::directory_iterator(E2E_CASES))
        if (d.is_directory() && fs::exists(d.path() / "answers.txt")) v.push_back(d.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

class EndToEnd : public testing::TestWithParam<std::string> {};

TEST_P(EndToEnd, MatchesExpectedFiles) {
    const fs::path dir = fs::path(E2E_CASES) / GetParam();
    const test_common::ScratchDir work("e2e_" + GetParam());
    const e2e::RunTexts run = e2e::run_case_folder(VELMOR_BIN, dir, work.path());
    ASSERT_GE(run.status, 0) << "the program did not exit";

    EXPECT_EQ(run.status, std::stoi(slurp(dir / "expected" / "status")));
    std::string d = compare(run.stdout_text, slurp(dir / "expected" / "stdout"));
    EXPECT_EQ(d, "") << "standard output";
    d = compare(run.stderr_text, slurp(dir / "expected" / "stderr"));
    EXPECT_EQ(d, "") << "standard error";
    const bool want_resu = fs::exists(dir / "expected" / "resu");
    ASSERT_EQ(run.resu_present, want_resu) << "result file presence";
    if (want_resu) {
        d = compare(run.resu, slurp(dir / "expected" / "resu"));
        EXPECT_EQ(d, "") << "velmor.resu";
    }

    // What defines the case, declared next to it.
    const std::vector<std::string> checks = e2e::check_lines(slurp(dir / "checks"));
    EXPECT_FALSE(checks.empty()) << "no checks declared in " << (dir / "checks");
    for (const std::string& c : checks) EXPECT_EQ(e2e::evaluate_check(c, run), "") << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// The comparator itself: numbers within tolerance pass, texts must match.
TEST(E2eCompare, ToleratesNumbersOnlyWithinBounds) {
    EXPECT_EQ(compare("a 1.00000E+00 b\n", "a 1.00001E+00 b\n"), "");
    EXPECT_NE(compare("a 1.001 b\n", "a 1.000 b\n"), "");
    EXPECT_NE(compare("a 1.0 c\n", "a 1.0 b\n"), "");
    EXPECT_EQ(compare("x   0.3841706E-08\n", "x   0.1E-08\n"), "");
    EXPECT_NE(compare("x\n", "x\ny\n"), "");
}

// Each kind of check holds on a run that has the property and fails on one
// that lacks it; a line outside the grammar fails.
TEST(E2eChecks, EachVerbHoldsOnlyWhenItsPropertyHolds) {
    e2e::RunTexts run;
    run.stdout_text = " sequence 1\n anom.  17 : jump\n sequence rejetee\n sequence rejetee\n last line  \n";
    run.stderr_text = "velmor_ORXscmwf    NORMAL TERMINATION   \n";
    e2e::RunTexts none = run;
    run.resu_present = true;
    run.resu = "START OF FILE HEADER\nEND OF FILE\n";
    const std::pair<const char*, bool> cases[] = {
        {"stdout has anom.  17", true},
        {"stdout has anom.  18", false},
        {"stdout lacks Termine", true},
        {"stdout lacks rejetee", false},
        {"stderr is \"velmor_ORXscmwf    NORMAL TERMINATION   \"", true},
        {"stderr is velmor_ORXscmwf    NORMAL TERMINATION", false},
        {"stdout line 2 is  anom.  17 : jump", true},
        {"stdout line -1 is \" last line  \"", true},
        {"stdout line -1 is  last line", false},
        {"stdout line 9 is x", false},
        {"stdout count 2  sequence rejetee", true},
        {"stdout count 1  sequence rejetee", false},
        {"stdout count 0 rejetee", true},  // counts lines that start with the text
        {"stdout lines 5", true},
        {"stderr lines 2", false},
        {"resu line -1 is END OF FILE", true},
        {"resu absent", false},
        {"stdout sums 3", false},
        {"journal has x", false},
        {"stdout line x is y", false},
    };
    for (const auto& [check, holds] : cases) EXPECT_EQ(e2e::evaluate_check(check, run).empty(), holds) << check;
    EXPECT_EQ(e2e::evaluate_check("resu absent", none), "");
    EXPECT_NE(e2e::evaluate_check("resu has END", none), "");
    EXPECT_EQ(e2e::check_lines("# what defines it\n\nstdout has x\n  # indented note\nresu absent\n"),
              (std::vector<std::string>{"stdout has x", "resu absent"}));
}

}  // namespace
