// The stacked and composite symbologies reached from the linear barcode commands: the dispatch by
// command key, the PDF417 family (^B7, ^BF, ^BT, ^BB), GS1 DataBar and composites (^BR) and
// Code 49 (^B4).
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
Result<std::vector<shape>> format::dataBar(const params&, std::string_view) {
    return std::unexpected(errSymbologyUnavailable());
}

}  // namespace zpl::engine
