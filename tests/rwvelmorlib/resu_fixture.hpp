// Shared helpers of the result-file tests: a scratch directory per test, the
// whole file as lines, and a standard file header.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "test_common/support.hpp"
#include "textfields/process.hpp"

namespace resu_test {

using test_common::slurp;
using test_common::spit;
using test_common::split_lines;

// Values of a typical run, used for the file header.
struct HeaderValues {
    int ikds = 0;
    textfields::FixedText title{64, "Waveforms calibrated in the despun frame"};
    textfields::FixedText project{32, "MISSIONX"};
    textfields::FixedText experiment{32, "SCM"};
    textfields::FixedText scid{32, "C3"};
    int scnum = 3;
    textfields::FixedText fieldnat{32, "MAGNETIC WAVEFORM"};
    textfields::FixedText pathn1{255, "/data/l1/run_2007_03_24.kff"};
    textfields::FixedText pathcal{255, "/data/cal"};
    int iday = 24, imonth = 3, iyear = 2007, ih = 12, im = 5, is = 9;
    float dur = 10.0f;
    int nbp = 512;
    float fdet = 0.25f;
    int nlis = 33;
    float fc = 0.5f;
    float fmin = 0.125f, fmax = 12.5f;
    std::array<int, 7> iselpa{1, 0, 1, 0, 0, 1, 0};
    int nbpan = 3;
    int nbseq = 150;
    textfields::FixedText bitrate{32, "NORMAL MODE"};
    float fe = 128.0f;
    float fspin = 0.25f;
    float ang1 = 123.5f, ang2 = -62.25f;

    void write(textfields::TextWriter& w) const {
        rwvelmorlib::wheavelmor(w, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal, iday,
                                imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, iselpa, nbpan,
                                nbseq, bitrate, fe, fspin, ang1, ang2);
    }
};

// A scratch directory per test; stops and fatal conditions throw.
class ResuTest : public ::testing::Test {
protected:
    void SetUp() override {
        textfields::throw_on_exit();
        rwvelmorlib::reset_wspavelmor();
    }

    std::filesystem::path path(const std::string& name = "velmor.resu") const { return dir_ / name; }

    // Runs `body` on a freshly created result file, closes it, returns its lines.
    template <class F>
    std::vector<std::string> write_file(F&& body, const std::string& name = "velmor.resu") {
        {
            textfields::TextWriter w;
            EXPECT_TRUE(w.create(path(name).string()));
            body(w);
            w.close();
        }
        return split_lines(slurp(path(name)));
    }

    test_common::ScratchDir scratch_{"resu"};
    std::filesystem::path dir_ = scratch_.path();
};

}  // namespace resu_test
