// Data Matrix ECC 200 from label data to the module matrix: 100 bytes of mixed text, and the two
// longest kinds of field the largest symbol holds, 3,000 digits and 1,500 random bytes, where the
// cost of the encodation plan shows. The baseline in the same run is libzint encoding the same
// bytes to its module rows with its own minimal encodation. Goals: the long fields within 1.5x
// of libzint.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <random>
#include <string>

#include "bench/goals.h"

#include "zpl/internal/barcode/datamatrix/datamatrix.h"

namespace {

// Upper- and lower-case words, digit runs and punctuation: every encodation has a share.
std::string hundredBytes() {
    const std::string s =
        "SHIP TO: ACME CORP 1234 MAIN ST, lot 20240517 part no. 00012345678 qty 48 "
        "(10)ABC123/XYZ*98765 ok";
    return s.substr(0, 100);
}

const std::string& digits3000() {
    static const std::string s(3000, '7');
    return s;
}

const std::string& bytes1500() {
    static const std::string s = [] {
        std::mt19937 rng(5);
        std::string out(1500, '\0');
        for (char& c : out) c = static_cast<char>(rng() & 0xFF);
        return out;
    }();
    return s;
}

void zintRun(benchmark::State& state, const std::string& data) {
    zint_symbol* sym = ZBarcode_Create();
    for (auto _ : state) {
        ZBarcode_Clear(sym);
        sym->symbology = BARCODE_DATAMATRIX;
        sym->input_mode = DATA_MODE;
        const int rc = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(sym->encoded_data);
        if (rc >= ZINT_ERROR) {
            state.SkipWithError("zint failed");
            break;
        }
    }
    state.counters["rows"] = sym->rows;
    ZBarcode_Delete(sym);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void ourRun(benchmark::State& state, const std::string& data) {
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

void BM_Baseline_ZintDataMatrix100(benchmark::State& state) { zintRun(state, hundredBytes()); }
BENCHMARK(BM_Baseline_ZintDataMatrix100)->Unit(benchmark::kMicrosecond);

void BM_DataMatrix100(benchmark::State& state) { ourRun(state, hundredBytes()); }
BENCHMARK(BM_DataMatrix100)->Unit(benchmark::kMicrosecond);

void BM_Baseline_ZintDataMatrix3000Digits(benchmark::State& state) { zintRun(state, digits3000()); }
BENCHMARK(BM_Baseline_ZintDataMatrix3000Digits)->Unit(benchmark::kMicrosecond);

void BM_DataMatrix3000Digits(benchmark::State& state) { ourRun(state, digits3000()); }
BENCHMARK(BM_DataMatrix3000Digits)->Unit(benchmark::kMicrosecond);

void BM_Baseline_ZintDataMatrix1500Bytes(benchmark::State& state) { zintRun(state, bytes1500()); }
BENCHMARK(BM_Baseline_ZintDataMatrix1500Bytes)->Unit(benchmark::kMicrosecond);

void BM_DataMatrix1500Bytes(benchmark::State& state) { ourRun(state, bytes1500()); }
BENCHMARK(BM_DataMatrix1500Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace

OSTBENCH_GOALS({"3,000 digits / libzint", "BM_DataMatrix3000Digits", "BM_Baseline_ZintDataMatrix3000Digits", "", 1.5},
               {"1,500 random bytes / libzint", "BM_DataMatrix1500Bytes", "BM_Baseline_ZintDataMatrix1500Bytes", "", 1.5})
