// MaxiCode mode 2 for a parcel carrier's structured message, ours against libzint's encoder on
// the same message in the same run (libzint is given the postal code, country and class as its
// primary message and the rest as data). Also: the same symbol drawn at 8 dots/mm, and a field far
// too long for any symbol, which must cost one bounded pass and no search as large as the field.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstring>
#include <string>

#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace {

const std::string header = "[)>\x1e" "01\x1d" "96";
// Tracking number, carrier, shipper, day of year, shipment, package n/n, weight, address
// validation, street, city and state, then the end of the message.
const std::string tracking = "1Z00004951\x1dUPSN\x1d" "06X610\x1d" "159\x1d" "1234567\x1d" "1/1\x1d\x1dY\x1d"
                             "634 ALPHA DR\x1dPITTSBURGH\x1dPA\x1e\x04";
const std::string ours = header + "152382802\x1d" "840\x1d" "001\x1d" + tracking;
const std::string theirs = header + tracking;

void BM_Baseline_ZintMaxiCodeMode2(benchmark::State& state) {
    zint_symbol* sym = ZBarcode_Create();
    const auto setUp = [&] {
        ZBarcode_Clear(sym);
        sym->symbology = BARCODE_MAXICODE;
        sym->option_1 = 2;
        std::strcpy(sym->primary, "152382802840001");
    };
    setUp();
    if (ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(theirs.data()), static_cast<int>(theirs.size())) >=
        ZINT_ERROR) {
        state.SkipWithError(sym->errtxt);
    }
    for (auto _ : state) {
        setUp();
        const int rc =
            ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(theirs.data()), static_cast<int>(theirs.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(sym->encoded_data);
    }
    ZBarcode_Delete(sym);
}
BENCHMARK(BM_Baseline_ZintMaxiCodeMode2)->Unit(benchmark::kMicrosecond);

void BM_MaxiCodeMode2(benchmark::State& state) {
    if (!zpl::barcode::maxicode::Encode(ours, 2, 1, 1, true)) state.SkipWithError("does not encode");
    for (auto _ : state) {
        auto m = zpl::barcode::maxicode::Encode(ours, 2, 1, 1, true);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MaxiCodeMode2)->Unit(benchmark::kMicrosecond);

void BM_MaxiCodeMode2Drawn(benchmark::State& state) {
    for (auto _ : state) {
        auto m = zpl::barcode::maxicode::Encode(ours, 2, 1, 1, true);
        auto b = zpl::barcode::raster::MaxiCode(*m, 7);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_MaxiCodeMode2Drawn)->Unit(benchmark::kMicrosecond);

void BM_MaxiCodeOversizeField(benchmark::State& state) {
    const std::string data(size_t{1} << 20, 'A');
    for (auto _ : state) {
        auto m = zpl::barcode::maxicode::Encode(data, 4, 1, 1, true);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_MaxiCodeOversizeField)->Unit(benchmark::kMillisecond);

}  // namespace
