#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textfields/process.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/interpo.hpp"

using namespace utilitylib;

namespace {

// Table 1 of the worked cases: (0, 1000, 2000) ms with values (0, 10, 20).
struct Outcome {
    std::vector<float> y2;
    int ierr = -1;
    std::string out;
};

Outcome run(std::vector<int> t2, int tol, std::vector<int> t1 = {0, 1000, 2000},
        std::vector<float> y1 = {0.f, 10.f, 20.f}) {
    Outcome r;
    r.y2.assign(t2.size(), -99.f);
    testing::internal::CaptureStdout();
    interpo(y1, t1, static_cast<int>(t1.size()), r.y2, t2, static_cast<int>(t2.size()), tol, r.ierr);
    textfields::flush_all();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    size_t p = 0;
    while (p < s.size()) {
        size_t q = s.find('\n', p);
        if (q == std::string::npos) q = s.size();
        v.push_back(s.substr(p, q - p));
        p = q + 1;
    }
    return v;
}

// Items of a list-directed line, in order (spacing is not load-bearing).
void expect_in_order(const std::string& line, std::initializer_list<std::string> items) {
    size_t p = 0;
    for (const auto& it : items) {
        const size_t q = line.find(it, p);
        ASSERT_NE(q, std::string::npos) << "'" << it << "' in '" << line << "'";
        p = q + it.size();
    }
}

const char* head = " ***utilitylib/interpo: interpollation impossible";

TEST(Interpo, InterpolatesInsideTable) {
    Outcome r = run({500, 2000}, 1000);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_FLOAT_EQ(r.y2[0], 5.f);
    EXPECT_FLOAT_EQ(r.y2[1], 20.f);
    EXPECT_EQ(r.out, "");

    r = run({0, 250, 1750}, 1000);  // target equal to t1(1) gives y1(1)
    EXPECT_EQ(r.ierr, 0);
    EXPECT_FLOAT_EQ(r.y2[0], 0.f);
    EXPECT_FLOAT_EQ(r.y2[1], 2.5f);
    EXPECT_FLOAT_EQ(r.y2[2], 17.5f);
}

TEST(Interpo, UnevenTableAndUnorderedTargets) {
    // Search restarts for every target, so targets need not be sorted.
    Outcome r = run({3000, 100, 1500}, 5000, {0, 200, 4000}, {1.f, 3.f, -16.f});
    EXPECT_EQ(r.ierr, 0);
    EXPECT_FLOAT_EQ(r.y2[0], 3.f + 2800.f * -19.f / 3800.f);
    EXPECT_FLOAT_EQ(r.y2[1], 2.f);
    EXPECT_FLOAT_EQ(r.y2[2], 3.f + 1300.f * -19.f / 3800.f);
}

TEST(Interpo, TargetAfterTableIsFailure3) {
    Outcome r = run({500, 3723456}, 1000, {0, 1000, 3723000}, {0.f, 10.f, 20.f});
    EXPECT_EQ(r.ierr, 3);
    EXPECT_FLOAT_EQ(r.y2[0], 5.f);
    EXPECT_FLOAT_EQ(r.y2[1], 0.f);
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], head);
    expect_in_order(l[1], {"   for i= ", "2", " in tab2, time ", "3723456", " is out of time range of tab1: ", "0",
                           " - ", "3723000"});
    // 3723456 ms = 1 h 2 min 3 s 456 ms
    expect_in_order(l[2], {"time ", "1", "2", "3", "456", " is out of interval :"});
    expect_in_order(l[3], {"     ", "0", "0", "0", "0", " - ", "1", "2", "3", "0"});
    expect_in_order(l[4], {"anomalie ", "3", " bornes temps1 mal adaptees au temps2"});

    r = run({500, 2500}, 1000);
    EXPECT_EQ(r.ierr, 3);
    EXPECT_FLOAT_EQ(r.y2[0], 5.f);
    EXPECT_FLOAT_EQ(r.y2[1], 0.f);
}

TEST(Interpo, TargetBeforeBracketIsFailure4) {
    Outcome r = run({-1, 500}, 1000);
    EXPECT_EQ(r.ierr, 4);
    EXPECT_FLOAT_EQ(r.y2[0], 0.f);
    EXPECT_FLOAT_EQ(r.y2[1], 0.f);
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], head);
    expect_in_order(l[1], {"   for i= ", "1", " in tab2, time ", "-1", " is out of time range ", "0", " - ", "1000"});
    // No blank before "is": the last number is directly followed by the text.
    expect_in_order(l[2], {"time ", "0", "0", "0", "-1", "is out of interval :"});
    EXPECT_EQ(l[2].find(" is out of interval"), std::string::npos) << l[2];
    expect_in_order(l[3], {"     ", "0", "0", "0", "0", " - ", "0", "0", "1", "0"});
    expect_in_order(l[4], {"anomalie ", "4", " mauvais cadre pour temps1"});
}

TEST(Interpo, GapWiderThanToleranceIsFailure5) {
    Outcome r = run({500, 1500}, 999);
    EXPECT_EQ(r.ierr, 5);
    EXPECT_FLOAT_EQ(r.y2[0], 0.f);
    EXPECT_FLOAT_EQ(r.y2[1], 0.f);
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], head);
    expect_in_order(l[1], {"   for i= ", "1", " in tab2, at time ", "500", " HMSmS=", "0", "0", "0", "500"});
    expect_in_order(l[2], {"   delta T=", "1000", " = ", "1000", "-", "0", " for j1,j2=", "1", "2"});
    expect_in_order(l[3], {"   est plus grand que ", "999"});
    expect_in_order(l[4], {"anomalie ", "5", " tolerence trop petite"});

    // Only the step actually bridged counts: the later narrow one passes.
    r = run({1500, 2500}, 600, {0, 1000, 1500, 2000, 3000}, {0.f, 1.f, 2.f, 3.f, 4.f});
    EXPECT_EQ(r.ierr, 5);
    EXPECT_FLOAT_EQ(r.y2[0], 2.f);
    EXPECT_FLOAT_EQ(r.y2[1], 0.f);
}

TEST(Interpo, ShortTablesAreFailures1And2) {
    std::vector<float> y2(2, 7.f);
    int ierr = -1;
    testing::internal::CaptureStdout();
    interpo(std::vector<float>{1.f}, std::vector<int>{0}, 1, y2, std::vector<int>{0, 1}, 2, 10, ierr);
    textfields::flush_all();
    auto l = lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(ierr, 1);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], head);
    expect_in_order(l[1], {"   n1=", "1"});

    testing::internal::CaptureStdout();
    interpo(std::vector<float>{1.f, 2.f}, std::vector<int>{0, 5}, 2, y2, std::vector<int>{0}, 1, 10, ierr);
    textfields::flush_all();
    l = lines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(ierr, 2);
    ASSERT_EQ(l.size(), 2u);
    expect_in_order(l[1], {"   n2=", "1"});
}

TEST(Interpo, RepeatedFirstTimeAtTargetTakesFirstSample) {
    Outcome r = run({0, 500}, 1000, {0, 0, 1000}, {4.f, 6.f, 16.f});
    EXPECT_EQ(r.ierr, 0);
    EXPECT_FLOAT_EQ(r.y2[0], 4.f);
    EXPECT_FLOAT_EQ(r.y2[1], 11.f);
}

}  // namespace
