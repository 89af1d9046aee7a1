// The stacked and composite symbologies reached from the linear barcode commands.
#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

Error errSymbologyUnavailable();

// Not built yet: every stacked or composite command reports itself unavailable.
Result<std::vector<shape>> format::stackedBarcode(const field&, const barcodeSpec&, std::string_view,
                                                  const fieldState&) {
    return std::unexpected(errSymbologyUnavailable());
}

}  // namespace zpl::engine
