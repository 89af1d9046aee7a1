// GS1 DataBar encoding to module rows: an omnidirectional GTIN, an Expanded symbol of method 12
// and an Expanded Stacked symbol in four rows of two pairs. The baseline in the same run is libzint
// encoding the same data into its module rows.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <string>

#include "zpl/internal/barcode/databar/databar.h"

namespace {

// A (01) number starting with 9, then a 3202 weight and a (15) date, is the combination method 12
// packs; other identifiers would time a different method.
const std::string expanded = "[01]98898765432106[3202]012345[15]991231";
const std::string stacked = "[01]98898765432106[10]ABC123[21]12345678901234567890";

// The symbol is created and deleted in each call, so the timed loop includes libzint's allocation
// and release as well as the encoding.
int zintOnce(int symbology, const std::string& data, int input, int option2) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = symbology;
    s->input_mode = input;
    s->option_2 = option2;
    const int err =
        ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // The rows must be consumed before the delete, which frees the symbol that holds them.
    benchmark::DoNotOptimize(s->rows);
    ZBarcode_Delete(s);
    return err;
}

// One untimed call checks the data first, so the loop can ignore return codes; codes below
// ZINT_ERROR are warnings and pass.
void zintEncode(benchmark::State& state, int symbology, const std::string& data, int input, int option2 = 0) {
    if (zintOnce(symbology, data, input, option2) >= ZINT_ERROR) {
        state.SkipWithError("libzint rejects the data");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(zintOnce(symbology, data, input, option2));
}

// Same shape as zintEncode: an untimed check, then a loop in which each result is also destroyed
// inside the timing.
void ourEncode(benchmark::State& state, int64_t type, const std::string& data, int64_t segments) {
    if (!zpl::barcode::databar::Encode(type, data, false, true, segments)) {
        state.SkipWithError("the encoder rejects the data");
        return;
    }
    for (auto _ : state) {
        auto sym = zpl::barcode::databar::Encode(type, data, false, true, segments);
        benchmark::DoNotOptimize(sym);
    }
}

void BM_Baseline_ZintOmni(benchmark::State& s) { zintEncode(s, BARCODE_DBAR_OMN, "0950110153000", 0); }
void BM_DataBarOmni(benchmark::State& s) { ourEncode(s, 1, "0950110153000", 22); }
void BM_Baseline_ZintExpanded(benchmark::State& s) { zintEncode(s, BARCODE_DBAR_EXP, expanded, GS1_MODE); }
void BM_DataBarExpanded(benchmark::State& s) { ourEncode(s, 6, expanded, 22); }
// libzint counts columns in pairs and our encoder counts segments, so 2 here and 4 below both give
// two pairs per row.
void BM_Baseline_ZintExpandedStacked(benchmark::State& s) { zintEncode(s, BARCODE_DBAR_EXPSTK, stacked, GS1_MODE, 2); }
void BM_DataBarExpandedStacked(benchmark::State& s) { ourEncode(s, 6, stacked, 4); }

BENCHMARK(BM_Baseline_ZintOmni);
BENCHMARK(BM_DataBarOmni);
BENCHMARK(BM_Baseline_ZintExpanded);
BENCHMARK(BM_DataBarExpanded);
BENCHMARK(BM_Baseline_ZintExpandedStacked);
BENCHMARK(BM_DataBarExpandedStacked);

}  // namespace
