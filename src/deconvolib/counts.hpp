// Small helpers shared by the sources of this library (not installed).
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>

namespace deconvolib::detail {

// Number of elements a routine may touch: the count it was given, never more
// than the array holds, and 0 for a count below 1.
inline int count(int n, std::size_t size) {
    if (n < 1) return 0;
    if (static_cast<std::size_t>(n) > size) return static_cast<int>(size > INT_MAX ? INT_MAX : size);
    return n;
}

// Truncation toward zero of a computed count. A not-a-number gives 0 and a
// value beyond the integer range is held at its end, so that a senseless
// frequency ratio yields a count the callers' range checks reject instead of
// an undefined conversion.
inline int trunc_count(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Stops the run unless n is a power of two that fits an array of `size`
// elements; returns the number of stages log2(n). Only for n >= 1.
int fft_stages(int n, std::size_t size);

}  // namespace deconvolib::detail
