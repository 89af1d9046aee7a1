// QR Code: 100 bytes of label text encoded to a module matrix, side by side with libzint
// encoding the same bytes at the same level in the same run; and a 4 MiB field, which must be
// refused (too long for any version) in well under a second.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <chrono>
#include <string>

#include "zpl/internal/barcode/qr/qr.h"

namespace {

namespace qr = zpl::barcode::qr;

// A shipping label's worth of mixed text: letters, digits, punctuation; 100 bytes.
std::string hundredBytes() {
    std::string s = "https://track.example.com/p?id=0123456789&dest=NL-1017AB&ref=Order 48213, box 2 of 5; ok";
    while (s.size() < 100) s += 'x';
    s.resize(100);
    return s;
}

bool zintEncode(zint_symbol* sym, const std::string& data) {
    ZBarcode_Clear(sym);
    sym->symbology = BARCODE_QRCODE;
    sym->option_1 = 2;  // level M
    sym->input_mode = DATA_MODE;
    return ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) < 5;
}

void BM_Baseline_Zint100Bytes(benchmark::State& state) {
    const std::string data = hundredBytes();
    zint_symbol* sym = ZBarcode_Create();
    for (auto _ : state) {
        if (!zintEncode(sym, data)) {
            state.SkipWithError(sym->errtxt);
            break;
        }
        benchmark::DoNotOptimize(sym->encoded_data[0][0]);
    }
    state.counters["modules"] = sym->width;
    ZBarcode_Delete(sym);
}
BENCHMARK(BM_Baseline_Zint100Bytes)->Unit(benchmark::kMicrosecond);

// Our time over libzint's for the same symbol, both timed here in alternating rounds so that
// the machine's load falls on both alike.
double ratioToZint(const std::vector<qr::Segment>& segs, const std::string& data) {
    using clock = std::chrono::steady_clock;
    zint_symbol* sym = ZBarcode_Create();
    clock::duration ours{}, theirs{};
    for (int round = 0; round < 20; ++round) {
        auto t0 = clock::now();
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(qr::Encode(segs, qr::Options{.Level = qr::LevelM}));
        auto t1 = clock::now();
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(zintEncode(sym, data));
        auto t2 = clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    ZBarcode_Delete(sym);
    return std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}

void BM_QR100Bytes(benchmark::State& state) {
    const std::string data = hundredBytes();
    const std::vector<qr::Segment> segs = {{qr::ModeAuto, data}};
    int64_t modules = 0;
    for (auto _ : state) {
        auto m = qr::Encode(segs, qr::Options{.Level = qr::LevelM});
        if (!m) {
            state.SkipWithError(m.error().message().c_str());
            return;
        }
        modules = m->Width();
        benchmark::DoNotOptimize(m);
    }
    state.counters["modules"] = static_cast<double>(modules);
    state.counters["ratio_to_zint"] = ratioToZint(segs, data);  // goal: at most 1.0
}
BENCHMARK(BM_QR100Bytes)->Unit(benchmark::kMicrosecond);

void BM_QR4MiBRefused(benchmark::State& state) {
    const std::vector<qr::Segment> segs = {{qr::ModeAuto, std::string(4 << 20, 'a')}};
    for (auto _ : state) {
        auto m = qr::Encode(segs, qr::Options{.Level = qr::LevelM});
        if (m) {
            state.SkipWithError("a 4 MiB field was encoded");
            return;
        }
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t{4} << 20));
}
BENCHMARK(BM_QR4MiBRefused)->Unit(benchmark::kMillisecond);

}  // namespace
