// Stops and fatal conditions observed through the throwing exit hook, and the
// flushing of everything written before them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

using namespace textfields;

TEST(ProcessExitHook, StopWritesItsTextAndEndsWithStatusZero) {
    throw_on_exit();
    set_quiet_exit(false);
    const std::string text = "GAINANT        *** ABORTED ! BAD IX                     ***";
    testing::internal::CaptureStderr();
    try {
        stop(text);
        ADD_FAILURE() << "stop returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.message, text);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
}

TEST(ProcessExitHook, FatalNamesConditionAndFileWithANonZeroStatus) {
    throw_on_exit();
    set_quiet_exit(false);
    testing::internal::CaptureStderr();
    try {
        fatal("end of file", "data/l1.kff");
        ADD_FAILURE() << "fatal returned";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, fatal_status);
        EXPECT_NE(e.message.find("end of file"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("data/l1.kff"), std::string::npos) << e.message;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(fatal_status, 0);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_NE(err.find("data/l1.kff"), std::string::npos) << err;
}

TEST(ProcessExitHook, QuietExitStillReportsTheMessage) {
    throw_on_exit();
    set_quiet_exit(true);
    testing::internal::CaptureStderr();
    try {
        stop("quiet");
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.message, "quiet");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    set_quiet_exit(false);
}

TEST(ProcessExitHook, OutputBeforeAStopIsFlushed) {
    namespace fs = std::filesystem;
    const fs::path p = fs::temp_directory_path() / ("tf_stop_" + std::to_string(::getpid()) + ".resu");
    throw_on_exit();
    set_quiet_exit(true);
    TextWriter w;
    ASSERT_TRUE(w.create(p.string()));
    std::string want;
    const Layout f = Layout::parse("(3E14.5)");
    for (int k = 0; k < 2000; ++k) {
        const float v[] = {static_cast<float>(k), 0.5f, -1.0f};
        w.write(f, std::span<const float>(v));
        want += format(f, std::span<const float>(v)) + "\n";
    }
    testing::internal::CaptureStdout();
    out().line("before the stop");
    try {
        stop("velmor_ORXscmwf    NORMAL TERMINATION");
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    // Captured without an explicit flush: the stop has flushed standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before the stop\n");
    // The result file is complete although it is still open.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), want);
    w.close();
    fs::remove(p);

    // The same after a fatal condition.
    ASSERT_TRUE(w.create(p.string()));
    w.line("kept");
    try {
        fatal("input conversion error", "x");
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, fatal_status);
    }
    std::ifstream in2(p, std::ios::binary);
    std::stringstream ss2;
    ss2 << in2.rdbuf();
    EXPECT_EQ(ss2.str(), "kept\n");
    w.close();
    fs::remove(p);
    set_quiet_exit(false);
}
