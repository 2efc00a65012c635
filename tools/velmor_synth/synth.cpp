#include "synth.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "framelib/frames.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"
#include "utilitylib/command.hpp"
#include "utilitylib/dates.hpp"
#include "utilitylib/random.hpp"

namespace velmor_synth {

using textfields::FixedText;
using textfields::Layout;
using textfields::TextWriter;

namespace {

constexpr double pi = 3.14159265358979323846;

// ----------------------------------------------------------- options ---

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> v;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    v.push_back(cur);
    return v;
}

bool to_double(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v);
}

bool to_ll(const std::string& s, long long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtoll(s.c_str(), &end, 10);
    return end && *end == '\0';
}

bool to_int(const std::string& s, int& v) {
    long long l;
    if (!to_ll(s, l) || l < -2147483647LL || l > 2147483647LL) return false;
    v = static_cast<int>(l);
    return true;
}

bool to_axis(const std::string& s, int& a) {
    if (s == "x" || s == "X") a = 0;
    else if (s == "y" || s == "Y") a = 1;
    else if (s == "z" || s == "Z") a = 2;
    else return false;
    return true;
}

// The first sample's time, any ISO 8601 form the commands take; the
// generator's day counts start in 1950.
bool parse_iso(const std::string& s, Config& c, std::string& err) {
    std::string why;
    const auto t = utilitylib::parse_iso8601(s, &why);
    if (t && t->year < 1950) why = "the year is before 1950";
    if (!t || t->year < 1950) {
        err = utilitylib::iso8601_refusal("--start", s, why);
        return false;
    }
    c.year = t->year, c.month = t->month, c.day = t->day, c.hour = t->hour, c.minute = t->minute;
    // The seconds read as one decimal number, as typed (55.3 is the double nearest 55.3).
    c.second = std::strtod((std::to_string(t->second) + "." + (t->digits.empty() ? "0" : t->digits)).c_str(), nullptr);
    return true;
}

}  // namespace

std::string usage() {
    return R"(usage: velmor_synth [options]
Writes a synthetic L1 file (KFF layout) of a spinning spacecraft's three
search-coil sensors, the matching calibration file <caldir>/<mission>_<expename><satnum>.cal
and, with --answers, the ten dialogue answers of a calibration run on them.

Files
  --out FILE              L1 file to write (default synth.kff)
  --caldir DIR            calibration directory, created if missing (default .)
  --answers FILE          write the dialogue answers to FILE
  --answers-l1 PATH       L1 path written in the answers (default: --out)
  --answers-cal DIR       calibration directory written in the answers (default: --caldir)
Header
  --mission NAME          (default SYNTHMIS; SORBAND: spin axis along sensor X)
  --satname NAME --satnum N --expename NAME --expemode TEXT --subtitle TEXT
Time base and spin
  --start ISO             first sample, ISO 8601 UTC: YYYY-MM-DDThh:mm[:ss[.ffffff]][Z|+00:00]
                          (default 2001-09-24T10:00:00Z)
  --fe HZ                 sampling frequency (default 128)
  --nsamples N            number of records (default 8192)
  --seconds S             duration instead of --nsamples
  --windows K             K windows of --nbp records instead of --nsamples
  --tspin S               spin period (default 4)
  --phase0 DEG            spin phase of the first sample (default 0)
  --spinra DEG --spinde DEG   spin axis direction written in the constant data (0, 90)
Field in the despun frame SR2 (Z = spin axis, X = the Sun's direction projected on
the spin plane, the reference of the spin phase)
  --bperp NT[,ANGLE]      DC field perpendicular to the spin axis, ANGLE from X towards Y
  --baxis NT              DC field along the spin axis
  --wave F,AMP,COMP[,PH]  wave of F Hz, AMP nT, on COMP x|y|z, phase PH degrees at the
                          first sample (repeatable)
  --bgse BX,BY,BZ         DC field in GSE, nT (added to the despun field with the GSE to SR2
                          rotation at the middle of the file, from --start and --spinra/--spinde
                          taken in GEI of date)
  --wave-gse F,AMP,COMP[,PH]  wave on the GSE component COMP x|y|z (repeatable; same rotation)
  --polar-wave F,AMP,ELL,THETA[,PHI[,PH]]
                          wave of F Hz polarised in the plane perpendicular to its wave normal
                          (THETA degrees from Z, PHI from X towards Y): semi-major axis AMP nT,
                          ELL the ratio of the axes, > 0 right-handed about the wave normal,
                          < 0 left-handed, 0 linear (along the THETA direction); phase PH
                          degrees at the first sample (repeatable)
  --noise NT              uniform noise in [-NT, NT] on each sensor axis (fixed seed)
Sensors
  --response AXIS,GAIN,FLO,FHI   band-pass of file column AXIS x|y|z:
                          GAIN * (i f/FLO)/(1 + i f/FLO) / (1 + i f/FHI), V/nT
                          (defaults x 0.5,1.0,400  y 0.55,1.2,350  z 0.45,0.8,450)
  --ncal N                calibration rows per axis (default 300, at most 1000)
Faults (records counted from 0)
  --time-jump REC,DT      time stamps from REC on moved by DT seconds
  --repeat-stamp REC      record REC repeats the time stamp of record REC-1
  --rate-change REC,FE    frequency column reads FE from REC on
  --date-change REC       date one day later from REC on
  --saturate AXIS,A,B     column AXIS held at its value of record A over records A..B
                          (a window is flagged when its last 11 records are held)
  --null AXIS,A,B         column AXIS set to 0 over records A..B (repeatable)
  --bad-phase REC[,VAL]   spin phase of REC written as VAL (default 400) (repeatable)
  --end-marker KIND[,N]   KIND indexed|data|kestal|none, written after N records
                          (default: indexed, after all records)
Answers
  --nbp N --fdet HZ --fc HZ --fmin HZ --fmax HZ --level L --minutes M
                          (defaults 2048, 0, 0.5, 0, 0, 3, the generated duration)
  --help                  this text
  --version               the version
)";
}

