// Axis permutation and frame rotations.
#include <cmath>

#include "helpers.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;

namespace {

TEST(Permut, CyclesTheAxesAndWritesItsLine) {
    std::vector<float> x = {1, 2, 3}, y = {4, 5, 6}, z = {7, 8, 9};
    const std::string out = vt::capture([&] { permut(x, y, z, 3); });
    EXPECT_EQ(out, " permutation des composantes: Z deviens l'axe de spin\n");
    EXPECT_EQ(x, (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(y, (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(z, (std::vector<float>{1, 2, 3}));
    vt::capture([&] {
        permut(x, y, z, 3);
        permut(x, y, z, 3);
    });
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(z, (std::vector<float>{7, 8, 9}));
    // n = 0: only the line.
    std::vector<float> e;
    EXPECT_EQ(vt::capture([&] { permut(e, e, e, 0); }), " permutation des composantes: Z deviens l'axe de spin\n");
}

TEST(OrxSensorToSsl, AppliesTheMatrixColumnByColumn) {
    struct C {
        float in[3];
        float out[3];
    };
    const C cases[] = {
        {{1, 0, 0}, {-0.538f, -0.843f, 0.013f}},
        {{0, 1, 0}, {0.843f, -0.538f, 0.004f}},
        {{0, 0, 1}, {0.004f, 0.013f, 1.0f}},
        // -2 x + 3 z: x' = 1.076 + 0.012, y' = 1.686 + 0.039, z' = -0.026 + 3
        {{-2, 0, 3}, {1.088f, 1.725f, 2.974f}},
    };
    for (const auto& c : cases) {
        std::vector<float> x = {c.in[0]}, y = {c.in[1]}, z = {c.in[2]};
        const std::string out = vt::capture([&] { orx_sensor_to_ssl(x, y, z, 1); });
        EXPECT_EQ(out, "");  // the modulus check does not fire
        EXPECT_NEAR(x[0], c.out[0], 2e-6);
        EXPECT_NEAR(y[0], c.out[1], 2e-6);
        EXPECT_NEAR(z[0], c.out[2], 2e-6);
    }
}

TEST(RotToFix, TurnsByThePhasePlusOffset) {
    struct C {
        double sph;
        float ph0;
        float x, y, xo, yo;
    };
    const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
    const C cases[] = {
        {90.0, 0.0f, 1, 0, 0, 1},
        {90.0, 0.0f, 0, 1, -1, 0},
        {0.0, 0.0f, 0.25f, -3.0f, 0.25f, -3.0f},
        {60.0, 30.0f, 1, 0, 0, 1},  // offset adds to the phase
        {30.0, 0.0f, 2, 0, static_cast<float>(2 * c30), static_cast<float>(2 * s30)},
        {-30.0, 0.0f, 0, 1, static_cast<float>(s30), static_cast<float>(c30)},
        {450.0, 0.0f, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        std::vector<float> x = {c.x}, y = {c.y};
        std::vector<double> p = {c.sph};
        rot_to_fix(x, y, p, 1, c.ph0);
        EXPECT_NEAR(x[0], c.xo, 1e-6) << c.sph;
        EXPECT_NEAR(y[0], c.yo, 1e-6) << c.sph;
    }
}

TEST(RotToFix, EachSampleUsesItsOwnPhaseAndZIsNotTouched) {
    std::vector<float> x = {1, 1, 1, 1}, y = {0, 0, 0, 0};
    std::vector<double> p = {0, 90, 180, 270};
    rot_to_fix(x, y, p, 4, 0.0f);
    const float ex[] = {1, 0, -1, 0}, ey[] = {0, 1, 0, -1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(x[i], ex[i], 1e-6);
        EXPECT_NEAR(y[i], ey[i], 1e-6);
    }
}

}  // namespace
