// Plane rotations of component pairs: a fixed angle, or an angle that
// follows the spin.
#include <algorithm>
#include <cmath>
#include <span>

#include "counts.hpp"
#include "deconvolib/deconvolib.hpp"

namespace deconvolib {

namespace {

constexpr double kPi = 3.1415927f;
constexpr double kTwoPi = 6.2831855f;
constexpr double kHalfTurn = 180.0f;

// Degrees to radians, rounded to single precision.
inline float to_radians(float ang) { return static_cast<float>(static_cast<double>(ang) * kPi / kHalfTurn); }

inline void turn(float& u, float& v, double c, double s) {
    const double du = u, dv = v;
    u = static_cast<float>(du * c + dv * s);
    v = static_cast<float>(dv * c - du * s);
}

}  // namespace

void rotapla(float& u, float& v, float ang) {
    const double t = to_radians(ang);
    turn(u, v, std::cos(t), std::sin(t));
}

void trotfix(std::span<float> x, std::span<float> y, int n, float fe, float fs, float ph0) {
    n = detail::count(n, std::min(x.size(), y.size()));
    if (n < 1) return;
    const double t0 = to_radians(ph0);
    const double w = static_cast<float>(kTwoPi * fs);
    for (int i = 0; i < n; ++i) {
        const double r = std::fmod((static_cast<double>(i) / fe) * w, kTwoPi);
        const double phi = t0 - r;
        turn(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)], std::cos(phi), std::sin(phi));
    }
}

}  // namespace deconvolib
