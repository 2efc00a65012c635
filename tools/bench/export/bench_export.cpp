// The netCDF export of a result file against its two halves, in one process,
// taken in turn ROUNDS times (the medians printed):
//   read:   the dataset built whole in memory (datasetlib::build: the reader
//           and the builder, no file written);
//   write:  that dataset written by the export's writer (NetcdfStream), fed in
//           the blocks the builder hands a sink, from memory;
//   export: the two as velmor_export runs them, the blocks written on the
//           writer's thread while the next are read.
// The streaming goal: the export at most 1.2x the slower of the two.
//
// Usage: bench_export RESULT_FILE [ROUNDS] [OUT.nc]   (default 5 rounds, OUT: RESULT_FILE.bench.nc)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "datasetlib/dataset.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool along_time(const datasetlib::Variable& v) { return !v.dims.empty() && v.dims.front() == "time"; }

template <class T>
void slice(const std::vector<T>& from, std::vector<T>& to, std::size_t at, std::size_t n) {
    if (!from.empty()) to.assign(from.begin() + static_cast<std::ptrdiff_t>(at), from.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The dataset built whole written as the export writes it: the blocks a sink
// would get (the variables along time sliced), then the rest.
void write_whole(const datasetlib::Dataset& ds, const std::string& out, std::size_t block) {
    velmor_export::NetcdfStream s(out, 0);
    const std::size_t samples = static_cast<std::size_t>(ds.counts.samples);
    for (std::size_t first = 0; first < samples; first += block) {
        const std::size_t n = std::min(block, samples - first);
        datasetlib::Dataset part;
        part.dimensions = ds.dimensions;
        part.continuous = ds.continuous;
        for (const datasetlib::Variable& v : ds.variables) {
            datasetlib::Variable b = v.described();
            if (along_time(v)) {
                const std::size_t per = v.dims.size() > 1 ? 3 : 1;
                slice(v.f32, b.f32, per * first, per * n);
                slice(v.f64, b.f64, per * first, per * n);
                slice(v.i32, b.i32, per * first, per * n);
                slice(v.i64, b.i64, per * first, per * n);
                slice(v.i8, b.i8, per * first, per * n);
            }
            part.variables.push_back(std::move(b));
        }
        s.block(std::move(part), first, n);
    }
    datasetlib::Dataset rest = ds;
    for (datasetlib::Variable& v : rest.variables)
        if (along_time(v)) {
            v.f32.clear();
            v.f64.clear();
            v.i32.clear();
            v.i64.clear();
            v.i8.clear();
        }
    s.finish(rest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_export RESULT_FILE [ROUNDS] [OUT.nc]\n");
        return 2;
    }
    const std::string input = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string out = argc > 3 ? argv[3] : input + ".bench.nc";
    const datasetlib::Provenance prov{"bench_export " + input, 0};
    const datasetlib::Options opt{};
    std::vector<double> read, write, both;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point t0 = Clock::now();
        const datasetlib::Dataset ds = datasetlib::build(input, prov, opt);
        read.push_back(seconds_since(t0));

        t0 = Clock::now();
        write_whole(ds, out, opt.block_samples);
        write.push_back(seconds_since(t0));

        t0 = Clock::now();
        {
            velmor_export::NetcdfStream s(out, 0);
            const datasetlib::Dataset rest = datasetlib::build(input, prov, opt, s);
            s.finish(rest);
        }
        both.push_back(seconds_since(t0));
        std::fprintf(stderr, "round %d of %d: read %.3f s, write %.3f s, export %.3f s\n", r + 1, rounds, read.back(),
                     write.back(), both.back());
    }
    std::remove(out.c_str());
    const double r = median(read), w = median(write), e = median(both);
    std::printf("velmor_export (deflate 0) of %s, medians of %d rounds taken in turn\n", input.c_str(), rounds);
    std::printf("  read (built whole, no file)   %8.3f s\n", r);
    std::printf("  write (from memory, in blocks) %7.3f s\n", w);
    std::printf("  export, streamed               %7.3f s   %.2fx the slower of the two (goal 1.2x), %.2fx their sum\n",
                e, e / std::max(r, w), e / (r + w));
    return 0;
}
