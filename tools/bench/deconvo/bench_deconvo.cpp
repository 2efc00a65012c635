// Cost of the deconvolution of one axis (two FFTs, n gain look-ups and the
// spectral passes) on 2048- and 65536-point windows with a 1000-row
// calibration table, against the FFT alone and a free gain, to show that the
// look-ups do not dominate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "deconvolib/deconvolib.hpp"
#include "gainantlib/gainantlib.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"

namespace {

constexpr float fe = 450.0f;
constexpr int rows = 1000;

double row_freq(int i) { return 0.1 + i * (fe * 0.5 - 0.1) / (rows - 1.0); }
std::complex<double> response(double f) {
    const std::complex<double> j(0.0, 1.0);
    return 0.05 * (j * f / 2.0) / (1.0 + j * f / 2.0) / (1.0 + j * f / 150.0);
}

// The benchmark's own table: 1000 rows, bisection for the first row with a
// greater frequency, linear interpolation in double precision.
struct Table {
    std::vector<float> f, re, im;
    Table() {
        for (int i = 0; i < rows; ++i) {
            const auto h = response(row_freq(i));
            f.push_back(static_cast<float>(row_freq(i)));
            re.push_back(static_cast<float>(h.real()));
            im.push_back(static_cast<float>(h.imag()));
        }
    }
};
const Table& table() {
    static const Table t;
    return t;
}

std::complex<float> table_gain(float x, int, const textfields::FixedText&, float) {
    const Table& t = table();
    if (x <= t.f.front()) return {t.re.front(), t.im.front()};
    if (x >= t.f.back()) return {t.re.back(), t.im.back()};
    const auto i = static_cast<std::size_t>(std::upper_bound(t.f.begin(), t.f.end(), x) - t.f.begin());
    const double w = (static_cast<double>(x) - t.f[i - 1]) / (static_cast<double>(t.f[i]) - t.f[i - 1]);
    return {static_cast<float>(t.re[i - 1] + (static_cast<double>(t.re[i]) - t.re[i - 1]) * w),
            static_cast<float>(t.im[i - 1] + (static_cast<double>(t.im[i]) - t.im[i - 1]) * w)};
}

std::complex<float> unit_gain(float, int, const textfields::FixedText&, float) { return {1.0f, 0.0f}; }

// The same table as a calibration file for the program's gain look-up.
std::string write_calibration_file() {
    const std::string path = "/tmp/bench_deconvo_table.cal";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "deconvolution benchmark table\n");
    for (int i = 2; i <= 19; ++i) std::fprintf(f, "comment\n");
    for (int ax = 1; ax <= 3; ++ax) {
        std::fprintf(f, "# This is axis %d\nfree\nfree\n", ax);
        for (int i = 0; i < rows; ++i) {
            const auto h = response(row_freq(i));
            std::fprintf(f, "  %.6E  %.6E  %.6E\n", row_freq(i), h.real(), h.imag());
        }
    }
    std::fprintf(f, "END\n");
    std::fclose(f);
    return path;
}

std::vector<float> window(int n) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        x[static_cast<std::size_t>(j)] =
            static_cast<float>(0.3 + std::sin(2 * M_PI * 7.3 * j / fe) + 0.2 * std::cos(2 * M_PI * 61.0 * j / fe));
    }
    return x;
}

void run_deconvo(benchmark::State& st, deconvolib::GainFn gain, const textfields::FixedText& path) {
    const int n = static_cast<int>(st.range(0));
    const auto x0 = window(n);
    std::vector<float> x(x0);
    std::vector<std::complex<float>> cx(static_cast<std::size_t>(n));
    for (auto _ : st) {
        st.PauseTiming();
        x = x0;
        st.ResumeTiming();
        deconvolib::deconvo(x, cx, n, 0.01f, fe / 2, fe, gain, 1, path, 0.0f);
        benchmark::DoNotOptimize(x.data());
    }
    textfields::flush_all();
    st.SetItemsProcessed(st.iterations() * n);
}

void BM_Fftpatn(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    const auto x0 = window(n);
    std::vector<std::complex<float>> cx(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) cx[static_cast<std::size_t>(j)] = {x0[static_cast<std::size_t>(j)], 0.0f};
    for (auto _ : st) {
        deconvolib::fftpatn(cx, n, 1);
        benchmark::DoNotOptimize(cx.data());
    }
    st.SetItemsProcessed(st.iterations() * n);
}

void BM_DeconvoUnitGain(benchmark::State& st) { run_deconvo(st, unit_gain, textfields::FixedText(255)); }

void BM_DeconvoTableGain(benchmark::State& st) { run_deconvo(st, table_gain, textfields::FixedText(255)); }

void BM_DeconvoGainant(benchmark::State& st) {
    const textfields::FixedText path(255, write_calibration_file());
    benchmark::DoNotOptimize(gainantlib::gainant(1.0f, 1, path, fe));  // loads the tables once
    textfields::flush_all();
    run_deconvo(st, gainantlib::gainant, path);
}

}  // namespace

BENCHMARK(BM_Fftpatn)->Arg(2048)->Arg(65536);
BENCHMARK(BM_DeconvoUnitGain)->Arg(2048)->Arg(65536);
BENCHMARK(BM_DeconvoTableGain)->Arg(2048)->Arg(65536);
BENCHMARK(BM_DeconvoGainant)->Arg(2048)->Arg(65536);

BENCHMARK_MAIN();
