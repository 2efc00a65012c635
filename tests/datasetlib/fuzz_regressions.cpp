// Inputs found by the fuzz targets (tools/fuzz) on which the dataset builder
// once went wrong.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"

namespace {

using namespace datasetlib;

// A level-5 file of one window of four SR2 samples `dt` seconds apart, with
// the spin axis given (spacecraft number below 5): the dataset then holds
// the frame table and the field in GSE and GSM.
void write_sr2_file(const std::string& path, float dt) {
    rwvelmorlib::reset_wspavelmor();
    textfields::TextWriter w;
    ASSERT_TRUE(w.create(path));
    const std::array<int, 7> sel{0, 0, 0, 0, 1, 0, 0};
    rwvelmorlib::wheavelmor(w, 7, "t", "PROJ", "SCM", "C3", 3, "MAGNETIC", "l1.kff", "cal", 24, 3, 2007, 12, 5, 9,
                            10.0f, 4, 0.25f, 33, 0.5f, 0.125f, 12.5f, sel, 1, 1, "NORMAL", 2.0f, 0.25f, 30.0f, 60.0f);
    const std::vector<float> x{1, 2, 3, 4}, y{4, 5, 6, 7}, z{7, 8, 9, 1};
    rwvelmorlib::wshevelmor(w, 1, 2639, 24, 3, 2007, 0, 12, 5, 9, 0, 0, "tag");
    rwvelmorlib::wspavelmor(w, sel, 1, 5, "field SR2", dt, 3, 4, x, y, z);
    rwvelmorlib::weofvelmor(w);
    w.close();
}

// A level-3 run of two 16-sample windows of `dt` seconds, 2 s apart, the
// first starting `second` seconds after 12:05.
void write_run(const std::string& path, float dt, int second) {
    rwvelmorlib::reset_wspavelmor();
    textfields::TextWriter w;
    ASSERT_TRUE(w.create(path));
    const std::array<int, 7> sel{0, 0, 1, 0, 0, 0, 0};
    rwvelmorlib::wheavelmor(w, 7, "t", "PROJ", "SCM", "C3", 3, "MAGNETIC", "l1.kff", "cal", 24, 3, 2007, 12, 5, 9,
                            10.0f, 16, 0.25f, 33, 0.5f, 0.125f, 12.5f, sel, 1, 2, "NORMAL", 2.0f, 0.25f, 30.0f, 60.0f);
    const std::vector<float> x(16, 1.0f);
    for (int k = 0; k < 2; ++k) {
        rwvelmorlib::wshevelmor(w, k + 1, 2639, 24, 3, 2007, 0, 12, 5, second + 2 * k, 0, 0, "tag");
        rwvelmorlib::wspavelmor(w, sel, k + 1, 3, "field", dt, 3, 16, x, x, x);
    }
    rwvelmorlib::weofvelmor(w);
    w.close();
}

}  // namespace

// A time step of 1e-31 s (accepted by the program's rules): the second
// between the runs' first windows is 1e31 samples (1.00000002e+31 with the
// step in single precision), more than a grid index holds. The stitch once
// converted that count to an integer regardless (undefined, and then
// reported as a wrong half-window offset); it is refused as such.
TEST(FuzzRegressionsDataset, TinyTimeStepOfTwoRunsIsMoreThanTheGridCounts) {
    test_common::ScratchDir dir("dataset_fuzz");
    write_run(dir.str("a.resu"), 1.0e-31f, 9);
    write_run(dir.str("b.resu"), 1.0e-31f, 10);
    try {
        build_continuous(dir.str("a.resu"), dir.str("b.resu"), Provenance{"velmor_test", 0}, Options{.strict = false});
        ADD_FAILURE() << "stitched";
    } catch (const MismatchError& e) {
        EXPECT_NE(std::string(e.what()).find("window 1 of " + dir.str("b.resu") + " starts 1.00000002e+31 samples after window 1 of " +
                                             dir.str("a.resu") + ": more than the sample grid can count"),
                  std::string::npos)
            << e.what();
    }
}

// A time step of 1e30 s (accepted by the program's rules) puts the frame
// rows' times beyond what int64 microseconds hold (some 292000 years): the
// decimal year of the field model once overflowed its int at such times and
// then counted years without end. The build ends, with the frames made.
TEST(FuzzRegressionsDataset, HugeTimeStepOfAnSr2PanelBuildsItsFrames) {
    test_common::ScratchDir dir("dataset_fuzz");
    write_sr2_file(dir.str("a.resu"), 1.0e30f);
    const Dataset ds = build(dir.str("a.resu"), Provenance{"velmor_test", 0}, Options{.strict = false});
    const Variable* ft = ds.variable("frame_time");
    const Variable* gse = ds.variable("b_gse");
    ASSERT_TRUE(ft && gse);
    ASSERT_FALSE(ft->i64.empty());
    // Beyond int64 microseconds: the last row's time holds the largest.
    EXPECT_EQ(ft->i64.back(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(gse->f32.size(), 12u);
    // Strict reading refuses such a step (more than a day per sample).
    EXPECT_THROW(build(dir.str("a.resu"), Provenance{"velmor_test", 0}), ResuError);
}

// A time step of 1e-39 s (a subnormal float, accepted by the program's
// rules) is a sampling rate beyond the largest float: the sample offsets at
// an infinite rate are 0 (the offset once took the mantissa of infinity, an
// undefined conversion).
TEST(FuzzRegressionsDataset, SubnormalTimeStepGivesSampleTimesAtTheWindowStart) {
    EXPECT_EQ(layout::sample_offset_us(5, std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(layout::sample_time_us(1000, 7, std::numeric_limits<float>::infinity()), 1000);
    test_common::ScratchDir dir("dataset_fuzz");
    write_run(dir.str("a.resu"), 1.0e-39f, 9);
    const Dataset ds = build(dir.str("a.resu"), Provenance{"velmor_test", 0}, Options{.strict = false});
    const Variable* t = ds.variable("time");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->i64.size(), 32u);
    const std::int64_t t0 = epoch_microseconds(2007, 3, 24, 12, 5, 9, 0, 0);
    EXPECT_EQ(t->i64[0], t0);
    EXPECT_EQ(t->i64[15], t0);
    EXPECT_EQ(t->i64[16], t0 + 2000000);
}
