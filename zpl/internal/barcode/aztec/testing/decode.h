// zxing-cpp reads of Aztec matrices drawn here straight from their modules, so that the encoder
// tests do not lean on the raster code.
#pragma once
#include "zpl/internal/barcode/barcode.h"
#include "zpl/internal/barcode/testutil/testutil.h"

namespace zpl::barcode::aztec::testing {

// The symbol at `module` dots a module inside a white margin of four modules.
inline ZXing::Result decode(const Matrix& m, int module = 3) {
    return testutil::decodeMatrix(m, ZXing::BarcodeFormat::Aztec, module);
}

using testutil::bytesOf;

}  // namespace zpl::barcode::aztec::testing
