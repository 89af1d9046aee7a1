#include "zpl/internal/barcode/raster/raster.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "zpl/internal/base/saturate.h"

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
    // Elements take few distinct values: count them, then weigh each once. Four tables take
    // turns, so that runs of one value do not wait on one counter.
    std::array<std::array<int64_t, 256>, 4> counts{};
    const uint8_t* e = lin.Elements.data();
    const size_t n = lin.Elements.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][e[i]];
        ++counts[1][e[i + 1]];
        ++counts[2][e[i + 2]];
        ++counts[3][e[i + 3]];
    }
    for (; i < n; ++i) ++counts[0][e[i]];
    std::array<int64_t, 256> count{};
    for (size_t v = 0; v < 256; ++v) count[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    const ElementDots dots(module, ratio, lin.Ratio);
    int64_t total = 0;
    for (int e = 0; e < 256; ++e) total += dots(static_cast<uint8_t>(e)) * count[static_cast<size_t>(e)];
    return total;
}

namespace {

constexpr uint64_t kAll = ~uint64_t{0};

// paintRow sets the bars of lin in one row of a bitmap exactly TotalWidth wide: every bar, or
// the guard bars alone. Elements are laid into one word left to right, which is stored when it
// is full: a symbol of millions of one-dot bars costs a few operations an element.
void paintRow(uint64_t* row, const Linear& lin, const ElementDots& dots, bool guardsOnly) {
    uint64_t acc = 0;
    int used = 0;  // bits of acc laid, from the top
    const size_t n = lin.Elements.size();
    for (size_t i = 0; i < n; ++i) {
        int64_t w = dots(lin.Elements[i]);
        const bool ink = i % 2 == 0 && (!guardsOnly || (i < lin.Guards.size() && lin.Guards[i]));
        if (!ink) {
            // A space: the words it passes are already white.
            const int64_t bits = used + w;
            if (bits < 64) {
                used = static_cast<int>(bits);
                continue;
            }
            *row++ = acc;
            row += (bits - 64) >> 6;
            acc = 0;
            used = static_cast<int>(bits & 63);
            continue;
        }
        while (w > 0) {
            const int take = static_cast<int>(std::min<int64_t>(w, 64 - used));
            acc |= (kAll >> used) & ~(used + take == 64 ? 0 : kAll >> (used + take));
            used += take;
            w -= take;
            if (used == 64) {
                *row++ = acc;
                acc = 0;
                used = 0;
            }
        }
    }
    if (used > 0) *row = acc;
}

// Copies row `from` into rows from+1 .. to-1: each bar is then drawn once, not once per row.
void replicateRow(bitmap::Bitmap& b, int64_t from, int64_t to) {
    const size_t bytes = static_cast<size_t>(b.Stride) * sizeof(uint64_t);
    for (int64_t y = from + 1; y < to; ++y) std::memcpy(b.Row(y), b.Row(from), bytes);
}

}  // namespace

bitmap::Bitmap Bars(int64_t module, int64_t height, double ratio, const Linear& lin) {
    return Bars(module, ratio, lin, TotalWidth(module, ratio, lin), height, height);
}

bitmap::Bitmap Bars(int64_t module, double ratio, const Linear& lin, int64_t total, int64_t height,
                    int64_t guardHeight) {
    height = std::max<int64_t>(height, 0);
    guardHeight = std::max(guardHeight, height);
    auto b = bitmap::New(std::max<int64_t>(total, 0), guardHeight);
    if (b.Empty()) return b;
    const ElementDots dots(module, ratio, lin.Ratio);
    if (height > 0) {
        paintRow(b.Row(0), lin, dots, false);
        replicateRow(b, 0, height);
    }
    const bool guards = std::find(lin.Guards.begin(), lin.Guards.end(), true) != lin.Guards.end();
    if (guardHeight > height && guards) {
        paintRow(b.Row(height), lin, dots, true);
        replicateRow(b, height, guardHeight);
    }
    return b;
}

bitmap::Bitmap Matrix(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH) {
    moduleW = std::max<int64_t>(moduleW, 1);
    moduleH = std::max<int64_t>(moduleH, 1);
    // Module sizes come from job parameters: past the budget the sums saturate, and New refuses them.
    int64_t h = 0;
    for (size_t r = 0; r < m.Rows.size(); ++r) h = base::satAdd(h, base::satMul(moduleH, m.rowUnits(r)));
    auto b = bitmap::New(std::max<int64_t>(base::satMul(m.Width(), moduleW), 0), std::max<int64_t>(h, 0));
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

int64_t PostalWidth(size_t bars, int64_t barWidth, int64_t pitch) {
    const int64_t w = static_cast<int64_t>(bars) * pitch + barWidth - pitch;
    return w <= 0 ? 1 : w;
}

bitmap::Bitmap Postal(std::span<const BarState> states, std::string_view, int64_t barWidth, int64_t pitch,
                      int64_t height, bool imb) {
    const int64_t w = PostalWidth(states.size(), barWidth, pitch);
    const int64_t h = std::max<int64_t>(height, 0);
    auto b = bitmap::New(w, h);
    if (b.Empty()) return b;
    // The rows [from, to) a bar of each state covers.
    auto rows = [&](BarState st) -> std::pair<int64_t, int64_t> {
        switch (st) {
            case BarAscender: return {0, h - h / 3};
            case BarDescender: return {h / 3, h};
            case BarTracker: return imb ? std::pair<int64_t, int64_t>{h / 3, h - h / 3} : std::pair<int64_t, int64_t>{h - 2 * h / 5, h};
            default: return {0, h};
        }
    };
    // Between these rows the same bars are drawn: each band's first row is drawn bar by bar and
    // copied down.
    std::vector<int64_t> edges{0, h};
    for (BarState st : {BarFull, BarAscender, BarDescender, BarTracker}) {
        const auto [from, to] = rows(st);
        edges.push_back(from);
        edges.push_back(to);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        const int64_t y = edges[k], end = edges[k + 1];
        if (y < 0 || y >= h) continue;
        uint64_t* row = b.Row(y);
        for (size_t i = 0; i < states.size(); ++i) {
            const auto [from, to] = rows(states[i]);
            if (from <= y && y < to) {
                const int64_t x = static_cast<int64_t>(i) * pitch;
                bitmap::Bitmap::applySpan(row, x, x + barWidth, bitmap::Mode::Set);
            }
        }
        replicateRow(b, y, std::min(end, h));
    }
    return b;
}

}  // namespace zpl::barcode::raster
