// GS1 DataBar symbols drawn from their module rows, the linear carriers of the composite symbols,
// and the assembly of a composite symbol from its 2-D component, separator rows and linear part.
#include <algorithm>

#include "zpl/internal/barcode/code128/code128.h"
#include "zpl/internal/barcode/composite/composite.h"
#include "zpl/internal/barcode/databar/databar.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/upcean/upcean.h"

namespace zpl::barcode::raster {

Result<bitmap::Bitmap> DataBar(int64_t type, std::string_view data, int64_t magnification, int64_t separatorHeight,
                               int64_t segments, bool zpl) {
    const auto split = databar::SplitComposite(data);
    auto sym = databar::Encode(type, split.linear, split.found, zpl, segments);
    if (!sym) return std::unexpected(sym.error());
    const int64_t width = sym->Width();
    barcode::Matrix m{std::move(sym->Rows), std::move(sym->RowHeights)};
    if (separatorHeight > 1)
        for (int64_t r : sym->SeparatorRows) m.RowHeights[static_cast<size_t>(r)] *= separatorHeight;
    auto bars = Matrix(m, magnification, magnification);
    if (!split.found) return bars;
    const composite::Linear linear = type <= databar::TypeTruncated    ? composite::LinearDataBar
                                     : type <= databar::TypeStackedOmni ? composite::LinearDataBarStacked
                                     : type == databar::TypeLimited     ? composite::LinearDataBarLimited
                                                                        : composite::LinearDataBarExpanded;
    auto comp = composite::Encode(split.component, linear, composite::KindAuto, width, zpl);
    if (!comp) return std::unexpected(comp.error());
    // The composite separator is one module high whatever the separator height.
    return assemble({sym->CompositeSeparator}, 0, bars, 0, magnification, *comp, comp->Offset);
}

namespace {

// What each ^BR composite kind draws its linear part with.
struct carrier {
    composite::Linear linear;
    int component;  // the 2-D kind asked for
    bool upcEan;
};

carrier carrierOf(int64_t kind) {
    switch (kind) {
        case 7: return {composite::LinearUPCA, composite::KindAuto, true};
        case 8: return {composite::LinearUPCE, composite::KindAuto, true};
        case 9: return {composite::LinearEAN13, composite::KindAuto, true};
        case 10: return {composite::LinearEAN8, composite::KindAuto, true};
        case 12: return {composite::LinearGS1128, composite::KindC, false};
        default: return {composite::LinearGS1128, composite::KindAuto, false};
    }
}

Result<barcode::Linear> encodeCarrier(int64_t kind, std::string_view data, bool linked, int64_t maxElements) {
    switch (kind) {
        case 7: return upcean::EncodeUPCA(data, true);
        case 8: return upcean::EncodeUPCE(data, true);
        case 9: return upcean::EncodeEAN13(data);
        case 10: return upcean::EncodeEAN8(data);
        case 12: return code128::EncodeComposite(data, linked ? 2 : 0, maxElements);
        default: return code128::EncodeComposite(data, linked ? 1 : 0, maxElements);
    }
}

// The rows between component and carrier. GS1-128: its bars inverted, once or twice. UPC/EAN:
// rows one module wider on each side (drawn from shift -1) that mark the carrier's first and
// last modules and, in the middle pair, the modules just outside them.
std::vector<std::vector<bool>> separatorRows(const carrier& c, const barcode::Linear& lin, int64_t w,
                                             int64_t repeat) {
    if (c.upcEan) {
        const size_t n = static_cast<size_t>(w) + 2;
        std::vector<bool> a(n, false), b(n, false);
        a[1] = a[n - 2] = true;
        b[0] = b[n - 1] = true;
        return {a, a, b, b, a, a};
    }
    std::vector<bool> row;
    row.reserve(static_cast<size_t>(w));
    for (size_t i = 0; i < lin.Elements.size(); ++i) row.insert(row.end(), lin.Elements[i], i % 2 == 1);
    return std::vector<std::vector<bool>>(static_cast<size_t>(std::clamp<int64_t>(repeat, 1, 2)), row);
}

}  // namespace

Result<bitmap::Bitmap> Composite(int64_t kind, std::string_view data, CompositeOptions o) {
    const auto split = databar::SplitComposite(data);
    const bool linked = !split.component.empty();
    const carrier c = carrierOf(kind);
    const int64_t m = std::max<int64_t>(o.Magnification, 1);
    const int64_t height = !c.upcEan ? o.BarHeight : kind == 10 ? o.EAN8Height : o.UPCHeight;
    // A component is laid out to its carrier's width, so only a lone carrier may skip its bars.
    const int64_t most = linked ? NoElementLimit : bitmap::PixelBudget / std::max<int64_t>(height, 1) / m;
    auto lin = encodeCarrier(kind, split.linear, linked, most);
    if (!lin) return std::unexpected(lin.error());
    if (lin->TooWide) return bitmap::Bitmap{};
    const int64_t w = lin->Width(2);
    const bitmap::Bitmap bars = Bars(m, height, 2.0, *lin);
    const int64_t quiet = !o.QuietZone ? 0 : c.upcEan ? 7 : 10;
    if (!linked) {
        auto out = bitmap::New(m * quiet + bars.W, bars.H);
        out.Draw(bars, m * quiet, 0, bitmap::Mode::Set);
        return out;
    }
    auto comp = composite::Encode(split.component, c.linear, c.component, w, o.ZPL);
    if (!comp) return std::unexpected(comp.error());
    return assemble(separatorRows(c, *lin, w, o.SeparatorRows), c.upcEan ? -1 : 0, bars, quiet, m, *comp,
                    comp->Offset);
}

bitmap::Bitmap assemble(const std::vector<std::vector<bool>>& separators, int64_t shift, const bitmap::Bitmap& linear,
                        int64_t quiet, int64_t magnification, const barcode::Matrix& component, int64_t offset) {
    const int64_t m = std::max<int64_t>(magnification, 1);
    const bitmap::Bitmap top = Matrix(component, m, m);
    // A part the pixel budget left undrawn leaves the whole symbol undrawn, never half of it.
    if (linear.Empty() || (top.Empty() && component.Height() > 0)) return {};
    const int64_t q = std::max(quiet, 1 - offset);
    const int64_t sepRows = static_cast<int64_t>(separators.size());
    const int64_t w = std::max(linear.W + m * q, top.W + m * (offset + q));
    const int64_t h = top.H + m * sepRows + linear.H;
    auto out = bitmap::New(std::max<int64_t>(w, 0), std::max<int64_t>(h, 0));
    if (out.Empty()) return out;
    out.Draw(top, m * (offset + q), 0, bitmap::Mode::Set);
    for (int64_t i = 0; i < sepRows; ++i) {
        const auto& row = separators[static_cast<size_t>(i)];
        // One fill per run of dark modules: a GS1-128 separator is mostly runs.
        for (auto it = std::find(row.begin(), row.end(), true); it != row.end();) {
            const auto end = std::find(it, row.end(), false);
            out.FillRect(m * (shift + (it - row.begin()) + q), top.H + m * i, m * (end - it), m, true);
            it = std::find(end, row.end(), true);
        }
    }
    out.Draw(linear, m * q, top.H + m * sepRows, bitmap::Mode::Set);
    return out;
}

}  // namespace zpl::barcode::raster
