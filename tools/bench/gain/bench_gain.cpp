// Gain look-up cost: one window's worth of look-ups (every spectral element
// of a 2048- or 65536-point window, three axes) on a 1000-row table, the way
// the deconvolution asks for them.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdio>
#include <string>

#include "gainantlib/gainantlib.hpp"
#include "textfields/fixedtext.hpp"
#include "textfields/process.hpp"

namespace {

constexpr float fe = 450.0f;

// A 1000-row table per axis from 0.1 Hz up to the Nyquist frequency; when
// `shuffled`, two rows of every axis are swapped so the table is out of order.
std::string make_table(bool shuffled) {
    const std::string path = std::string("/tmp/bench_gain_") + (shuffled ? "unordered" : "ordered") + ".cal";
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "benchmark table\n");
    for (int i = 2; i <= 19; ++i) std::fprintf(f, "comment\n");
    for (int ax = 1; ax <= 3; ++ax) {
        std::fprintf(f, "# This is axis %d\nfree\nfree\n", ax);
        for (int i = 0; i < 1000; ++i) {
            int k = i;
            if (shuffled && (i == 1 || i == 2)) k = 3 - i;
            const double fr = 0.1 + k * (fe * 0.5 - 0.1) / 999.0;
            std::fprintf(f, "  %.6E  %.6E  %.6E\n", fr, 0.01 * fr / (1.0 + fr), -0.5 / (1.0 + fr));
        }
    }
    std::fprintf(f, "END\n");
    std::fclose(f);
    return path;
}

void look_ups(benchmark::State& st, bool shuffled) {
    const int n = static_cast<int>(st.range(0));
    const textfields::FixedText path(255, make_table(shuffled));
    benchmark::DoNotOptimize(gainantlib::gainant(1.0f, 1, path, fe));  // loads the table once
    textfields::flush_all();
    const float df = fe / static_cast<float>(n);
    for (auto _ : st) {
        for (int ix = 1; ix <= 3; ++ix) {
            // Element 1 asks at df/10, then the positive frequencies of the spectrum.
            benchmark::DoNotOptimize(gainantlib::gainant(df / 10.0f, ix, path, fe));
            for (int i = 2; i <= n / 2 + 1; ++i)
                benchmark::DoNotOptimize(gainantlib::gainant(static_cast<float>(i - 1) * df, ix, path, fe));
            for (int i = n / 2 + 2; i <= n; ++i)
                benchmark::DoNotOptimize(gainantlib::gainant(static_cast<float>(n - i + 1) * df, ix, path, fe));
        }
    }
    st.SetItemsProcessed(st.iterations() * 3 * n);
}

void BM_LookUpOrderedTable(benchmark::State& st) { look_ups(st, false); }
void BM_LookUpUnorderedTable(benchmark::State& st) { look_ups(st, true); }

}  // namespace

BENCHMARK(BM_LookUpOrderedTable)->Arg(2048)->Arg(65536);
BENCHMARK(BM_LookUpUnorderedTable)->Arg(2048)->Arg(65536);

BENCHMARK_MAIN();
