// Data Matrix ECC 200 from 100 bytes of label data to the module matrix. The baseline in the
// same run is libzint encoding the same bytes to its module rows with its own minimal encodation.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <string>

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace {

// Upper- and lower-case words, digit runs and punctuation: every encodation has a share.
std::string hundredBytes() {
    const std::string s =
        "SHIP TO: ACME CORP 1234 MAIN ST, lot 20240517 part no. 00012345678 qty 48 "
        "(10)ABC123/XYZ*98765 ok";
    return s.substr(0, 100);
}

void BM_Baseline_ZintDataMatrix100(benchmark::State& state) {
    const std::string data = hundredBytes();
    zint_symbol* sym = ZBarcode_Create();
    for (auto _ : state) {
        ZBarcode_Clear(sym);
        sym->symbology = BARCODE_DATAMATRIX;
        sym->input_mode = DATA_MODE;
        const int rc = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(sym->encoded_data);
        if (rc >= ZINT_ERROR) state.SkipWithError("zint failed");
    }
    state.counters["rows"] = sym->rows;
    ZBarcode_Delete(sym);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Baseline_ZintDataMatrix100)->Unit(benchmark::kMicrosecond);

void BM_DataMatrix100(benchmark::State& state) {
    const std::string data = hundredBytes();
    zpl::barcode::datamatrix::Options o;
    o.Escape = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        auto m = zpl::barcode::datamatrix::Encode(data, o);
        if (!m) {
            state.SkipWithError("encode failed");
            break;
        }
        rows = m->Height();
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_DataMatrix100)->Unit(benchmark::kMicrosecond);

}  // namespace
