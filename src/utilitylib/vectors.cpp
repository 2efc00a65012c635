#include "utilitylib/vectors.hpp"

#include "utilitylib/strings.hpp"

namespace utilitylib {

void vec_xyz(std::span<const float> v, std::span<float> x, std::span<float> y, std::span<float> z, int n) {
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        x[k] = v[3 * k];
        y[k] = v[3 * k + 1];
        z[k] = v[3 * k + 2];
    }
}

void xyz_vec(std::span<const float> x, std::span<const float> y, std::span<const float> z, std::span<float> v,
             int n) {
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        v[3 * k] = x[k];
        v[3 * k + 1] = y[k];
        v[3 * k + 2] = z[k];
    }
}

void calunit(std::string_view label, textfields::FixedText& unit) {
    const int p1 = strpos(label, "[");
    const int p2 = strpos(label, "]");
    const int n = p2 - p1 - 1;
    if (n <= 0) {
        unit.blank();
        return;
    }
    unit = label.substr(static_cast<size_t>(p1), static_cast<size_t>(n));
}

}  // namespace utilitylib
