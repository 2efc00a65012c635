// Inputs found by the fuzz targets (tools/fuzz) on which the record decoder
// once went wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"

namespace {

using textfields::FixedText;
using textfields::IoStatus;

// Items after the sixth field are not looked at: a record is read the same
// whether the format ends there or goes on (here with a new line, which a
// one-line record cannot give). That holds for every record line, also
// those that leave the column fast path: a value out of the single-precision
// range (1E99 reads as infinity) and a time stamp text of another length.
TEST(FuzzRegressionsRecord, ItemsAfterTheSixthFieldDoNotChangeARecord) {
    textfields::throw_on_exit();
    const std::string line =
        "2000-09-24T15:10:00.0000000Z   128.000    0.703   0.291342       1E99   0.265503";
    const float inf = std::numeric_limits<float>::infinity();
    for (const char* tail : {"", ",/", "/,I3", ",:,'x'", ",'x'", ",2(/)"}) {
        const std::string fmt = std::string("(A29,F9.3,F9.3,3F11.6") + tail + ")";
        SCOPED_TRACE(fmt);
        const rw_kfflib::RecordLayout& rl = rw_kfflib::record_layout(fmt, "test file");
        for (int len : {29, 12}) {
            SCOPED_TRACE(len);
            FixedText d(len);
            float fe = 0, x = 0, y = 0, z = 0;
            double sph = 0;
            const IoStatus st = rw_kfflib::decode_record(rl, line, d, fe, sph, x, y, z);
            EXPECT_EQ(st, IoStatus::ok);
            if (st != IoStatus::ok) continue;
            EXPECT_EQ(fe, 128.0f);
            EXPECT_EQ(sph, 0.703);
            EXPECT_EQ(x, 0.291342f);
            EXPECT_EQ(y, inf);
            EXPECT_EQ(z, 0.265503f);
            // A text shorter than the field takes its rightmost columns.
            EXPECT_EQ(d.view(), len == 29 ? line.substr(0, 29) : line.substr(17, 12));
        }
    }
}

}  // namespace
