// Per-sample frame changes of the three component arrays.
#include <cmath>

#include "textfields/io.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

void permut(std::span<float> x, std::span<float> y, std::span<float> z, int n) {
    textfields::out().free("permutation des composantes: Z deviens l'axe de spin");
    for (int i = 0; i < n; ++i) {
        const float ox = x[i];
        x[i] = y[i];
        y[i] = z[i];
        z[i] = ox;
    }
}

void orx_sensor_to_ssl(std::span<float> x, std::span<float> y, std::span<float> z, int n) {
    // Rows give the SSL components from the sensor components.
    static constexpr float m[3][3] = {
        {-0.538f, 0.843f, 0.004f},
        {-0.843f, -0.538f, 0.013f},
        {0.013f, 0.004f, 1.0f},
    };
    for (int i = 0; i < n; ++i) {
        const double a = x[i], b = y[i], c = z[i];
        const double m_in = a * a + b * b + c * c;
        const double xs = m[0][0] * a + m[0][1] * b + m[0][2] * c;
        const double ys = m[1][0] * a + m[1][1] * b + m[1][2] * c;
        const double zs = m[2][0] * a + m[2][1] * b + m[2][2] * c;
        const double m_out = xs * xs + ys * ys + zs * zs;
        const double diff = std::sqrt(std::fabs(m_out - m_in));
        const double ref = std::sqrt(0.5 * std::fabs(m_in + m_out));
        if (ref < diff) textfields::out().free("*** sensor to SSL : module has changed, diff=", static_cast<float>(diff));
        x[i] = static_cast<float>(xs);
        y[i] = static_cast<float>(ys);
        z[i] = static_cast<float>(zs);
    }
}

void rot_to_fix(std::span<float> x, std::span<float> y, std::span<const double> sph, int n, float ph0) {
    constexpr double pi = 3.14159265358979;
    for (int i = 0; i < n; ++i) {
        const double a = (sph[i] + ph0) * pi / (-180.0);
        const double c = std::cos(a), s = std::sin(a);
        const double xo = x[i], yo = y[i];
        x[i] = static_cast<float>(xo * c + yo * s);
        y[i] = static_cast<float>(yo * c - xo * s);
    }
}

}  // namespace velmor
