// A shipping-style label of 30 text fields (fonts 0 and A, 20 to 60 dots) rendered on a warm
// printer into a PNG, beside the baseline of the same run: the PNG encoding of that very label.
#include <benchmark/benchmark.h>

#include <string>

#include "zpl/zpl.h"

namespace {

const std::string& shippingLabel() {
    static const std::string job = [] {
        const char* lines[] = {
            "SHIP TO:",           "Ostrelle Works Ltd", "42 Harbour Road",     "Unit 7, Dock Lane",
            "PORTSMOUTH PO1 3AX", "UNITED KINGDOM",     "FROM: Corvanta BV",   "Industrieweg 118",
            "3044 AS Rotterdam",  "NETHERLANDS",        "Order 0098812-77",    "PO 55120",
            "Weight 12.4 kg",     "Pieces 1 of 3",      "Service EXPRESS",     "Ref: spare parts",
            "Handle with care",   "This side up",       "Carrier route 14",    "Zone C",
            "Dept. Receiving",    "Dock 3",             "Contents: fasteners", "Declared value 240.00",
            "Tracking 1Z 999 AA1", "Ship date 2026-12-15", "Priority 1",        "Fragile",
            "Do not stack",       "Thank you",
        };
        std::string z = "^XA^CI28";
        int y = 40;
        for (int i = 0; i < 30; ++i) {
            const int size = 20 + (i * 40) / 29;  // 20 to 60 dots
            const std::string font = i % 2 == 0 ? "0" : "A";
            z += "^FO30," + std::to_string(y) + "^A" + font + "N," + std::to_string(size) + "^FD" + lines[i] + "^FS";
            y += size / 2 + 8;
            if (y > 1150) y = 60;
        }
        return z + "^XZ";
    }();
    return job;
}

std::shared_ptr<zpl::Printer> warmPrinter() {
    auto p = zpl::NewPrinter(zpl::Options{});
    if (!p) return nullptr;
    (*p)->RenderPNG(shippingLabel());  // fills the glyph caches
    return *p;
}

// Baseline: only the PNG encoding of the rendered label.
void BM_Baseline_EncodePNGOfTheLabel(benchmark::State& st) {
    auto pr = warmPrinter();
    auto r = pr->Render(shippingLabel());
    if (!r.Err || r.Images.size() != 1) {
        st.SkipWithError("render failed");
        return;
    }
    for (auto _ : st) {
        auto png = zpl::EncodePNGWith(r.Images[0], 0);
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_Baseline_EncodePNGOfTheLabel)->Unit(benchmark::kMicrosecond);

void BM_RenderTextLabelToPNG(benchmark::State& st) {
    auto pr = warmPrinter();
    for (auto _ : st) {
        auto r = pr->RenderPNG(shippingLabel());
        if (!r.Err || r.PNGs.size() != 1) st.SkipWithError("render failed");
        benchmark::DoNotOptimize(r.PNGs);
    }
}
BENCHMARK(BM_RenderTextLabelToPNG)->Unit(benchmark::kMicrosecond);

}  // namespace
