// Whole runs of the program on a generated L1 file sampled at 128 Hz:
// wall time per run, records per second and the peak resident memory of the
// program (reported as counters). Arguments: duration in minutes, level; the
// dialogue's default detrend frequency 0.3 Hz, so the running mean is timed too.
// Peak memory should not grow with the duration: the window arrays are
// acquired once and nothing is held per window.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string param(const char* label, const std::string& v) {
    char b[160];
    std::snprintf(b, sizeof b, "%-37s%s", label, v.c_str());
    return b;
}

// One L1 file of `minutes` of data at 128 Hz starting 2000-09-24T15:00:00,
// spin period 4 s, with a spin sine and a few waves on each axis.
void write_l1(const fs::path& p, int minutes) {
    std::ofstream f(p);
    f << "START MANDATORY_PARAMETERS\n";
    const char* texts[38] = {"---", "BENCH", "WAVEFORM", "01", "2000-09-25", "---", "ORXBENCH", "SAT-1", nullptr,
                             "SCM", "NORMAL 128 Hz", "SEARCH COIL", "MAGNETIC", "---", "B", "VECTOR", nullptr,
                             "REAL", "ASCII", "SENSOR", "V", nullptr, "---", "TIME", "SCALAR", nullptr, "ISO",
                             "UTC", "INC", "NONE", "NONE", "---", "(A29,F9.3,F9.3,3F11.6)", nullptr, "---", "---",
                             "---", "bench data"};
    for (int k = 0; k < 38; ++k) {
        std::string v;
        if (texts[k]) v = texts[k];
        else if (k == 21) v = "-0.1000000E+32";
        else v = "      1";
        f << param("PARAMETER", v) << '\n';
    }
    f << "START CONSTANT_DATA\nconstant data\n";
    char b[200];
    std::snprintf(b, sizeof b, "%-37s%-14s%8d", "NB", "", 1);
    f << b << "\nentry\n";
    std::snprintf(b, sizeof b, "%-37s%-14s%-29s", "TIME", "ISO", "2000-09-24T00:00:00.000000Z");
    f << b << '\n';
    std::snprintf(b, sizeof b, "%-37s%-14s%20.13E", "SPIN", "s", 4.0);
    f << b << '\n';
    std::snprintf(b, sizeof b, "%-37s%-14s%13.6E", "RA", "deg", 12.5);
    f << b << '\n' << b << "\nSTART INDEXED_DATA\ncolumns\n";
    const long long n = 128LL * 60 * minutes;
    for (long long i = 0; i < n; ++i) {
        const long long units = i * 78125;  // 1e-7 s
        const long long sec = units / 10000000, frac = units % 10000000;
        const long long mi = sec / 60, s = sec % 60;
        const double t = i / 128.0;
        const double ph = std::fmod(90.0 * t, 360.0);
        const double w = 2 * M_PI * 0.25 * t;
        std::snprintf(b, sizeof b, "2000-09-24T%02lld:%02lld:%02lld.%07lldZ %9.3f%9.3f%11.6f%11.6f%11.6f",
                      15 + mi / 60, mi % 60, s, frac, 128.0, ph, 0.3 * std::sin(w) + 0.1 * std::sin(2 * M_PI * 5 * t),
                      0.3 * std::cos(w) + 0.05 * std::sin(2 * M_PI * 11 * t), 0.02 * std::sin(2 * M_PI * 3 * t));
        f << b << '\n';
    }
    f << "END INDEXED_DATA\n";
}

void write_cal(const fs::path& p) {
    std::ofstream f(p);
    f << "bench calibration\n";
    for (int i = 2; i < 20; ++i) f << "comment\n";
    for (const char* a : {"X", "Y", "Z"}) {
        f << "# This is the " << a << " axis\nfree\nfree\n";
        for (double fr = 0.01; fr < 300.0; fr *= 1.5) {
            const double re = 0.5 * fr / (1.0 + fr), im = 0.5 / (1.0 + fr);
            char b[80];
            std::snprintf(b, sizeof b, "%12.5f %12.6f %12.6f\n", fr, re, im);
            f << b;
        }
    }
    f << "END\n";
}

struct Files {
    fs::path dir;
    explicit Files(int minutes) {
        dir = fs::temp_directory_path() / ("velmor_bench_" + std::to_string(::getpid()) + "_" + std::to_string(minutes));
        fs::create_directories(dir / "cal");
        write_l1(dir / "l1.kff", minutes);
        write_cal(dir / "cal" / "ORXBENCH_SCM1.cal");
    }
    ~Files() { fs::remove_all(dir); }
};

void BM_WholeRun(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    Files files(minutes);
    const fs::path ans = files.dir / "answers.txt";
    {
        std::ofstream a(ans);
        a << "l1.kff\ncal\n2000 09 24\n15 0 0.0\n" << minutes << "\n2048\n0.3\n0.1\n0.0 0.0\n" << level << "\n";
    }
    long peak_kb = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(files.dir.c_str()) != 0) _exit(99);
            const int in = open("answers.txt", O_RDONLY), out = open("/dev/null", O_WRONLY);
            const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execl(VELMOR_BIN, VELMOR_BIN, static_cast<char*>(nullptr));
            _exit(98);
        }
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        // Every stop exits with 0: only the status line tells a complete run.
        std::ifstream e(files.dir / "stderr.txt");
        const std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find("NORMAL TERMINATION") == std::string::npos)
            state.SkipWithError(("run failed: " + text).c_str());
        const auto resu = fs::file_size(files.dir / "velmor.resu");
        state.counters["resu_MB"] = resu / 1048576.0;
        peak_kb = std::max(peak_kb, ru.ru_maxrss);
    }
    const double records = 128.0 * 60 * minutes;
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MB"] = peak_kb / 1024.0;
}

}  // namespace

BENCHMARK(BM_WholeRun)
    ->ArgNames({"minutes", "level"})
    ->Args({10, 1})
    ->Args({60, 1})
    ->Args({10, 4})
    ->Args({60, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
