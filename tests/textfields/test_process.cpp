// Stops and fatal conditions observed through the throwing exit hook, and the
// flushing of everything written before them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

using namespace textfields;

TEST(ProcessExitHook, StopWritesItsTextAndEndsWithStatusZero) {
    throw_on_exit();
    set_quiet_exit(false);
    const std::string text = "GAINANT        *** ABORTED ! BAD IX                     ***";
    const std::string err = test_common::capture_stderr([&] { EXPECT_STOP(stop(text), 0, text); });
    EXPECT_EQ(err, text + "\n");
}

TEST(ProcessExitHook, FatalNamesConditionAndFileWithANonZeroStatus) {
    throw_on_exit();
    set_quiet_exit(false);
    const std::string err = test_common::capture_stderr(
        [&] { EXPECT_STOP(fatal("end of file", "data/l1.kff"), fatal_status, "end of file", "data/l1.kff"); });
    EXPECT_NE(fatal_status, 0);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_NE(err.find("data/l1.kff"), std::string::npos) << err;
}

TEST(ProcessExitHook, QuietExitStillReportsTheMessage) {
    throw_on_exit();
    set_quiet_exit(true);
    EXPECT_EQ(test_common::capture_stderr([&] { EXPECT_STOP(stop("quiet"), 0, "quiet"); }), "");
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
    EXPECT_STOP(stop("velmor_ORXscmwf    NORMAL TERMINATION"), 0, "velmor_ORXscmwf    NORMAL TERMINATION");
    // Captured without an explicit flush: the stop has flushed standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before the stop\n");
    // The result file is complete although it is still open.
    EXPECT_EQ(test_common::slurp(p), want);
    w.close();
    fs::remove(p);

    // The same after a fatal condition.
    ASSERT_TRUE(w.create(p.string()));
    w.line("kept");
    EXPECT_STOP(fatal("input conversion error", "x"), fatal_status, "input conversion error");
    EXPECT_EQ(test_common::slurp(p), "kept\n");
    w.close();
    fs::remove(p);
    set_quiet_exit(false);
}
