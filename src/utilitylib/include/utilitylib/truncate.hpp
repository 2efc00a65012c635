// Truncation of a computed real to an integer count.
#pragma once

#include <climits>
#include <cmath>

namespace utilitylib {

// A real truncated toward zero to an integer. A not-a-number gives 0 and a
// value beyond the integer range is held at its end, so that a senseless
// ratio (a huge duration, a tiny frequency) gives a count the callers' range
// checks refuse instead of an undefined conversion.
inline int trunc_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace utilitylib
