// Cost of the result file's data lines: one 3E14.5 line per point of a panel.
//   bench_resu [--benchmark_filter=...]
// The output goes to /dev/null, so the figure is the editing and buffering
// cost without the disk.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace {

std::vector<float> samples(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i)) + 1e-3f * static_cast<float>(i);
    return v;
}

// One data line through the writer with the parsed layout.
void BM_DataLine(benchmark::State& state) {
    static const textfields::Layout f = textfields::Layout::parse("(3E14.5)");
    textfields::TextWriter w;
    w.create("/dev/null");
    const auto x = samples(4096, 12.5f), y = samples(4096, -0.03f), z = samples(4096, 4.0e4f);
    std::size_t i = 0;
    for (auto _ : state) {
        w.write(f, x[i], y[i], z[i]);
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
    w.close();
}
BENCHMARK(BM_DataLine);

// A whole panel of 65536 points (the window length of a 128 Hz day run).
void BM_Panel(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    textfields::TextWriter w;
    w.create("/dev/null");
    const auto x = samples(n, 12.5f), y = samples(n, -0.03f), z = samples(n, 4.0e4f);
    const std::array<int, 7> sel{1, 0, 0, 0, 0, 0, 0};
    int iseq = 0;
    for (auto _ : state) {
        rwvelmorlib::wspavelmor(w, sel, ++iseq, 1, "bench", 0.0078125f, 3, static_cast<int>(n), x, y, z);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
    w.close();
}
BENCHMARK(BM_Panel)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
