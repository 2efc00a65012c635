// Signal processing of one window: FFT and spectral helpers, calibration
// deconvolution, band filtering, spin-sine fit and removal, detrending and
// smoothing, element-wise array helpers and plane rotations.
//
// Every routine works in place on caller-owned arrays and keeps no state
// between calls. Arrays travel as spans with their element count `n` as a
// separate argument; a routine never touches more than min(n, span size)
// elements. Samples and spectra are stored in single precision; sums,
// products and trigonometric recurrences are carried in double precision
// and rounded on storage.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textfields/fixedtext.hpp"

namespace deconvolib {

// Gain function: complex antenna gain in V/nT of axis `ix` at frequency
// `f` >= 0 Hz, for the calibration file `pathfil` and the sampling
// frequency `fe`. The program passes gainantlib::gainant.
using GainFn = std::complex<float> (*)(float f, int ix, const textfields::FixedText& pathfil, float fe);

using Spectrum = std::span<std::complex<float>>;

// ------------------------------------------------------- FFT and helpers ---

// In-place radix-2 FFT, natural order in and out. isign = 1: forward,
// scaled by 1/n; any other value: inverse, unscaled. n < 1 changes nothing.
// n must be a power of two; any other n >= 1 stops the run (the butterflies
// would otherwise address elements beyond the window).
void fftpatn(Spectrum cx, int n, int isign);

// Trapezoidal apodisation: linear ramps over n/16 elements at both ends.
void apotrap(Spectrum cx, int n);

// Removes the means of the real and of the imaginary parts; returns them.
void centrac(Spectrum cx, int n, float& xmr, float& xmi);

// Removes the mean of a real array; returns it.
void centrar(std::span<float> x, int n, float& xm);

// Multiplies element i of a spectrum by exp(+i 2 pi f tau).
void coretar(Spectrum cx, int n, float fe, float tau);

// Zeroes every spectral element whose |frequency| lies outside [f1, f2].
void filtspe(Spectrum cx, int n, float df, float f1, float f2);

// Divides every spectral element by the antenna gain (conjugate gain for
// negative frequencies, df/10 for the zero frequency, floor 1.0e-6).
void corgain(Spectrum cx, int n, float df, float fe, GainFn gainf, int ix,
             const textfields::FixedText& pathfil);

// The gains corgain divides an n-point spectrum by. They depend only on n,
// df, fe, the axis, the gain function and the calibration file, so a run
// asks the gain function for them once per axis and keeps them here (the
// caller owns the cache; the routines still keep no state of their own).
class GainVector {
public:
    // The gains of the distinct frequencies of the spectrum, asked of gainf in
    // the order corgain asks them (so a stop of the look-up comes at the same
    // frequency); asked again only when an argument differs from the last call.
    std::span<const std::complex<float>> get(int n, float df, float fe, GainFn gainf, int ix,
                                             const textfields::FixedText& pathfil);

private:
    std::vector<std::complex<float>> g_;
    int n_ = -1, ix_ = 0;
    float df_ = 0.0f, fe_ = 0.0f;
    GainFn fn_ = nullptr;
    std::string path_;
};

// corgain with the gains of a GainVector: the same result, to the bit.
void corgain(Spectrum cx, int n, float df, float fe, GainFn gainf, int ix, const textfields::FixedText& pathfil,
             GainVector& gains);

// ------------------------------------------------------- deconvolution ---

// Volts to nT of one axis: mean removal, apodisation, FFT, gain division,
// delay correction, band [f1, f2], inverse FFT. cx is a work array of n.
void deconvo(std::span<float> x, Spectrum cx, int n, float f1, float f2, float fe, GainFn gainf, int ix,
             const textfields::FixedText& pathfil, float tau);
// Same, with the gains kept in `gains` from one window to the next.
void deconvo(std::span<float> x, Spectrum cx, int n, float f1, float f2, float fe, GainFn gainf, int ix,
             const textfields::FixedText& pathfil, float tau, GainVector& gains);

// Band-pass filter [f1, f2] of one waveform sampled every dt seconds;
// iapo = 1 applies the trapezoidal window first. cx is a work array of n.
void filtond(std::span<float> x, Spectrum cx, int n, float f1, float f2, float dt, int iapo);

// ------------------------------------------------------------ spin sine ---

// Amplitude and phase (degrees) of the spin-frequency sine over whole spin
// periods; prints one result line starting with `label` (full length).
void casinus(std::span<const float> x, int n, float fe, float fs, float& amp, float& pha, std::string_view label);

// Fits the spin sine over whole spin periods and subtracts it from all n
// samples; amp and pha (degrees) of the removed sine, 0 on failure.
void desinus(std::span<float> x, int n, float fe, float fs, float& amp, float& pha);

// Classic despin of the three axes in volts: centring, spin sine removal,
// perpendicular field estimate in nT and coarse depointing, all reported.
void despin_classic(std::span<float> x, std::span<float> y, std::span<float> z, int n, float fe, float fs,
                    float rfsx, float rfsy, float rfsz, float& phix, float& phiy, float& phiz, float& bpx,
                    float& bpy, float& bpz);

// --------------------------------------------------- trend and smoothing ---

// Removes from each axis its running mean over one period of ftr; the trends
// go to xtr, ytr, ztr; nlis receives the window length (0 when ftr is null).
void detrend(std::span<float> x, std::span<float> y, std::span<float> z, int n, float fe, float ftr,
             std::span<float> xtr, std::span<float> ytr, std::span<float> ztr, int& nlis);

// Running mean of window nlis, in place. ier: 0 done, 1 nlis > n/2, 2 nlis < 2.
void lissage(std::span<float> x, int n, int nlis, int& ier);

// xtr = smoothed copy of x, x = x - xtr (whatever ier).
void subtrend(std::span<float> x, std::span<float> xtr, int n, int nlis, int& ier);

// Element-wise helpers; the output may be one of the inputs.
void arrlin(std::span<const float> x, int n, float a, float b, std::span<float> y);     // y = a x + b
void arrsom(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y);  // y = x1 + x2
void arrdif(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y);  // y = x1 - x2
void arrpro(std::span<const float> x1, std::span<const float> x2, int n, std::span<float> y);  // y = x1 x2
void arrset(std::span<float> x, int n, float v);                                        // x = v
void arrgen(std::span<float> x, int n, float d);                                        // x(i) = i d

// ------------------------------------------------------------ rotations ---

// (u, v) <- (u cos t + v sin t, v cos t - u sin t), t = ang in degrees.
void rotapla(float& u, float& v, float ang);

// The same rotation sample by sample with an angle ph0 (degrees) that
// decreases at the spin rate 2 pi fs, sampled at fe.
void trotfix(std::span<float> x, std::span<float> y, int n, float fe, float fs, float ph0);

}  // namespace deconvolib
