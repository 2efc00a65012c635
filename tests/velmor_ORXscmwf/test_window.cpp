// Window reading: rate estimate, saturation runs, anomaly codes.
#include <cmath>

#include "helpers.hpp"
#include "test_common/support.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

using namespace velmor;
using textfields::FixedText;

namespace {

struct SatCase {
    std::vector<float> v;
    int nmin;
    int run;
    int flag;
};

TEST(Testsatura, RunAtTheEndOfTheArray) {
    std::vector<float> last11(20, 0.0f);
    for (int i = 0; i < 9; ++i) last11[i] = static_cast<float>(i);  // changes, then 11 equal values
    std::vector<float> last10 = last11;
    last10[9] = 100.0f;  // only 10 equal values at the end
    std::vector<float> noisy(12, 5.0f);
    noisy[11] = 5.0f + 2.0e-6f;  // a change at the very end
    std::vector<float> within(12, 1.0f);
    for (int i = 0; i < 12; ++i) within[i] = 1.0f + (i % 2) * 4.0e-7f;  // differences below 1e-6 count as equal
    const SatCase cases[] = {
        {last11, 10, 10, 1},
        {last10, 10, 9, 0},
        {std::vector<float>(10, 3.0f), 10, 10, 1},   // constant: run = n
        {std::vector<float>(9, 3.0f), 10, 9, 0},
        {noisy, 10, 0, 0},
        {within, 12, 12, 1},
        {std::vector<float>(1, 7.0f), 1, 1, 1},      // n < 2: run = 1
        {std::vector<float>(20, 0.0f), 20, 20, 1},   // null window with nmin = n
        {last11, 20, 10, 0},
    };
    for (const auto& c : cases) {
        int run = -1, flag = -1;
        testsatura(c.v, static_cast<int>(c.v.size()), c.nmin, run, flag);
        EXPECT_EQ(run, c.run);
        EXPECT_EQ(flag, c.flag);
    }
}

std::vector<FixedText> stamps(int n, double step_units = 1.0) {
    std::vector<FixedText> d(n, FixedText(29));
    for (int i = 0; i < n; ++i) d[i] = vt::stamp128(static_cast<long long>(i * step_units));
    return d;
}

TEST(CalRate, ExactSpacingGivesExactRateAndReportsFirstWindow) {
    textfields::throw_on_exit();
    auto d = stamps(64);
    double fecal = 0, sigma = -1;
    DateFields dtf;
    const std::string out = vt::capture([&] { cal_rate(1, d, 64, fecal, sigma, dtf); });
    EXPECT_EQ(fecal, 128.0);
    EXPECT_EQ(sigma, 0.0);
    // The shared fields hold the last stamp decoded: sample 64.
    EXPECT_EQ(dtf.ih, 15);
    EXPECT_EQ(dtf.im, 10);
    EXPECT_EQ(dtf.is, 0);
    EXPECT_NEAR(dtf.frac, 63 * 0.0078125, 1e-12);
    auto l = vt::lines_of(out);
    ASSERT_GE(l.size(), 18u);
    EXPECT_EQ(l[0], " ");
    EXPECT_EQ(l[1], " Time of 5 first points of the waveform :");
    EXPECT_EQ(l[3].substr(1), d[0].view());
    EXPECT_EQ(l[3][0], ' ');
    EXPECT_EQ(l[4].substr(0, 7), " ih,im=");
    // (1X,2A,F15.9,F20.9,A) for sample 2: t = 54600.0078125, r = 128.
    std::string rate_line(" ");
    rate_line.append(d[1].view()).append(" sec=54600.007812500       128.000000000 Hz");
    EXPECT_EQ(l[5], rate_line);
    EXPECT_EQ(l[11], " Time of 5 last  points of the waveform :");
    EXPECT_EQ(l.size(), 18u);
}

TEST(CalRate, LaterWindowsWriteOnlyTheHourLine) {
    auto d = stamps(64);
    double fecal = 0, sigma = 0;
    DateFields dtf;
    const std::string out = vt::capture([&] { cal_rate(2, d, 64, fecal, sigma, dtf); });
    auto l = vt::lines_of(out);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].substr(0, 7), " ih,im=");
}

