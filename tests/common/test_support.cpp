// The shared test support: an expected stop that does not happen, or
// happens otherwise, is a failure; lines and captures are what was written.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace {

using test_common::ended_as;
using test_common::ending_of;

TEST(ExpectStop, PassesOnlyForTheStatusAndTextsAsked) {
    textfields::set_quiet_exit(true);
    struct Case {
        const char* name;
        std::function<void()> call;
        int status;
        std::vector<std::string_view> texts;
        bool pass;
    };
    const auto stop = [] { textfields::stop("ROUTINE        *** ABORTED ! REASON ***"); };
    const auto fatal = [] { textfields::fatal("end of file", "data/l1.kff"); };
    const Case cases[] = {
        {"returns", [] {}, 0, {"x"}, false},
        {"stop, its text", stop, 0, {"ROUTINE        *** ABORTED ! REASON ***"}, true},
        {"stop, part of its text", stop, 0, {"ROUTINE"}, false},
        {"stop, another status", stop, textfields::fatal_status, {"ROUTINE"}, false},
        {"fatal, its pieces", fatal, textfields::fatal_status, {"end of file", "data/l1.kff"}, true},
        {"fatal, a piece it lacks", fatal, textfields::fatal_status, {"end of file", "other.kff"}, false},
        {"fatal taken for a stop", fatal, 0, {"end of file"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_common::Ending e = ending_of(c.call);
        bool pass = false;
        switch (c.texts.size()) {
            case 1: pass = ended_as("call", e, c.status, {c.texts[0]}); break;
            case 2: pass = ended_as("call", e, c.status, {c.texts[0], c.texts[1]}); break;
            default: FAIL() << "table holds one or two texts";
        }
        EXPECT_EQ(pass, c.pass);
    }
    // The macro itself, on a stop that happens as asked.
    EXPECT_STOP(textfields::stop("DONE"), 0, "DONE");
    textfields::set_quiet_exit(false);
}

TEST(SplitLines, LinesWithoutTheirEnds) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(test_common::split_lines(text), want) << text;
}

TEST(Capture, WhatWasWrittenAlsoWhenTheCallStops) {
    textfields::set_quiet_exit(true);
    EXPECT_EQ(test_common::capture_stdout([] { textfields::out().line("kept in the buffer"); }),
              "kept in the buffer\n");
    EXPECT_EQ(test_common::capture_stderr([] { textfields::err().line("on error"); }), "on error\n");
    // A stop inside ends the capture and reaches the caller; the next capture works.
    EXPECT_STOP(test_common::capture_stdout([] { textfields::stop("STOPPED"); }), 0, "STOPPED");
    EXPECT_EQ(test_common::capture_stdout([] { textfields::out().free("after"); }), " after\n");
    textfields::set_quiet_exit(false);
}

TEST(ScratchDir, FreshAndRemovedAtTheEnd) {
    std::filesystem::path kept;
    {
        test_common::ScratchDir a("support"), b("support");
        ASSERT_TRUE(std::filesystem::is_directory(a.path()));
        EXPECT_NE(a.path(), b.path());
        test_common::spit(a / "f.txt", "x\ny");
        EXPECT_EQ(test_common::slurp(a / "f.txt"), "x\ny");
        kept = a.path();
    }
    if (!std::getenv("VELMOR_KEEP_SCRATCH")) {
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
}

}  // namespace
