// The stacked and composite symbologies reached from the linear barcode commands: the dispatch by
// command key, the PDF417 family (^B7, ^BF, ^BT, ^BB), GS1 DataBar and composites (^BR) and
// Code 49 (^B4).
#include "zpl/internal/barcode/raster/raster.h"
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
Result<std::vector<shape>> format::pdf417Shapes(const field&, const barcodeSpec&, std::string_view,
                                                const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}


// ^BF: MicroPDF417.
Result<std::vector<shape>> format::microPdfShapes(const field&, const barcodeSpec&, std::string_view,
                                                  const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}


// ^BT: TLC39.
Result<std::vector<shape>> format::tlc39(const field&, const barcodeSpec&, std::string_view, const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}


// ^BB: Codablock A, E and F.
Result<std::vector<shape>> format::codablock(const field&, const barcodeSpec&, std::string_view, const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}


// ^B4: Code 49.
Result<std::vector<shape>> format::code49(const field&, const barcodeSpec&, std::string_view, const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}


// ^BR: GS1 DataBar and the GS1 composite symbols.
Result<std::vector<shape>> format::dataBar(const params& ps, std::string_view data) {
    const int64_t type = clamp(ps.intAt(1, 1), 1, 12);
    const int64_t d = dpmm();
    int64_t m = ps.intAt(2, d == 12 ? 3 : d == 24 ? 6 : 0);
    if (!ps.has(2) && m == 0) m = 2;
    m = clamp(m, 1, 10);
    const int64_t sep = clamp(ps.intAt(3, 1), 1, 2);
    // The linear carriers and the 2-D components of composite symbols are not drawn yet.
    if (type >= 7 || data.find('|') != std::string_view::npos) return std::unexpected(errSymbologyUnavailable());
    auto bm = barcode::raster::DataBar(type, data, m, sep, ps.intAt(5, 22), true);
    if (!bm) return std::unexpected(bm.error());
    return std::vector<shape>{boxShape(std::move(*bm))};
}

}  // namespace zpl::engine
