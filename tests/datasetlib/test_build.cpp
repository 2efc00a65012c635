// The dataset builder on small written files: columns of the right lengths
// and values, fill values where a window lacks a step, attributes from the
// table, the header as attributes, and errors as ResuError.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"
#include "utilitylib/version.hpp"

namespace {

using namespace datasetlib;
using textfields::FixedText;

// Window 1 holds steps 1 and 3, window 2 only step 3 (3 points at 0.5 s each);
// window 2 starts 1.5 s after window 1.
void write_file(const std::string& path) {
    rwvelmorlib::reset_wspavelmor();
    textfields::TextWriter w;
    ASSERT_TRUE(w.create(path));
    const std::array<int, 7> sel{1, 0, 1, 0, 0, 0, 0};
    rwvelmorlib::wheavelmor(w, 7, "a title", "PROJ", "SCM", "C3", 3, "MAGNETIC", "l1.kff", "cal", 24, 3, 2007, 12, 5,
                            9, 10.0f, 3, 0.25f, 33, 0.5f, 0.125f, 12.5f, sel, 2, 2, "NORMAL", 2.0f, 0.25f, 10.0f, 20.0f);
    const std::vector<float> x{1, 2, 3}, y{4, 5, 6}, z{7, 8, 9};
    rwvelmorlib::wshevelmor(w, 1, 2639, 24, 3, 2007, 0, 12, 5, 9, 0, 0, "tag");
    rwvelmorlib::wspavelmor(w, sel, 1, 1, FixedText(8, "volts"), 0.5f, 3, 3, x, y, z);
    rwvelmorlib::wspavelmor(w, sel, 1, 3, FixedText(8, "field"), 0.5f, 2, 3, x, y, z);
    rwvelmorlib::wshevelmor(w, 2, 2639, 24, 3, 2007, 4, 12, 5, 10, 500, 0, "tag");
    rwvelmorlib::wspavelmor(w, sel, 2, 3, FixedText(8, "field"), 0.5f, 3, 3, z, y, x);
    rwvelmorlib::weofvelmor(w);
    w.close();
}

TEST(Build, ColumnsAttributesAndHeaderOfASmallFile) {
    test_common::ScratchDir dir("build");
    write_file(dir.str("a.resu"));
    const Dataset ds = build(dir.str("a.resu"), Provenance{"velmor_test a.resu", 0});

    ASSERT_NE(ds.dimension("time"), nullptr);
    EXPECT_EQ(ds.dimension("time")->length, 6u);
    EXPECT_EQ(ds.dimension("window")->length, 2u);
    EXPECT_EQ(ds.dimension("run"), nullptr);

    const Variable* t = ds.variable("time");
    ASSERT_NE(t, nullptr);
    const std::int64_t t0 = epoch_microseconds(2007, 3, 24, 12, 5, 9, 0, 0);
    const std::vector<std::int64_t> times{t0, t0 + 500000, t0 + 1000000, t0 + 1500000, t0 + 2000000, t0 + 2500000};
    EXPECT_EQ(t->i64, times);

    const Variable* v1 = ds.variable("volts_sensor");
    const Variable* b = ds.variable("b_sensor");
    ASSERT_TRUE(v1 && b);
    ASSERT_EQ(v1->f32.size(), 18u);
    ASSERT_EQ(b->f32.size(), 18u);
    const float F = layout::fill_value;
    // Window 2 has no step-1 panel: fill values.
    EXPECT_EQ(v1->f32, (std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9, F, F, F, F, F, F, F, F, F}));
    // Window 1's step-3 panel has two curves: z is fill.
    EXPECT_EQ(b->f32, (std::vector<float>{1, 4, F, 2, 5, F, 3, 6, F, 7, 4, 1, 8, 5, 2, 9, 6, 3}));
    EXPECT_EQ(ds.data_variables(), (std::vector<std::string>{"volts_sensor", "b_sensor"}));

