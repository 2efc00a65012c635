// The processing levels, one row each, on the files of the level-4 case
// (three windows of 64 samples): which step's panel every window carries,
// how the console ends, and that the header's panel count is what each
// window holds. Levels above 6 name no step and are refused before any file
// is read; 0 and below run the whole chain and keep the step-6 panel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "case_runner.hpp"
#include "test_common/support.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* normal_end = "velmor_ORXscmwf    NORMAL TERMINATION                      ";
constexpr const char* no_more = " *** No more that step 4 at this time !!! sorry ***";

struct Level {
    int level;
    int step;                // step of every window's panel; 0: refused, no result file
    const char* last_title;  // last step title on the console ("" when refused)
    int no_more_lines;       // lines of the old "No more" text on the console
    const char* status;      // last line of standard error
};

const Level levels[] = {
    {-2, 6, "step 6: Calibrated data in SR2 system [nT] with DC  (  0.00-  64.00 Hz)", 3, normal_end},
    {0, 6, "step 6: Calibrated data in SR2 system [nT] with DC  (  0.00-  64.00 Hz)", 3, normal_end},
    {1, 1, "step 1: TM data in spinning system [Volt]", 0, normal_end},
    {2, 2, "step 2: TM data in spinning system [Volt] without DC", 0, normal_end},
    {3, 3, "step 3: Calibrated data in sensor spinning system [nT] without DC", 0, normal_end},
    {4, 4, "step 4: Calibrated data in SSL spinning system [nT] without DC", 0, normal_end},
    {5, 5, "step 5: Calibrated data in SR2 system [nT] without DC  (  0.00-  64.00 Hz)", 0, normal_end},
    {6, 6, "step 6: Calibrated data in SR2 system [nT] with DC  (  0.00-  64.00 Hz)", 0, normal_end},
    {7, 0, "", 0, "velmor_ORXscmwf*** ABORTED ! LEVEL > 6                  ***"},
    {8, 0, "", 0, "velmor_ORXscmwf*** ABORTED ! LEVEL > 6                  ***"},
};

void PrintTo(const Level& l, std::ostream* os) { *os << "level " << l.level; }

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The lines following each line equal to `label`.
std::vector<std::string> values_after(const std::vector<std::string>& l, const std::string& label) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i + 1 < l.size(); ++i)
        if (l[i] == label) v.push_back(l[i + 1]);
    return v;
}

int as_int(const std::string& s) { return std::stoi(s); }

class Levels : public ::testing::TestWithParam<Level> {};

TEST_P(Levels, PanelConsoleAndHeader) {
    const Level& c = GetParam();
    // Removed with everything in it however the case ends (kept with VELMOR_KEEP_SCRATCH).
    const test_common::ScratchDir scratch("levels");
    const fs::path folder = scratch / ("level" + std::to_string(c.level));
    const fs::path work = folder / "work";
    fs::create_directories(work);
    const fs::path fixture = fs::path(E2E_CASES) / "level4";
    fs::copy(fixture / "files", folder / "files", fs::copy_options::recursive);
    {
        // The answers of the level-4 case with the level replaced (the last answer).
        std::ifstream in(fixture / "answers.txt");
        std::vector<std::string> a;
        for (std::string l; std::getline(in, l);) a.push_back(l);
        ASSERT_EQ(a.size(), 10u);
        a[9] = std::to_string(c.level);
        std::ofstream out(folder / "answers.txt");
        for (const auto& l : a) out << l << '\n';
    }
    const e2e::RunTexts r = e2e::run_case_folder(VELMOR_BIN, folder, work);
    EXPECT_EQ(r.status, 0);
    const auto err = lines(r.stderr_text);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), c.status);

    const auto out = lines(r.stdout_text);
    int no_more_seen = 0;
    std::string last_title;
    for (const auto& l : out) {
        if (l == no_more) ++no_more_seen;
        if (l.rfind(" step ", 0) == 0) last_title = l.substr(1);
    }
    EXPECT_EQ(no_more_seen, c.no_more_lines);
    EXPECT_EQ(last_title, c.last_title);

    if (c.step == 0) {
        EXPECT_FALSE(r.resu_present);
        return;
    }
    ASSERT_TRUE(r.resu_present);
    const auto resu = lines(r.resu);
    // Header: the flag of the step asked and one panel per window.
    const auto asked = values_after(resu, "Panels asked:");
    ASSERT_EQ(asked.size(), 1u);
    std::istringstream flags(asked[0]);
    for (int k = 1; k <= 7; ++k) {
        int f = -1;
        flags >> f;
        EXPECT_EQ(f, k == c.step ? 1 : 0) << "flag " << k;
    }
    const auto per_window = values_after(resu, "Number of panels per window:");
    ASSERT_EQ(per_window.size(), 1u);
    const int nbpan = as_int(per_window[0]);
    EXPECT_EQ(nbpan, 1);

    // Every window holds as many panels as the header says, of the step asked.
    const auto windows = values_after(resu, "Wave form anomaly level:");
    const auto steps = values_after(resu, "Processing step:");
    EXPECT_EQ(windows.size(), 3u);
    ASSERT_EQ(steps.size(), windows.size() * static_cast<std::size_t>(nbpan));
    for (const auto& s : steps) EXPECT_EQ(as_int(s), c.step);
    EXPECT_EQ(resu.back(), "END OF FILE");
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, Levels, ::testing::ValuesIn(levels),
                         [](const ::testing::TestParamInfo<Level>& i) {
                             const int l = i.param.level;
                             return l < 0 ? "minus" + std::to_string(-l) : "level" + std::to_string(l);
                         });

}  // namespace
