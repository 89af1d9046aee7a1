/*
 * Places the bars, the flag and the matrix part of one symbol and draws them into a single bitmap:
 * the matrix on top, a gap of w1 below it, then the bars with the flag to their right.
 */
#include "zpl/internal/barcode/tlc39/tlc39.h"

#include <algorithm>

#include "zpl/internal/barcode/raster/raster.h"

namespace zpl::barcode::raster {

namespace {

int64_t widthOf(int64_t module, double ratio, const Linear& lin) { return TotalWidth(module, ratio, lin); }

}  // namespace

TLC39Image TLC39(int64_t w1, int64_t h1, int64_t w2, int64_t h2, double ratio, const tlc39::Parts& parts) {
    if (!parts.Micro) return {Bars(w1, h1, ratio, parts.Code39), 0};

    // The sizes come first: the parts are drawn only when the whole symbol fits the budget.
    const barcode::Matrix& micro = *parts.Micro;
    const int64_t mw = micro.Width() * std::max<int64_t>(w2, 1);
    int64_t mh = 0;
    for (size_t r = 0; r < micro.Rows.size(); ++r) mh += std::max<int64_t>(h2, 1) * micro.rowUnits(r);
    const int64_t t = tlc39::FlagExtension(h1, ratio);
    const int64_t xF = 10 * w1 + widthOf(w1, ratio, parts.Code39);
    const int64_t width = std::max(xF + widthOf(w1, ratio, parts.Flag), w1 + mw);
    // Positive only when the flag rises above the matrix and its gap: t 128, w1 2 and mh 24 give
    // 102, which puts the flag's own y39 - t at 0 instead of a negative row.
    const int64_t top = std::max<int64_t>(t - (w1 + mh), 0);
    const int64_t y39 = w1 + mh + top;
    const int64_t height = h1 + y39 + t;
    // Dividing compares the area with the budget without forming a product that could overflow.
    if (width > 0 && bitmap::PixelBudget / width < height) return {};

    auto out = bitmap::New(width, height);
    if (out.Empty()) return {};
    out.Draw(Matrix(micro, w2, h2), w1, top, bitmap::Mode::Set);
    out.Draw(Bars(w1, h1, ratio, parts.Code39), 0, y39, bitmap::Mode::Set);
    out.Draw(Bars(w1, h1 + 2 * t, ratio, parts.Flag), xF, y39 - t, bitmap::Mode::Set);
    return {std::move(out), top};
}

}  // namespace zpl::barcode::raster
