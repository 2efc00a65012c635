// The result-file reader on arbitrary file contents: rheavelmor, then
// rseqvelmor window after window until the end of the file.
//
// Input: the result file itself.
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"

using textfields::FixedText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("resu");
    const std::string& path = file.write(fuzz::as_text(data, size));
    // One reader for all inputs, opened again on each: its read buffer is
    // then allocated once, not for every input.
    static textfields::TextReader unit;
    if (!unit.open(path)) FUZZ_FAIL();

    int ikds = 0, scnum = 0, iday = 0, imonth = 0, iyear = 0, ih = 0, im = 0, is = 0, nbp = 0, nlis = 0;
    int nbpan = 0, nbseq = 0;
    float dur = 0, fdet = 0, fc = 0, fmin = 0, fmax = 0, fe = 0, fspin = 0, ang1 = 0, ang2 = 0;
    FixedText title(255), project(80), experiment(20), scid(8), fieldnat(64), pathn1(255), pathcal(100);
    FixedText bitrate(32);
    // Room for five flags only: the reader must not store the sixth and seventh.
    std::vector<int> iselpa(5 + 2, -99);
    const std::span<int> flags(iselpa.data(), 5);
    if (!fuzz::guarded([&] {
            rwvelmorlib::rheavelmor(unit, ikds, title, project, experiment, scid, scnum, fieldnat, pathn1, pathcal,
                                    iday, imonth, iyear, ih, im, is, dur, nbp, fdet, nlis, fc, fmin, fmax, flags,
                                    nbpan, nbseq, bitrate, fe, fspin, ang1, ang2);
        }))
        return 0;
    if (iselpa[5] != -99 || iselpa[6] != -99) FUZZ_FAIL();

    // Arrays for at most 4 panels of 64 points; the header's panel count is
    // what the caller passes, as a reading program would.
    constexpr int npdim = 4, maxpts = 64;
    std::vector<float> val(3 * npdim * maxpts + 3, -1.0f);  // 3 guard values past the end
    std::vector<FixedText> titles(npdim, FixedText(64));
    std::vector<int> ncurv(npdim), npts(npdim), istep(npdim);
    std::vector<float> dtres(npdim);
    for (int iseq = 1; iseq <= 50; ++iseq) {
        int njul = 0, ims = 0, imicro = 0, igap = 0, iano = 0, ieof = -1;
        const std::span<float> v(val.data(), 3 * npdim * maxpts);
        const bool ok = fuzz::guarded([&] {
            rwvelmorlib::rseqvelmor(unit, iseq, njul, iday, imonth, iyear, ih, im, is, ims, imicro, v, npdim, nbpan,
                                    titles, ncurv, npts, dtres, istep, igap, iano, ieof);
        });
        for (size_t k = val.size() - 3; k < val.size(); ++k)
            if (val[k] != -1.0f) FUZZ_FAIL();
        if (!ok || ieof != 0) break;
        if (iseq == 1 && igap != 0) FUZZ_FAIL();
    }
    return 0;
}
