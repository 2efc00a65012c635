// What the tests of runs on the generator's data share: the request of an
// answers file the generator wrote, and two datasets compared bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/engine.hpp"

namespace e2e {

inline std::string request_line(textfields::TextReader& r) {
    std::string_view line;
    EXPECT_TRUE(r.next_line(line));
    return std::string(line);
}

inline velmor::Request request_of(const std::filesystem::path& answers) {
    textfields::TextReader r;
    EXPECT_TRUE(r.open(answers.string()));
    velmor::Request q;
    q.l1 = request_line(r);
    q.caldir = request_line(r);
    using textfields::read_free;
    read_free(r, q.year, q.month, q.day);
    read_free(r, q.hour, q.minute, q.seconds);
    read_free(r, q.minutes);
    read_free(r, q.nbp);
    read_free(r, q.fdet);
    read_free(r, q.fc);
    read_free(r, q.fmin, q.fmax);
    read_free(r, q.level);
    return q;
}

// Bit for bit: the values, the attributes, the warnings and the counts.
inline void expect_identical(const datasetlib::Dataset& got, const datasetlib::Dataset& want) {
    ASSERT_EQ(got.dimensions.size(), want.dimensions.size());
    for (std::size_t i = 0; i < got.dimensions.size(); ++i) {
        EXPECT_EQ(got.dimensions[i].name, want.dimensions[i].name);
        EXPECT_EQ(got.dimensions[i].length, want.dimensions[i].length) << got.dimensions[i].name;
    }
    auto same_attributes = [](const std::vector<datasetlib::Attribute>& a, const std::vector<datasetlib::Attribute>& b,
                              const std::string& where) {
        ASSERT_EQ(a.size(), b.size()) << where;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].name, b[k].name) << where;
            EXPECT_EQ(a[k].type, b[k].type) << where << " " << a[k].name;
            EXPECT_EQ(a[k].text, b[k].text) << where << " " << a[k].name;
            EXPECT_EQ(a[k].numbers, b[k].numbers) << where << " " << a[k].name;
        }
    };
    auto same_bits = [](const auto& a, const auto& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
    };
    ASSERT_EQ(got.variables.size(), want.variables.size());
    for (std::size_t i = 0; i < got.variables.size(); ++i) {
        const datasetlib::Variable& a = got.variables[i];
        const datasetlib::Variable& b = want.variables[i];
        ASSERT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type) << a.name;
        EXPECT_EQ(a.dims, b.dims) << a.name;
        EXPECT_EQ(a.data, b.data) << a.name;
        EXPECT_EQ(a.i32, b.i32) << a.name;
        EXPECT_EQ(a.i64, b.i64) << a.name;
        EXPECT_EQ(a.i8, b.i8) << a.name;
        EXPECT_EQ(a.text, b.text) << a.name;
        EXPECT_TRUE(same_bits(a.f32, b.f32)) << a.name;
        EXPECT_TRUE(same_bits(a.f64, b.f64)) << a.name;
        same_attributes(a.attributes, b.attributes, a.name);
    }
    same_attributes(got.attributes, want.attributes, "global");
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_EQ(got.counts.windows, want.counts.windows);
    EXPECT_EQ(got.counts.samples, want.counts.samples);
    EXPECT_EQ(got.counts.windows_after_gap, want.counts.windows_after_gap);
    EXPECT_EQ(got.counts.windows_back, want.counts.windows_back);
    EXPECT_EQ(got.counts.windows_without_panel, want.counts.windows_without_panel);
}

}  // namespace e2e
