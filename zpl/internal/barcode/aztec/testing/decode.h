// zxing-cpp reads of Aztec matrices drawn here straight from their modules, so that the encoder
// tests do not lean on the raster code.
#pragma once
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdint>
#include <vector>

#include "zpl/internal/barcode/barcode.h"

namespace zpl::barcode::aztec::testing {

// The symbol at `module` dots a module inside a white margin of four modules.
inline ZXing::Result decode(const Matrix& m, int module = 3) {
    const int margin = 4 * module;
    const int w = static_cast<int>(m.Width()) * module + 2 * margin;
    const int h = static_cast<int>(m.Height()) * module + 2 * margin;
    std::vector<uint8_t> pix(static_cast<size_t>(w) * h, 255);
    for (size_t r = 0; r < m.Rows.size(); ++r)
        for (size_t c = 0; c < m.Rows[r].size(); ++c)
            if (m.Rows[r][c])
                for (int y = 0; y < module; ++y)
                    for (int x = 0; x < module; ++x)
                        pix[static_cast<size_t>(margin + static_cast<int>(r) * module + y) * w + margin +
                            static_cast<int>(c) * module + x] = 0;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Aztec);
    hints.setTryHarder(true);
    return ZXing::ReadBarcode(ZXing::ImageView(pix.data(), w, h, ZXing::ImageFormat::Lum), hints);
}

inline std::string bytesOf(const ZXing::Result& r) { return std::string(r.bytes().begin(), r.bytes().end()); }

}  // namespace zpl::barcode::aztec::testing
