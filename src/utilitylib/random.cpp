#include "utilitylib/random.hpp"

#include <cstdint>

#include "textfields/process.hpp"

namespace utilitylib {

namespace {

constexpr int m1 = 259200, ia1 = 7141, ic1 = 54773;
constexpr int m2 = 134456, ia2 = 8121, ic2 = 28411;
constexpr int m3 = 243000, ia3 = 4561, ic3 = 51349;
constexpr float rm1 = 1.0f / m1;
constexpr float rm2 = 1.0f / m2;

// Generator state, kept for the whole process.
struct Ran71State {
    bool initialised = false;
    int ix1 = 0, ix2 = 0, ix3 = 0;
    float r[97] = {};
};
Ran71State g;

float combine(int ix1, int ix2) {
    return (static_cast<float>(ix1) + static_cast<float>(ix2) * rm2) * rm1;
}

}  // namespace

void randgen71(float& ran, int& idum) {
    if (idum < 0 || !g.initialised) {
        g.initialised = true;
        // 64-bit difference: a very negative seed must not overflow.
        g.ix1 = static_cast<int>((static_cast<std::int64_t>(ic1) - idum) % m1);
        g.ix1 = (ia1 * g.ix1 + ic1) % m1;
        g.ix2 = g.ix1 % m2;
        g.ix1 = (ia1 * g.ix1 + ic1) % m1;
        g.ix3 = g.ix1 % m3;
        for (int j = 0; j < 97; ++j) {
            g.ix1 = (ia1 * g.ix1 + ic1) % m1;
            g.ix2 = (ia2 * g.ix2 + ic2) % m2;
            g.r[j] = combine(g.ix1, g.ix2);
        }
        idum = 1;
    }
    g.ix1 = (ia1 * g.ix1 + ic1) % m1;
    g.ix2 = (ia2 * g.ix2 + ic2) % m2;
    g.ix3 = (ia3 * g.ix3 + ic3) % m3;
    const int j = 1 + (97 * g.ix3) / m3;
    if (j > 97 || j < 1) textfields::stop("*** randgen71 : j > 97 or < 1");
    ran = g.r[j - 1];
    g.r[j - 1] = combine(g.ix1, g.ix2);
}

namespace {
bool crandom_seeded = false;
}

void crandom01(float& x, float scale) {
    float ran = 0.0f;
    if (!crandom_seeded) {
        // Seeding draws one value, which is dropped.
        int seed = -453;
        randgen71(ran, seed);
        crandom_seeded = true;
    }
    int idum = 1;
    randgen71(ran, idum);
    x = ran * scale;
}

}  // namespace utilitylib
