// The anomaly-code table: what its users rely on. The names serve as
// one-word flag meanings, the texts fill 64-character fields, and the
// saturation and nullity codes of the seven flag combinations are distinct
// and fall in their ranges.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rwvelmorlib/anomaly.hpp"

namespace {

using namespace rwvelmorlib;

TEST(Anomaly, NamesAreDistinctWordsAndTextsFitTheirField) {
    std::set<std::string_view> names;
    for (int c = 0; c <= max_anomaly; ++c) {
        const std::string_view n = anomaly_name(c);
        ASSERT_FALSE(n.empty()) << c;
        EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << n;
        EXPECT_TRUE(names.insert(n).second) << n;
        if (c > 0) {
            EXPECT_FALSE(anomaly_text(c).empty()) << c;
            EXPECT_LE(anomaly_text(c).size(), 64u) << c;
        }
    }
    EXPECT_TRUE(anomaly_text(Anomaly::none).empty());
    EXPECT_TRUE(anomaly_name(max_anomaly + 1).empty());
    EXPECT_TRUE(anomaly_text(-1).empty());
    std::set<std::string_view> descriptions(anomaly_descriptions.begin(), anomaly_descriptions.end());
    EXPECT_EQ(descriptions.size(), anomaly_descriptions.size());
    EXPECT_TRUE(anomaly_description(max_anomaly + 1).empty());
}

TEST(Anomaly, FlagCombinationsAndKinds) {
    std::set<int> sat, nul;
    for (int f = 1; f < 8; ++f) {
        const bool fx = f & 1, fy = f & 2, fz = f & 4;
        const Anomaly s = saturation_code(fx, fy, fz), n = nullity_code(fx, fy, fz);
        EXPECT_TRUE(is_flagged(s) && code(s) <= 7) << f;
        EXPECT_TRUE(is_flagged(n) && code(n) >= 8) << f;
        EXPECT_EQ(code(n), code(s) + 7);
        sat.insert(code(s));
        nul.insert(code(n));
        // The text names the components of the combination.
        for (char axis : {'X', 'Y', 'Z'}) {
            const bool set = axis == 'X' ? fx : axis == 'Y' ? fy : fz;
            EXPECT_EQ(anomaly_text(s).substr(20).find(axis) != std::string_view::npos, set) << anomaly_text(s);
            // So do the English descriptions of both kinds, which say which kind they are.
            for (const Anomaly k : {s, n})
                EXPECT_EQ(anomaly_description(code(k)).find(axis) != std::string_view::npos, set)
                    << anomaly_description(code(k));
        }
        EXPECT_NE(anomaly_description(code(s)).find("saturated"), std::string_view::npos);
        EXPECT_NE(anomaly_description(code(n)).find("null"), std::string_view::npos);
    }
    EXPECT_EQ(sat.size(), 7u);
    EXPECT_EQ(nul.size(), 7u);
    EXPECT_EQ(saturation_code(false, false, false), Anomaly::none);
    EXPECT_EQ(nullity_code(false, false, false), Anomaly::none);
    for (int c = 0; c <= max_anomaly; ++c) {
        const Anomaly a = static_cast<Anomaly>(c);
        // Every code is exactly one of: none, flagged, rejected, end of file.
        const int kinds = (a == Anomaly::none) + is_flagged(a) + is_rejected(a) + (a == Anomaly::end_of_file);
        EXPECT_EQ(kinds, 1) << c;
    }
}

}  // namespace
