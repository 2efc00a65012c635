// Synthetic spinning-spacecraft search-coil data: a known field in the despun
// frame, turned into the volts of the three spinning sensors, written as an L1
// file in the KFF layout with its calibration file and the dialogue answers of
// a run on them.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace velmor_synth {

// One wave of the despun field: amp * cos(2 pi freq t + phase) on one axis.
struct Wave {
    double freq = 0;    // Hz
    double amp = 0;     // nT
    int comp = 0;       // 0 = X, 1 = Y, 2 = Z (Z is the spin axis)
    double phase = 0;   // degrees, at the first sample
};

// A polarised wave of the despun field, a known truth for wave analysis: its
// wave normal k = (sin t cos p, sin t sin p, cos t) from the polar angle t
// (degrees from Z, the spin axis) and the azimuth p (degrees from X towards
// Y); the field rotates in the plane perpendicular to k,
//   B(t) = amp * (e1 cos(w t + phase) + ell * e2 sin(w t + phase)),
// e1 = (cos t cos p, cos t sin p, -sin t), e2 = (-sin p, cos p, 0), e1 x e2 = k:
// amp is the semi-major axis, |ell| <= 1 the ratio of the axes, ell > 0 a
// rotation right-handed about k (from e1 towards e2), ell < 0 left-handed,
// ell = 0 linear along e1.
struct PolarWave {
    double freq = 0;    // Hz
    double amp = 0;     // nT
    double ell = 1;     // -1 .. 1
    double theta = 0;   // degrees
    double phi = 0;     // degrees
    double phase = 0;   // degrees, at the first sample
};

// Band-pass model of one sensor axis: gain * (i f/flo) / (1 + i f/flo) / (1 + i f/fhi).
struct AxisResponse {
    double gain = 0.5;   // V/nT in the pass band
    double flo = 1.0;    // Hz, high-pass corner
    double fhi = 400.0;  // Hz, low-pass corner
};

// A span of records (0-based, inclusive) of one file column (0 = X, 1 = Y, 2 = Z).
struct Stretch {
    int axis = 0;
    long long first = 0, last = 0;
};

struct BadPhase {
    long long record = 0;
    double value = 400.0;
};

enum class EndMarker { indexed, data, kestal, none };

struct Config {
    // files
    std::string l1_path = "synth.kff";
    std::string cal_dir = ".";
    std::string answers_path;           // empty: not written
    std::string answers_l1;             // paths written in the answers (default: the two above)
    std::string answers_cal;
    // header
    std::string mission = "SYNTHMIS";
    std::string satname = "SYNTHSAT";
    int satnum = 1;
    std::string expename = "SCM";
    std::string expemode = "NORMAL";
    std::string mea_type = "MAGNETIC WAVEFORM";
    std::string subtitle = "synthetic search-coil waveform";
    // time base
    int year = 2001, month = 9, day = 24, hour = 10, minute = 0;
    double second = 0.0;
    double fe = 128.0;                  // Hz
    long long nsamples = 8192;
    // spin
    double tspin = 4.0;                 // s
    double phase0 = 0.0;                // spin phase of the first sample, degrees
    float spinra = 0.0f, spinde = 90.0f;
    // field in the despun frame
    double bperp = 0.0;                 // nT, DC field perpendicular to the spin axis
    double bperp_angle = 0.0;           // degrees from despun X towards Y
    double baxis = 0.0;                 // nT, DC field along the spin axis
    std::vector<Wave> waves;
    std::vector<PolarWave> polar_waves;
    // field in GSE, turned into the despun frame (SR2: X the Sun's direction
    // projected on the spin plane) with the rotation at the middle of the file
    double bgse[3] = {0.0, 0.0, 0.0};   // nT, DC field
    std::vector<Wave> waves_gse;        // comp 0, 1, 2: GSE X, Y, Z
    double noise = 0.0;                 // nT, uniform noise in [-noise, noise] on each sensor axis
    // sensors
    AxisResponse resp[3] = {{0.50, 1.0, 400.0}, {0.55, 1.2, 350.0}, {0.45, 0.8, 450.0}};
    int ncal = 300;                     // calibration rows per axis
    // faults
    long long jump_at = -1;             // from this record on, time stamps moved by jump_dt
    double jump_dt = 0.0;
    long long repeat_at = -1;           // this record repeats the previous time stamp
    long long rate_at = -1;             // from this record on, the frequency column reads rate_fe
    double rate_fe = 0.0;
    long long datechange_at = -1;       // from this record on, the date is one day later
    std::vector<Stretch> saturate;      // column held at its value at `first`
    std::vector<Stretch> nullify;       // column set to 0
    std::vector<BadPhase> badphase;     // spin phase column replaced
    EndMarker end_marker = EndMarker::indexed;
    long long end_after = -1;           // marker (or end of file) after this many records; -1: all
    // answers
    int nbp = 2048;
    double fdet = 0.0, fc = 0.5, fmin = 0.0, fmax = 0.0;
    int level = 3;
    double answer_minutes = -1.0;       // -1: the generated duration
};

// Parses the command line (argv[1..]). Returns false with a message in `err`
// for a bad option; sets `help` when --help was asked.
bool parse_args(int argc, char** argv, Config& cfg, bool& help, std::string& err);
std::string usage();

// Path of the calibration file: <dir>/<mission>_<expename><satnum>.cal
std::string cal_file_path(const Config& cfg);

// Complex response of file column ix (0..2) at frequency f >= 0 Hz, V/nT.
std::complex<double> response(const AxisResponse& r, double f);

// A signal made of spectral lines: s(t) = sum Re(c_k exp(i 2 pi f_k t)), f_k >= 0,
// t in seconds from the first sample.
struct Line {
    double f;
    std::complex<double> c;
};
using Lines = std::vector<Line>;

// Rotation from GSE to the despun frame SR2 at the middle of the file, and
// the middle's time in seconds since 1970.
void sr2_from_gse(const Config& cfg, double m[3][3], double& unix_seconds);

// Adds the lines of a polarised wave to the three despun components b[0..2].
void polar_wave_lines(const PolarWave& w, Lines b[3]);

// The noise-free field seen by the three file columns (sensor axes as
// recorded), in nT, as spectral lines.
void sensor_lines(const Config& cfg, Lines out[3]);

// Value of a line signal at time t.
double eval_lines(const Lines& s, double t);

// Spin phase of sample i, degrees in [0, 360).
double spin_phase(const Config& cfg, long long i);

// Inverse of the sensor-to-spinning-frame matrix the calibration program
// applies, in double precision.
void ssl_to_sensor(double m[3][3]);

// Writes the L1 file, the calibration file and (when asked) the answers.
// Returns false with a message in err when a file cannot be written.
bool generate(const Config& cfg, std::string& err);

}  // namespace velmor_synth
