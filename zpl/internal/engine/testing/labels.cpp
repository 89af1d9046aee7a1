/*
 * Helpers that render a job through the public printer and reduce the labels to facts a test can
 * compare. Jobs are rendered either to bitmaps directly or to PNG data that is decoded again, with
 * warnings turned into strings. The pixel helpers then count ink, find its bounding box or cut out
 * a part. Failures inside the helpers are recorded as test expectations or show up as empty
 * results.
 */
#include "zpl/internal/engine/testing/labels.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "zpl/internal/base/format.h"

namespace zpl::engine::testdata {

// Decodes to one gray byte per pixel and takes values below 128 as black. Data that cannot be read
// gives an empty bitmap, so a bad image appears as a wrong size or missing ink.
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

Rendered renderPNG(std::string_view job, zpl::Options o) {
    Rendered out;
    auto p = zpl::NewPrinter(std::move(o));
    EXPECT_TRUE(p);
    if (!p) return out;
    auto r = (*p)->RenderPNG(job);
    EXPECT_TRUE(r.Err) << (r.Err ? "" : r.Err.error().message());
    for (const auto& png : r.PNGs) out.labels.push_back(readPNG(png));
    for (const auto& w : r.Warnings) out.warnings.push_back(w.String());
    // Moved only after the loop above has decoded the images from it.
    out.pngs = std::move(r.PNGs);
    return out;
}

Rendered render(std::string_view job, zpl::Options o) {
    Rendered out;
    auto p = zpl::NewPrinter(std::move(o));
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (!p) return out;
    auto r = (*p)->Render(job);
    EXPECT_TRUE(r.Err) << job << ": " << (r.Err ? "" : r.Err.error().message());
    for (const auto& img : r.Images) out.labels.push_back(img.Bitmap());
    for (const auto& w : r.Warnings) out.warnings.push_back(w.String());
    return out;
}

std::vector<zpl::PNGResult> renderAtOnce(const std::string& job, int printers) {
    std::vector<zpl::PNGResult> results(static_cast<size_t>(printers));
    std::latch start(printers);
    std::vector<std::jthread> pool;
    for (int t = 0; t < printers; ++t) {
        pool.emplace_back([&, t] {
            auto p = zpl::NewPrinter({});
            // Each thread must arrive even if its printer could not be made, or the others would
            // wait forever; that is why p is tested only afterwards. The results are sized
            // beforehand and each thread writes its own slot, so no lock is needed.
            start.arrive_and_wait();
            if (p) results[static_cast<size_t>(t)] = (*p)->RenderPNG(job);
        });
    }
    pool.clear();  // joins
    return results;
}

int64_t black(const bitmap::Bitmap& b) {
    int64_t n = 0;
    b.eachBlack([&](int64_t, int64_t) { ++n; });
    return n;
}

// Max is exclusive: a single pixel at 3,5 gives 3,5 to 4,6. A blank bitmap keeps the inverted
// starting values, which callers must test for before computing a width.
bitmap::Rect inkBox(const bitmap::Bitmap& b) {
    bitmap::Rect r{{INT64_MAX, INT64_MAX}, {INT64_MIN, INT64_MIN}};
    b.eachBlack([&](int64_t x, int64_t y) {
        r.Min.X = std::min(r.Min.X, x);
        r.Min.Y = std::min(r.Min.Y, y);
        r.Max.X = std::max(r.Max.X, x + 1);
        r.Max.Y = std::max(r.Max.Y, y + 1);
    });
    return r;
}

void expectInk(const Rendered& r, bitmap::Rect want, const std::string& what) {
    ASSERT_EQ(r.labels.size(), 1u) << what;
    EXPECT_TRUE(r.warnings.empty()) << what;
    const auto box = inkBox(r.labels[0]);
    EXPECT_EQ(box.Min.X, want.Min.X) << what;
    EXPECT_EQ(box.Min.Y, want.Min.Y) << what;
    EXPECT_EQ(box.Max.X, want.Max.X) << what;
    EXPECT_EQ(box.Max.Y, want.Max.Y) << what;
}

bitmap::Bitmap crop(const bitmap::Bitmap& b, int64_t x, int64_t y, int64_t w, int64_t h) {
    auto out = bitmap::New(w, h);
    for (int64_t j = 0; j < h; ++j)
        for (int64_t i = 0; i < w; ++i)
            if (b.Get(x + i, y + j)) out.Set(i, j, true);
    return out;
}

bitmap::Bitmap crop(const bitmap::Bitmap& b, bitmap::Rect r) {
    return crop(b, r.Min.X, r.Min.Y, r.Max.X - r.Min.X, r.Max.Y - r.Min.Y);
}

bitmap::Bitmap inkCrop(const bitmap::Bitmap& b) {
    const auto box = inkBox(b);
    // The empty test comes first because subtracting the inverted limits of a blank bitmap would
    // overflow.
    return box.Empty() ? bitmap::New(0, 0) : crop(b, box);
}

// Writes bytes as hex escapes where they are not printable or have a meaning of their own, so "^"
// becomes "_5E". The underscore is escaped too, as it introduces the escapes.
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