bool parse_args(int argc, char** argv, Config& c, bool& help, std::string& err) {
    help = false;
    long long windows = -1;
    double seconds = -1;
    for (int k = 1; k < argc; ++k) {
        std::string opt = argv[k];
        std::string val;
        const auto eq = opt.find('=');
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            val = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
        } else if (opt == "--help" || opt == "-h") {
            help = true;
            continue;
        } else {
            if (k + 1 >= argc) {
                err = "option " + opt + " needs a value";
                return false;
            }
            val = argv[++k];
        }
        const auto f = split(val, ',');
        bool ok = true;
        auto need = [&](size_t lo, size_t hi) { ok = ok && f.size() >= lo && f.size() <= hi; };
        if (opt == "--out") c.l1_path = val;
        else if (opt == "--caldir") c.cal_dir = val;
        else if (opt == "--answers") c.answers_path = val;
        else if (opt == "--answers-l1") c.answers_l1 = val;
        else if (opt == "--answers-cal") c.answers_cal = val;
        else if (opt == "--mission") c.mission = val;
        else if (opt == "--satname") c.satname = val;
        else if (opt == "--satnum") ok = to_int(val, c.satnum) && c.satnum >= 0;
        else if (opt == "--expename") c.expename = val;
        else if (opt == "--expemode") c.expemode = val;
        else if (opt == "--subtitle") c.subtitle = val;
        else if (opt == "--start") {
            if (!parse_iso(val, c, err)) return false;
        }
        else if (opt == "--fe") ok = to_double(val, c.fe) && c.fe > 0;
        else if (opt == "--nsamples") ok = to_ll(val, c.nsamples) && c.nsamples > 0;
        else if (opt == "--seconds") ok = to_double(val, seconds) && seconds > 0;
        else if (opt == "--windows") ok = to_ll(val, windows) && windows > 0;
        else if (opt == "--tspin") ok = to_double(val, c.tspin) && c.tspin > 0;
        else if (opt == "--phase0") ok = to_double(val, c.phase0);
        else if (opt == "--spinra" || opt == "--spinde") {
            double v;
            ok = to_double(val, v);
            (opt == "--spinra" ? c.spinra : c.spinde) = static_cast<float>(v);
        } else if (opt == "--bperp") {
            need(1, 2);
            ok = ok && to_double(f[0], c.bperp) && (f.size() < 2 || to_double(f[1], c.bperp_angle));
        } else if (opt == "--baxis") ok = to_double(val, c.baxis);
        else if (opt == "--wave") {
            need(3, 4);
            Wave w;
            ok = ok && to_double(f[0], w.freq) && w.freq >= 0 && to_double(f[1], w.amp) && to_axis(f[2], w.comp) &&
                 (f.size() < 4 || to_double(f[3], w.phase));
            if (ok) c.waves.push_back(w);
        } else if (opt == "--bgse") {
            need(3, 3);
            ok = ok && to_double(f[0], c.bgse[0]) && to_double(f[1], c.bgse[1]) && to_double(f[2], c.bgse[2]);
        } else if (opt == "--wave-gse") {
            need(3, 4);
            Wave w;
            ok = ok && to_double(f[0], w.freq) && w.freq >= 0 && to_double(f[1], w.amp) && to_axis(f[2], w.comp) &&
                 (f.size() < 4 || to_double(f[3], w.phase));
            if (ok) c.waves_gse.push_back(w);
        } else if (opt == "--polar-wave") {
            need(4, 6);
            PolarWave w;
            ok = ok && to_double(f[0], w.freq) && w.freq > 0 && to_double(f[1], w.amp) && to_double(f[2], w.ell) &&
                 std::fabs(w.ell) <= 1.0 && to_double(f[3], w.theta) && (f.size() < 5 || to_double(f[4], w.phi)) &&
                 (f.size() < 6 || to_double(f[5], w.phase));
            if (ok) c.polar_waves.push_back(w);
        } else if (opt == "--noise") ok = to_double(val, c.noise) && c.noise >= 0;
        else if (opt == "--response") {
            need(4, 4);
            int a = 0;
            AxisResponse r;
            ok = ok && to_axis(f[0], a) && to_double(f[1], r.gain) && to_double(f[2], r.flo) &&
                 to_double(f[3], r.fhi) && r.flo > 0 && r.fhi > 0;
            if (ok) c.resp[a] = r;
        } else if (opt == "--ncal") ok = to_int(val, c.ncal) && c.ncal >= 2 && c.ncal <= 1000;
        else if (opt == "--time-jump") {
            need(2, 2);
            ok = ok && to_ll(f[0], c.jump_at) && to_double(f[1], c.jump_dt);
        } else if (opt == "--repeat-stamp") ok = to_ll(val, c.repeat_at) && c.repeat_at >= 1;
        else if (opt == "--rate-change") {
            need(2, 2);
            ok = ok && to_ll(f[0], c.rate_at) && to_double(f[1], c.rate_fe);
        } else if (opt == "--date-change") ok = to_ll(val, c.datechange_at);
        else if (opt == "--saturate" || opt == "--null") {
            need(3, 3);
            Stretch s;
            ok = ok && to_axis(f[0], s.axis) && to_ll(f[1], s.first) && to_ll(f[2], s.last) && s.first <= s.last;
            if (ok) (opt == "--saturate" ? c.saturate : c.nullify).push_back(s);
        } else if (opt == "--bad-phase") {
            need(1, 2);
            BadPhase b;
            ok = ok && to_ll(f[0], b.record) && (f.size() < 2 || to_double(f[1], b.value));
            if (ok) c.badphase.push_back(b);
        } else if (opt == "--end-marker") {
            need(1, 2);
            if (ok) {
                if (f[0] == "indexed") c.end_marker = EndMarker::indexed;
                else if (f[0] == "data") c.end_marker = EndMarker::data;
                else if (f[0] == "kestal") c.end_marker = EndMarker::kestal;
                else if (f[0] == "none") c.end_marker = EndMarker::none;
                else ok = false;
                if (f.size() == 2) ok = ok && to_ll(f[1], c.end_after) && c.end_after >= 0;
            }
        } else if (opt == "--nbp") ok = to_int(val, c.nbp) && c.nbp > 0;
        else if (opt == "--fdet") ok = to_double(val, c.fdet);
        else if (opt == "--fc") ok = to_double(val, c.fc);
        else if (opt == "--fmin") ok = to_double(val, c.fmin);
        else if (opt == "--fmax") ok = to_double(val, c.fmax);
        else if (opt == "--level") ok = to_int(val, c.level);
        else if (opt == "--minutes") ok = to_double(val, c.answer_minutes) && c.answer_minutes > 0;
        else {
            err = "unknown option " + opt;
            return false;
        }
        if (!ok) {
            err = "bad value for " + opt + ": " + val;
            return false;
        }
    }
    if (windows > 0) c.nsamples = windows * c.nbp;
    else if (seconds > 0) c.nsamples = std::llround(seconds * c.fe);
    if (c.nsamples < 1) {
        err = "no samples to write";
        return false;
    }
    return true;
}

