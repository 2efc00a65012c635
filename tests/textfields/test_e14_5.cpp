// The dedicated E14.5 editor and the (3E14.5) line writer against the
// general layout writer: the same bytes for every kind of float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"

using namespace textfields;
namespace fs = std::filesystem;

namespace {

const Layout& e14_5() {
    static const Layout f = Layout::parse("(E14.5)");
    return f;
}

float from_bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

void expect_same_field(float v) {
    char got[14];
    edit_e14_5(v, got);
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    EXPECT_EQ(std::string(got, 14), format(e14_5(), v)) << v << " (bits " << std::hex << b << ")";
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(EditE14_5, SpecialValuesAsTheGeneralWriter) {
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 123455.0f /* a tie at five digits */, 123445.0f, 999995.0f,
        9.99995e5f, 9.99994e5f, 1e-5f, 12.34567f, -12.34567f,
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
        from_bits(0x007fffff) /* largest denormal */, std::numeric_limits<float>::min(),
        std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), 1e38f, 9.99999e-39f,
        inf, -inf, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        from_bits(0x7f800001) /* signalling NaN */,
    };
    for (float v : cases) expect_same_field(v);
}

TEST(EditE14_5, RandomFloatsOfEveryClassAsTheGeneralWriter) {
    // Random bit patterns cover every exponent, denormals and NaN payloads;
    // values near a power of ten cover the rounding into the next decade.
    std::mt19937 rng(3145);
    for (int k = 0; k < 200000; ++k) expect_same_field(from_bits(static_cast<std::uint32_t>(rng())));
    for (int p = -45; p <= 38; ++p) {
        const float t = static_cast<float>(std::pow(10.0, p));
        float v = t;
        for (int k = 0; k < 8; ++k) v = std::nextafter(v, 0.0f);
        for (int k = 0; k < 16; ++k, v = std::nextafter(v, std::numeric_limits<float>::infinity())) {
            expect_same_field(v);
            expect_same_field(-v);
            expect_same_field(v * 0.999995f);
        }
    }
}

TEST(EditE14_5, LinesAsTheGeneralWriterAcrossBlocks) {
    // Lengths around the writer's block of lines, and spans of unequal size
    // (the shortest decides).
    const fs::path dir = fs::temp_directory_path() / ("e14_5_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    static const Layout data = Layout::parse("(3E14.5)");
    std::mt19937 rng(2718);
    std::uniform_real_distribution<float> u(-1e4f, 1e4f);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
                          std::size_t{5000}}) {
        std::vector<float> x(n), y(n), z(n + 3);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = u(rng);
            y[i] = from_bits(static_cast<std::uint32_t>(rng()));
            z[i] = u(rng) * 1e-30f;
        }
        TextWriter a, b;
        ASSERT_TRUE(a.create((dir / "dedicated.txt").string()));
        ASSERT_TRUE(b.create((dir / "general.txt").string()));
        a.lines_3e14_5(x, y, z);
        for (std::size_t i = 0; i < n; ++i) b.write(data, x[i], y[i], z[i]);
        a.close();
        b.close();
        const std::string da = slurp(dir / "dedicated.txt"), db = slurp(dir / "general.txt");
        EXPECT_EQ(da.size(), n * 43) << n;
        EXPECT_TRUE(da == db) << "n=" << n;
    }
    fs::remove_all(dir);
}
