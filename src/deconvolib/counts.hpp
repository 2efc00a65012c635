// Small helpers shared by the sources of this library (not installed).
#pragma once

#include <climits>
#include <cstddef>

#include "utilitylib/truncate.hpp"

namespace deconvolib::detail {

using utilitylib::trunc_int;

// Number of elements a routine may touch: the count it was given, never more
// than the array holds, and 0 for a count below 1.
inline int count(int n, std::size_t size) {
    if (n < 1) return 0;
    if (static_cast<std::size_t>(n) > size) return static_cast<int>(size > INT_MAX ? INT_MAX : size);
    return n;
}

// Stops the run unless n is a power of two that fits an array of `size`
// elements; returns the number of stages log2(n). Only for n >= 1.
int fft_stages(int n, std::size_t size);

}  // namespace deconvolib::detail
