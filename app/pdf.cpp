/*
 * Turns a label's bitmap into a complete one-page PDF held in a string. The pixels become byte
 * rows with white as 1, are packed as a zlib stream and go into the last of five numbered objects.
 * Each object's byte offset is noted just before it is appended, and the cross-reference table is
 * written from these offsets, so nothing may be inserted ahead of an object afterwards.
 */
#include "app/pdf.h"

#include <array>
#include <span>

#include <zlib.h>

#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::format;

namespace {

// Rows as the image's grey samples want them: top to bottom, leftmost pixel in the top bit, and a
// set bit for white (full brightness). Bits past the last pixel of a row stay 0.
std::string whiteRows(const zpl::bitmap::Bitmap& b) {
    const int64_t w = b.W > 0 ? b.W : 0, h = b.H > 0 ? b.H : 0;
    const size_t perRow = static_cast<size_t>((w + 7) / 8);
    std::string rows(perRow * static_cast<size_t>(h), '\0');
    if (perRow == 0) return rows;
    // Width 9 takes two bytes per row and the mask 0x80, which keeps one pixel of the second byte.
    const auto tailMask = static_cast<uint8_t>(w % 8 == 0 ? 0xFF : 0xFF << (8 - w % 8));
    auto* out = reinterpret_cast<uint8_t*>(rows.data());
    for (int64_t y = 0; y < h; ++y) {
        std::span<uint8_t> row(out + static_cast<size_t>(y) * perRow, perRow);
        b.RowBytes(y, row);  // black = 1
        for (auto& byte : row) byte = static_cast<uint8_t>(~byte);
        // The inversion has also set the padding bits, so they are cleared after it.
        row.back() &= tailMask;
    }
    return rows;
}

std::string deflate(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                       static_cast<uLong>(raw.size()), Z_BEST_SPEED);
    // compressBound makes room for any input, so this only fails when memory runs out.
    if (rc != Z_OK) return {};
    out.resize(size);
    return out;
}

}  // namespace

std::string LabelPDF(const zpl::bitmap::Image& image, int64_t dpmm) {
    const auto& b = image.Bitmap();
    const int64_t w = b.W > 0 ? b.W : 0, h = b.H > 0 ? b.H : 0;
    const std::string stream = deflate(whiteRows(b));

    const double d = dpmm > 0 ? static_cast<double>(dpmm) : 8.0;
    // Points per dot, from 72 points and 25.4 mm to the inch: 0.354 at 8 dots per mm, so 813 dots
    // make 288.071 points.
    const double dot = 72.0 / (25.4 * d);
    const double pageW = static_cast<double>(w) * dot, pageH = static_cast<double>(h) * dot;
    // PDF draws an image into a unit square; this matrix stretches it over the page.
    const std::string content = format("q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q", pageW, pageH);

    std::string pdf;
    pdf.reserve(stream.size() + 1024);
    pdf += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

    std::array<size_t, 5> offsets{};
    auto object = [&](int n, const std::string& dict, const std::string* body) {
        offsets[static_cast<size_t>(n - 1)] = pdf.size();
        pdf += format("%d 0 obj\n", n);
        pdf += dict;
        if (body) {
            pdf += "\nstream\n";
            pdf += *body;
            pdf += "\nendstream";
        }
        pdf += "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>", nullptr);
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", nullptr);
    object(3,
           format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.3f %.3f] /Resources << /XObject << /Im0 5 0 R >> "
                  ">> /Contents 4 0 R >>",
                  pageW, pageH),
           nullptr);
    object(4, format("<< /Length %d >>", content.size()), &content);
    object(5,
           format("<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                  "/BitsPerComponent 1 /Filter /FlateDecode /Length %d >>",
                  w, h, stream.size()),
           &stream);

    const size_t xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    // The format demands entries of exactly 20 bytes, hence the blank before the line end.
    for (size_t off : offsets) pdf += format("%010d 00000 n \n", off);
    pdf += format("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n", 6, xref);
    return pdf;
}

}  // namespace ostrelle
