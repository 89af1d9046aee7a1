// Test helpers shared by the symbology tests: the reference tables of testdata/ and zxing-cpp
// reads of symbols drawn straight from their element widths or modules (independent of the
// raster code) and of rendered labels.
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

// zxing-cpp's read of g with the given hints: the first symbol, or every symbol it finds.
inline ZXing::Result read(const Grey& g, const ZXing::DecodeHints& hints) {
    return ZXing::ReadBarcode(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
}
inline ZXing::Results readAll(const Grey& g, const ZXing::DecodeHints& hints) {
    return ZXing::ReadBarcodes(ZXing::ImageView(g.pix.data(), g.w, g.h, ZXing::ImageFormat::Lum), hints);
}

// A thorough read of the linear formats: turned too, Codabar with its start and end, EAN and UPC
// with their add-on, Code 39 in full ASCII and with its check digit validated when asked.
inline ZXing::Result decode(const Grey& g, ZXing::BarcodeFormats formats, bool code39Extended = false,
                            bool code39Check = false) {
    ZXing::DecodeHints hints;
    hints.setFormats(formats);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setValidateCode39CheckSum(code39Check);
    hints.setTryCode39ExtendedMode(code39Extended);
    hints.setReturnCodabarStartEnd(true);
    hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Read);
    return read(g, hints);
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

// A matrix symbol as grey pixels, `module` dots a module, inside a quiet zone of four modules.
inline Grey greyMatrix(const Matrix& m, int module) {
    const int quiet = 4 * module;
    Grey g;
    g.w = static_cast<int>(m.Width()) * module + 2 * quiet;
    g.h = static_cast<int>(m.Height()) * module + 2 * quiet;
    g.pix.assign(static_cast<size_t>(g.w) * g.h, 255);
    for (size_t r = 0; r < m.Rows.size(); ++r)
        for (size_t c = 0; c < m.Rows[r].size(); ++c)
            if (m.Rows[r][c])
                for (int y = 0; y < module; ++y)
                    for (int x = 0; x < module; ++x)
                        g.pix[static_cast<size_t>(quiet + static_cast<int>(r) * module + y) * g.w + quiet +
                              static_cast<int>(c) * module + x] = 0;
    return g;
}

// A matrix symbol drawn from its modules as greyMatrix does, read by zxing-cpp as `format` alone:
// thoroughly, or as a pure image.
inline ZXing::Result decodeMatrix(const Matrix& m, ZXing::BarcodeFormat format, int module, bool pure = false) {
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    hints.setIsPure(pure);
    return read(greyMatrix(m, module), hints);
}

// The bytes a reader gives, unchanged by any text encoding.
inline std::string bytesOf(const ZXing::Result& r) { return std::string(r.bytes().begin(), r.bytes().end()); }

// The kinds or widths of a Linear written as one digit each, for compact expectations.
inline std::string digits(const Linear& lin) {
    std::string s;
    for (uint8_t e : lin.Elements) s += static_cast<char>('0' + e);
    return s;
}

}  // namespace zpl::barcode::testutil
