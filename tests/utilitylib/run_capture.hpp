// Helpers for tests of routines that write console lines or end the run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/process.hpp"

namespace utiltest {

// What a call left behind: its standard output, and the stop or fatal
// condition that ended it, if any.
struct Outcome {
    std::string stdout_text;
    std::optional<textfields::ProcessExit> exit;

    bool stopped_with(const std::string& text) const { return exit && exit->status == 0 && exit->message == text; }
    bool fatal() const { return exit && exit->status == textfields::fatal_status; }
    std::vector<std::string> lines() const { return test_common::split_lines(stdout_text); }
};

inline Outcome run(const std::function<void()>& body) {
    textfields::set_quiet_exit(true);
    Outcome o;
    test_common::Ending e;
    o.stdout_text = test_common::capture_stdout([&] { e = test_common::ending_of(body); });
    if (!e.returned) o.exit = textfields::ProcessExit{e.status, e.message};
    return o;
}

}  // namespace utiltest
