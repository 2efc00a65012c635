// Linear resampling of a series given at milliseconds of the day.
#pragma once

#include <span>

namespace utilitylib {

// y2(i) = y1 interpolated at t2(i) between the two bracketing samples of
// table 1 (t1 increasing). A step of table 1 wider than tol is not bridged.
// ierr: 0 when every target was interpolated, else the failure code 1 to 5
// (n1 < 2, n2 < 2, target after t1(n1), target before its bracket, step > tol);
// a failure prints its report and returns at once, later targets stay 0.
void interpo(std::span<const float> y1, std::span<const int> t1, int n1, std::span<float> y2,
             std::span<const int> t2, int n2, int tol, int& ierr);

}  // namespace utilitylib
