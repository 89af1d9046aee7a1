#include "zpl/internal/engine/testing/labels.h"

#include <gtest/gtest.h>
#include <png.h>

#include "zpl/internal/base/format.h"

namespace zpl::engine::testdata {

namespace {

bitmap::Bitmap readPNG(const std::string& data) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return {};
    img.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pix(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, pix.data(), 0, nullptr)) return {};
    auto b = bitmap::New(img.width, img.height);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (pix[static_cast<size_t>(y) * img.width + x] < 128) b.Set(x, y, true);
    return b;
}

}  // namespace

Rendered renderPNG(std::string_view job, zpl::Options o) {
    Rendered out;
    auto p = zpl::NewPrinter(std::move(o));
    EXPECT_TRUE(p);
    if (!p) return out;
    auto r = (*p)->RenderPNG(job);
    EXPECT_TRUE(r.Err) << (r.Err ? "" : r.Err.error().message());
    for (const auto& png : r.PNGs) out.labels.push_back(readPNG(png));
    for (const auto& w : r.Warnings) out.warnings.push_back(w.String());
    return out;
}

std::string fh(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 32 && b < 127 && b != '^' && b != '~' && b != '_') out += ch;
        else out += base::format("_%02X", static_cast<int>(b));
    }
    return out;
}

}  // namespace zpl::engine::testdata