TEST(CalRate, MeanAndPopulationDeviationOfTenIntervals) {
    // Samples 0..5 two units apart (rate 64), samples nbp-6..nbp-1 one unit
    // apart (rate 128): mean 96, deviation 32.
    const int n = 40;
    std::vector<FixedText> d(n, FixedText(29));
    long long u = 0;
    for (int i = 0; i < n; ++i) {
        d[i] = vt::stamp128(u);
        u += (i < 5) ? 2 : 1;
    }
    double fecal = 0, sigma = 0;
    DateFields dtf;
    vt::capture([&] { cal_rate(2, d, n, fecal, sigma, dtf); });
    EXPECT_NEAR(fecal, 96.0, 1e-9);
    EXPECT_NEAR(sigma, 32.0, 1e-9);
}

// A window reader on a file of records: the window arrays and the window
// state of a run, with short names for what the tests look at.
struct Reader {
    textfields::TextReader r;
    int nbp;
    WindowArrays arr;
    WindowState win;
    FixedText fmt{64, vt::record_format};
    std::vector<FixedText>& datim = arr.datim;
    std::vector<double>& sph = arr.sph;
    std::vector<float>&x = arr.xfo, &y = arr.yfo, &z = arr.zfo;
    std::array<FixedText, 23>& cano = win.cano;
    WindowReaderState& st = win.wr;
    double& fecal = win.fecal;
    float& feread = win.feread;

    Reader(const std::vector<std::string>& lines, int n) : nbp(n) {
        arr.datim.assign(n, FixedText(29));
        arr.sph.assign(n, 0.0);
        arr.xfo.assign(n, 0.0f);
        arr.yfo.assign(n, 0.0f);
        arr.zfo.assign(n, 0.0f);
        win.iano = -1;
        static int k = 0;
        std::string name("win");
        name.append(std::to_string(k++)).append(".txt");
        EXPECT_TRUE(r.open(vt::write_file(name, lines)));
    }
    int read(int iseq) {
        win.iseq = iseq;
        vt::capture([&] { r_window(r, arr, nbp, fmt, win); });
        return win.iano;
    }
};

std::vector<std::string> series(int n, long long k0 = 0, double fe = 128.0) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i)
        v.push_back(vt::record(vt::stamp128(k0 + i), fe, 10.0 * i, std::sin(0.3 * i), std::cos(0.2 * i), 0.01 * i));
    return v;
}

TEST(RWindow, NormalWindowsAreReadInOrder) {
    textfields::throw_on_exit();
    auto lines = series(40);
    Reader w(lines, 20);
    EXPECT_EQ(w.read(1), 0);
    EXPECT_EQ(w.fecal, 128.0);
    EXPECT_FLOAT_EQ(w.feread, 128.0f);
    EXPECT_EQ(w.datim[0], vt::stamp128(0));
    EXPECT_DOUBLE_EQ(w.sph[19], 190.0);
    EXPECT_FLOAT_EQ(w.x[3], 0.7833f);  // sin(0.9) to four decimals
    EXPECT_EQ(w.cano[3], "saturation des  formes d'onde X et Y");
    EXPECT_EQ(w.cano[22], "Sample rate read is not conform with the time data");
    EXPECT_EQ(w.read(2), 0);
    EXPECT_EQ(w.datim[0], vt::stamp128(20));
    EXPECT_EQ(w.read(3), 21);  // end of file without a marker
}

TEST(RWindow, EndMarkers) {
    textfields::throw_on_exit();
    struct C {
        std::string marker;
        int code;
    };
    const C cases[] = {{"END INDEXED_DATA", 18}, {"END DATA and anything", 19}, {"END KESTAL_FORMAT_FILE", 20},
                       {"END KESTAL_FORMAT_FILEXYZ", 20}};
    for (const auto& c : cases) {
        // Marker as the first line: everything cleared.
        {
            Reader w({c.marker}, 10);
            w.x.assign(10, 5.0f);
            w.datim[0] = "junk";
            EXPECT_EQ(w.read(1), c.code) << c.marker;
            EXPECT_EQ(w.x[0], 0.0f);
            EXPECT_EQ(w.datim[0].trimmed(), "");
        }
        // Marker in the middle: records before it are kept.
        {
            auto lines = series(4);
            lines.push_back(c.marker);
            Reader w(lines, 10);
            EXPECT_EQ(w.read(1), c.code);
            EXPECT_EQ(w.datim[3], vt::stamp128(3));
            EXPECT_EQ(w.datim[4].trimmed(), "");
        }
    }
}

std::vector<std::string> with_stamps(const std::vector<long long>& ks, double fe = 128.0) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < ks.size(); ++i)
        v.push_back(vt::record(vt::stamp128(ks[i]), fe, 0.0, 0.1 * i, -0.2 * i, 0.3 * i));
    return v;
}

