// The state of one run of the calibration program, in parts: the answers,
// the values of the L1 file, the constants derived at set-up, the current
// window, and the window arrays. main owns the single RunState; the routines
// take the parts they read (const) and write.
#pragma once

#include <memory>

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "velmor_ORXscmwf/sinks.hpp"

namespace velmor {

class RecordFeed;   // record_feed.hpp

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
    bool read_here = false;        // the records cannot be read ahead (no thread could be made)
    int chain_threads = 1;         // threads of the chain the decoding keeps pace with (the window loop's)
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

// The ten answers of the dialogue, as read (not changed after it).
struct Answers {
    FixedText indata{255};   // summary line of the numeric answers
    FixedText pathn1{255};   // L1 file
    FixedText pathcal{255};  // calibration directory
    Donpos donpos;           // asked start, without its seconds
    double donposd = 0.0;    // seconds of the asked start
    float dur = 0.0f;        // duration, minutes
    int nbp = 0;             // points of a window
    float fdet = 0.0f, fc = 0.0f, fmin = 0.0f, fmax = 0.0f;
    int level = 0;
};

// Values of the L1 file: its header, its constant data and the record found
// by the positioning.
struct L1Values {
    rw_kfflib::KffHeader hdr;
    int nbcon = 0;
    std::array<FixedText, 100> timecon;
    std::array<double, 100> spinper{};
    std::array<float, 100> spinra{}, spinde{};
    double secpo = 0.0;
    FixedText datimpo{29};
    float fepo = 0.0f;
    float sphpo = 0.0f;

    L1Values();
};

// Constants of the run derived at start-up and set-up.
struct RunConstants {
    std::array<int, 7> iselpa{};        // panel selection, from the level
    double secd1 = 0.0, secd2 = 0.0;    // asked period, seconds of the day
    double tspin = 0.0;
    float fspin = 0.0f, fe = 0.0f, dt = 0.0f;
    float rfsx = 0.0f, rfsy = 0.0f, rfsz = 0.0f;        // gains at the spin frequency
    float phafsx = 0.0f, phafsy = 0.0f, phafsz = 0.0f;
    FixedText pathfil{255};             // calibration file
    FixedText buff_int{12};
    int nbseq = 1;                      // windows asked
    static constexpr int nbpan = 1;
    static constexpr int nbco = 3;
};

// The frequency parameters of the chain: the answers, corrected against the
// sampling frequency by the first window that reaches the chain, and the
// detrend length derived from them.
// The gains of the deconvolution sit beside them: they depend only on nbp,
// fe, the axis and the calibration file, so the first window that is
// deconvolved asks the look-up for them and the later ones reuse them.
struct ChainBand {
    float fc = 0.0f, fmin = 0.0f, fmax = 0.0f;
    int nlis = 0;
    std::array<deconvolib::GainVector, 3> gains;  // axes x, y, z
};

// Start of the last window prepared by the chain.
struct WindowStart {
    int ims = 0, imicro = 0;  // milliseconds and microseconds of the first time stamp
    int nJul00 = 0;           // days since 1 January 2000
};

// The current window: its number and what its reading and preparation leave.
struct WindowState {
    int iseq = 0;     // number of the current window; moved by the window loop only
    int nmiss = 0;    // windows asked and not written; set by the window loop only
    int iano = 0;     // anomaly code of the last window read
    double fecal = 0.0, sigma = 0.0;    // rate estimate of the last window read
    float feread = 0.0f;                // rate read from the records
    std::array<FixedText, 23> cano;     // anomaly texts
    WindowReaderState wr;
    DateFields dtf;                     // shared date and time fields
    WindowStart start;
    ChainBand band;

    WindowState();
};

struct RunState {
    Answers answers;
    L1Values kff;
    RunConstants consts;
    WindowState win;
    WindowArrays w;                // the window arrays, acquired once per run
    int ierr = 0;                  // termination code of the status line
    int workers = 0;               // threads of the chain asked (Request::workers)
    bool writes_text = true;       // Request::writes_text

    // --- the two files of the run
    textfields::TextReader l1;     // the L1 file ("unit" 1)
    // Its records read ahead (record_feed.hpp), after l1 so that it stops before l1 goes.
    std::shared_ptr<RecordFeed> feed;
    textfields::TextWriter resu;   // velmor.resu, when the run writes it itself (no sinks)

    // --- what the run hands over
    std::vector<Sink*> sinks;      // empty: velmor.resu through own_file
    ResuFileSink own_file{resu, "velmor.resu"};
    rwvelmorlib::ResuHeader header;  // the file header, made by window 1
    // The window the chain is on: iseq not 0 once its headers are made, until
    // it is handed over.
    WindowResult pending;
    // The engine's console writers, handed to the sinks before each window
    // (null: the console is the process's own).
    textfields::TextWriter* console_out = nullptr;
    textfields::TextWriter* console_err = nullptr;

    // The sinks, or own_file.
    std::span<Sink* const> outlets() {
        if (!sinks.empty()) return sinks;
        own_outlet = &own_file;
        return std::span<Sink* const>(&own_outlet, 1);
    }
    Sink* own_outlet = nullptr;
};

}  // namespace velmor
