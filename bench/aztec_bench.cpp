// Aztec Code: 100 bytes of mixed text encoded to a module matrix by our encoder and by libzint
// (the baseline; goal: ours at most 1.0x its time), and the refusal of a mebibyte of letters
// against one pass that classifies every byte, the least any encoder must do.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <chrono>
#include <string>

#include "zpl/internal/barcode/aztec/aztec.h"

namespace {

namespace aztec = zpl::barcode::aztec;

const std::string kHundred = "Ostrelle order #A-20261215: 3 ZPL printers, dock 7. Ship by 12:00!\r\nRef 0042/x, thanks - the crew!!";

int zintEncode(zint_symbol* s) {
    ZBarcode_Clear(s);
    return ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(kHundred.data()), static_cast<int>(kHundred.size()));
}

zint_symbol* zintSymbol() {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = BARCODE_AZTEC;
    return s;
}

void BM_Aztec100Bytes(benchmark::State& state) {
    for (auto _ : state) {
        auto m = aztec::Encode(kHundred, {});
        benchmark::DoNotOptimize(m);
    }
    auto m = aztec::Encode(kHundred, {});
    state.counters["modules"] = static_cast<double>(m ? m->Width() : 0);
}
BENCHMARK(BM_Aztec100Bytes)->Unit(benchmark::kMicrosecond);

void BM_Baseline_Zint100Bytes(benchmark::State& state) {
    zint_symbol* s = zintSymbol();
    for (auto _ : state) benchmark::DoNotOptimize(zintEncode(s));
    state.counters["modules"] = s->width;
    ZBarcode_Delete(s);
}
BENCHMARK(BM_Baseline_Zint100Bytes)->Unit(benchmark::kMicrosecond);

// Both encoders in turn within each iteration, so that the ratio comes from the same conditions.
void BM_Aztec100BytesRatioToZint(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    zint_symbol* s = zintSymbol();
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        auto m = aztec::Encode(kHundred, {});
        benchmark::DoNotOptimize(m);
        const auto t1 = clock::now();
        benchmark::DoNotOptimize(zintEncode(s));
        const auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    ZBarcode_Delete(s);
    state.counters["ratio"] = theirs.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(theirs.count()) : 0;
}
BENCHMARK(BM_Aztec100BytesRatioToZint)->Unit(benchmark::kMicrosecond);

const std::string& mebibyte() {
    static const std::string s(1 << 20, 'A');
    return s;
}

void BM_AztecRefuseMebibyte(benchmark::State& state) {
    for (auto _ : state) {
        auto m = aztec::EncodeZPL(mebibyte(), {});
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mebibyte().size()));
}
BENCHMARK(BM_AztecRefuseMebibyte)->Unit(benchmark::kMillisecond);

void BM_Baseline_ClassifyMebibyte(benchmark::State& state) {
    for (auto _ : state) {
        int64_t upper = 0;
        for (char c : mebibyte()) upper += (c >= 'A' && c <= 'Z');
        benchmark::DoNotOptimize(upper);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mebibyte().size()));
}
BENCHMARK(BM_Baseline_ClassifyMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace
