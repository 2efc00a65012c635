// Inputs found by the fuzz targets (tools/fuzz) that once hung or crashed.
// Each case runs in a child process under an alarm, so that a relapse into
// a hang fails the test instead of stalling the suite.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "textfields/process.hpp"

namespace {

using namespace textfields;

// The production ending (exit with the status), guarded by an alarm.
void production_exit_with_alarm() {
    set_exit_hook(nullptr);
    set_quiet_exit(false);
    alarm(5);
}

// Layouts whose reversion point is a group with no data item: once the
// layout's own data items are used up, a write with values left over can
// never place them. It must end with the format error, not loop. (The last
// layout has control items in the group: the control case.)
const char* const empty_reversion_layouts[] = {
    "(I4,5())",
    "(I4,())",
    "(I4,2(3()))",
    "(I4,3(2X,'a'))",
};

TEST(FuzzRegressionsTextfields, WriteWithEmptyReversionGroupEndsWithFormatError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* text : empty_reversion_layouts) {
        SCOPED_TRACE(text);
        const Layout l = Layout::parse(text);
        EXPECT_EXIT(
            {
                production_exit_with_alarm();
                (void)format(l, 1, 2, 3);
                std::exit(99);
            },
            testing::ExitedWithCode(fatal_status), "velmor: fatal: format error");
    }
}

TEST(FuzzRegressionsTextfields, WriteWithEmptyReversionGroupStillWritesWhatFits) {
    // Values that the data items before the group take need no reversion.
    const Layout l = Layout::parse("(I4,5())");
    EXPECT_EQ(format(l, 7), "   7");
}

}  // namespace