    EXPECT_EQ(ds.variable("window_first_sample")->i64, (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(ds.variable("window_anomaly")->i32, (std::vector<std::int32_t>{0, 4}));
    EXPECT_EQ(ds.variable("window_start")->i64, (std::vector<std::int64_t>{t0, t0 + 1500000}));
    EXPECT_EQ(ds.variable("window_time_back")->i32, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(ds.attribute("time_goes_back")->text, "no");
    EXPECT_EQ(ds.variable("component")->text, (std::vector<std::string>{"x", "y", "z"}));

    // Attributes as the table gives them, the title from the first panel.
    ASSERT_NE(b->attribute("panel_title"), nullptr);
    EXPECT_EQ(b->attribute("panel_title")->text, "field");
    EXPECT_EQ(b->attribute("long_name")->text, layout::step(3)->long_name);
    // The data's extremes (fill values aside), the range of nT.
    EXPECT_EQ(b->attribute("SCALEMIN")->numbers, std::vector<double>{1});
    EXPECT_EQ(b->attribute("SCALEMAX")->numbers, std::vector<double>{9});
    EXPECT_EQ(b->attribute("VALIDMAX")->numbers, std::vector<double>{1.0e5});
    EXPECT_EQ(b->attribute("processing_step")->numbers, std::vector<double>{3});
    EXPECT_EQ(b->attribute("FIELDNAM")->text, layout::step(3)->fieldnam);
    EXPECT_EQ(b->storage.fill, true);
    EXPECT_EQ(ds.attribute("Data_type")->text, "L2>Level 2 calibrated waveforms");
    EXPECT_EQ(ds.attribute("resu_data_set_number")->numbers, std::vector<double>{7});
    EXPECT_EQ(ds.attribute("resu_spin_axis_ra_dec")->numbers, (std::vector<double>{10, 20}));
    EXPECT_EQ(ds.attribute("resu_geographic_lon_lat"), nullptr);
    EXPECT_EQ(ds.attribute("history")->text, "1970-01-01T00:00:00Z: velmor_test a.resu");
    EXPECT_EQ(ds.attribute("source")->text, "velmor_ORXscmwf result file a.resu");
    EXPECT_EQ(ds.attribute("Logical_file_id")->text, "a.resu");
    EXPECT_EQ(ds.attribute("Parents")->text, "a.resu, l1.kff");
    EXPECT_EQ(ds.attribute("Source_name")->text, "C3>PROJ spacecraft 3");
    EXPECT_EQ(ds.attribute("PI_name")->text, layout::user_placeholder);
    EXPECT_TRUE(ds.warnings.empty());
    EXPECT_EQ(ds.counts.windows, 2);
    EXPECT_EQ(ds.counts.samples, 6);

    // Every variable's column fills its dimensions (Epoch is time's column).
    for (const Variable& v : ds.variables) {
        std::size_t n = 1;
        for (const std::string& d : v.dims) n *= ds.dimension(d)->length;
        EXPECT_EQ(ds.values_of(v).size(), n) << v.name;
    }
    EXPECT_EQ(&ds.values_of(*ds.variable("Epoch")), ds.variable("time"));
    EXPECT_TRUE(ds.variable("Epoch")->i64.empty());
    // The window table's key: each window's first sample.
    EXPECT_EQ(ds.variable("window")->i64, ds.variable("window_start")->i64);
    EXPECT_EQ(ds.attribute("Data_version")->text, "1");
    EXPECT_EQ(ds.attribute("Software_version")->text, utilitylib::version);
}

TEST(Layout, SampleOffsetsAreRoundedToTheMicrosecondHalvesUp) {
    struct Case {
        float fe;
        std::int64_t i, us;
    };
    const Case cases[] = {
        {128.0f, 1, 7813},             // 7812.5: the half goes up
        {128.0f, 2, 15625},
        {128.0f, 3, 23438},            // 23437.5
        {300.0f, 1, 3333},             // 3333.33...
        {300.0f, 2, 6667},             // 6666.67
        {100.0f, 7, 70000},
        {128.0f, 2147483647, 16777215992188},   // 16777215992187.5, exact far beyond double's steps
        {0.1f, 1, 10000000},           // 9999999.85: 0.1 in single precision is 0.100000001490116...
        {2.0f, 3, 1500000},
        {1.0e-30f, 1, std::numeric_limits<std::int64_t>::max()},   // beyond int64: the largest
        {1.0e-30f, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(layout::sample_offset_us(c.i, c.fe), c.us) << c.fe << " Hz, sample " << c.i;
}

// The times of a run of samples carried from one to the next are those of
// each sample on its own: rates whose step is no whole number of
// microseconds, rates past the exact path (huge, tiny, subnormal, infinite,
// none), starts that saturate, runs from sample 0 and far out.
TEST(Layout, SampleTimesOfARunAreEachSamplesTime) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    const float rates[] = {128.0f, 300.0f, 0.1f,    3.3e-7f, 1.0e-30f, 1.0e30f, 1.0e-41f,
                           std::numeric_limits<float>::infinity(), 0.0f, -5.0f,
                           std::numeric_limits<float>::quiet_NaN(), 16.384f, 7.0e6f};
    const std::int64_t starts[] = {0, 1000000000000000LL, most - 20000, -5000};
    const std::int64_t firsts[] = {0, 1, 7, 511, 2147483000, 1LL << 40};
    for (const float fe : rates)
        for (const std::int64_t start : starts)
            for (const std::int64_t i0 : firsts) {
                std::vector<std::int64_t> got(600, -1);
                layout::sample_times_us(start, i0, fe, got);
                for (std::size_t k = 0; k < got.size(); ++k) {
                    const std::int64_t i = i0 + static_cast<std::int64_t>(k);
                    ASSERT_EQ(got[k], layout::sample_time_us(start, i, fe))
                        << fe << " Hz, start " << start << ", sample " << i;
                }
            }
}

TEST(Metadata, KeyValueLinesAndErrorsWithTheirLine) {
    test_common::ScratchDir dir("meta");
    test_common::spit(dir / "ok.txt", "# who\n\nPI_name = A. Person \n  Rules_of_use=free, with credit\n");
    const Metadata m = read_metadata(dir.str("ok.txt"));
    EXPECT_EQ(m, (Metadata{{"PI_name", "A. Person"}, {"Rules_of_use", "free, with credit"}}));
    const std::pair<const char*, const char*> bad[] = {
        {"PI_name = a\nPI = b\n", ":2: unknown key \"PI\" (the keys: PI_name, PI_affiliation, Mission_group, "
                                    "Acknowledgement, Rules_of_use, Data_version, Logical_source)"},
        // A Logical_source names files and a directory of the products tree: only what the core's own holds.
        {"Logical_source = C3_L2_SCM\n",
         ":1: Logical_source \"C3_L2_SCM\": a character other than lower-case letters, digits, \"-\" and \"_\""},
        {"Logical_source = ../c3_l2_scm\n",
         ":1: Logical_source \"../c3_l2_scm\": a character other than lower-case letters, digits, \"-\" and \"_\""},
        {"Logical_source = c3_scm\n",
         ":1: Logical_source \"c3_scm\": not parts joined by \"_\", at least three (source_datatype_descriptor)"},
        {"Logical_source = c3__l2_scm\n",
         ":1: Logical_source \"c3__l2_scm\": not parts joined by \"_\", at least three (source_datatype_descriptor)"},
        {"Logical_source = c3_l2_scm_\n",
         ":1: Logical_source \"c3_l2_scm_\": not parts joined by \"_\", at least three (source_datatype_descriptor)"},
        {"Data_version = 100\n", ":1: Data_version \"100\" is no whole number from 1 to 99"},
        {"Data_version = v2\n", ":1: Data_version \"v2\" is no whole number from 1 to 99"},
        {"\n\nPI_name\n", ":3: not a \"KEY = value\" line"},
        {"Mission_group =  \n", ":1: Mission_group has no value"},
        {"PI_name = a\nPI_name = b\n", ":2: PI_name given twice"},
    };
    for (const auto& [text, what] : bad) {
        test_common::spit(dir / "bad.txt", text);
        try {
            read_metadata(dir.str("bad.txt"));
            ADD_FAILURE() << "no error for " << text;
        } catch (const MetadataError& e) {
            EXPECT_EQ(std::string(e.what()), dir.str("bad.txt") + what);
        }
    }
    EXPECT_THROW(read_metadata(dir.str("none.txt")), MetadataError);
}

TEST(ProductName, DateVersionAndTimeOfDay) {
    struct Case {
        std::int64_t us;
        int version;
        bool time_of_day;
        const char* name;
    };
    const std::int64_t day = epoch_microseconds(2001, 9, 24, 0, 0, 0, 0, 0);
    const Case cases[] = {
        {day, 1, false, "c3_l2_scm_20010924_v01"},
        {day + 86399999999, 12, false, "c3_l2_scm_20010924_v12"},     // the last microsecond of the day
        {day + 86400000000, 99, false, "c3_l2_scm_20010925_v99"},
        {day + 36000500000, 1, true, "c3_l2_scm_20010924100000_v01"},  // the second the start falls in
        {-1, 1, true, "c3_l2_scm_19691231235959_v01"},                 // before 1970: the second before
    };
    for (const Case& c : cases) EXPECT_EQ(product_name("c3_l2_scm", c.us, c.version, c.time_of_day), c.name);
    EXPECT_EQ(logical_source("C3>PROJ spacecraft 3", "L2>Level 2", "SCM>search-coil magnetometer"), "c3_l2_scm");
    EXPECT_EQ(logical_source("Sat 1/b", "L1>x", "E_F"), "sat-1-b_l1_e-f");

    // The data's version: the option, else the metadata's, else 1; both and different: an error.
    const Metadata two{{"PI_name", "A"}, {"Data_version", "02"}};
    EXPECT_EQ(data_version({}, 0), 1);
    EXPECT_EQ(data_version(two, 0), 2);
    EXPECT_EQ(data_version(two, 2), 2);
    EXPECT_EQ(data_version({}, 7), 7);
    EXPECT_THROW(data_version(two, 3), MetadataError);
    EXPECT_THROW(data_version({}, 100), MetadataError);
}

TEST(Build, BadFilesAreResuErrorsAndUnfittingRunsMismatchErrors) {
    test_common::ScratchDir dir("build");
    test_common::spit(dir / "bad.resu", "hello\n");
    try {
        build(dir.str("bad.resu"), {});
        ADD_FAILURE() << "no error";
    } catch (const ResuError& e) {
        EXPECT_EQ(e.condition, ResuCondition::not_a_result_file);
        EXPECT_EQ(e.where_what().rfind(dir.str("bad.resu") + ":1: ", 0), 0u) << e.where_what();
    }
    // The window length of 3 cannot be stitched.
    write_file(dir.str("a.resu"));
    EXPECT_THROW(build_continuous(dir.str("a.resu"), dir.str("a.resu"), {}), MismatchError);
}

}  // namespace
