// Small helpers shared by the driver's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"

namespace vt {

// ISO time stamp of sample k of a series sampled every 0.0078125 s from
// 2000-09-24T15:10:00 (written with 7 decimals, so exact).
inline std::string stamp128(long long k, int day = 24, int hour = 15, int minute = 10) {
    long long units = k * 78125;  // 1e-7 s
    long long sec = units / 10000000;
    long long frac = units % 10000000;
    long long m = minute + sec / 60;
    sec %= 60;
    long long h = hour + m / 60;
    m %= 60;
    char b[64];
    std::snprintf(b, sizeof b, "2000-09-%02dT%02lld:%02lld:%02lld.%07lldZ", day, h, m, sec, frac);
    return b;
}

// One record in the layout "(A29,F9.3,F9.3,3F10.4)".
inline std::string record(const std::string& stamp, double fe, double sph, double x, double y, double z) {
    char b[160];
    std::snprintf(b, sizeof b, "%-29s%9.3f%9.3f%10.4f%10.4f%10.4f", stamp.c_str(), fe, sph, x, y, z);
    return b;
}
inline const char* record_format = "(A29,F9.3,F9.3,3F10.4)";

// A file of the scratch directory of this test program (removed at its end).
inline std::string temp_path(const std::string& name) {
    static const test_common::ScratchDir dir("driver_tests");
    return dir.str(name);
}

inline std::string write_file(const std::string& name, const std::vector<std::string>& lines) {
    const std::string p = temp_path(name);
    std::ofstream f(p);
    for (const auto& l : lines) f << l << '\n';
    return p;
}

// Runs f with standard output captured; returns what was written. An exit
// of the code under test (a ProcessExit) ends the capture and is thrown again.
template <class F>
std::string capture(F&& f) {
    return test_common::capture_stdout(std::forward<F>(f));
}

// Lines of a captured text.
inline std::vector<std::string> lines_of(const std::string& s) { return test_common::split_lines(s); }

}  // namespace vt
