// Code 128 automatic code-set choice over a megabyte of mixed digits and letters. The baseline
// in the same run is one pass that classifies every byte, the least any encoder must do.
#include <benchmark/benchmark.h>

#include <string>

#include "zpl/internal/barcode/code128/code128.h"

namespace {

std::string megabyte() {
    std::string s;
    while (s.size() < (1u << 20)) s += "1234A";
    return s;
}

void BM_Baseline_ClassifyBytes(benchmark::State& state) {
    const std::string data = megabyte();
    for (auto _ : state) {
        int64_t digits = 0;
        for (char c : data) digits += (c >= '0' && c <= '9');
        benchmark::DoNotOptimize(digits);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Baseline_ClassifyBytes)->Unit(benchmark::kMillisecond);

void BM_Code128AutoMegabyte(benchmark::State& state) {
    const std::string data = megabyte();
    for (auto _ : state) {
        auto lin = zpl::barcode::code128::Encode(data, zpl::barcode::code128::ModeAuto, false);
        benchmark::DoNotOptimize(lin);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Code128AutoMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
