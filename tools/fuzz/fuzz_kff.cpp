// The L1 file readers on arbitrary file contents: rkff_header, then
// read_kff_con_data, read_kff_posit and read_kff_ind_data in the order of a
// run, each starting where the one before stopped.
//
// Input: the first line holds the asked date-time "year month day hour
// minute seconds" (missing or unreadable numbers take a default); the rest
// is the L1 file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"

using textfields::FixedText;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

namespace {

struct Asked {
    int year = 2000, month = 9, day = 24, hour = 15, minute = 10;
    double seconds = 0.0;
};

Asked parse_asked(std::string_view line) {
    Asked a;
    std::string s(line.substr(0, 200));
    std::sscanf(s.c_str(), "%d %d %d %d %d %lf", &a.year, &a.month, &a.day, &a.hour, &a.minute, &a.seconds);
    return a;
}

// Time of day of a record's stamp, and whether it lies on the asked day.
bool on_day(const FixedText& stamp, const Asked& a, double& t) {
    int iy = 0, imo = 0, id = 0, ih = 0, im = 0, is = 0;
    double frac = 0.0;
    utilitylib::decode_datisos(stamp.view(), iy, imo, id, ih, im, is, frac);
    t = static_cast<double>(ih) * 3600.0 + static_cast<double>(im) * 60.0 + static_cast<double>(is) + frac;
    return iy == a.year && imo == a.month && id == a.day;
}

// Reads the file again from the start with the bulk reader and checks what
// the positioning found against every record before it: the found record is
// on the asked day at or after the asked time, and no record before it is.
// Files whose records the bulk reader refuses (it converts all six fields,
// the positioning three) are not checked.
void check_positioning(const std::string& path, const Asked& a, const FixedText& datimpo) {
    static textfields::TextReader unit;
    if (!unit.open(path)) FUZZ_FAIL();
    FixedText t32(32), dataformat(64), sub(64);
    int n1 = 0, n2 = 0, n3 = 0, nbcon = 0;
    std::vector<FixedText> timecon(100, FixedText(29));
    std::vector<double> spinper(100);
    std::vector<float> spinra(100), spinde(100);
    const double tasked = static_cast<double>(a.hour) * 3600.0 + static_cast<double>(a.minute) * 60.0 + a.seconds;
    constexpr int chunk = 64;
    std::vector<FixedText> times(chunk, FixedText(29));
    std::vector<float> fe(chunk), sph(chunk), comp(3 * chunk);
    bool found = false;
    const bool ended = fuzz::guarded([&] {
        rw_kfflib::rkff_header(unit, t32, t32, t32, t32, n1, t32, t32, t32, t32, t32, t32, n2, n3, dataformat, sub);
        rw_kfflib::read_kff_con_data(unit, nbcon, timecon, spinper, spinra, spinde);
        while (!found) {
            int nbvec = chunk;
            rw_kfflib::read_kff_ind_data(unit, nbvec, dataformat.trimmed(), times, fe, sph, comp);
            for (int k = 0; k < nbvec; ++k) {
                double t = 0.0;
                const bool day = on_day(times[static_cast<size_t>(k)], a, t);
                if (day && t >= tasked) {
                    // The first record at or after the asked time is the one found.
                    if (!(times[static_cast<size_t>(k)].view() == datimpo.view())) FUZZ_FAIL();
                    found = true;
                    break;
                }
            }
            if (nbvec < chunk) break;
        }
    });
    // The data read to its end without the record: the positioning found one
    // that is not there.
    if (ended && !found) FUZZ_FAIL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ScratchFile file("kff");
    std::string_view contents;
    const Asked a = parse_asked(fuzz::first_line(fuzz::as_text(data, size), contents));
    const std::string& path = file.write(contents);

    // One reader for all inputs, opened again on each: its read buffer is
    // then allocated once, not for every input.
    static textfields::TextReader unit;
    if (!unit.open(path)) FUZZ_FAIL();

    // Caller texts of several lengths: shorter and longer than the fields.
    FixedText fileid(32), credate(10), mission(32), satname(40), expename(32), expemode(32), mea_type(32);
    FixedText datalabel(32), dataunits(5), datacoord(32), dataformat(64), subtitle(80);
    int satnum = -1, ipar17 = -1, ipar34 = -1;
    if (!fuzz::guarded([&] {
            rw_kfflib::rkff_header(unit, fileid, credate, mission, satname, satnum, expename, expemode, mea_type,
                                   datalabel, dataunits, datacoord, ipar17, ipar34, dataformat, subtitle);
        }))
        return 0;
    if (fileid.len() != 32 || credate.len() != 10 || subtitle.len() != 80) FUZZ_FAIL();

    int nbcon = -1;
    std::vector<FixedText> timecon(100, FixedText(29));
    std::vector<double> spinper(100);
    std::vector<float> spinra(100), spinde(100);
    if (!fuzz::guarded([&] { rw_kfflib::read_kff_con_data(unit, nbcon, timecon, spinper, spinra, spinde); }))
        return 0;
    if (nbcon > 100) FUZZ_FAIL();  // 0 or less: no entries, by design

    double secpo = 0.0;
    FixedText datimpo(29);
    float fepo = 0.0f, sphpo = 0.0f;
    if (!fuzz::guarded([&] {
            rw_kfflib::read_kff_posit(unit, a.year, a.month, a.day, a.hour, a.minute, a.seconds, secpo, datimpo,
                                      fepo, sphpo, dataformat);
        }))
        return 0;

    // The record found is on the asked day at or after the asked time, and
    // the first such record of the file.
    {
        double t = 0.0;
        const double tasked =
            static_cast<double>(a.hour) * 3600.0 + static_cast<double>(a.minute) * 60.0 + a.seconds;
        if (!on_day(datimpo, a, t) || !(t >= tasked) || !(secpo == t)) FUZZ_FAIL();
        // The second reading of the whole file, on one input size in four
        // (it doubles the cost of an input).
        if (size % 4 == 0) check_positioning(path, a, datimpo);
    }

    // The record found is read again first.
    std::vector<FixedText> times(16, FixedText(29));
    std::vector<float> fe(16), sph(16), comp(48);
    int nbvec = 16;
    const bool ind_ok =
        fuzz::guarded([&] { rw_kfflib::read_kff_ind_data(unit, nbvec, dataformat, times, fe, sph, comp); });
    if (nbvec < 0 || nbvec > 16) FUZZ_FAIL();
    // The record the positioning found is the first one the bulk reader reads.
    if (ind_ok && nbvec >= 1) {
        if (!(times[0].view() == datimpo.view())) FUZZ_FAIL();
        if (std::memcmp(&fe[0], &fepo, sizeof fepo) != 0 || std::memcmp(&sph[0], &sphpo, sizeof sphpo) != 0)
            FUZZ_FAIL();
    }
    return 0;
}
