// The stacked and composite symbologies reached from the linear barcode commands: the dispatch by
// command key, the PDF417 family (^B7, ^BF, ^BT, ^BB), GS1 DataBar and composites (^BR) and
// Code 49 (^B4).
#include "zpl/internal/barcode/codablock/codablock.h"
#include "zpl/internal/barcode/code49/code49.h"
#include "zpl/internal/barcode/micropdf/micropdf.h"
#include "zpl/internal/barcode/pdf417/pdf417.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/barcode/tlc39/tlc39.h"
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

Error errSymbologyUnavailable();

Result<std::vector<shape>> format::stackedBarcode(const field& f, const barcodeSpec& spec, std::string_view data,
                                                  const fieldState& s) {
    if (spec.cmd == "^BR") return dataBar(spec.ps, data);
    if (spec.cmd == "^B4") return code49(f, spec, data, s);
    return pdfFamily(f, spec, data, s);
}

Result<std::vector<shape>> format::pdfFamily(const field& f, const barcodeSpec& spec, std::string_view data,
                                             const fieldState& s) {
    if (spec.cmd == "^BF") return microPdfShapes(f, spec, data, s);
    if (spec.cmd == "^BT") return tlc39(f, spec, data, s);
    if (spec.cmd == "^B7") return pdf417Shapes(f, spec, data, s);
    if (spec.cmd == "^BB") return codablock(f, spec, data, s);
    return std::unexpected(errSymbologyUnavailable());
}


// ^B7: PDF417 and Macro PDF417.
namespace {

// The dots of one row of a PDF417-family symbol: the parameter, else the ^BY height shared out
// over the rows (halves away from zero), never below 1 and never taller than the label allows.
int64_t pdfRowHeight(int64_t param, int64_t byHeight, int64_t rows, int64_t maxDim) {
    rows = std::max<int64_t>(rows, 1);
    int64_t h = param;
    if (h < 1) {
        const int64_t total = std::max<int64_t>(byHeight, 0);
        h = std::max<int64_t>(total / rows + (total % rows * 2 >= rows ? 1 : 0), 1);
    }
    return std::min(h, std::max<int64_t>(maxDim / rows, 1));
}

}  // namespace

Result<std::vector<shape>> format::pdf417Shapes(const field& f, const barcodeSpec& spec, std::string_view data,
                                                const fieldState& s) {
    namespace pdf = barcode::pdf417;
    const params& ps = spec.ps;
    const int64_t rowParam = ps.intAt(1, 0);
    pdf::Options o;
    o.Level = static_cast<int>(ps.intAt(2, 0, {0, 8}));
    o.Columns = static_cast<int>(ps.intAt(3, 0, {0, pdf::MaxColumns}));
    o.Rows = static_cast<int>(ps.intAt(4, 0, {0, pdf::MaxRows}));
    o.Truncated = ps.charAt(5, 'N') == 'Y';
    const std::string expanded = pdf::ExpandFieldEscapes(data);
    std::vector<barcode::Matrix> symbols;
    if (f.fm.size() < 2) {
        auto m = pdf::Encode(expanded, o);
        if (!m) return std::unexpected(m.error());
        symbols.push_back(std::move(*m));
    } else {
        auto ms = pdf::EncodeStructured(expanded, o, static_cast<int64_t>(f.fm.size()));
        if (!ms) return std::unexpected(ms.error());
        symbols = std::move(*ms);
    }
    std::vector<shape> out;
    out.reserve(symbols.size());
    for (const auto& m : symbols)
        out.push_back(matrixShape(m, s.by.module, pdfRowHeight(rowParam, s.by.height, m.Height(), maxDim())));
    return out;
}


// ^BF: MicroPDF417.
Result<std::vector<shape>> format::microPdfShapes(const field&, const barcodeSpec& spec, std::string_view data,
                                                  const fieldState& s) {
    const int64_t rowParam = spec.ps.intAt(1, 0);
    auto m = barcode::micropdf::Encode(data, spec.ps.intAt(2, 0, {0, 33}), true);
    if (!m) return std::unexpected(m.error());
    std::vector<shape> out;
    out.push_back(matrixShape(*m, s.by.module, pdfRowHeight(rowParam, s.by.height, m->Height(), maxDim())));
    return out;
}


// ^BT: TLC39.
Result<std::vector<shape>> format::tlc39(const field&, const barcodeSpec& spec, std::string_view data,
                                         const fieldState&) {
    const params& ps = spec.ps;
    const int64_t d = dpmm();
    const int64_t narrow = d >= 24 ? 4 : 2;
    const int64_t w1 = ps.intAt(1, narrow, {1, 10});
    const double ratio = ps.floatAt(2, 2.0, {2.0, 3.0});
    int64_t h1 = std::min(std::max<int64_t>(ps.intAt(3, d == 24 ? 120 : d == 12 ? 60 : 40), 0), maxDim());
    if (h1 == 0) h1 = 40;
    const int64_t w2 = ps.intAt(4, narrow, {1, 10});
    const int64_t h2 = ps.intAt(5, d >= 24 ? 8 : 4, {1, 255});
    auto parts = barcode::tlc39::Encode(data, '*', true);
    if (!parts) return std::unexpected(parts.error());
    auto img = barcode::raster::TLC39(w1, h1, w2, h2, ratio, *parts);
    const bool over = img.Bitmap.Empty();
    shape sh = boxShape(std::move(img.Bitmap));
    // One row above the MicroPDF417 part: a ^FO origin puts its top row one dot below the origin.
    if (parts->Micro && !over) sh.box.Min.Y = img.Top - 1;
    return std::vector<shape>{std::move(sh)};
}


