// Cost of the result file's data lines: one 3E14.5 line per point of a panel.
//   bench_resu [--benchmark_filter=...]
// The output goes to a file in memory (/dev/shm when there is one; the
// writer creates only regular files, so not /dev/null), started again when
// it grows past 256 MB, so the figure is the editing and buffering cost
// without the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"
#include "textfields/io.hpp"
#include "textfields/layout.hpp"

namespace {

// A writer on a scratch file in memory, removed at the end.
class Scratch {
public:
    Scratch() {
        const std::filesystem::path shm("/dev/shm");
        const auto dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        path_ = (dir / ("bench_resu_" + std::to_string(::getpid()) + ".txt")).string();
        w.create_or_fatal(path_);
    }
    ~Scratch() {
        w.close();
        std::filesystem::remove(path_);
    }
    // Starts the file again, outside the timing, once `bytes` more have
    // been written since the last start.
    void keep_small(benchmark::State& state, std::size_t bytes) {
        if ((written_ += bytes) < (std::size_t{256} << 20)) return;
        state.PauseTiming();
        w.create_or_fatal(path_);
        written_ = 0;
        state.ResumeTiming();
    }
    textfields::TextWriter w;

private:
    std::string path_;
    std::size_t written_ = 0;
};

std::vector<float> samples(std::size_t n, float scale) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * static_cast<float>(i)) + 1e-3f * static_cast<float>(i);
    return v;
}

// One data line through the writer with the parsed layout.
void BM_DataLine(benchmark::State& state) {
    static const textfields::Layout f = textfields::Layout::parse("(3E14.5)");
    Scratch s;
    const auto x = samples(4096, 12.5f), y = samples(4096, -0.03f), z = samples(4096, 4.0e4f);
    std::size_t i = 0;
    for (auto _ : state) {
        s.w.write(f, x[i], y[i], z[i]);
        i = (i + 1) & 4095;
        if (i == 0) s.keep_small(state, 4096 * 43);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DataLine);

// The E14.5 editor alone: three fields of a data line into memory.
void BM_EditE14_5(benchmark::State& state) {
    const auto x = samples(4096, 12.5f), y = samples(4096, -0.03f), z = samples(4096, 4.0e4f);
    char line[3 * 14];
    std::size_t i = 0;
    for (auto _ : state) {
        textfields::edit_e14_5(x[i], line);
        textfields::edit_e14_5(y[i], line + 14);
        textfields::edit_e14_5(z[i], line + 28);
        benchmark::DoNotOptimize(line);
        benchmark::ClobberMemory();
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditE14_5);

// A whole panel of 65536 points (the window length of a 128 Hz day run).
void BM_Panel(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Scratch s;
    const auto x = samples(n, 12.5f), y = samples(n, -0.03f), z = samples(n, 4.0e4f);
    const std::array<int, 7> sel{1, 0, 0, 0, 0, 0, 0};
    int iseq = 0;
    for (auto _ : state) {
        rwvelmorlib::wspavelmor(s.w, sel, ++iseq, 1, "bench", 0.0078125f, 3, static_cast<int>(n), x, y, z);
        s.keep_small(state, n * 43);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}
BENCHMARK(BM_Panel)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
