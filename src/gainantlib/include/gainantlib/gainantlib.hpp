// Calibration tables of the three search-coil axes: the calibration file
// reader and the complex antenna gain at any frequency.
#pragma once

#include <complex>
#include <memory>
#include <span>
#include <string_view>

#include "textfields/fixedtext.hpp"

namespace gainantlib {

// Table limits: three axis sections (1 = X, 2 = Y, 3 = Z), 1000 rows each.
inline constexpr int maxaxis = 3;
inline constexpr int maxrow = 1000;
// Element count of one table (freq, preal or pimag). Element (ix, i), with
// ix = 1..3 and i = 1..1000, lives at index (ix - 1) * maxrow + (i - 1):
// the rows of one axis are contiguous.
inline constexpr int table_size = maxaxis * maxrow;

// Calibration setup of the run, written by initcal: the calibration
// directory (255 characters, blank-padded) and the file channel number.
extern textfields::FixedText pathcal_char;
extern int pathcal_num;

// The calibration of one run: what initcal records and the tables gainant
// loads. Outside a CalibrationScope the routines use the process's own
// (pathcal_char and pathcal_num above); an engine gives each run its own
// through a scope on the threads that run it, so that runs side by side
// share nothing.
class Calibration {
public:
    Calibration();
    ~Calibration();
    Calibration(const Calibration&) = delete;
    Calibration& operator=(const Calibration&) = delete;

    textfields::FixedText pathcal_char{255};
    int pathcal_num = 0;
    struct Tables;
    std::unique_ptr<Tables> tables;
};

// initcal and gainant on the calling thread use `c` for the scope's lifetime.
class CalibrationScope {
public:
    explicit CalibrationScope(Calibration& c);
    ~CalibrationScope();
    CalibrationScope(const CalibrationScope&) = delete;
    CalibrationScope& operator=(const CalibrationScope&) = delete;

private:
    Calibration* outer_;
};

// Records the calibration channel and directory, and reports the directory.
// A directory longer than 255 characters stops the run.
void initcal(int num, std::string_view dir);

// Reads the calibration file `path` into the tables: ncal (3 elements) gets
// the row count of each axis, freq / preal / pimag (table_size elements each,
// layout above) the frequency and the real and imaginary gain of each row.
// Returns only when the whole file was read; every failure stops the run.
void r_califile(std::string_view path, std::span<int> ncal, std::span<float> freq, std::span<float> preal,
                std::span<float> pimag);

// Complex gain in V/nT of axis ix (1 = X, 2 = Y, 3 = Z) at frequency f (Hz),
// interpolated in the calibration file pathfil, for the sampling frequency fe
// (Hz). The file is loaded on the first call and again only when pathfil
// changes; the tables are kept for the rest of the run.
std::complex<float> gainant(float f, int ix, const textfields::FixedText& pathfil, float fe);

// Modulus and phase (degrees, in (-180, 180]) of a complex gain.
void modpha(std::complex<float> c, float& modulus, float& phase);

}  // namespace gainantlib
