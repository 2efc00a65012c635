// List-directed reading of typed answers, and the interactive date and time
// entry that asks again until an answer is valid.
//
// Input: the answer lines. They are read as the run's dialogue reads them
// (two texts, then numbers), then again by the date and time entry.
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "textfields/io.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;
using textfields::IoStatus;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {
void check_status(IoStatus st) {
    if (st != IoStatus::ok && st != IoStatus::end_of_file && st != IoStatus::conversion_error &&
        st != IoStatus::format_error)
        FUZZ_FAIL();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all = fuzz::as_text(data, size);
    {
        // The dialogue's shape: paths as whole lines, then the numbers.
        static const textfields::Layout whole = textfields::Layout::parse("(A)");
        fuzz::MemoryLines src(all);
        FixedText p1(255), p2(255);
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, nbp = 0, level = 0;
        double sec = 0;
        float dur = 0, fdet = 0, fc = 0, fmin = 0, fmax = 0;
        IoStatus st = textfields::try_read(src, whole, p1);
        if (st == IoStatus::ok) st = textfields::try_read(src, whole, p2);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, year, month, day);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, hour, minute, sec);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, dur);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, nbp);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, fdet);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, fc);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, fmin, fmax);
        if (st == IoStatus::ok) st = textfields::try_read_free(src, level);
        check_status(st);
        if (p1.len() != 255 || p2.len() != 255) FUZZ_FAIL();
    }
    {
        // Every kind at once, arrays included, from the whole input.
        fuzz::MemoryLines src(all);
        int i = 0;
        float f = 0;
        double d = 0;
        bool b = false;
        FixedText t(16), t0(0);
        std::vector<float> fa(4);
        std::vector<FixedText> ta(2, FixedText(5));
        check_status(textfields::try_read_free(src, i, f, d, b, t, t0, std::span<float>(fa), std::span<FixedText>(ta)));
        if (t.len() != 16 || t0.len() != 0 || ta[0].len() != 5) FUZZ_FAIL();
    }
    fuzz::guarded([&] {
        // A panel selection typed as text, looked at over more or fewer
        // characters than it has and into fewer flags than panels.
        std::string_view rest;
        const std::string_view text = fuzz::first_line(all, rest);
        int sel[7], count = -1;
        for (int nchar : {static_cast<int>(text.size()), 64, 3}) {
            for (int n : {7, 9, 0}) {
                rw_kfflib::calpan(text, nchar, std::span<int>(sel, 7), n, count);
                if (count < 0 || count > 7) FUZZ_FAIL();
                for (int istep = 0; istep <= 8; ++istep) (void)rw_kfflib::endstep(istep, std::span<const int>(sel, 7), n);
            }
        }
    });
    fuzz::guarded([&] {
        // Asks again on every invalid answer; the end of the answers is fatal.
        fuzz::MemoryLines src(all);
        int iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0;
        utilitylib::read_date("date ?", iday, imonth, iyear, src);
        utilitylib::read_time("time ?", ih, im, is, src);
    });
    return 0;
}
