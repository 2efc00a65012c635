// The dataset handed to a sink block by block: put back together, it is the
// dataset built whole, for every block length, with variables met late
// (a step first held by a later window, the frame table from the first SR2
// window on), single files and stitched runs.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datasetlib/cdf.hpp"
#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"

namespace {

using namespace datasetlib;

bool along_time(const Variable& v) { return !v.dims.empty() && v.dims.front() == "time"; }

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Puts the blocks back together, checking their order and lengths as it goes.
struct Collect : Sink {
    std::size_t block_samples = 0;
    std::size_t next = 0;          // the first sample of the next block
    bool last_seen = false;        // a block shorter than block_samples came
    std::vector<Variable> along;   // the variables along time, values so far
    Dataset last_part;

    void block(Dataset&& part, std::size_t first, std::size_t count) override {
        EXPECT_FALSE(last_seen) << "a block after a short one";
        EXPECT_EQ(first, next);
        EXPECT_GT(count, 0u);
        if (count != block_samples) last_seen = true;
        next += count;
        std::size_t a = 0;
        for (const Variable& v : part.variables) {
            if (!along_time(v)) {
                EXPECT_EQ(v.size(), 0u) << v.name;
                continue;
            }
            const std::size_t per = v.dims.size() > 1 ? 3 : 1;
            // Epoch: time's values, under its name (its own vectors stay empty, as in the whole dataset).
            EXPECT_EQ(part.values_of(v).size(), per * count) << v.name;
            EXPECT_TRUE(v.same_as.empty() || v.size() == 0) << v.name;
            if (a == along.size()) {
                // Met first now: the fill value before.
                Variable w;
                w.name = v.name;
                w.f32.assign(per * first, layout::fill_value);
                EXPECT_TRUE(first == 0 || v.type == Type::float32) << v.name;
                along.push_back(std::move(w));
            }
            Variable& w = along[a++];
            EXPECT_EQ(w.name, v.name);
            append(w.f32, v.f32);
            append(w.f64, v.f64);
            append(w.i32, v.i32);
            append(w.i64, v.i64);
            append(w.text, v.text);
        }
        // The variables of a block begin with those of the one before.
        for (std::size_t k = 0; k < last_part.variables.size(); ++k) {
            ASSERT_LT(k, part.variables.size());
            EXPECT_EQ(part.variables[k].name, last_part.variables[k].name);
        }
        last_part = std::move(part);
    }