std::vector<long long> regular(int n) {
    std::vector<long long> k(n);
    for (int i = 0; i < n; ++i) k[i] = i;
    return k;
}

TEST(RWindow, TimeFaults) {
    textfields::throw_on_exit();
    // A jump in the middle (outside the samples of the rate estimate).
    auto jump = regular(20);
    for (int i = 10; i < 20; ++i) jump[i] += 3;
    // Going backwards in the middle: sample 10 repeats sample 8's stamp... and
    // is before sample 9.
    auto back = regular(20);
    back[10] = 8;
    // A repeated stamp in the first six records: infinite rate, then code 17.
    auto rep = regular(20);
    rep[2] = 1;
    for (int i = 3; i < 20; ++i) rep[i] = i - 1;
    struct C {
        std::vector<long long> ks;
        int code;
    };
    const C cases[] = {{jump, 17}, {back, 16}, {rep, 17}};
    for (const auto& c : cases) {
        Reader w(with_stamps(c.ks), 20);
        EXPECT_EQ(w.read(1), c.code);
    }
}

TEST(RWindow, DateChangeAcrossMidnight) {
    textfields::throw_on_exit();
    std::vector<std::string> lines;
    // 23:59:59.9... on the 24th, then 00:00:00 on the 25th, 1/128 s apart.
    for (int i = 0; i < 20; ++i) {
        const long long k = 7670 + i;  // 7680 samples = 60 s
        if (k < 7680)
            lines.push_back(vt::record(vt::stamp128(k, 24, 23, 59), 128.0, 0, i, i, i));
        else
            lines.push_back(vt::record(vt::stamp128(k - 7680, 25, 0, 0), 128.0, 0, i, i, i));
    }
    Reader w(lines, 20);
    EXPECT_EQ(w.read(1), 15);
}

TEST(RWindow, RateChangeKeepsTheOldRate) {
    textfields::throw_on_exit();
    auto lines = series(20);
    auto later = series(40, 20, 64.0);  // rate field changes; stamps still 1/128
    lines.insert(lines.end(), later.begin(), later.end());
    Reader w(lines, 20);
    EXPECT_EQ(w.read(1), 0);
    EXPECT_EQ(w.read(2), 22);
    EXPECT_FLOAT_EQ(w.st.fenpre, 128.0f);
    EXPECT_EQ(w.read(2), 22);  // still against 128
}

TEST(RWindow, FirstWindowRateIsNotTestedForChangeButForConformity) {
    textfields::throw_on_exit();
    {
        Reader w(series(20, 0, 64.0), 20);  // stamps say 128 Hz, records say 64
        EXPECT_EQ(w.read(1), 23);
        EXPECT_FLOAT_EQ(w.st.fenpre, 64.0f);  // the rate read became the reference
    }
    {
        Reader w(series(20, 0, 128.5), 20);  // within 1 %
        EXPECT_EQ(w.read(1), 0);
    }
}

TEST(RWindow, SaturationAndNullity) {
    textfields::throw_on_exit();
    const int n = 30;
    auto make = [&](auto fx, auto fy, auto fz) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(vt::record(vt::stamp128(i), 128.0, 0.0, fx(i), fy(i), fz(i)));
        return v;
    };
    auto varying = [](int i) { return 0.01 * i; };
    auto saturated = [](int i) { return i < 15 ? 0.01 * i : 2.5; };  // last 15 equal
    auto null = [](int) { return 0.0; };
    struct C {
        std::vector<std::string> lines;
        int code;
    };
    const C cases[] = {
        {make(varying, varying, varying), 0},
        {make(saturated, varying, varying), 1},
        {make(varying, varying, saturated), 3},
        {make(saturated, saturated, varying), 4},
        {make(saturated, varying, saturated), 6},
        {make(saturated, saturated, saturated), 7},
        {make(null, varying, varying), 8},
        {make(saturated, null, varying), 9},  // nullity replaces saturation
        {make(varying, null, null), 12},
        {make(null, null, null), 14},
    };
    for (const auto& c : cases) {
        Reader w(c.lines, n);
        EXPECT_EQ(w.read(1), c.code);
    }
}

TEST(RWindow, UnreadableRecordIsFatal) {
    textfields::throw_on_exit();
    auto lines = series(5);
    lines.push_back(vt::stamp128(5).append("   abc   "));
    Reader w(lines, 10);
    EXPECT_STOP(w.read(1), textfields::fatal_status, "conversion error");
}

}  // namespace