std::string cal_file_path(const Config& c) {
    return c.cal_dir + "/" + c.mission + "_" + c.expename + std::to_string(c.satnum) + ".cal";
}

std::complex<double> response(const AxisResponse& r, double f) {
    const std::complex<double> i(0.0, 1.0);
    const std::complex<double> hp = (i * (f / r.flo)) / (1.0 + i * (f / r.flo));
    const std::complex<double> lp = 1.0 / (1.0 + i * (f / r.fhi));
    return r.gain * hp * lp;
}

// ------------------------------------------------------------ the model ---

namespace {

Lines product(const Lines& a, const Lines& b) {
    // Re(x) Re(y) = Re(x y)/2 + Re(x conj(y))/2
    Lines out;
    for (const auto& p : a)
        for (const auto& q : b) {
            out.push_back({p.f + q.f, 0.5 * p.c * q.c});
            const double df = p.f - q.f;
            if (df >= 0) out.push_back({df, 0.5 * p.c * std::conj(q.c)});
            else out.push_back({-df, 0.5 * std::conj(p.c) * q.c});
        }
    return out;
}

void add_scaled(Lines& dst, const Lines& src, double k) {
    if (k == 0.0) return;
    for (const auto& l : src) dst.push_back({l.f, k * l.c});
}

// One line per frequency; lines that vanish are dropped.
Lines merge(const Lines& in) {
    Lines out;
    for (const auto& l : in) {
        bool found = false;
        for (auto& o : out)
            if (std::fabs(o.f - l.f) <= 1e-12 * std::max(1.0, l.f)) {
                o.c += l.c;
                found = true;
                break;
            }
        if (!found) out.push_back(l);
    }
    Lines kept;
    for (auto& o : out) {
        if (o.f == 0.0) o.c = std::complex<double>(o.c.real(), 0.0);  // only the real part of a DC line counts
        if (std::abs(o.c) > 1e-300) kept.push_back(o);
    }
    return kept;
}

}  // namespace

