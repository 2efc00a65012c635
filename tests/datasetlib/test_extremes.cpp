// The extremes of a variable (SCALEMIN, SCALEMAX) against a fold in the order
// of the values: fill values, NaN and infinities left out, the sign of a zero
// the first one's, the extremes carried from one block to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "builder.hpp"
#include "datasetlib/layout.hpp"

namespace {

using datasetlib::detail::Extremes;

void fold_in_order(Extremes& e, const std::vector<float>& values) {
    for (float x : values)
        if (x != datasetlib::layout::fill_value && std::isfinite(x)) {
            e.lo = e.any ? std::min(e.lo, x) : x;
            e.hi = e.any ? std::max(e.hi, x) : x;
            e.any = true;
        }
}

// Equal to the bit (a zero's sign included).
void expect_same(const Extremes& got, const Extremes& want) {
    EXPECT_EQ(got.any, want.any);
    if (!want.any) return;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.lo), std::bit_cast<std::uint32_t>(want.lo)) << got.lo << " " << want.lo;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.hi), std::bit_cast<std::uint32_t>(want.hi)) << got.hi << " " << want.hi;
}

TEST(Extremes, AsAFoldInTheOrderOfTheValues) {
    const float fill = datasetlib::layout::fill_value;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each value drawn from a pool where zeros of both signs, fill values, NaN and infinities are common.
    const std::vector<float> pool{0.0f, -0.0f, fill, nan, inf, -inf, 1.5f, -2.25f, 3e30f, -3e30f,
                                  std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::max()};
    std::mt19937 gen(7);
    for (int round = 0; round < 400; ++round) {
        // Lengths about the lanes' width and past it, in one block or two (the second carrying the first's).
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, round % 4 == 0 ? 5000 : 70)(gen);
        const std::size_t kinds = std::uniform_int_distribution<std::size_t>(1, pool.size())(gen);
        std::vector<float> a(n), b(n / 2);
        auto draw = [&] { return pool[std::uniform_int_distribution<std::size_t>(0, kinds - 1)(gen)]; };
        std::generate(a.begin(), a.end(), draw);
        std::generate(b.begin(), b.end(), draw);
        Extremes got, want;
        datasetlib::detail::fold_extremes(got, a);
        fold_in_order(want, a);
        expect_same(got, want);
        datasetlib::detail::fold_extremes(got, b);
        fold_in_order(want, b);
        expect_same(got, want);
    }
}

TEST(Extremes, ZeroSignFromTheFirstZeroAndNothingFromNoValue) {
    const float fill = datasetlib::layout::fill_value;
    struct Case {
        std::vector<float> first, second;
    };
    const std::vector<Case> cases{
        {{-0.0f, 0.0f}, {}},
        {{0.0f, -0.0f, 1.0f}, {}},
        {{1.0f, 2.0f}, {-0.0f, 0.0f}},
        {{0.0f}, {-0.0f, -1.0f}},
        {std::vector<float>(33, fill), {}},
        {{}, {fill, NAN, INFINITY}},
    };
    for (const Case& c : cases) {
        std::vector<float> first = c.first;
        // The same values past the lanes' width: the zeros in the last lanes and in the tail.
        first.insert(first.begin(), 17, fill);
        Extremes got, want;
        datasetlib::detail::fold_extremes(got, first);
        datasetlib::detail::fold_extremes(got, c.second);
        fold_in_order(want, first);
        fold_in_order(want, c.second);
        expect_same(got, want);
    }
}

}  // namespace
