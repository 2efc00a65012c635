// Routines of the calibration program: dialogue, run lifecycle, window
// reading, per-window chain, frame rotations, set-up and window loop.
#pragma once

#include <memory>

#include <span>
#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "utilitylib/truncate.hpp"
#include "velmor_ORXscmwf/run_state.hpp"

namespace velmor {


struct Request;

// ------------------------------------------------------------- dialogue ---

// Asks the ten run parameters on standard output and reads them from
// standard input; the asked start goes into donpos and donposd.
void r_inpara_rts(FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc, float& fmin,
                  float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd);

// ------------------------------------------------------------ lifecycle ---

// The three lines the program starts with.
void banner();

// Banner, dialogue on standard input, panel selection; false when the L1
// file is missing (rs.ierr is then 1).
bool start_up(RunState& rs);
// The same with the answers of a request: the banner and the dialogue echoed
// with them (rq.dialogue), or taken silently.
bool start_up(RunState& rs, const Request& rq);
// What follows the dialogue: panel selection and the existence check.
bool after_dialogue(RunState& rs);

// The dialogue echoed on the console with the answers of a request, which
// fill `a` as the answers read fill it.
void echo_dialogue(const Request& rq, Answers& a);

// Releases the window arrays, writes the closing lines and the warning line;
// gives the status line of rs.ierr, the run's last line.
std::string_view end_of_run(RunState& rs);

// Hands the console text the engine's writers hold to the sinks (nothing
// without an engine).
void hand_console(RunState& rs);
// Hands the pending window to the sinks (its headers, and its panel when
// the chain reached it).
void hand_window(RunState& rs);

// The status line for a termination code (59 characters).
std::string_view status_text(int ierr);

// Releases every held window array, in the order datim, xfo, yfo, zfo, xtr,
// ytr, ztr, spe, sph; an array not held gives one line naming it. Returns
// false when a release failed.
bool release_window_arrays(WindowArrays& w);

// Acquires the nine window arrays with nbp elements and their initial values.
// Each failure writes its two lines and sets erralloc; returns false when any
// array could not be acquired.
bool acquire_window_arrays(WindowArrays& w, long long nbp, std::array<int, n_window_arrays>& erralloc);

// ----------------------------------------------------- window reading ---

// Length of the constant stretch at the end of v (in equal neighbour pairs)
// and flag = 1 when it reaches nmin.
void testsatura(std::span<const float> v, int n, int nmin, int& run, int& flag);

// Sampling-frequency estimate from the five first and five last intervals of
// the window (nbp >= 6). Writes the decoded fields into dtf.
void cal_rate(int iseq, std::span<const FixedText> datim, int nbp, double& fecal, double& sigma, DateFields& dtf);

// Reads the next window of nbp records of the L1 file, with its record
// format dataformat, into the arrays datim, sph, xfo, yfo, zfo of w. Reads
// win.iseq (1 marks the first window); writes the anomaly code win.iano
// (rwvelmorlib::Anomaly) and the texts win.cano, the rate estimate
// win.fecal, win.sigma, the rate read win.feread, the state kept between
// windows win.wr and the shared date fields win.dtf.
// feed: where the records are read ahead on a thread of their own
// (RecordFeed), made at the first window when worthwhile; null: read here.
void r_window(textfields::TextReader& unit, WindowArrays& w, int nbp, const FixedText& dataformat, WindowState& win,
              std::shared_ptr<RecordFeed>* feed = nullptr);

// The 23 anomaly texts, indexed from 0 (code 1 is element 0).
void fill_cano(std::span<FixedText> cano);

// ------------------------------------------------------------ rotations ---

// (x, y, z) <- (y, z, x) for every sample, after one console line.
void permut(std::span<float> x, std::span<float> y, std::span<float> z, int n);
// Sensor frame to the spinning SSL frame.
void orx_sensor_to_ssl(std::span<float> x, std::span<float> y, std::span<float> z, int n);
// Turns (x, y) of sample i by +(sph(i) + ph0) degrees about the spin axis.
void rot_to_fix(std::span<float> x, std::span<float> y, std::span<const double> sph, int n, float ph0);

// ------------------------------------------------ set-up, loop, chain ---

// A real truncated toward zero to an integer, held at the integer limits
// (a huge duration or a tiny detrend frequency must not wrap or crash).
using utilitylib::trunc_int;

// Refuses, with a stop, window lengths and levels the chain cannot work with.
void check_parameters(int nbp, int level);

// Builds the calibration file path; refuses header names that would leave
// the calibration directory.
void build_pathfil(const FixedText& pathcal, const FixedText& mission, const FixedText& expename, int satnum,
                   FixedText& buff_int, FixedText& pathfil);

// Set-up of a run: the checks of the answers, the L1 header, the window
// arrays, the constant data and the positioning, the frequencies and gains,
// the result file and the number of windows. False when the positioning
// falls outside the asked period (rs.ierr is then 2 or 3, and no result file
// is made).
bool set_up(RunState& rs);

// The window loop: reads, checks and processes windows until nbseq are
// written, the L1 file ends, or a window starts after the asked period; then
// ends the result file and closes both files (rs.ierr 0). The only code that
// moves the window number and sets the count of missing windows.
void window_loop(RunState& rs);

// What became of a window given to the chain.
enum class WindowOutcome {
    processed,  // its panels are written
    past_end,   // it starts after the asked period: nothing written, the loop ends
};

// The chain on one accepted window: window preparation (start fields, period
// check, spin-phase repair, band corrections), the result-file headers (the
// file header for window 1, into `header`), and the steps up to the level,
// the panel of the selected one kept in `result` (its spans point into w).
// result.iseq is set once the headers are made.
WindowOutcome process_window(const Answers& a, const L1Values& kff, const RunConstants& k, int iseq, int iano,
                             ChainBand& band, DateFields& dtf, WindowStart& start, WindowArrays& w,
                             rwvelmorlib::ResuHeader& header, WindowResult& result);
// The same on the parts of rs; a processed window is handed to the sinks.
WindowOutcome process_window(RunState& rs);

// The two halves of process_window. The preparation: the start fields of the
// window's first time stamp (into d and start) and the period check, whose
// past_end writes the two lines of the end. It reads nothing the windows
// before left, so the window loop makes it in window order while the chain
// of earlier windows still runs.
WindowOutcome prepare_window(const RunConstants& k, std::span<const FixedText> datim, DateFields& d,
                             WindowStart& start);
// The rest, on a prepared window: spin-phase repair, band corrections, the
// headers and the steps. What it carries to the next window is the band
// (corrected, and its gains asked, by the first window; the same values
// after it).
void chain_window(const Answers& a, const L1Values& kff, const RunConstants& k, int iseq, int iano, ChainBand& band,
                  const DateFields& d, const WindowStart& start, WindowArrays& w, rwvelmorlib::ResuHeader& header,
                  WindowResult& result);

}  // namespace velmor
