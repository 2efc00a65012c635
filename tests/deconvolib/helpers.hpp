// Shared helpers of the signal-processing tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_common/support.hpp"
#include "textfields/process.hpp"

namespace dtest {

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

using test_common::split_lines;

// Runs f with standard output captured; returns what it wrote.
template <class F>
std::string capture(F&& f) {
    return test_common::capture_stdout(std::forward<F>(f));
}

inline std::vector<std::string> lines(const std::string& s) { return split_lines(s); }

// Number written after `label` on the first line that contains it.
inline double value_after(const std::string& text, const std::string& label) {
    const auto p = text.find(label);
    if (p == std::string::npos) {
        ADD_FAILURE() << "no line with '" << label << "' in:\n" << text;
        return NAN;
    }
    return std::stod(text.substr(p + label.size()));
}

// Values written after `label` on its line.
inline std::vector<double> values_after(const std::string& text, const std::string& label) {
    std::vector<double> v;
    const auto p = text.find(label);
    if (p == std::string::npos) {
        ADD_FAILURE() << "no line with '" << label << "' in:\n" << text;
        return v;
    }
    const auto e = text.find('\n', p);
    std::istringstream is(text.substr(p + label.size(), e - p - label.size()));
    double d;
    while (is >> d) v.push_back(d);
    return v;
}

// Deterministic pseudo-random samples in [-1, 1).
inline std::vector<float> random_floats(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(static_cast<double>(g()) / 2147483648.0 - 1.0);
    return v;
}

// Stops and fatal conditions throw textfields::ProcessExit in every test.
class ExitEnvironment : public testing::Environment {
public:
    void SetUp() override {
        textfields::throw_on_exit();
        textfields::set_quiet_exit(true);
    }
};

}  // namespace dtest
