// The PDF of a 4 x 6 inch label at 8 dots per mm against the bare zlib compression (fastest level)
// of the same rows, which is the floor. Goal: the PDF within 1.25x of that compression.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>

#include "app/pdf.h"

namespace {

constexpr int64_t kWidth = 813, kHeight = 1219;

// A shipping label's worth of black: frame, rules, a barcode and rows of glyph-sized marks.
zpl::bitmap::Bitmap label() {
    zpl::bitmap::Bitmap b = zpl::bitmap::New(kWidth, kHeight);
    std::mt19937 rng(1);
    b.FillRect(10, 10, 793, 4, true);
    b.FillRect(10, 1205, 793, 4, true);
    b.FillRect(10, 10, 4, 1199, true);
    b.FillRect(799, 10, 4, 1199, true);
    for (int64_t y : {300, 620, 900}) b.FillRect(10, y, 793, 3, true);
    for (int64_t x = 60; x < 750;) {
        const int64_t w = 3 * static_cast<int64_t>(1 + rng() % 4);
        if (rng() % 2) b.FillRect(x, 640, w, 220, true);
        x += w;
    }
    for (int line = 0; line < 14; ++line) {
        const int64_t y = line < 8 ? 40 + line * 32 : 920 + (line - 8) * 44;
        for (int64_t x = 30; x < 760; x += 22) {
            for (int s = 0; s < 4; ++s) {
                const bool vertical = rng() % 2;
                b.FillRect(x + rng() % 16, y + rng() % 22, vertical ? 3 : 8, vertical ? 8 : 3, true);
            }
        }
    }
    return b;
}

void BM_LabelPDF(benchmark::State& state) {
    const auto image = label().Image();
    for (auto _ : state) benchmark::DoNotOptimize(ostrelle::LabelPDF(image, 8));
}
BENCHMARK(BM_LabelPDF)->Unit(benchmark::kMicrosecond);

// Baseline: packed rows compressed at the fastest level, with no PDF around them.
void BM_Baseline_ZlibFastest(benchmark::State& state) {
    const auto b = label();
    const size_t perRow = (kWidth + 7) / 8;
    std::string rows(perRow * kHeight, '\0');
    for (int64_t y = 0; y < kHeight; ++y)
        b.RowBytes(y, std::span(reinterpret_cast<uint8_t*>(rows.data()) + y * perRow, perRow));
    std::string out(compressBound(rows.size()), '\0');
    for (auto _ : state) {
        uLongf n = out.size();
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(rows.data()), rows.size(),
                  Z_BEST_SPEED);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_Baseline_ZlibFastest)->Unit(benchmark::kMicrosecond);

}  // namespace
