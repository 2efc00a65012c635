// The generator's files read back through the L1 readers and the calibration
// tables, and its sensor-frame model checked against the program's own
// rotations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "gainantlib/gainantlib.hpp"
#include "helpers.hpp"
#include "rw_kfflib/rw_kfflib.hpp"
#include "synth.hpp"
#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "utilitylib/dates.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace synth_test;
using textfields::FixedText;

namespace {

struct Record {
    FixedText datim{29};
    float fe = 0, x = 0, y = 0, z = 0;
    double sph = 0;
};

struct L1Contents {
    FixedText mission{32}, expename{32}, dataformat{64}, subtitle{64};
    int satnum = -1, nbcon = -1;
    double spinper = 0;
    float spinra = -1, spinde = -1;
    FixedText timecon{29};
    std::vector<Record> records;
    std::string end_line;  // the line that ended the data ("" at end of file)
};

// Reads a whole L1 file with the L1 readers (echo lines are captured away).
L1Contents read_l1(const std::string& path) {
    L1Contents c;
    testing::internal::CaptureStdout();
    textfields::TextReader r;
    EXPECT_TRUE(r.open(path)) << path;
    FixedText fileid(255), credate(32), satname(32), expemode(32), mea_type(32), datalabel(32), dataunits(32),
        datacoord(32);
    int i17 = 0, i34 = 0;
    rw_kfflib::rkff_header(r, fileid, credate, c.mission, satname, c.satnum, c.expename, expemode, mea_type,
                           datalabel, dataunits, datacoord, i17, i34, c.dataformat, c.subtitle);
    std::vector<FixedText> timecon(100, FixedText(29));
    std::vector<double> spinper(100);
    std::vector<float> spinra(100), spinde(100);
    rw_kfflib::read_kff_con_data(r, c.nbcon, timecon, spinper, spinra, spinde);
    c.timecon = timecon[0];
    c.spinper = spinper[0];
    c.spinra = spinra[0];
    c.spinde = spinde[0];
    const auto& rl = rw_kfflib::record_layout(c.dataformat.trimmed(), path);
    std::string_view line;
    while (rw_kfflib::next_record_line(r, line)) {
        if (rw_kfflib::is_end_marker(line, false)) {
            c.end_line = std::string(line);
            break;
        }
        Record rec;
        EXPECT_EQ(rw_kfflib::decode_record(rl, line, rec.datim, rec.fe, rec.sph, rec.x, rec.y, rec.z),
                  textfields::IoStatus::ok)
            << line;
        c.records.push_back(rec);
    }
    textfields::flush_all();
    testing::internal::GetCapturedStdout();
    return c;
}

double seconds_of_day(const FixedText& datim, int& y, int& mo, int& d) {
    int h, mi, s;
    double frac = 0.0;
    utilitylib::decode_datisos(datim.view(), y, mo, d, h, mi, s, frac);
    return h * 3600.0 + mi * 60.0 + s + frac;
}

velmor_synth::Config base_config(const ScratchDir& dir) {
    velmor_synth::Config c;
    c.l1_path = dir.str("data.kff");
    c.cal_dir = dir.str("cal");
    c.nsamples = 1024;
    c.bperp = 80.0;
    c.bperp_angle = 25.0;
    c.baxis = -30.0;
    c.waves = {{3.3, 4.0, 0, 30.0}, {7.7, 2.0, 2, 0.0}, {11.1, 2.0, 1, -60.0}};
    return c;
}

// The despun field of a configuration, computed directly from its parts.
std::array<double, 3> despun_field(const velmor_synth::Config& c, double t) {
    const double al = c.bperp_angle * M_PI / 180.0;
    std::array<double, 3> b = {c.bperp * std::cos(al), c.bperp * std::sin(al), c.baxis};
    for (const auto& w : c.waves) b[w.comp] += w.amp * std::cos(2 * M_PI * w.freq * t + w.phase * M_PI / 180.0);
    return b;
}

// Response of the default sensors: gain * (i f/flo)/(1 + i f/flo) / (1 + i f/fhi).
std::complex<double> default_response(int ix, double f) {
    const double g[3] = {0.50, 0.55, 0.45}, flo[3] = {1.0, 1.2, 0.8}, fhi[3] = {400.0, 350.0, 450.0};
    const std::complex<double> j(0, 1);
    return g[ix] * (j * f / flo[ix]) / (1.0 + j * f / flo[ix]) / (1.0 + j * f / fhi[ix]);
}

TEST(SynthFiles, HeaderConstantDataAndRecordsReadBack) {
    ScratchDir dir("hdr");
    auto cfg = base_config(dir);
    cfg.satnum = 3;
    cfg.expename = "SCMW";
    cfg.subtitle = "read-back check";
    // 1.5 s before midnight: the records cross into the next day.
    cfg.year = 2004, cfg.month = 2, cfg.day = 28, cfg.hour = 23, cfg.minute = 59, cfg.second = 58.5;
    std::string err;
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    const L1Contents c = read_l1(cfg.l1_path);
    EXPECT_EQ(c.mission, "SYNTHMIS");
    EXPECT_EQ(c.satnum, 3);
    EXPECT_EQ(c.expename, "SCMW");
    EXPECT_EQ(c.subtitle, "read-back check");
    EXPECT_EQ(c.nbcon, 1);
    EXPECT_EQ(c.spinper, 4.0);
    EXPECT_EQ(c.spinra, 0.0f);
    EXPECT_EQ(c.spinde, 90.0f);
    EXPECT_EQ(c.timecon, "2004-02-28T23:59:58.500000Z");
    EXPECT_EQ(c.end_line, "END INDEXED_DATA");
    ASSERT_EQ(c.records.size(), 1024u);
    for (size_t j = 0; j < c.records.size(); ++j) {
        const Record& r = c.records[j];
        int y, mo, d;
        double s = seconds_of_day(r.datim, y, mo, d);
        const double t = j / 128.0;
        if (t < 1.5) {
            EXPECT_EQ(d, 28) << j;
        } else {
            EXPECT_EQ(mo * 100 + d, 229) << j;  // leap year: 29 February
            s += 86400.0;
        }
        EXPECT_EQ(y, 2004);
        // Stamps are rounded to the microsecond.
        EXPECT_NEAR(s - (86400.0 - 1.5), t, 0.5e-6 + 1e-9) << r.datim.str();
        EXPECT_EQ(r.fe, 128.0f);
        EXPECT_NEAR(r.sph, std::fmod(360.0 * t / 4.0, 360.0), 6e-6) << j;  // F11.5
    }
    // Cross-check of the date arithmetic with the library's own difference.
    double diff = 0;
    utilitylib::compar_datiso(c.records.front().datim.view(), c.records.back().datim.view(), diff);
    EXPECT_NEAR(diff, 1023 / 128.0, 1e-6);
}

// Generated sensor volts, turned back into nT with the response and taken
// through the program's sensor-to-SSL matrix and despin with the file's own
// spin phases, give back the despun field.
TEST(SynthFiles, SensorFieldInvertsProgramRotations) {
    for (const char* mission : {"SYNTHMIS", "SORBAND"}) {
        ScratchDir dir("rot");
        auto cfg = base_config(dir);
        cfg.mission = mission;
        cfg.phase0 = 117.0;
        cfg.nsamples = 700;
        std::string err;
        ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
        const L1Contents c = read_l1(cfg.l1_path);
        ASSERT_EQ(c.records.size(), 700u);

        velmor_synth::Lines lines[3];
        velmor_synth::sensor_lines(cfg, lines);
        const int n = 700;
        std::vector<float> x(n), y(n), z(n);
        std::vector<double> sph(n);
        for (int j = 0; j < n; ++j) {
            const double t = j / cfg.fe;
            x[j] = static_cast<float>(velmor_synth::eval_lines(lines[0], t));
            y[j] = static_cast<float>(velmor_synth::eval_lines(lines[1], t));
            z[j] = static_cast<float>(velmor_synth::eval_lines(lines[2], t));
            sph[j] = c.records[j].sph;
        }
        testing::internal::CaptureStdout();
        if (std::string(mission) == "SORBAND") velmor::permut(x, y, z, n);
        velmor::orx_sensor_to_ssl(x, y, z, n);
        velmor::rot_to_fix(x, y, sph, n, 0.0f);
        textfields::flush_all();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(console.find("module has changed"), std::string::npos);
        for (int j = 0; j < n; ++j) {
            const auto b = despun_field(cfg, j / cfg.fe);
            ASSERT_NEAR(x[j], b[0], 2e-3) << mission << " sample " << j;
            ASSERT_NEAR(y[j], b[1], 2e-3) << mission << " sample " << j;
            ASSERT_NEAR(z[j], b[2], 2e-3) << mission << " sample " << j;
        }
    }
}

// A wave along the spin axis: each column's volts are the sensor field times
// that sensor's response, and the program's matrix takes the sensor field
// back to the spin axis.
TEST(SynthFiles, VoltsAreEachSensorsResponse) {
    ScratchDir dir("volts");
    velmor_synth::Config cfg;
    cfg.l1_path = dir.str("data.kff");
    cfg.cal_dir = dir.str("cal");
    cfg.nsamples = 1024;
    const double f = 5.3, amp = 3.0, ph = 40.0;
    cfg.waves = {{f, amp, 2, ph}};
    std::string err;
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    const L1Contents c = read_l1(cfg.l1_path);
    std::vector<double> t, v[3];
    for (size_t j = 0; j < c.records.size(); ++j) {
        t.push_back(j / 128.0);
        v[0].push_back(c.records[j].x);
        v[1].push_back(c.records[j].y);
        v[2].push_back(c.records[j].z);
    }
    std::vector<float> re(3), im(3);
    for (int ax = 0; ax < 3; ++ax) {
        const auto cv = fit_lines(t, v[ax], {f})[0];
        const auto p = cv / default_response(ax, f);
        re[ax] = static_cast<float>(p.real());
        im[ax] = static_cast<float>(p.imag());
    }
    testing::internal::CaptureStdout();
    velmor::orx_sensor_to_ssl(std::span<float>(re.data(), 1), std::span<float>(re.data() + 1, 1),
                              std::span<float>(re.data() + 2, 1), 1);
    velmor::orx_sensor_to_ssl(std::span<float>(im.data(), 1), std::span<float>(im.data() + 1, 1),
                              std::span<float>(im.data() + 2, 1), 1);
    textfields::flush_all();
    testing::internal::GetCapturedStdout();
    const std::complex<double> expect = std::polar(amp, ph * M_PI / 180.0);
    EXPECT_NEAR(re[0], 0.0, 1e-4);
    EXPECT_NEAR(im[0], 0.0, 1e-4);
    EXPECT_NEAR(re[1], 0.0, 1e-4);
    EXPECT_NEAR(im[1], 0.0, 1e-4);
    EXPECT_NEAR(re[2], expect.real(), 1e-4);
    EXPECT_NEAR(im[2], expect.imag(), 1e-4);
}

TEST(SynthFiles, CalibrationTableGivesTheResponse) {
    ScratchDir dir("cal");
    velmor_synth::Config cfg;
    cfg.l1_path = dir.str("data.kff");
    cfg.cal_dir = dir.str("cal");
    cfg.nsamples = 16;
    std::string err;
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    const std::string path = dir.str("cal/SYNTHMIS_SCM1.cal");
    ASSERT_TRUE(fs::exists(path));

    textfields::throw_on_exit();
    testing::internal::CaptureStdout();
    std::vector<int> ncal(3);
    std::vector<float> freq(gainantlib::table_size), preal(gainantlib::table_size), pimag(gainantlib::table_size);
    gainantlib::r_califile(path, ncal, freq, preal, pimag);
    const FixedText pathfil(255, path);
    double worst = 0;
    for (int ix = 1; ix <= 3; ++ix)
        for (double f = 0.02; f < 64.0; f *= 1.37) {
            const std::complex<float> g = gainantlib::gainant(static_cast<float>(f), ix, pathfil, 128.0f);
            const std::complex<double> h = default_response(ix - 1, f);
            worst = std::max(worst, std::abs(std::complex<double>(g) - h) / std::abs(h));
        }
    textfields::flush_all();
    testing::internal::GetCapturedStdout();
    for (int ix = 0; ix < 3; ++ix) {
        EXPECT_EQ(ncal[ix], 300);
        EXPECT_LT(freq[ix * gainantlib::maxrow], 0.01f);
        EXPECT_GT(freq[ix * gainantlib::maxrow + 299], 64.0f);
    }
    EXPECT_LT(worst, 2e-4);
}

TEST(SynthFiles, FaultOptionsShapeTheRecords) {
    ScratchDir dir("faults");
    auto cfg = base_config(dir);
    cfg.saturate = {{1, 100, 120}};
    cfg.nullify = {{2, 50, 60}};
    cfg.rate_at = 200, cfg.rate_fe = 64.0;
    cfg.repeat_at = 300;
    cfg.badphase = {{10, 400.0}};
    cfg.jump_at = 400, cfg.jump_dt = 0.25;
    cfg.datechange_at = 500;
    std::string err;
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    const L1Contents c = read_l1(cfg.l1_path);
    const auto& r = c.records;
    ASSERT_EQ(r.size(), 1024u);
    EXPECT_NE(r[99].y, r[100].y);
    for (int j = 100; j <= 120; ++j) EXPECT_EQ(r[j].y, r[100].y) << j;
    EXPECT_NE(r[121].y, r[100].y);
    EXPECT_NE(r[49].z, 0.0f);
    for (int j = 50; j <= 60; ++j) EXPECT_EQ(r[j].z, 0.0f) << j;
    EXPECT_NE(r[61].z, 0.0f);
    EXPECT_EQ(r[199].fe, 128.0f);
    EXPECT_EQ(r[200].fe, 64.0f);
    EXPECT_EQ(r[1023].fe, 64.0f);
    EXPECT_EQ(r[300].datim, r[299].datim);
    EXPECT_EQ(r[10].sph, 400.0);
    int y, mo, d;
    const double s399 = seconds_of_day(r[399].datim, y, mo, d);
    const double s400 = seconds_of_day(r[400].datim, y, mo, d);
    EXPECT_NEAR(s400 - s399, 1 / 128.0 + 0.25, 1e-6);
    seconds_of_day(r[499].datim, y, mo, d);
    EXPECT_EQ(d, 24);
    const double s500 = seconds_of_day(r[500].datim, y, mo, d);
    EXPECT_EQ(d, 25);
    EXPECT_NEAR(s500 - (36000.0 + 500 / 128.0 + 0.25), 0.0, 1e-6);
}

TEST(SynthFiles, EndMarkers) {
    const struct {
        velmor_synth::EndMarker kind;
        long long after;
        const char* line;
        size_t records;
    } cases[] = {
        {velmor_synth::EndMarker::indexed, -1, "END INDEXED_DATA", 256},
        {velmor_synth::EndMarker::data, 100, "END DATA", 100},
        {velmor_synth::EndMarker::kestal, 7, "END KESTAL_FORMAT_FILE", 7},
        {velmor_synth::EndMarker::none, 50, "", 50},
        {velmor_synth::EndMarker::none, -1, "", 256},
    };
    for (const auto& k : cases) {
        ScratchDir dir("end");
        auto cfg = base_config(dir);
        cfg.nsamples = 256;
        cfg.end_marker = k.kind;
        cfg.end_after = k.after;
        std::string err;
        ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
        const L1Contents c = read_l1(cfg.l1_path);
        EXPECT_EQ(c.end_line, k.line);
        EXPECT_EQ(c.records.size(), k.records) << k.line;
        if (k.kind == velmor_synth::EndMarker::none) {
            const auto lines = split_lines(slurp(cfg.l1_path));
            EXPECT_EQ(lines.back().rfind("END", 0), std::string::npos) << lines.back();
        }
    }
}

TEST(SynthFiles, NoiseIsReproducibleAndShaped) {
    ScratchDir dir("noise");
    velmor_synth::Config cfg;
    cfg.l1_path = dir.str("a.kff");
    cfg.cal_dir = dir.str("cal");
    cfg.nsamples = 8192;
    cfg.noise = 2.0;
    std::string err;
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    auto data_part = [](const std::string& s) { return s.substr(s.find("START INDEXED_DATA")); };
    const std::string first = data_part(slurp(cfg.l1_path));
    cfg.l1_path = dir.str("b.kff");
    ASSERT_TRUE(velmor_synth::generate(cfg, err)) << err;
    EXPECT_TRUE(first == data_part(slurp(cfg.l1_path))) << "a second file of the same process differs";

    // White noise of variance a^2/3 through the response: variance of the
    // volts = a^2/3 times the mean of |H|^2 over the band 0..fe.
    const L1Contents c = read_l1(cfg.l1_path);
    for (int ax = 0; ax < 3; ++ax) {
        double h2 = 0;
        const int nf = 4096;
        for (int k = 0; k < nf; ++k) h2 += std::norm(default_response(ax, (k + 0.5) * 64.0 / nf));
        h2 /= nf;
        double s = 0, s2 = 0;
        // Skip the ends, where the zero-padded filtering fades in and out.
        for (size_t j = 512; j + 512 < c.records.size(); ++j) {
            const double v = ax == 0 ? c.records[j].x : ax == 1 ? c.records[j].y : c.records[j].z;
            s += v;
            s2 += v * v;
        }
        const double m = c.records.size() - 1024.0;
        const double var = s2 / m - (s / m) * (s / m);
        EXPECT_NEAR(var / (4.0 / 3.0 * h2), 1.0, 0.1) << "axis " << ax;
    }
}

// A polarised wave, checked by what it is rather than how it is built: the
// field stays in the plane perpendicular to its wave normal, its largest and
// smallest magnitudes over a period are the two semi-axes, it starts on the
// major axis, the polar-angle direction, and turns with the sense of ell
// about the wave normal.
TEST(SynthFiles, PolarisedWaveRotatesInItsPlaneWithItsSense) {
    struct Case {
        double theta, phi, ell;
    };
    const Case cases[] = {{0, 0, 1}, {0, 0, -1}, {0, 30, 0}, {40, 0, 0.5}, {40, 120, -0.3}, {90, -60, 0.8},
                          {150, 200, 1}};
    for (const Case& k : cases) {
        const velmor_synth::PolarWave w{2.0, 3.0, k.ell, k.theta, k.phi, 0.0};
        velmor_synth::Lines b[3];
        velmor_synth::polar_wave_lines(w, b);
        const double t = k.theta * M_PI / 180, p = k.phi * M_PI / 180;
        const std::array<double, 3> n = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        auto field = [&](double s) {
            return std::array<double, 3>{velmor_synth::eval_lines(b[0], s), velmor_synth::eval_lines(b[1], s),
                                         velmor_synth::eval_lines(b[2], s)};
        };
        const std::string what = "theta " + std::to_string(k.theta) + " phi " + std::to_string(k.phi) + " ell " +
                                 std::to_string(k.ell);
        double lo = 1e300, hi = 0;
        for (int j = 0; j < 400; ++j) {
            const double s = j / 400.0 / w.freq, ds = 1e-4 / w.freq;
            const auto a = field(s), c = field(s + ds);
            EXPECT_NEAR(a[0] * n[0] + a[1] * n[1] + a[2] * n[2], 0.0, 1e-12) << what;
            const double m = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            lo = std::min(lo, m), hi = std::max(hi, m);
            // (B x dB/dt) . n: the sense of rotation about the wave normal.
            const double turn = (a[1] * c[2] - a[2] * c[1]) * n[0] + (a[2] * c[0] - a[0] * c[2]) * n[1] +
                                (a[0] * c[1] - a[1] * c[0]) * n[2];
            if (k.ell == 0) EXPECT_NEAR(turn, 0.0, 1e-12) << what;
            else EXPECT_GT(turn * k.ell, 0.0) << what;
        }
        EXPECT_NEAR(hi, 3.0, 1e-3) << what;
        EXPECT_NEAR(lo, 3.0 * std::fabs(k.ell), 1e-3) << what;
        // At phase 0 the field lies along the major axis, the direction of increasing theta.
        const auto a0 = field(0.0);
        const std::array<double, 3> e1 = {std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a0[i], 3.0 * e1[i], 1e-12) << what;
    }
}

}  // namespace
