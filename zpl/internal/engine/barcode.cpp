// The barcode command path: ^B commands record the barcode on the field; the field's end draws it.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

constexpr std::string_view barcodeKeys[] = {
    "^B0", "^B1", "^B2", "^B3", "^B4", "^B5", "^B7", "^B8", "^B9", "^BA", "^BB", "^BC", "^BD", "^BE", "^BF",
    "^BI", "^BJ", "^BK", "^BL", "^BM", "^BO", "^BP", "^BQ", "^BR", "^BS", "^BT", "^BU", "^BX", "^BZ",
};

Status cmdBarcode(format& f, const lexer::Command& c, const params& p) {
    f.fld.barcode = barcodeSpec{c.Key(), p, c.Offset};
    return {};
}

}  // namespace

// Symbologies are not drawn yet.
void format::drawBarcode(const field&, std::string_view, const fieldState&) {}

void registerBarcodeCommands(commandTable& t) {
    for (auto k : barcodeKeys) t[std::string(k)] = cmdBarcode;
}

}  // namespace zpl::engine
