// Routines of the calibration program: dialogue, run lifecycle, window
// reading, per-window chain, frame rotations, set-up and window loop.
#pragma once

#include <span>
#include <string_view>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "velmor_ORXscmwf/run_state.hpp"

namespace velmor {

// ------------------------------------------------------------- dialogue ---

// Asks the ten run parameters on standard output and reads them from
// standard input; the asked start goes into donpos and donposd.
void r_inpara_rts(FixedText& indata, FixedText& pathn1, FixedText& pathcal, float& fdet, float& fc, float& fmin,
                  float& fmax, int& nbp, float& dur, int& level, Donpos& donpos, double& donposd);

// ------------------------------------------------------------ lifecycle ---

// The whole run: banner, dialogue, existence check, set-up and loop, end.
[[noreturn]] void run(RunState& rs);

// Banner, dialogue, panel selection; false when the L1 file is missing
// (ierr is then 1).
bool start_up(RunState& rs);

// Releases the window arrays, writes the closing lines and the warning line,
// and stops with the status line of rs.ierr.
[[noreturn]] void end_of_run(RunState& rs);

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

// Reads the next window of nbp records into the arrays and returns its
// anomaly code in iano (texts in cano).
void r_window(textfields::TextReader& unit, std::span<FixedText> datim, std::span<double> sph, std::span<float> xfo,
              std::span<float> yfo, std::span<float> zfo, int nbp, const FixedText& dataformat, int iseq, int& iano,
              std::span<FixedText> cano, double& fecal, double& sigma, float& feread, WindowReaderState& st,
              DateFields& dtf);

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
int trunc_int(double v);

// Refuses, with a stop, window lengths and levels the chain cannot work with.
void check_parameters(int nbp, int level);

// Builds the calibration file path; refuses header names that would leave
// the calibration directory.
void build_pathfil(const FixedText& pathcal, const FixedText& mission, const FixedText& expename, int satnum,
                   FixedText& buff_int, FixedText& pathfil);

// The set-up and the window loop; comes back with rs.ierr set.
void run_setup_and_loop(RunState& rs);

// Window preparation, the result-file headers and the steps up to the level.
// Returns false when the window starts after the asked period (the loop ends).
bool process_window(RunState& rs);

}  // namespace velmor
