// A label of realistic content at 8 dots/mm, 4 x 6 inches: text lines, boxes, bar codes and a
// 2-D symbol, for the benchmarks of the raster and the PNG writer.
#pragma once
#include <random>

#include "zpl/internal/bitmap/bitmap.h"

namespace ostbench {

inline zpl::bitmap::Bitmap realisticLabel() {
    using zpl::bitmap::Bitmap;
    std::mt19937 rng(42);
    Bitmap label = zpl::bitmap::New(813, 1219);
    // A few glyph-like masks of stroke pieces, reused like the letters of a font.
    std::vector<Bitmap> glyphs;
    for (int g = 0; g < 40; ++g) {
        Bitmap m = zpl::bitmap::New(18, 28);
        for (int s = 0; s < 4; ++s) {
            const int x = static_cast<int>(rng() % 14), y = static_cast<int>(rng() % 22);
            if (rng() & 1) m.FillRect(x, y, 3, 6 + static_cast<int>(rng() % 8), true);
            else m.FillRect(x, y, 4 + static_cast<int>(rng() % 8), 3, true);
        }
        glyphs.push_back(std::move(m));
    }
    // Frame and dividers.
    label.FillRect(10, 10, 793, 4, true);
    label.FillRect(10, 1205, 793, 4, true);
    label.FillRect(10, 10, 4, 1199, true);
    label.FillRect(799, 10, 4, 1199, true);
    for (int y : {200, 420, 700, 980}) label.FillRect(10, y, 793, 3, true);
    // Text lines.
    for (int line = 0; line < 14; ++line) {
        const int y = 30 + line * (line < 6 ? 28 : 0) + (line >= 6 ? 430 + (line - 6) * 32 : 0);
        for (int x = 30; x < 760; x += 20)
            if (rng() % 7 != 0) label.Draw(glyphs[rng() % glyphs.size()], x, y, zpl::bitmap::Mode::Set);
    }
    // A linear bar code.
    for (int x = 60, y = 230; x < 740;) {
        const int w = 2 * (1 + static_cast<int>(rng() % 4));
        label.FillRect(x, y, w, 160, true);
        x += w + 2 * (1 + static_cast<int>(rng() % 4));
    }
    // A 2-D symbol of 60 x 60 modules of 4 dots.
    for (int my = 0; my < 60; ++my)
        for (int mx = 0; mx < 60; ++mx)
            if (rng() & 1) label.FillRect(480 + 4 * mx, 720 + 4 * my, 4, 4, true);
    // A reversed block of text.
    label.FillRect(30, 1000, 400, 60, true);
    for (int x = 40; x < 420; x += 20) label.Draw(glyphs[rng() % glyphs.size()], x, 1015, zpl::bitmap::Mode::Invert);
    return label;
}

}  // namespace ostbench
