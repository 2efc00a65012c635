// Generating synthetic L1 data: one hour at 128 Hz is the file the program's
// performance runs use, so it must take seconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "synth.hpp"

namespace {

velmor_synth::Config hour_config(const std::filesystem::path& dir, double seconds, bool noise) {
    velmor_synth::Config c;
    c.l1_path = (dir / "hour.kff").string();
    c.cal_dir = (dir / "cal").string();
    c.fe = 128.0;
    c.nsamples = static_cast<long long>(seconds * c.fe);
    c.bperp = 80.0;
    c.bperp_angle = 25.0;
    c.baxis = -30.0;
    c.waves = {{3.3, 4.0, 0, 30.0}, {7.7, 2.0, 2, 0.0}, {11.1, 2.0, 1, -60.0}};
    c.noise = noise ? 0.05 : 0.0;
    return c;
}

void BM_Generate(benchmark::State& st) {
    const auto dir = std::filesystem::temp_directory_path() / ("bench_synth_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto cfg = hour_config(dir, static_cast<double>(st.range(0)), st.range(1) != 0);
    std::string err;
    for (auto _ : st) {
        if (!velmor_synth::generate(cfg, err)) st.SkipWithError(err.c_str());
    }
    st.SetItemsProcessed(st.iterations() * cfg.nsamples);
    std::filesystem::remove_all(dir);
}
// Seconds of data, with or without noise.
BENCHMARK(BM_Generate)->Args({60, 0})->Args({3600, 0})->Args({3600, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
