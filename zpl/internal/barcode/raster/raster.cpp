#include "zpl/internal/barcode/raster/raster.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zpl::barcode::raster {

ElementDots::ElementDots(int64_t module, double ratio, bool ratioSymbol) {
    for (int e = 0; e < 256; ++e)
        dots_[static_cast<size_t>(e)] = ratioSymbol ? (e < 5 ? ElementWidth(e, module, ratio) : module) : e * module;
}

std::vector<int64_t> ElementWidths(int64_t module, double ratio, const Linear& lin) {
    const ElementDots dots(module, ratio, lin.Ratio);
    std::vector<int64_t> w(lin.Elements.size());
    for (size_t i = 0; i < w.size(); ++i) w[i] = dots(lin.Elements[i]);
    return w;
}

int64_t TotalWidth(int64_t module, double ratio, const Linear& lin) {
    // Elements take few distinct values: count them, then weigh each once.
    std::array<int64_t, 256> count{};
    for (uint8_t e : lin.Elements) ++count[e];
    const ElementDots dots(module, ratio, lin.Ratio);
    int64_t total = 0;
    for (int e = 0; e < 256; ++e) total += dots(static_cast<uint8_t>(e)) * count[static_cast<size_t>(e)];
    return total;
}

namespace {

// Copies row 0 into every other row: each bar is then drawn once, not once per row.
void replicateFirstRow(bitmap::Bitmap& b) {
    if (b.H < 2 || b.Stride == 0) return;
    const size_t bytes = static_cast<size_t>(b.Stride) * sizeof(uint64_t);
    for (int64_t y = 1; y < b.H; ++y) std::memcpy(b.Row(y), b.Row(0), bytes);
}

}  // namespace

bitmap::Bitmap Bars(int64_t module, int64_t height, double ratio, const Linear& lin) {
    const int64_t total = TotalWidth(module, ratio, lin);
    auto b = bitmap::New(std::max<int64_t>(total, 0), std::max<int64_t>(height, 0));
    if (b.Empty()) return b;
    const ElementDots dots(module, ratio, lin.Ratio);
    int64_t x = 0;
    for (size_t i = 0; i < lin.Elements.size(); ++i) {
        const int64_t w = dots(lin.Elements[i]);
        if (i % 2 == 0) b.FillRect(x, 0, w, 1, true);
        x += w;
    }
    replicateFirstRow(b);
    return b;
}

bitmap::Bitmap Matrix(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH) {
    moduleW = std::max<int64_t>(moduleW, 1);
    moduleH = std::max<int64_t>(moduleH, 1);
    int64_t h = 0;
    for (size_t r = 0; r < m.Rows.size(); ++r) h += moduleH * m.rowUnits(r);
    auto b = bitmap::New(std::max<int64_t>(m.Width() * moduleW, 0), std::max<int64_t>(h, 0));
    if (b.Empty()) return b;
    int64_t y = 0;
    for (size_t r = 0; r < m.Rows.size(); ++r) {
        const int64_t rowH = moduleH * m.rowUnits(r);
        const auto& row = m.Rows[r];
        // Runs of dark modules become one rectangle each.
        for (size_t k = 0; k < row.size();) {
            if (!row[k]) {
                ++k;
                continue;
            }
            size_t e = k;
            while (e < row.size() && row[e]) ++e;
            b.FillRect(static_cast<int64_t>(k) * moduleW, y, static_cast<int64_t>(e - k) * moduleW, rowH, true);
            k = e;
        }
        y += rowH;
    }
    return b;
}

bitmap::Bitmap Postal(std::span<const BarState> states, std::string_view, int64_t barWidth, int64_t pitch,
                      int64_t height, bool imb) {
    int64_t w = static_cast<int64_t>(states.size()) * pitch + barWidth - pitch;
    if (w <= 0) w = 1;
    const int64_t h = std::max<int64_t>(height, 0);
    auto b = bitmap::New(w, h);
    if (b.Empty()) return b;
    for (size_t i = 0; i < states.size(); ++i) {
        int64_t from = 0, to = h;
        switch (states[i]) {
            case BarAscender: to = h - h / 3; break;
            case BarDescender: from = h / 3; break;
            case BarTracker:
                if (imb) {
                    from = h / 3;
                    to = h - h / 3;
                } else {
                    from = h - 2 * h / 5;
                }
                break;
            default: break;
        }
        b.FillRect(static_cast<int64_t>(i) * pitch, from, barWidth, to - from, true);
    }
    return b;
}

}  // namespace zpl::barcode::raster
