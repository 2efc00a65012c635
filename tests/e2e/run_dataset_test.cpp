// The dataset a run makes as it goes (velmor::DatasetSink) against the
// dataset of the result file the same run writes (datasetlib::build), on the
// generator's data at every level and with window faults: the same
// dimensions, variables, attributes, warnings and counts; times, window and
// frame tables exactly; the samples equal within the five digits of the file.
// Made with the samples as the file holds them, it is the file's dataset
// value for value and attribute for attribute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"
#include "test_common/support.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/dataset_sink.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "run_helpers.hpp"

namespace fs = std::filesystem;

namespace {

using e2e::expect_identical;
using e2e::request_of;

struct Case {
    const char* name;
    const char* synth;  // options of the generator
};

const Case cases[] = {
    {"level0", "--level 0 --fdet 0.3 --wave 3,1,x"},
    {"level1", "--level 1"},
    {"level2", "--level 2 --fdet 0.3"},
    {"level3", "--level 3 --noise 0.05"},
    {"level4", "--level 4 --wave 5,2,y"},
    {"level5", "--level 5 --fmin 0.5 --bperp 20,30"},
    {"level6", "--level 6 --bperp 20,30 --spinra 80 --spinde 60"},
    {"sorband6", "--mission SORBAND --level 6 --bperp 20,30"},
    // A gap, a rejected window (rate change), a flagged one (saturation), a
    // spin phase repaired, time going back.
    {"faults", "--level 4 --time-jump 700,3.0 --saturate x,1000,1270 --bad-phase 1400 --rate-change 1600,64"},
    {"time_back", "--level 3 --time-jump 900,-2.5"},
    {"end_marker", "--level 5 --end-marker data,900"},
};

bool within_text(float a, float b) {
    if (a == b) return true;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Five significant digits: half a unit of the fifth is at most 5e-5 of the value.
    return std::fabs(a - b) <= 5.0e-5f * std::max(std::fabs(a), std::fabs(b)) + 1.0e-30f;
}

void expect_same_attributes(const std::vector<datasetlib::Attribute>& got,
                            const std::vector<datasetlib::Attribute>& want, const std::string& where) {
    std::size_t k = 0;
    for (const datasetlib::Attribute& a : got) {
        if (a.name == "values_precision") {
            EXPECT_EQ(a.text, datasetlib::run_values_precision);
            continue;
        }
        ASSERT_LT(k, want.size()) << where << ": extra attribute " << a.name;
        const datasetlib::Attribute& b = want[k++];
        EXPECT_EQ(a.name, b.name) << where;
        EXPECT_EQ(a.type, b.type) << where << " " << a.name;
        EXPECT_EQ(a.text, b.text) << where << " " << a.name;
        ASSERT_EQ(a.numbers.size(), b.numbers.size()) << where << " " << a.name;
        const bool extreme = a.name == "SCALEMIN" || a.name == "SCALEMAX";
        for (std::size_t i = 0; i < a.numbers.size(); ++i) {
            if (extreme)
                EXPECT_TRUE(within_text(static_cast<float>(a.numbers[i]), static_cast<float>(b.numbers[i])))
                    << where << " " << a.name;
            else
                EXPECT_EQ(a.numbers[i], b.numbers[i]) << where << " " << a.name;
        }
    }
    EXPECT_EQ(k, want.size()) << where << ": attributes missing";
}

class RunDataset : public testing::TestWithParam<Case> {};

TEST_P(RunDataset, IsTheDatasetOfItsResultFileWithTheChainsOwnValues) {
    const Case& c = GetParam();
    const test_common::ScratchDir work(std::string("run_dataset_") + c.name);
    const std::string gen = "cd '" + work.str() + "' && '" + VELMOR_SYNTH + "' --out=" + work.str("l1.kff") +
                            " --caldir=" + work.str("cal") + " --answers=ans.txt --windows 8 --nbp 256 " +
                            "--wave 3,1,x --wave 7,0.5,z --noise 0.02 " + c.synth + " > /dev/null";
    ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
    const velmor::Request rq = request_of(work.path() / "ans.txt");

    velmor::ResuFileSink file(work.str("velmor.resu"));
    velmor::DatasetSink dataset;
    velmor::DatasetSink as_written(datasetlib::RunOptions{.as_written = true});
    velmor::Sink* sinks[] = {&file, &dataset, &as_written};
    const velmor::Outcome o = velmor::calibrate(rq, sinks);
    ASSERT_EQ(o.kind, velmor::Outcome::Kind::normal) << o.text;

    const datasetlib::Provenance prov{"test", 1700000000};
    const datasetlib::Dataset want = datasetlib::build(work.str("velmor.resu"), prov);
    const datasetlib::Dataset got = dataset.finish(work.str("velmor.resu"), prov);
    expect_identical(as_written.finish(work.str("velmor.resu"), prov), want);

    ASSERT_EQ(got.dimensions.size(), want.dimensions.size());
    for (std::size_t i = 0; i < got.dimensions.size(); ++i) {
        EXPECT_EQ(got.dimensions[i].name, want.dimensions[i].name);
        EXPECT_EQ(got.dimensions[i].length, want.dimensions[i].length) << got.dimensions[i].name;
    }
    ASSERT_EQ(got.variables.size(), want.variables.size());
    std::size_t data_values = 0, differing = 0;
    for (std::size_t i = 0; i < got.variables.size(); ++i) {
        const datasetlib::Variable& a = got.variables[i];
        const datasetlib::Variable& b = want.variables[i];
        ASSERT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type) << a.name;
        EXPECT_EQ(a.dims, b.dims) << a.name;
        EXPECT_EQ(a.data, b.data) << a.name;
        expect_same_attributes(a.attributes, b.attributes, a.name);
        EXPECT_EQ(a.i32, b.i32) << a.name;
        EXPECT_EQ(a.i64, b.i64) << a.name;  // the times among them
        EXPECT_EQ(a.text, b.text) << a.name;
        ASSERT_EQ(a.f32.size(), b.f32.size()) << a.name;
        const bool vector = b.dims.size() == 2 && b.dims[1] == "component";
        for (std::size_t k = 0; k < a.f32.size(); ++k) {
            // A vector turned into another frame mixes its components: each
            // within the text's digits of the largest of its sample.
            float scale = 0.0f;
            if (vector)
                for (std::size_t c = k - k % 3; c < k - k % 3 + 3; ++c) scale = std::max(scale, std::fabs(b.f32[c]));
            const bool near = vector && b.f32[k] != datasetlib::layout::fill_value
                                  ? std::fabs(a.f32[k] - b.f32[k]) <= 1.0e-4f * scale + 1.0e-30f
                                  : within_text(a.f32[k], b.f32[k]);
            if (!near) {
                ADD_FAILURE() << a.name << "[" << k << "]: " << a.f32[k] << " against " << b.f32[k];
                break;
            }
            if (a.data) ++data_values, differing += a.f32[k] != b.f32[k];
        }
        ASSERT_EQ(a.f64.size(), b.f64.size()) << a.name;
        for (std::size_t k = 0; k < a.f64.size(); ++k)
            EXPECT_NEAR(a.f64[k], b.f64[k], 1e-4 * std::max(1.0, std::fabs(b.f64[k]))) << a.name << "[" << k << "]";
    }
    // The chain's values, not the text's: most samples are not five-digit numbers.
    EXPECT_GT(data_values, 0u);
    EXPECT_GT(differing, data_values / 2);
    expect_same_attributes(got.attributes, want.attributes, "global");
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_EQ(got.counts.windows, want.counts.windows);
    EXPECT_EQ(dataset.windows(), want.counts.windows);
    EXPECT_EQ(got.counts.samples, want.counts.samples);
    EXPECT_EQ(got.counts.windows_after_gap, want.counts.windows_after_gap);
    EXPECT_EQ(got.counts.windows_back, want.counts.windows_back);
    EXPECT_EQ(got.counts.windows_without_panel, want.counts.windows_without_panel);
}

INSTANTIATE_TEST_SUITE_P(Levels, RunDataset, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
