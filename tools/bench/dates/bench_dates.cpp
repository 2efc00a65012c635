// Time-stamp decoding cost: one decode per sample of every window.
#include <benchmark/benchmark.h>

#include <vector>

#include "textfields/fixedtext.hpp"
#include "textfields/io.hpp"
#include "utilitylib/dates.hpp"

namespace {

// 1024 consecutive 29-character time tags of a 128 Hz record.
std::vector<textfields::FixedText> time_tags(bool with_fraction) {
    std::vector<textfields::FixedText> v;
    for (int k = 0; k < 1024; ++k) {
        textfields::FixedText t(29);
        const int us = (k % 128) * 7812 + 500;
        const int sec = 30 + k / 128;
        if (with_fraction)
            textfields::write_text(t, textfields::Layout::parse("('2007-03-24T12:05:',I2.2,'.',I6.6,'Z')"), sec, us);
        else
            textfields::write_text(t, textfields::Layout::parse("('2007-03-24T12:05:',I2.2,'Z')"), sec);
        v.push_back(t);
    }
    return v;
}

void BM_decode_datisos(benchmark::State& state) {
    const auto tags = time_tags(true);
    std::size_t k = 0;
    int y, mo, d, h, mi, s;
    double frac = 0;
    for (auto _ : state) {
        utilitylib::decode_datisos(tags[k], y, mo, d, h, mi, s, frac);
        benchmark::DoNotOptimize(frac);
        benchmark::DoNotOptimize(s);
        k = (k + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_datisos);

void BM_decode_datisos_whole_seconds(benchmark::State& state) {
    const auto tags = time_tags(false);
    std::size_t k = 0;
    int y, mo, d, h, mi, s;
    double frac = 0;
    for (auto _ : state) {
        utilitylib::decode_datisos(tags[k], y, mo, d, h, mi, s, frac);
        benchmark::DoNotOptimize(s);
        k = (k + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_datisos_whole_seconds);

void BM_decode_datiso(benchmark::State& state) {
    const auto tags = time_tags(true);
    std::size_t k = 0;
    int y, mo, d, h, mi, s, ims, imicro;
    for (auto _ : state) {
        utilitylib::decode_datiso(tags[k], y, mo, d, h, mi, s, ims, imicro);
        benchmark::DoNotOptimize(imicro);
        k = (k + 1) & 1023;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_decode_datiso);

// The general path: a fraction that is not a point and digits goes through
// a built format (for comparison only; time tags do not take it).
void BM_decode_datisos_general_fraction(benchmark::State& state) {
    const textfields::FixedText tag(29, "2007-03-24T12:05:30 .5E-1Z");
    int y, mo, d, h, mi, s;
    double frac = 0;
    for (auto _ : state) {
        utilitylib::decode_datisos(tag, y, mo, d, h, mi, s, frac);
        benchmark::DoNotOptimize(frac);
    }
}
BENCHMARK(BM_decode_datisos_general_fraction);

void BM_cojd00(benchmark::State& state) {
    int n = 0, k = 0;
    for (auto _ : state) {
        utilitylib::cojd00(2007, 3, 1 + (k++ & 15), n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_cojd00);

}  // namespace

BENCHMARK_MAIN();
