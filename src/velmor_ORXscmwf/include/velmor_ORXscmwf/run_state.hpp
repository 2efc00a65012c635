// The state of one run of the calibration program: parameters, values of the
// L1 file, derived constants, window state and the window arrays. main owns
// the single RunState; every routine gets what it needs from it as arguments.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace velmor {

using textfields::FixedText;

// Asked start of the period: year, month, day, hour, minute.
struct Donpos {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Date and time fields of the most recent time-stamp decoding of the run
// (window reading and window preparation write them; the final warning line
// prints them). frac is the fraction of second, 0 for a stamp without one.
struct DateFields {
    int iyear = 0, imonth = 0, iday = 0, ih = 0, im = 0, is = 0;
    double frac = 0.0;
    // Seconds of the day, double precision.
    double seconds_of_day() const { return ih * 3600.0 + im * 60.0 + is + frac; }
};

// What the window reading keeps from one window to the next.
struct WindowReaderState {
    float fenpre = 0.0f;           // rate of the last window that passed the rate-change test
    FixedText line{255};           // last line read from the L1 file
};

// Number of window arrays, and their names in release order.
inline constexpr int n_window_arrays = 9;

// Largest window the program accepts to acquire. One sample costs about
// 120 bytes over the nine arrays, so this bounds the arrays near 500 MB; a
// larger window is refused as an allocation failure instead of letting the
// system kill the process when the memory is touched.
inline constexpr long long max_window_points = 4194304;  // 2^22

// The nine window arrays, acquired once per run.
struct WindowArrays {
    std::vector<FixedText> datim;  // time stamps, 29 characters
    std::vector<float> xfo, yfo, zfo;
    std::vector<float> xtr, ytr, ztr;
    std::vector<double> sph;       // spin phases, degrees
    std::vector<std::complex<float>> spe;
    // held[k] for k in acquisition order: datim, xfo, yfo, zfo, xtr, ytr, ztr, sph, spe
    std::array<bool, n_window_arrays> held{};
};

struct RunState {
    RunState();

    // --- run parameters (dialogue)
    FixedText indata{255};
    FixedText pathn1{255};
    FixedText pathcal{255};
    Donpos donpos;
    double donposd = 0.0;
    float dur = 0.0f;
    int nbp = 0;
    float fdet = 0.0f, fc = 0.0f, fmin = 0.0f, fmax = 0.0f;
    int level = 0;

    // --- window state
    int iseq = 0;
    int iano = 0;
    int nmiss = 0;
    double fecal = 0.0, sigma = 0.0;
    float feread = 0.0f;
    int ierr = 0;
    std::array<int, 7> iselpa{};
    FixedText com{255};
    std::array<FixedText, 23> cano;
    DateFields dtf;         // shared date and time fields
    int ims = 0, imicro = 0;  // start of the last window prepared
    int nJul00 = 0;
    int nlis = 0;

    // --- values of the L1 file
    FixedText fileid{32}, credate{32}, mission{32}, satname{32}, expename{32}, expemode{32}, mea_type{32},
        datalabel{32}, dataunits{32}, datacoord{32};
    int satnum = 0;
    int hdr_int17 = 0, hdr_int34 = 0;
    FixedText dataformat{64}, subtitle{64};
    int nbcon = 0;
    std::array<FixedText, 100> timecon;
    std::array<double, 100> spinper{};
    std::array<float, 100> spinra{}, spinde{};
    double secpo = 0.0;
    FixedText datimpo{29};
    float fepo = 0.0f;
    float sphpo = 0.0f;

    // --- derived run constants
    double secd1 = 0.0, secd2 = 0.0, tspin = 0.0;
    float fspin = 0.0f, fe = 0.0f, dt = 0.0f;
    float rfsx = 0.0f, rfsy = 0.0f, rfsz = 0.0f;
    float phafsx = 0.0f, phafsy = 0.0f, phafsz = 0.0f;
    FixedText pathfil{255};
    FixedText buff_int{12};
    int nbseq = 1;
    static constexpr int nbpan = 1;
    static constexpr int nbco = 3;

    // --- window arrays and reader state
    WindowArrays w;
    WindowReaderState wr;

    // --- the two files of the run
    textfields::TextReader l1;     // the L1 file ("unit" 1)
    textfields::TextWriter resu;   // velmor.resu
};

}  // namespace velmor