// ^BB: Codablock A, E and F.
Result<std::vector<shape>> format::codablock(const field&, const barcodeSpec& spec, std::string_view data,
                                             const fieldState& s) {
    const params& ps = spec.ps;
    const int64_t module = std::max<int64_t>(s.by.module, 1);
    barcode::codablock::Config cfg;
    cfg.Mode = ps.charAt(5, 'F');
    if (cfg.Mode != 'A' && cfg.Mode != 'E') cfg.Mode = 'F';
    cfg.Columns = ps.intAt(3, 0);
    if (cfg.Mode != 'A' && cfg.Columns >= 1 && cfg.Columns <= 3) {
        // Too few columns for a row of Code 128: the symbol still prints, four columns wide.
        pr.warnAt(spec.offset, spec.cmd,
                  base::format("CODABLOCK %c needs at least %d columns; using %d", cfg.Mode, 4, 4));
        cfg.Columns = 4;
    }
    cfg.Rows = ps.intAt(4, 0);
    cfg.NoCheck = ps.charAt(2, 0) == 'N';
    // Parameter 1 is a data row and the separator bar under it together.
    const int64_t cap = std::max<int64_t>(1, maxDim() / 44);
    const int64_t d = std::min(cap, std::max<int64_t>(2, ps.intAt(1, 8))) - module;
    cfg.RowDots = std::max<int64_t>(1, d);
    cfg.RowHeight = std::max<int64_t>(1, d / module);
    cfg.BarHeight = 1;
    cfg.Module = module;
    cfg.Ratio = s.by.ratio;
    auto m = barcode::codablock::Encode(data, cfg);
    if (!m) return std::unexpected(m.error());
    return std::vector<shape>{matrixShape(*m, 1, 1)};
}


// ^B4: Code 49.
Result<std::vector<shape>> format::code49(const field& f, const barcodeSpec& spec, std::string_view data,
                                          const fieldState& s) {
    const params& ps = spec.ps;
    const int64_t module = std::max<int64_t>(s.by.module, 1);
    const int64_t md = std::max<int64_t>(maxDim(), 1);
    int64_t h = ps.intAt(1, 0);
    if (h < 1) h = std::max<int64_t>(s.by.height / module, 1);
    // The parameter may be as large as 64 bits hold: bound it before it is multiplied.
    h = clamp(h, 1, md);
    const int64_t rowDots = std::min(std::max<int64_t>(1, satMul(h, module)), std::max<int64_t>(1, md / 16));
    auto sym = barcode::code49::Encode(data, ps.charAt(3, 'A'), rowDots / module, false);
    if (!sym) return std::unexpected(sym.error());
    shape sh = matrixShape(sym->Matrix, module, module);
    const unsigned char line = ps.charAt(2, 'N');
    if (line == 'A' || line == 'B') sh = addText(f, sym->Text, line == 'A', false, s, sh);
    return std::vector<shape>{std::move(sh)};
}


// ^BR: GS1 DataBar and the GS1 composite symbols.
Result<std::vector<shape>> format::dataBar(const params& ps, std::string_view data) {
    const int64_t type = clamp(ps.intAt(1, 1), 1, 12);
    const int64_t d = dpmm();
    int64_t m = ps.intAt(2, d == 12 ? 3 : d == 24 ? 6 : 0);
    if (!ps.has(2) && m == 0) m = 2;
    m = clamp(m, 1, 10);
    const int64_t sep = clamp(ps.intAt(3, 1), 1, 2);
    if (type >= 7) return composite(type, m, sep, ps, data);
    auto bm = barcode::raster::DataBar(type, data, m, sep, ps.intAt(5, 22), true);
    if (!bm) return std::unexpected(bm.error());
    return std::vector<shape>{boxShape(std::move(*bm))};
}

// ^BR types 7 to 12: a UPC/EAN or GS1-128 carrier under its 2-D component.
Result<std::vector<shape>> format::composite(int64_t type, int64_t m, int64_t sep, const params& ps,
                                             std::string_view data) {
    const int64_t md = std::max<int64_t>(maxDim(), 1);
    // The parameter may be as large as 64 bits hold: bound it before it is multiplied.
    const int64_t h = clamp(ps.intAt(4, 25), 1, md);
    barcode::raster::CompositeOptions o;
    o.Magnification = m;
    o.SeparatorRows = sep;
    o.BarHeight = fit(1, h * m);
    o.UPCHeight = fit(1, 74 * m);
    o.EAN8Height = fit(1, 60 * m);
    o.QuietZone = true;
    o.ZPL = true;
    auto bm = barcode::raster::Composite(type, data, o);
    if (!bm) return std::unexpected(bm.error());
    return std::vector<shape>{boxShape(std::move(*bm))};
}

}  // namespace zpl::engine
