// GS1 DataBar symbols drawn from their module rows, and the assembly of a composite symbol from
// its 2-D component, separator rows and linear part.
#include <algorithm>

#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/raster/raster.h"

namespace zpl::barcode::raster {

Result<bitmap::Bitmap> DataBar(int64_t type, std::string_view data, int64_t magnification, int64_t separatorHeight,
                               int64_t segments, bool zpl) {
    const auto split = databar::SplitComposite(data);
    auto sym = databar::Encode(type, split.linear, split.found, zpl, segments);
    if (!sym) return std::unexpected(sym.error());
    // The 2-D component of a linked symbol has no encoder yet.
    if (split.found) return std::unexpected(Error("symbology not available", base::ErrKind::Unavailable));
    barcode::Matrix m{std::move(sym->Rows), std::move(sym->RowHeights)};
    if (separatorHeight > 1)
        for (int64_t r : sym->SeparatorRows) m.RowHeights[static_cast<size_t>(r)] *= separatorHeight;
    return Matrix(m, magnification, magnification);
}

bitmap::Bitmap assemble(const std::vector<std::vector<bool>>& separators, int64_t shift, const bitmap::Bitmap& linear,
                        int64_t quiet, int64_t magnification, const barcode::Matrix& component, int64_t offset) {
    const int64_t m = std::max<int64_t>(magnification, 1);
    const bitmap::Bitmap top = Matrix(component, m, m);
    const int64_t q = std::max(quiet, 1 - offset);
    const int64_t sepRows = static_cast<int64_t>(separators.size());
    const int64_t w = std::max(linear.W + m * q, top.W + m * (offset + q));
    const int64_t h = top.H + m * sepRows + linear.H;
    auto out = bitmap::New(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0));
    if (out.Empty()) return out;
    out.Draw(top, m * (offset + q), 0, bitmap::Mode::Set);
    for (int64_t i = 0; i < sepRows; ++i) {
        const auto& row = separators[static_cast<size_t>(i)];
        for (size_t j = 0; j < row.size(); ++j)
            if (row[j]) out.FillRect(m * (shift + static_cast<int64_t>(j) + q), top.H + m * i, m, m, true);
    }
    out.Draw(linear, m * q, top.H + m * sepRows, bitmap::Mode::Set);
    return out;
}

}  // namespace zpl::barcode::raster