    // The streamed dataset with its values along time put back.
    Dataset whole(Dataset ds) const {
        std::size_t a = 0;
        for (Variable& v : ds.variables) {
            if (!along_time(v)) continue;
            EXPECT_EQ(v.size(), 0u) << v.name << ": values along time kept";
            if (a >= along.size()) break;
            EXPECT_EQ(along[a].name, v.name);
            v.f32 = along[a].f32;
            v.f64 = along[a].f64;
            v.i32 = along[a].i32;
            v.i64 = along[a].i64;
            v.text = along[a].text;
            ++a;
        }
        return ds;
    }
};

void expect_same(const Dataset& a, const Dataset& b, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(a.dimensions.size(), b.dimensions.size());
    for (std::size_t i = 0; i < a.dimensions.size(); ++i) {
        EXPECT_EQ(a.dimensions[i].name, b.dimensions[i].name);
        EXPECT_EQ(a.dimensions[i].length, b.dimensions[i].length) << a.dimensions[i].name;
    }
    ASSERT_EQ(a.variables.size(), b.variables.size());
    for (std::size_t k = 0; k < a.variables.size(); ++k) {
        const Variable &v = a.variables[k], &w = b.variables[k];
        EXPECT_EQ(v.name, w.name);
        EXPECT_EQ(v.dims, w.dims) << v.name;
        EXPECT_TRUE(v.f32 == w.f32 && v.f64 == w.f64 && v.i32 == w.i32 && v.i64 == w.i64 && v.text == w.text)
            << v.name;
        ASSERT_EQ(v.attributes.size(), w.attributes.size()) << v.name;
        for (std::size_t i = 0; i < v.attributes.size(); ++i) {
            EXPECT_EQ(v.attributes[i].name, w.attributes[i].name) << v.name;
            EXPECT_EQ(v.attributes[i].text, w.attributes[i].text) << v.name << " " << v.attributes[i].name;
            EXPECT_EQ(v.attributes[i].numbers, w.attributes[i].numbers) << v.name << " " << v.attributes[i].name;
        }
    }
    ASSERT_EQ(a.attributes.size(), b.attributes.size());
    for (std::size_t i = 0; i < a.attributes.size(); ++i) {
        EXPECT_EQ(a.attributes[i].name, b.attributes[i].name);
        EXPECT_EQ(a.attributes[i].text, b.attributes[i].text) << a.attributes[i].name;
    }
    EXPECT_EQ(a.warnings, b.warnings);
    EXPECT_EQ(a.counts.samples, b.counts.samples);
    EXPECT_EQ(a.counts.windows, b.counts.windows);
    EXPECT_EQ(a.counts.fill_samples, b.counts.fill_samples);
}

// A run of windows of 16 samples 0.25 s apart, one every `every` seconds
// from `second` s after 12:05:00, with the spin axis given, each with panels
// of steps 3 and 5; curves[k]: the curves of window k's step-5 panel (the
// frame table begins with the first window of three).
void write_run(const std::string& path, int second, int every, const std::vector<int>& curves) {
    rwvelmorlib::reset_wspavelmor();
    textfields::TextWriter w;
    ASSERT_TRUE(w.create(path));
    const std::array<int, 7> sel{0, 0, 1, 0, 1, 0, 0};
    rwvelmorlib::wheavelmor(w, 7, "t", "PROJ", "SCM", "C3", 3, "MAGNETIC", "l1.kff", "cal", 24, 3, 2007, 12, 5, 9,
                            10.0f, 16, 0.25f, 33, 0.5f, 0.125f, 4.0f, sel, 2, static_cast<int>(curves.size()),
                            "NORMAL", 4.0f, 0.25f, 30.0f, 60.0f);
    for (std::size_t k = 0; k < curves.size(); ++k) {
        const int n = static_cast<int>(k) + 1;
        const int s = second + every * n - every;
        rwvelmorlib::wshevelmor(w, n, 2639, 24, 3, 2007, 0, 12, 5 + s / 60, s % 60, 0, 0, "tag");
        std::vector<float> x(16), y(16), z(16);
        for (int i = 0; i < 16; ++i) {
            x[static_cast<std::size_t>(i)] = static_cast<float>(n * 100 + i);
            y[static_cast<std::size_t>(i)] = static_cast<float>(-n * 10 - i) * 0.5f;
            z[static_cast<std::size_t>(i)] = static_cast<float>(i % 5) - 2.0f;
        }
        rwvelmorlib::wspavelmor(w, sel, n, 3, "field", 0.25f, 3, 16, x, y, z);
        rwvelmorlib::wspavelmor(w, sel, n, 5, "field SR2", 0.25f, curves[k], 16, z, x, y);
    }
    rwvelmorlib::weofvelmor(w);
    w.close();
}

TEST(Stream, BlocksPutBackTogetherAreTheDatasetBuiltWhole) {
    test_common::ScratchDir dir("stream");
    // The frame table and the field in GSE and GSM from window 3 on.
    write_run(dir.str("late.resu"), 9, 4, {2, 2, 3, 2, 3});
    write_run(dir.str("a.resu"), 9, 4, {3, 3, 3, 3, 3});
    write_run(dir.str("b.resu"), 11, 4, {3, 3, 3, 3});
    std::vector<std::string> files{dir.str("late.resu"), dir.str("a.resu")};
    for (const char* c : {"level1", "level4", "level5", "rejections", "level0_full_chain"})
        files.push_back(std::string(VELMOR_SOURCE_DIR) + "/tests/e2e/cases/" + c + "/expected/resu");
    const Provenance prov{"velmor_test", 0};
    for (const std::size_t block : {std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{50}, std::size_t{4096}}) {
        const Options opt{.block_samples = block};
        for (const std::string& f : files) {
            Collect c;
            c.block_samples = block;
            try {
                const Dataset streamed = build(f, prov, opt, c);
                expect_same(build(f, prov), c.whole(streamed), f + ", blocks of " + std::to_string(block));
            } catch (const ResuError& e) {
                FAIL() << e.where_what();
            }
        }
        Collect c;
        c.block_samples = block;
        const Dataset streamed = build_continuous(dir.str("a.resu"), dir.str("b.resu"), prov, opt, c);
        const Dataset whole = build_continuous(dir.str("a.resu"), dir.str("b.resu"), prov);
        ASSERT_NE(whole.variable("b_gse"), nullptr);
        expect_same(whole, c.whole(streamed), "stitched, blocks of " + std::to_string(block));
    }
    // The late file holds what the test is for: variables met after the first samples.
    const Dataset late = build(dir.str("late.resu"), prov);
    ASSERT_NE(late.variable("b_gse"), nullptr);
    EXPECT_EQ(late.variable("b_gse")->f32.front(), layout::fill_value);
}

// What the sink throws ends the build and comes out of it.
TEST(Stream, WhatTheSinkThrowsComesOut) {
    test_common::ScratchDir dir("stream");
    write_run(dir.str("a.resu"), 9, 4, {3, 3, 3});
    struct Refuse : Sink {
        void block(Dataset&&, std::size_t, std::size_t) override { throw std::runtime_error("disk full"); }
    } refuse;
    EXPECT_THROW(build(dir.str("a.resu"), Provenance{"velmor_test", 0}, Options{.block_samples = 16}, refuse),
                 std::runtime_error);
}

std::vector<char> bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The CDF face written block by block is the file written from the dataset
// built whole; a variable met late (the field in GSE and GSM from window 3
// on) has its fill values written before its first block, so its values
// records lie elsewhere in the file: the same size, the same index of records.
TEST(Stream, CdfStreamedIsTheCdfWrittenWhole) {
    test_common::ScratchDir dir("cdf_stream");
    write_run(dir.str("late.resu"), 9, 4, {2, 2, 3, 2, 3});
    std::vector<std::string> files{dir.str("late.resu")};
    for (const char* c : {"level1", "level5", "rejections"})
        files.push_back(std::string(VELMOR_SOURCE_DIR) + "/tests/e2e/cases/" + c + "/expected/resu");
    const Provenance prov{"velmor_test", 0};
    for (const std::size_t block : {std::size_t{3}, std::size_t{50}}) {
        CdfOptions opt;
        opt.block_records = block;
        for (const std::string& f : files) {
            SCOPED_TRACE(f + ", blocks of " + std::to_string(block));
            CdfStream out(dir.str("streamed.cdf"), opt);
            const Dataset streamed = build(f, prov, Options{.block_samples = block}, out);
            const std::vector<std::string> said = out.finish(streamed);
            const Dataset whole = build(f, prov);
            EXPECT_EQ(write_cdf(whole, dir.str("whole.cdf"), opt), said);
            const std::vector<char> a = bytes(dir.str("streamed.cdf")), b = bytes(dir.str("whole.cdf"));
            ASSERT_GT(a.size(), 1000u);
            const Variable* late = whole.variable("b_gse");
            std::size_t first_value = 0;   // sample of the late variable's first value
            while (late && first_value < late->f32.size() / 3 && late->f32[3 * first_value] == layout::fill_value)
                ++first_value;
            if (late && first_value >= block) {
                EXPECT_EQ(a.size(), b.size());
                EXPECT_FALSE(a == b) << "the late variable's records were expected elsewhere";
                continue;
            }
            std::size_t at = 0;
            while (at < std::min(a.size(), b.size()) && a[at] == b[at]) ++at;
            EXPECT_TRUE(a == b) << a.size() << " bytes streamed, " << b.size() << " written whole, differing from byte "
                                << at;
        }
    }
}

}  // namespace
