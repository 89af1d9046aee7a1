// Drawing one 40-character line in font 0 at 30 dots with warm caches, against the floor: a plain
// copy of the same glyph bitmaps to the same places. Goal: the text path within 3x of the floor.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zpl/internal/font/font.h"
#include "zpl/internal/font/layout.h"

namespace {

const std::u32string kText = U"Ship to: Ostrelle Works, 42 Harbour Road";  // 40 characters

struct placed {
    std::shared_ptr<const zpl::bitmap::Bitmap> bm;
    int64_t x, y;
};

void BM_Baseline_CopyGlyphBitmaps(benchmark::State& state) {
    auto face = zpl::font::Font0()->Face(30, 30);
    const zpl::font::Line line = zpl::font::Layout(*face, kText, 0, false, false, false);
    std::vector<placed> glyphs;
    for (const auto& it : line.items) {
        const zpl::font::glyph& g = face->glyphFor(it.r);
        if (g.bm) glyphs.push_back({g.bm, 20 + it.x + g.dx, 40 + g.dy});
    }
    zpl::bitmap::Bitmap dst = zpl::bitmap::New(line.Width + 40, 60);
    for (auto _ : state) {
        for (const placed& p : glyphs) dst.Draw(*p.bm, p.x, p.y, zpl::bitmap::Mode::Set);
        benchmark::DoNotOptimize(dst.Pix.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}
BENCHMARK(BM_Baseline_CopyGlyphBitmaps);

// The face a field in font 0 gets: an outline face inside a chain.
void BM_LayoutAndDrawFont0Line(benchmark::State& state) {
    zpl::font::Chain face({zpl::font::Font0()->Face(30, 30)}, false);
    zpl::bitmap::Bitmap dst = zpl::bitmap::New(1000, 60);
    zpl::font::Layout(face, kText, 0, false, false, false).Draw(dst, 20, 40);  // warm the caches
    for (auto _ : state) {
        const zpl::font::Line line = zpl::font::Layout(face, kText, 0, false, false, false);
        line.Draw(dst, 20, 40);
        benchmark::DoNotOptimize(dst.Pix.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}
BENCHMARK(BM_LayoutAndDrawFont0Line);

// A new face per field, as the engine makes them: the per-face caches start cold, the shared ones warm.
void BM_NewFaceLayoutAndDrawFont0Line(benchmark::State& state) {
    zpl::bitmap::Bitmap dst = zpl::bitmap::New(1000, 60);
    for (auto _ : state) {
        zpl::font::Chain face({zpl::font::Font0()->Face(30, 30)}, false);
        const zpl::font::Line line = zpl::font::Layout(face, kText, 0, false, false, false);
        line.Draw(dst, 20, 40);
        benchmark::DoNotOptimize(dst.Pix.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}
BENCHMARK(BM_NewFaceLayoutAndDrawFont0Line);

}  // namespace
