// Vector arrays and component arrays; unit of a label.
#pragma once

#include <span>
#include <string_view>

#include "textfields/fixedtext.hpp"

namespace utilitylib {

// v holds n triples (x1, y1, z1, x2, ...); x(i), y(i), z(i) = the i-th triple.
// Nothing happens when n <= 0.
void vec_xyz(std::span<const float> v, std::span<float> x, std::span<float> y, std::span<float> z, int n);

// The i-th triple of v = x(i), y(i), z(i). Nothing happens when n <= 0.
void xyz_vec(std::span<const float> x, std::span<const float> y, std::span<const float> z, std::span<float> v,
             int n);

// unit = the characters between the first "[" and the first "]" of label
// (blanks when there are none).
void calunit(std::string_view label, textfields::FixedText& unit);

}  // namespace utilitylib
