// End-to-end runs of the program: every folder of cases/ holds the answers
// of the dialogue, the input files (copied into a fresh working directory)
// and the expected standard output, standard error, exit status and result
// file (expected/resu; its absence means no velmor.resu may be created).
//
// Texts must match exactly. Where two lines differ, they are compared token
// by token: tokens that both read as numbers may differ by 2e-4 relative
// plus 1e-5 absolute (single-precision processing, five-digit fields);
// every other token must be equal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    std::size_t a = 0;
    while (a < s.size()) {
        std::size_t b = s.find('\n', a);
        if (b == std::string::npos) b = s.size();
        v.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    return v;
}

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
    const fs::path work = fs::temp_directory_path() / ("velmor_e2e_" + GetParam() + "_" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    if (fs::exists(dir / "files")) fs::copy(dir / "files", work, fs::copy_options::recursive);

    const std::string cmd = "cd '" + work.string() + "' && '" + VELMOR_BIN + "' < '" + (dir / "answers.txt").string() +
                            "' > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    const int status = WEXITSTATUS(raw);

    EXPECT_EQ(status, std::stoi(slurp(dir / "expected" / "status")));
    std::string d = compare(slurp(work / "stdout.txt"), slurp(dir / "expected" / "stdout"));
    EXPECT_EQ(d, "") << "standard output";
    d = compare(slurp(work / "stderr.txt"), slurp(dir / "expected" / "stderr"));
    EXPECT_EQ(d, "") << "standard error";
    const bool want_resu = fs::exists(dir / "expected" / "resu");
    ASSERT_EQ(fs::exists(work / "velmor.resu"), want_resu) << "result file presence";
    if (want_resu) {
        d = compare(slurp(work / "velmor.resu"), slurp(dir / "expected" / "resu"));
        EXPECT_EQ(d, "") << "velmor.resu";
    }
    if (!HasFailure()) fs::remove_all(work);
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

}  // namespace