void ssl_to_sensor(double m[3][3]) {
    // The sensor-to-spinning-frame matrix, from its single-precision constants.
    const float mf[3][3] = {{-0.538f, 0.843f, 0.004f}, {-0.843f, -0.538f, 0.013f}, {0.013f, 0.004f, 1.0f}};
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = mf[i][j];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // cofactor of a[j][i]
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            m[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
}

void polar_wave_lines(const PolarWave& w, Lines b[3]) {
    const double t = w.theta * pi / 180.0, p = w.phi * pi / 180.0;
    const double e1[3] = {std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
    const double e2[3] = {-std::sin(p), std::cos(p), 0.0};
    // cos(x + ph) = Re(e^{i ph} e^{ix}) and sin(x + ph) = Re(-i e^{i ph} e^{ix})
    const std::complex<double> c = std::polar(w.amp, w.phase * pi / 180.0);
    const std::complex<double> i(0.0, 1.0);
    for (int k = 0; k < 3; ++k) b[k].push_back({w.freq, c * (e1[k] - i * w.ell * e2[k])});
}

void sr2_from_gse(const Config& c, double m[3][3], double& unix_seconds) {
    // Seconds since 1970 of the first sample, then of the middle of the file.
    int jul = 0, jul70 = 0;
    utilitylib::cojd50(c.year, c.month, c.day, jul);
    utilitylib::cojd50(1970, 1, 1, jul70);
    unix_seconds = static_cast<double>(jul - jul70) * 86400.0 + c.hour * 3600.0 + c.minute * 60.0 + c.second +
                   0.5 * static_cast<double>(c.nsamples - 1) / c.fe;
    const framelib::FrameRow r = framelib::frame_row(unix_seconds, c.spinra, c.spinde);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = r.gse_from_sr2[j][i];  // the transpose: GSE to SR2
}

void sensor_lines(const Config& c, Lines out[3]) {
    const double fs = 1.0 / c.tspin;
    const double al = c.bperp_angle * pi / 180.0;
    Lines b[3];
    b[0].push_back({0.0, c.bperp * std::cos(al)});
    b[1].push_back({0.0, c.bperp * std::sin(al)});
    b[2].push_back({0.0, c.baxis});
    for (const auto& w : c.waves) b[w.comp].push_back({w.freq, std::polar(w.amp, w.phase * pi / 180.0)});
    for (const auto& w : c.polar_waves) polar_wave_lines(w, b);
    if (c.bgse[0] != 0.0 || c.bgse[1] != 0.0 || c.bgse[2] != 0.0 || !c.waves_gse.empty()) {
        double m[3][3], t = 0.0;
        sr2_from_gse(c, m, t);
        for (int k = 0; k < 3; ++k) {
            b[k].push_back({0.0, m[k][0] * c.bgse[0] + m[k][1] * c.bgse[1] + m[k][2] * c.bgse[2]});
            for (const auto& w : c.waves_gse)
                b[k].push_back({w.freq, m[k][w.comp] * std::polar(w.amp, w.phase * pi / 180.0)});
        }
    }

    // Spin phase theta(t) = phase0 + 360 fs t: cos and sin as lines at fs.
    const std::complex<double> e0 = std::polar(1.0, c.phase0 * pi / 180.0);
    const Lines cs = {{fs, e0}};
    const Lines sn = {{fs, std::complex<double>(0.0, -1.0) * e0}};

    // Despun -> spinning SSL frame: the inverse of the despin by +theta.
    Lines ssl[3];
    add_scaled(ssl[0], product(b[0], cs), 1.0);
    add_scaled(ssl[0], product(b[1], sn), 1.0);
    add_scaled(ssl[1], product(b[0], sn), -1.0);
    add_scaled(ssl[1], product(b[1], cs), 1.0);
    ssl[2] = b[2];

    // SSL -> sensor frame.
    double m[3][3];
    ssl_to_sensor(m);
    Lines p[3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) add_scaled(p[i], ssl[j], m[i][j]);

    // The program permutes (x, y, z) <- (y, z, x) for this mission: undo it.
    if (c.mission == "SORBAND") {
        out[0] = merge(p[2]);
        out[1] = merge(p[0]);
        out[2] = merge(p[1]);
    } else {
        for (int i = 0; i < 3; ++i) out[i] = merge(p[i]);
    }
}

double eval_lines(const Lines& s, double t) {
    double v = 0.0;
    for (const auto& l : s) {
        const double cyc = l.f * t;
        const double ph = 2.0 * pi * (cyc - std::floor(cyc));
        v += l.c.real() * std::cos(ph) - l.c.imag() * std::sin(ph);
    }
    return v;
}

double spin_phase(const Config& c, long long i) {
    const double t = static_cast<double>(i) / c.fe;
    const double turns = t / c.tspin + c.phase0 / 360.0;
    return 360.0 * (turns - std::floor(turns));
}

// ----------------------------------------------------------------- noise ---

namespace {

// In-place radix-2 FFT, n a power of two; sign -1 forward, +1 inverse (unscaled).
void fft(std::vector<std::complex<double>>& a, int sign) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = sign * 2.0 * pi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, ang * static_cast<double>(k));
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

// Noise in volts of each file column: uniform nT noise drawn with crandom01
// (column X first, then Y, then Z) and passed through the column's response
// in the frequency domain (zero-padded to a power of two).
void noise_volts(const Config& c, std::vector<float> out[3]) {
    const size_t n = static_cast<size_t>(c.nsamples);
    size_t p = 1;
    while (p < n) p <<= 1;
    std::vector<std::complex<double>> a(p);
    // Every file gets the sequence a fresh process would draw: crandom01 has
    // seeded itself by now, and the generator restarts from that same seed
    // (the seeding call draws one value, as crandom01's own does).
    float r0;
    utilitylib::crandom01(r0, 1.0f);
    int idum = -453;
    utilitylib::randgen71(r0, idum);
    for (int ax = 0; ax < 3; ++ax) {
        std::fill(a.begin(), a.end(), std::complex<double>(0.0, 0.0));
        for (size_t i = 0; i < n; ++i) {
            float r;
            utilitylib::crandom01(r, static_cast<float>(2.0 * c.noise));
            a[i] = static_cast<double>(r) - c.noise;
        }
        fft(a, -1);
        for (size_t k = 0; k < p; ++k) {
            const double f = (k <= p / 2 ? static_cast<double>(k) : static_cast<double>(p - k)) * c.fe /
                             static_cast<double>(p);
            std::complex<double> h = response(c.resp[ax], f);
            if (k > p / 2) h = std::conj(h);
            a[k] *= h;
        }
        fft(a, +1);
        out[ax].resize(n);
        for (size_t i = 0; i < n; ++i) out[ax][i] = static_cast<float>(a[i].real() / static_cast<double>(p));
    }
}

// ------------------------------------------------------------ writing ---

bool make_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return std::filesystem::is_directory(dir, ec);
}

std::string basename_of(const std::string& p) {
    const auto s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

struct Stamp {
    int y, mo, d, h, mi, s, ms, us;
};

class StampMaker {
public:
    explicit StampMaker(const Config& c) : c_(c) {
        utilitylib::cojd50(c.year, c.month, c.day, jul0_);
        us0_ = (static_cast<long long>(c.hour) * 3600 + c.minute * 60) * 1000000LL + std::llround(c.second * 1e6);
    }
    Stamp at(long long i) {
        long long us = us0_ + std::llround(static_cast<double>(i) * 1e6 / c_.fe);
        if (c_.jump_at >= 0 && i >= c_.jump_at) us += std::llround(c_.jump_dt * 1e6);
        constexpr long long day_us = 86400LL * 1000000LL;
        long long dayoff = us >= 0 ? us / day_us : -((-us + day_us - 1) / day_us);
        us -= dayoff * day_us;
        if (c_.datechange_at >= 0 && i >= c_.datechange_at) ++dayoff;
        const int jul = jul0_ + static_cast<int>(dayoff);
        if (jul != cached_jul_) {
            utilitylib::cdatjd50(jul, y_, mo_, d_);
            cached_jul_ = jul;
        }
        Stamp st;
        st.y = y_, st.mo = mo_, st.d = d_;
        st.h = static_cast<int>(us / 3600000000LL);
        us %= 3600000000LL;
        st.mi = static_cast<int>(us / 60000000LL);
        us %= 60000000LL;
        st.s = static_cast<int>(us / 1000000LL);
        us %= 1000000LL;
        st.ms = static_cast<int>(us / 1000);
        st.us = static_cast<int>(us % 1000);
        return st;
    }

private:
    const Config& c_;
    int jul0_ = 0;
    long long us0_ = 0;
    int cached_jul_ = -1 << 30;
    int y_ = 0, mo_ = 0, d_ = 0;
};

const char* const dataformat = "(A27,F10.4,F11.5,3E15.7)";

bool write_l1(const Config& c, std::string& err) {
    TextWriter w;
    utilitylib::remove_on_interrupt(c.l1_path);
    if (!w.create(c.l1_path)) {
        err = "cannot create " + c.l1_path;
        return false;
    }
    static const Layout t32 = Layout::parse("(A37,A32)");
    static const Layout t64 = Layout::parse("(A37,A64)");
    static const Layout i7 = Layout::parse("(A37,I7)");
    static const Layout e14 = Layout::parse("(A37,E14.7)");
    static const Layout a = Layout::parse("(A)");
    auto txt = [&](const char* label, const std::string& v) { w.write(t32, FixedText(37, label), FixedText(32, v)); };
    auto txt64 = [&](const char* label, const std::string& v) {
        w.write(t64, FixedText(37, label), FixedText(64, v));
    };
    auto ign = [&](const char* label) { w.write(a, label); };

    StampMaker sm(c);
    FixedText start(27);
    {
        const Stamp s0 = sm.at(0);
        utilitylib::encode_datiso(s0.y, s0.mo, s0.d, s0.h, s0.mi, s0.s, s0.ms, s0.us, start);
    }
    const long long nrec = c.end_after >= 0 && c.end_after < c.nsamples ? c.end_after : c.nsamples;

    w.line("Synthetic L1 waveform file of a spinning spacecraft's search-coil sensors.");
    w.line("Written by velmor_synth; the field is known exactly (see the generator's options).");
    w.line("START MANDATORY_PARAMETERS");
    ign("-- file");
    txt("FILE_ID", basename_of(c.l1_path));
    txt("FILE_CLASS", "WAVEFORM L1");
    txt("FORMAT_VERSION", "1.0");
    // The data start stands for the creation date: the same options give the same file.
    txt("CREATION_DATE", std::string(start.trimmed()));
    ign("-- spacecraft and experiment");
    txt("MISSION_NAME", c.mission);
    txt("SATELLITE_NAME", c.satname);
    w.write(i7, FixedText(37, "SATELLITE_NUMBER"), c.satnum);
    txt("EXPERIMENT_NAME", c.expename);
    txt("EXPERIMENT_MODE", c.expemode);
    txt("INSTRUMENT_TYPE", "SEARCH COIL MAGNETOMETER");
    txt("MEASUREMENT_TYPE", c.mea_type);
    ign("-- data");
    txt("DATA_LABEL", "BX BY BZ");
    txt("DATA_FORM", "ASCII");
    w.write(i7, FixedText(37, "DATA_COMPONENTS"), 3);
    txt("DATA_TYPE", "REAL");
    txt("DATA_REPRESENTATION", "VECTOR");
    txt("DATA_COORDINATES", "SENSOR");
    txt("DATA_UNITS", "V");
    w.write(e14, FixedText(37, "SAMPLING_FREQUENCY"), static_cast<float>(c.fe));
    ign("-- index");
    txt("INDEX_LABEL", "TIME");
    txt("INDEX_FORM", "ISO 8601");
    w.write(i7, FixedText(37, "INDEX_COMPONENTS"), 1);
    txt("INDEX_TYPE", "UTC");
    txt("INDEX_UNITS", "s");
    txt("INDEX_PROPERTY", "INCREASING");
    txt("INDEX_EXTENSION", "NONE");
    txt("INDEX_EXTENSION_FORMAT", "NONE");
    ign("-- record");
    txt64("DATA_FORMAT", dataformat);
    w.write(i7, FixedText(37, "NUMBER_OF_RECORDS"), static_cast<int>(std::min<long long>(nrec, 9999999)));
    ign("-- free");
    ign("-- free");
    ign("-- free");
    txt64("SUBTITLE", c.subtitle);
    w.line("");
    w.line("START CONSTANT_DATA");
    static const Layout cnt = Layout::parse("(A37,A14,I8)");
    static const Layout ctime = Layout::parse("(A37,A14,A29)");
    static const Layout cper = Layout::parse("(A37,A14,E20.13)");
    static const Layout cang = Layout::parse("(A37,A14,E13.6)");
    ign("-- spin parameters");
    w.write(cnt, FixedText(37, "NUMBER_OF_SPIN_ENTRIES"), FixedText(14, ""), 1);
    ign("-- entry 1");
    w.write(ctime, FixedText(37, "SPIN_TIME"), FixedText(14, "ISO"), FixedText(29, start.trimmed()));
    w.write(cper, FixedText(37, "SPIN_PERIOD"), FixedText(14, "s"), c.tspin);
    w.write(cang, FixedText(37, "SPIN_AXIS_RIGHT_ASCENSION"), FixedText(14, "deg"), c.spinra);
    w.write(cang, FixedText(37, "SPIN_AXIS_DECLINATION"), FixedText(14, "deg"), c.spinde);
    w.line("");
    w.line("START INDEXED_DATA");
    w.line("TIME                        FE (Hz)  PHASE (deg)     BX (V)         BY (V)         BZ (V)");

    // Volts of the three columns.
    Lines lines[3];
    sensor_lines(c, lines);
    Lines vl[3];
    for (int ax = 0; ax < 3; ++ax)
        for (const auto& l : lines[ax]) vl[ax].push_back({l.f, response(c.resp[ax], l.f) * l.c});
    std::vector<float> nv[3];
    if (c.noise > 0) noise_volts(c, nv);

    static const Layout rec = Layout::parse(dataformat);
    FixedText stamp(27), prev(27);
    float held[3] = {0, 0, 0};
    for (long long i = 0; i < nrec; ++i) {
        const double t = static_cast<double>(i) / c.fe;
        float v[3];
        for (int ax = 0; ax < 3; ++ax) {
            double x = eval_lines(vl[ax], t);
            if (c.noise > 0) x += nv[ax][static_cast<size_t>(i)];
            v[ax] = static_cast<float>(x);
        }
        for (const auto& s : c.saturate) {
            if (i == s.first) held[s.axis] = v[s.axis];
            if (i >= s.first && i <= s.last) v[s.axis] = held[s.axis];
        }
        for (const auto& s : c.nullify)
            if (i >= s.first && i <= s.last) v[s.axis] = 0.0f;
        double sph = spin_phase(c, i);
        for (const auto& b : c.badphase)
            if (b.record == i) sph = b.value;
        const float fecol = static_cast<float>(c.rate_at >= 0 && i >= c.rate_at ? c.rate_fe : c.fe);
        if (i == c.repeat_at) {
            stamp = prev;
        } else {
            const Stamp s = sm.at(i);
            utilitylib::encode_datiso(s.y, s.mo, s.d, s.h, s.mi, s.s, s.ms, s.us, stamp);
        }
        w.write(rec, stamp, fecol, sph, v[0], v[1], v[2]);
        prev = stamp;
    }
    switch (c.end_marker) {
        case EndMarker::indexed:
            w.line("END INDEXED_DATA");
            break;
        case EndMarker::data: w.line("END DATA"); break;
        case EndMarker::kestal: w.line("END KESTAL_FORMAT_FILE"); break;
        case EndMarker::none: break;
    }
    w.close();
    return true;
}

bool write_cal(const Config& c, std::string& err) {
    if (!make_dirs(c.cal_dir)) {
        err = "cannot create directory " + c.cal_dir;
        return false;
    }
    const std::string path = cal_file_path(c);
    TextWriter w;
    utilitylib::remove_on_interrupt(path);
    if (!w.create(path)) {
        err = "cannot create " + path;
        return false;
    }
    static const Layout row = Layout::parse("(3E16.7)");
    static const Layout par = Layout::parse("('# gain=',E14.7,' V/nT, flo=',E14.7,' Hz, fhi=',E14.7,' Hz')");
    w.line("Synthetic search-coil calibration: mission " + c.mission + ", experiment " + c.expename +
           std::to_string(c.satnum));
    w.line("# Written by velmor_synth. Three sections, X, Y and Z sensor, each a table of");
    w.line("# frequency (Hz), real part and imaginary part (V/nT) of the transfer function");
    w.line("# G * (i f/flo) / (1 + i f/flo) / (1 + i f/fhi) at logarithmically spaced frequencies.");
    for (int k = 0; k < 15; ++k) w.line("#");
    const double f0 = 0.005, f1 = 0.6 * c.fe;
    const char* names[3] = {"X", "Y", "Z"};
    for (int ax = 0; ax < 3; ++ax) {
        w.line(std::string("# This is the ") + names[ax] + " sensor transfer function");
        w.write(par, static_cast<float>(c.resp[ax].gain), static_cast<float>(c.resp[ax].flo),
                static_cast<float>(c.resp[ax].fhi));
        w.line("#   frequency (Hz)      real (V/nT)     imag (V/nT)");
        for (int k = 0; k < c.ncal; ++k) {
            // The frequency as it will be read back decides the gain written.
            const float f = static_cast<float>(f0 * std::pow(f1 / f0, static_cast<double>(k) / (c.ncal - 1)));
            const std::complex<double> h = response(c.resp[ax], static_cast<double>(f));
            w.write(row, f, static_cast<float>(h.real()), static_cast<float>(h.imag()));
        }
    }
    w.line("END");
    w.close();
    return true;
}

bool write_answers(const Config& c, std::string& err) {
    TextWriter w;
    utilitylib::remove_on_interrupt(c.answers_path);
    if (!w.create(c.answers_path)) {
        err = "cannot create " + c.answers_path;
        return false;
    }
    static const Layout date = Layout::parse("(I4.4,1X,I2.2,1X,I2.2)");
    static const Layout time = Layout::parse("(I2.2,1X,I2.2,1X,F9.6)");
    static const Layout real = Layout::parse("(F14.8)");
    static const Layout two = Layout::parse("(F12.6,1X,F12.6)");
    static const Layout i10 = Layout::parse("(I10)");
    w.line(c.answers_l1.empty() ? c.l1_path : c.answers_l1);
    w.line(c.answers_cal.empty() ? c.cal_dir : c.answers_cal);
    w.write(date, c.year, c.month, c.day);
    w.write(time, c.hour, c.minute, c.second);
    const double minutes = c.answer_minutes > 0 ? c.answer_minutes : static_cast<double>(c.nsamples) / c.fe / 60.0;
    w.write(real, minutes);
    w.write(i10, c.nbp);
    w.write(real, c.fdet);
    w.write(real, c.fc);
    w.write(two, c.fmin, c.fmax);
    w.write(i10, c.level);
    w.close();
    return true;
}

}  // namespace

bool generate(const Config& c, std::string& err) {
    return write_cal(c, err) && write_l1(c, err) && (c.answers_path.empty() || write_answers(c, err));
}

}  // namespace velmor_synth
