// Code 49 encoding, data to the module rows of the symbol, against libzint's Code 49 encoder on the
// same data in the same run. No speed goal is set for Code 49; the figures show where it stands.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <string>

#include "zpl/internal/barcode/code49/code49.h"

namespace {

// A short mixed field and the longest automatic-mode field (49 code characters).
const std::string kMixed = "CODE 49 test 1234567890";
const std::string kFull(49, 'Z');

void ours(benchmark::State& state, const std::string& data) {
    for (auto _ : state) {
        auto s = zpl::barcode::code49::Encode(data, 'A', 8, false);
        benchmark::DoNotOptimize(s);
    }
}

void zint(benchmark::State& state, const std::string& data) {
    for (auto _ : state) {
        zint_symbol* s = ZBarcode_Create();
        s->symbology = BARCODE_CODE49;
        const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
        benchmark::DoNotOptimize(err);
        ZBarcode_Delete(s);
    }
}

void BM_Code49Mixed(benchmark::State& state) { ours(state, kMixed); }
void BM_Baseline_ZintCode49Mixed(benchmark::State& state) { zint(state, kMixed); }
void BM_Code49Full(benchmark::State& state) { ours(state, kFull); }
void BM_Baseline_ZintCode49Full(benchmark::State& state) { zint(state, kFull); }
BENCHMARK(BM_Code49Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_ZintCode49Mixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Code49Full)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_ZintCode49Full)->Unit(benchmark::kMicrosecond);

}  // namespace
