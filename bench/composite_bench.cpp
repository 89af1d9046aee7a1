// GS1 composite symbols from field data to modules: EAN-13 with CC-A, GS1-128 with CC-B and
// GS1-128 with CC-C, the carrier and its 2-D component together (drawn at one dot a module), and
// the component alone. The baseline in the same run is libzint encoding the same symbols into
// its module rows.
#include <benchmark/benchmark.h>
#include <zint.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>

#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace {

struct Case {
    int zintSymbology, zintMode;  // zint's composite mode: 1 CC-A, 2 CC-B, 3 CC-C
    std::string zintPrimary, zintData;
    int64_t type;     // ^BR type
    std::string ours;  // ^BR field data
};

// The same elements for both: bracketed for libzint, as an element string with GS separators for
// the ^BR field.
struct Elements {
    std::string bracketed, raw;
};
Elements elements(std::initializer_list<std::pair<const char*, size_t>> ais) {
    Elements e;
    for (const auto& [ai, n] : ais) {
        const std::string data(n, '7');
        e.bracketed += std::string("[") + ai + "]" + data;
        if (!e.raw.empty()) e.raw += '\x1d';
        e.raw += ai + data;
    }
    return e;
}

const Elements b = elements({{"10", 20}, {"21", 20}, {"22", 20}});
const Elements c = elements({{"10", 20}, {"21", 20}, {"22", 20}, {"240", 30}, {"241", 30}, {"250", 30}, {"251", 30},
                             {"400", 30}, {"401", 30}, {"403", 30}});

const Case eanA{BARCODE_EANX_CC, 1, "123456789012", "[10]ABC123", 9, "123456789012|10ABC123"};
const Case gs1B{BARCODE_GS1_128_CC, 2, "[01]09501101530003", b.bracketed, 11, "0109501101530003|" + b.raw};
const Case gs1C{BARCODE_GS1_128_CC, 3, "[01]09501101530003", c.bracketed, 12, "0109501101530003|" + c.raw};

int zintOnce(const Case& c) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = c.zintSymbology;
    s->option_1 = c.zintMode;
    s->input_mode = GS1_MODE;
    std::strncpy(s->primary, c.zintPrimary.c_str(), sizeof(s->primary) - 1);
    const int err = ZBarcode_Encode(s, reinterpret_cast<const unsigned char*>(c.zintData.data()),
                                    static_cast<int>(c.zintData.size()));
    benchmark::DoNotOptimize(s->rows);
    ZBarcode_Delete(s);
    return err;
}

void zintEncode(benchmark::State& state, const Case& c) {
    if (zintOnce(c) >= ZINT_ERROR) {
        state.SkipWithError("libzint rejects the data");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(zintOnce(c));
}

void ourSymbol(benchmark::State& state, const Case& c) {
    zpl::barcode::raster::CompositeOptions o;
    o.Magnification = 1;
    o.BarHeight = 25;
    o.UPCHeight = 74;
    o.EAN8Height = 60;
    if (!zpl::barcode::raster::Composite(c.type, c.ours, o)) {
        state.SkipWithError("the encoder rejects the data");
        return;
    }
    for (auto _ : state) {
        auto b = zpl::barcode::raster::Composite(c.type, c.ours, o);
        benchmark::DoNotOptimize(b);
    }
}

void ourComponent(benchmark::State& state, const Case& c, zpl::barcode::composite::Linear linear, int kind,
                  int64_t width) {
    const std::string data = c.ours.substr(c.ours.find('|') + 1);
    if (!zpl::barcode::composite::Encode(data, linear, kind, width, true)) {
        state.SkipWithError("the encoder rejects the data");
        return;
    }
    for (auto _ : state) {
        auto comp = zpl::barcode::composite::Encode(data, linear, kind, width, true);
        benchmark::DoNotOptimize(comp);
    }
}

namespace cc = zpl::barcode::composite;

void BM_Baseline_ZintEAN13CCA(benchmark::State& s) { zintEncode(s, eanA); }
void BM_EAN13CCA(benchmark::State& s) { ourSymbol(s, eanA); }
void BM_ComponentCCA(benchmark::State& s) { ourComponent(s, eanA, cc::LinearEAN13, cc::KindAuto, 95); }
void BM_Baseline_ZintGS1128CCB(benchmark::State& s) { zintEncode(s, gs1B); }
void BM_GS1128CCB(benchmark::State& s) { ourSymbol(s, gs1B); }
void BM_ComponentCCB(benchmark::State& s) { ourComponent(s, gs1B, cc::LinearGS1128, cc::KindAuto, 145); }
void BM_Baseline_ZintGS1128CCC(benchmark::State& s) { zintEncode(s, gs1C); }
void BM_GS1128CCC(benchmark::State& s) { ourSymbol(s, gs1C); }
void BM_ComponentCCC(benchmark::State& s) { ourComponent(s, gs1C, cc::LinearGS1128, cc::KindC, 145); }

BENCHMARK(BM_Baseline_ZintEAN13CCA);
BENCHMARK(BM_EAN13CCA);
BENCHMARK(BM_ComponentCCA);
BENCHMARK(BM_Baseline_ZintGS1128CCB);
BENCHMARK(BM_GS1128CCB);
BENCHMARK(BM_ComponentCCB);
BENCHMARK(BM_Baseline_ZintGS1128CCC);
BENCHMARK(BM_GS1128CCC);
BENCHMARK(BM_ComponentCCC);

}  // namespace
