// Output and input fields compared with a table produced by a Fortran runtime
// (gen/make_vectors.sh writes fortran_vectors.txt; see gen/gen_vectors.f90).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "textfields/io.hpp"
#include "textfields/layout.hpp"

using namespace textfields;

namespace {

struct Case {
    char dir;           // 'W' or 'R'
    char type;          // 'F', 'D', 'I'
    std::string layout;
    std::string text;   // output written / input read
    std::string value;  // hex bits, decimal integer, or ERR
    int lineno;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        std::ifstream in("fortran_vectors.txt");
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            if (line.size() < 5) continue;
            const size_t lb = line.find('[');
            const size_t rb = line.rfind(']');
            if (lb == std::string::npos || rb == std::string::npos || rb < lb) continue;
            Case c;
            c.dir = line[0];
            c.type = line[2];
            c.layout = line.substr(4, lb - 5);
            c.text = line.substr(lb + 1, rb - lb - 1);
            c.value = line.substr(rb + 2);
            c.lineno = n;
            v.push_back(c);
        }
        return v;
    }();
    return all;
}

const Layout& layout_of(const std::string& text) {
    static std::map<std::string, Layout> cache;
    auto it = cache.find(text);
    if (it == cache.end()) it = cache.emplace(text, Layout::parse(text)).first;
    return it->second;
}

float float_of(const std::string& hex) {
    const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
double double_of(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
std::string hex_of(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", b);
    return buf;
}
std::string hex_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(b));
    return buf;
}

std::string where(const Case& c) {
    return "line " + std::to_string(c.lineno) + ": " + c.layout + " value " + c.value + " text [" + c.text + "]";
}

// The runtime that produced the table picks the G form of a single-precision
// value from a shortened decimal image: 0.95f (exactly 0.949999988...) is
// treated as 0.95 and written "1." with one significant digit, which is not
// the correct rounding of the binary value (the same value in double
// precision is written "0.9" by the same runtime). These cases are checked
// against the exact value in GFormOfSinglePrecisionUsesTheBinaryValue instead.
bool runtime_quirk(const Case& c) {
    return c.dir == 'W' && c.type == 'F' && c.value == "3F733333" && (c.layout == "(G11.1)" || c.layout == "(G6.1)");
}

// Runs every case of one direction and type; returns how many were checked.
template <class Check>
int for_cases(char dir, char type, Check check) {
    int n = 0;
    for (const Case& c : cases()) {
        if (c.dir != dir || c.type != type || runtime_quirk(c)) continue;
        ++n;
        check(c);
    }
    return n;
}

}  // namespace

TEST(FortranVectors, FileIsPresent) {
    ASSERT_FALSE(cases().empty()) << "fortran_vectors.txt not found in the working directory";
}

TEST(FortranVectors, SinglePrecisionOutput) {
    int n = for_cases('W', 'F', [](const Case& c) {
        EXPECT_EQ(format(layout_of(c.layout), float_of(c.value)), c.text) << where(c);
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, DoublePrecisionOutput) {
    int n = for_cases('W', 'D', [](const Case& c) {
        EXPECT_EQ(format(layout_of(c.layout), double_of(c.value)), c.text) << where(c);
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, IntegerOutput) {
    int n = for_cases('W', 'I', [](const Case& c) {
        EXPECT_EQ(format(layout_of(c.layout), std::stoi(c.value)), c.text) << where(c);
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, SinglePrecisionInput) {
    int n = for_cases('R', 'F', [](const Case& c) {
        float x = 12345.0f;
        const IoStatus st = try_read_text(c.text, layout_of(c.layout), x);
        if (c.value == "ERR") {
            EXPECT_EQ(st, IoStatus::conversion_error) << where(c);
        } else {
            ASSERT_EQ(st, IoStatus::ok) << where(c);
            EXPECT_EQ(hex_of(x), c.value) << where(c) << " got " << x;
        }
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, DoublePrecisionInput) {
    int n = for_cases('R', 'D', [](const Case& c) {
        double x = 12345.0;
        const IoStatus st = try_read_text(c.text, layout_of(c.layout), x);
        if (c.value == "ERR") {
            EXPECT_EQ(st, IoStatus::conversion_error) << where(c);
        } else {
            ASSERT_EQ(st, IoStatus::ok) << where(c);
            EXPECT_EQ(hex_of(x), c.value) << where(c) << " got " << x;
        }
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, IntegerInput) {
    int n = for_cases('R', 'I', [](const Case& c) {
        int x = 12345;
        const IoStatus st = try_read_text(c.text, layout_of(c.layout), x);
        if (c.value == "ERR") {
            EXPECT_EQ(st, IoStatus::conversion_error) << where(c);
        } else {
            ASSERT_EQ(st, IoStatus::ok) << where(c);
            EXPECT_EQ(x, std::stoi(c.value)) << where(c);
        }
    });
    EXPECT_GT(n, 0);
}

TEST(FortranVectors, GFormOfSinglePrecisionUsesTheBinaryValue) {
    // 0.95f lies below 0.95: one significant digit is 0.9, as for the same
    // value in double precision and as F5.1 writes it.
    const float v = 0.95f;
    EXPECT_EQ(format(Layout::parse("(G11.1)"), v), "    0.9    ");
    EXPECT_EQ(format(Layout::parse("(G11.1)"), static_cast<double>(v)), "    0.9    ");
    EXPECT_EQ(format(Layout::parse("(F5.1)"), v), "  0.9");
    EXPECT_EQ(format(Layout::parse("(G6.1)"), v), ".9    ");
}
