// Test helpers shared by the symbology tests: the reference tables of testdata/ and a zxing-cpp
// decode of a Linear drawn straight from its element widths (independent of the raster code).
#pragma once
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zpl/internal/barcode/barcode.h"
#include "zpl/internal/bitmap/bitmap.h"

namespace zpl::barcode::testutil {

// The data lines of testdata/<name>, each split at single blanks.
inline std::vector<std::vector<std::string>> readTable(const std::string& name) {
    std::ifstream in(std::string(OST_SOURCE_DIR) + "/zpl/internal/barcode/testdata/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream ss(line);
        std::string f;
        while (ss >> f) fields.push_back(f);
        rows.push_back(std::move(fields));
    }
    return rows;
}

// Dots per element, computed here from the element rule so the test does not lean on raster.
inline std::vector<int64_t> dotWidths(const Linear& lin, int64_t module, double ratio) {
    std::vector<int64_t> w;
    for (uint8_t e : lin.Elements) w.push_back(lin.Ratio ? ElementWidth(e, module, ratio) : e * module);
    return w;
}

// An 8-bit grey image of the bars with a quiet zone of 12 narrow modules on both sides.
struct Grey {
    std::vector<uint8_t> pix;
    int w = 0, h = 0;
};
inline Grey greyBars(const Linear& lin, int64_t module, double ratio, int height = 40) {
    const auto widths = dotWidths(lin, module, ratio);
    int64_t total = 0;
    for (auto v : widths) total += v;
    const int quiet = static_cast<int>(12 * module);
    Grey g;
    g.w = static_cast<int>(total) + 2 * quiet;
    g.h = height + 2 * quiet;
    g.pix.assign(static_cast<size_t>(g.w) * g.h, 255);
    int64_t x = quiet;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i % 2 == 0)
            for (int y = quiet; y < quiet + height; ++y)
                for (int64_t k = x; k < x + widths[i]; ++k) g.pix[static_cast<size_t>(y) * g.w + k] = 0;
        x += widths[i];
    }
    return g;
}

inline ZXing::Result decode(const Grey& g, ZXing::BarcodeFormats formats, bool code39Extended = false) {
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryCode39ExtendedMode(code39Extended);
    hints.setReturnCodabarStartEnd(true);
    hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    return ZXing::ReadBarcode(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
}

inline ZXing::Result decodeLinear(const Linear& lin, int64_t module, double ratio, ZXing::BarcodeFormats formats,
                                  bool code39Extended = false) {
    return decode(greyBars(lin, module, ratio), formats, code39Extended);
}

// A label bitmap as grey pixels, with a white margin of `quiet` dots around it.
inline Grey greyOf(const bitmap::Bitmap& b, int quiet = 40) {
    Grey g;
    g.w = static_cast<int>(b.W) + 2 * quiet;
    g.h = static_cast<int>(b.H) + 2 * quiet;
    g.pix.assign(static_cast<size_t>(g.w) * g.h, 255);
    b.eachBlack([&](int64_t x, int64_t y) { g.pix[static_cast<size_t>(y + quiet) * g.w + x + quiet] = 0; });
    return g;
}

// The kinds or widths of a Linear written as one digit each, for compact expectations.
inline std::string digits(const Linear& lin) {
    std::string s;
    for (uint8_t e : lin.Elements) s += static_cast<char>('0' + e);
    return s;
}

}  // namespace zpl::barcode::testutil
