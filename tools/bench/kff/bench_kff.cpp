// Speed of the L1 readers: positioning over a long day of records, the bulk
// reader, and the per-record decoding alone. The L1 file is generated in a
// temporary directory when the program starts and removed at its end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rw_kfflib/rw_kfflib.hpp"
#include "textfields/process.hpp"

namespace {

constexpr int nrec = 1'000'000;
const std::string fmt = "(A29,F10.3,F10.3,3E14.5)";

std::string stamp(int i) {
    // 128 Hz from 00:00:00 of 2007-03-24.
    const long us = static_cast<long>(i) * 15625 / 2;  // 7812.5 us per sample
    const long s = us / 1'000'000;
    char b[40];
    std::snprintf(b, sizeof b, "2007-03-24T%02ld:%02ld:%02ld.%06ldZ", s / 3600, s / 60 % 60, s % 60, us % 1'000'000);
    return b;
}

std::string record(int i) {
    char b[160];
    std::snprintf(b, sizeof b, "%-29s%10.3f%10.3f%14.5E%14.5E%14.5E", stamp(i).c_str(), 128.0, (i % 720) * 0.5,
                  0.001 * (i % 977), -0.002 * (i % 613), 0.5);
    return b;
}

struct Data {
    std::filesystem::path dir;
    std::string path;
    Data() {
        dir = std::filesystem::temp_directory_path() / ("bench_kff_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "long_day.kff").string();
        std::FILE* f = std::fopen(path.c_str(), "w");
        for (int i = 0; i < nrec; ++i) std::fprintf(f, "%s\n", record(i).c_str());
        std::fprintf(f, "END INDEXED_DATA\n");
        std::fclose(f);
    }
    ~Data() { std::filesystem::remove_all(dir); }
};

Data& data() {
    static Data d;
    return d;
}

// The readers' console lines go to /dev/null while a benchmark runs.
struct Quiet {
    int saved;
    Quiet() {
        textfields::flush_all();
        saved = ::dup(1);
        const int nul = ::open("/dev/null", O_WRONLY);
        ::dup2(nul, 1);
        ::close(nul);
    }
    ~Quiet() {
        textfields::flush_all();
        ::dup2(saved, 1);
        ::close(saved);
    }
};

// Asked time = the last record: every record before it is skipped.
void BM_PositionOverLongDay(benchmark::State& state) {
    const std::string last = stamp(nrec - 1);
    const int h = std::stoi(last.substr(11, 2)), m = std::stoi(last.substr(14, 2));
    const double s = std::stod(last.substr(17, 9));
    Quiet q;
    const std::string& path = data().path;  // made before the timing starts
    for (auto _ : state) {
        textfields::TextReader r;
        r.open(path);
        double secpo;
        textfields::FixedText datimpo(29);
        float fepo, sph;
        rw_kfflib::read_kff_posit(r, 2007, 3, 24, h, m, s, secpo, datimpo, fepo, sph, fmt);
        benchmark::DoNotOptimize(secpo);
    }
    state.counters["skipped_records_per_s"] =
        benchmark::Counter(static_cast<double>(nrec - 1) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PositionOverLongDay)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_BulkRead(benchmark::State& state) {
    const int n = 200'000;
    std::vector<textfields::FixedText> times(n, textfields::FixedText(29));
    std::vector<float> fe(n), sph(n), comp(3 * n);
    Quiet q;
    const std::string& path = data().path;  // made before the timing starts
    for (auto _ : state) {
        textfields::TextReader r;
        r.open(path);
        int nbvec = n;
        rw_kfflib::read_kff_ind_data(r, nbvec, fmt, times, fe, sph, comp);
        benchmark::DoNotOptimize(comp.data());
    }
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BulkRead)->Unit(benchmark::kMillisecond);

// Line reading alone, for comparison with the positioning above.
void BM_LinesOnly(benchmark::State& state) {
    const std::string& path = data().path;  // made before the timing starts
    for (auto _ : state) {
        textfields::TextReader r;
        r.open(path);
        r.set_max_line(255);
        std::string_view line;
        long n = 0;
        while (rw_kfflib::next_record_line(r, line)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(nrec) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinesOnly)->Unit(benchmark::kMillisecond);

// Decoding of one record held in memory (all six fields).
void BM_DecodeRecord(benchmark::State& state) {
    const auto& rl = rw_kfflib::record_layout(fmt, "bench");
    const std::string line = record(12345);
    textfields::FixedText datim(29);
    float fe, x, y, z;
    double sph;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rw_kfflib::decode_record(rl, line, datim, fe, sph, x, y, z));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRecord);

}  // namespace

BENCHMARK_MAIN();
