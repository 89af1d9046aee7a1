// PDF417 encoding of a 200-byte driving-licence-like payload (text, digits, separators), from
// bytes to module rows, against libzint's encoder in the same run: goal at most 1.0x. Also the
// refusal of a five-megabyte field that has three ^FM positions to spread over.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <chrono>
#include <string>

#include "zpl/internal/barcode/pdf417/pdf417.h"

namespace {

namespace pdf = zpl::barcode::pdf417;

constexpr int level = 5, columns = 10;

std::string payload() {
    std::string s =
        "@\n\x1e\rANSI 636014040002DL00410288ZC03290024DLDAQD1234562\nDCSPUBLIC\nDDEN\nDACJOHN\nDDFN\nDADQUINCY\n"
        "DDGN\nDCAC\nDCBNONE\nDCDNONE\nDBD08292017\nDBB08311977\nDBA08312022\nDBC1\nDAU069 in\nDAYBRO\n"
        "DAG2570 24TH STREET\nDAIANYTOWN\nDAJCA\nDAK958260000\n";
    s.resize(200, 'X');
    return s;
}

struct zintSymbol {
    zint_symbol* s = ZBarcode_Create();
    ~zintSymbol() { ZBarcode_Delete(s); }
    int encode(const std::string& data) {
        ZBarcode_Clear(s);
        s->symbology = BARCODE_PDF417;
        s->option_1 = level;
        s->option_2 = columns;
        return ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
};

pdf::Options options() {
    pdf::Options o;
    o.Level = level;
    o.Columns = columns;
    return o;
}

void BM_Baseline_Zint200Bytes(benchmark::State& state) {
    const std::string data = payload();
    zintSymbol z;
    for (auto _ : state) benchmark::DoNotOptimize(z.encode(data));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Baseline_Zint200Bytes);

void BM_PDF417_200Bytes(benchmark::State& state) {
    const std::string data = payload();
    for (auto _ : state) {
        auto m = pdf::Encode(data, options());
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PDF417_200Bytes);

// Both encoders in turn within one loop, so the ratio (ours / libzint) comes from the same
// moments of the machine.
void BM_PDF417_200Bytes_RatioToZint(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string data = payload();
    zintSymbol z;
    clock::duration ours{}, theirs{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < 20; ++i) {
            auto m = pdf::Encode(data, options());
            benchmark::DoNotOptimize(m);
        }
        const auto t1 = clock::now();
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(z.encode(data));
        const auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    state.counters["ratio"] = theirs.count() > 0 ? static_cast<double>(ours.count()) / theirs.count() : 0;
}
BENCHMARK(BM_PDF417_200Bytes_RatioToZint);

void BM_PDF417_StructuredRefusal5MB(benchmark::State& state) {
    const std::string data(5 << 20, 'q');
    pdf::Options o;
    o.Level = 0;
    o.Columns = 2;
    o.Rows = 10;
    for (auto _ : state) {
        auto r = pdf::EncodeStructured(data, o, 3);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PDF417_StructuredRefusal5MB)->Unit(benchmark::kMillisecond);

}  // namespace
