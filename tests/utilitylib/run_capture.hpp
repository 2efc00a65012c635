// Helpers for tests of routines that write console lines or end the run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "textfields/process.hpp"

namespace utiltest {

// What a call left behind: its standard output, and the stop or fatal
// condition that ended it, if any.
struct Outcome {
    std::string stdout_text;
    std::optional<textfields::ProcessExit> exit;

    bool stopped_with(const std::string& text) const { return exit && exit->status == 0 && exit->message == text; }
    bool fatal() const { return exit && exit->status == textfields::fatal_status; }
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream s(stdout_text);
        for (std::string l; std::getline(s, l);) v.push_back(l);
        return v;
    }
};

inline Outcome run(const std::function<void()>& body) {
    textfields::throw_on_exit();
    textfields::set_quiet_exit(true);
    Outcome o;
    testing::internal::CaptureStdout();
    try {
        body();
    } catch (const textfields::ProcessExit& e) {
        o.exit = e;
    }
    textfields::flush_all();
    o.stdout_text = testing::internal::GetCapturedStdout();
    return o;
}

}  // namespace utiltest
