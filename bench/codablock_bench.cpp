// Codablock F encoding, data to the stacked rows of the symbol, against libzint's Codablock-F
// encoder on the same data in the same run. No speed goal is set for Codablock; the figures show
// where it stands.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <string>

#include "zpl/internal/barcode/codablock/codablock.h"

namespace {

// About a thousand bytes of text with digit runs, capitals and punctuation: some 30 rows.
std::string text() {
    std::string s;
    for (int i = 0; s.size() < 1000; ++i)
        s += "Order " + std::to_string(100000 + i * 7919) + ", lot A-" + std::to_string(i) + "; ";
    return s;
}

void BM_CodablockF(benchmark::State& state) {
    const std::string data = text();
    for (auto _ : state) {
        auto m = zpl::barcode::codablock::Encode(data, zpl::barcode::codablock::Config{});
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_CodablockF)->Unit(benchmark::kMicrosecond);

void BM_Baseline_ZintCodablockF(benchmark::State& state) {
    const std::string data = text();
    for (auto _ : state) {
        zint_symbol* s = ZBarcode_Create();
        s->symbology = BARCODE_CODABLOCKF;
        const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
        benchmark::DoNotOptimize(err);
        ZBarcode_Delete(s);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Baseline_ZintCodablockF)->Unit(benchmark::kMicrosecond);

}  // namespace
